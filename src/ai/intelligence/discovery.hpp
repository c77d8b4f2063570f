/*
 * Declares the discovery commands together with the steps they are built from: the two prompt
 * builders, the reply parser and the shared run that takes the domain as an argument.
 */
#pragma once
// One AI discovery of characters, items or locations that the codex lacks.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ai/intelligence/candidates.hpp"
#include "ai/intelligence/requests.hpp"
#include "core/application.hpp"

namespace folionest::ai::intelligence {

std::string discovery_system_message(CandidateDomain domain);
// Pass no evidence only when the request continues a thread that already holds it; the known names
// are listed as candidates to leave out.
std::string build_discovery_prompt(CandidateDomain domain, const std::optional<std::string>& evidence,
                                   const std::vector<std::string>& knownNames);
// Accepts bare JSON, fenced JSON or JSON with text around it, and returns an error if none of
// these can be read.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> parse_candidates_reply(std::string_view reply);

// Writes the domain's cache on success, also when the manuscript is empty.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> discover_manuscript_candidates(
    const core::ApplicationHandle& app, const GenerateManuscriptCharacterCandidatesRequest& request,
    CandidateDomain domain);

// Commands `generate_manuscript_*_candidates`.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> generate_manuscript_character_candidates(
    const core::ApplicationHandle& app, GenerateManuscriptCharacterCandidatesRequest request);
std::expected<ManuscriptCharacterCandidatesResponse, std::string> generate_manuscript_item_candidates(
    const core::ApplicationHandle& app, GenerateManuscriptCharacterCandidatesRequest request);
std::expected<ManuscriptCharacterCandidatesResponse, std::string> generate_manuscript_location_candidates(
    const core::ApplicationHandle& app, GenerateManuscriptCharacterCandidatesRequest request);

}  // namespace folionest::ai::intelligence
