#pragma once
// An act-level planning summary drafted from the act's chapters.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ai/intelligence/act_input.hpp"
#include "ai/intelligence/requests.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::ai::intelligence {

struct ActSummaryResult {
    std::string provider;
    std::string model;
    std::string content;
    std::string provenanceId;
    std::uint64_t chapterCount = 0;
    std::vector<std::string> chapterPaths;
};
FOLIONEST_RESULT(ActSummaryResult, provider, model, content, provenanceId, chapterCount, chapterPaths)

std::string act_summary_instructions();
std::string act_summary_user_message(const ActSummaryInput& input);
// One fence around the whole answer removed; always starts "## Act Summary".
std::string normalize_act_summary_markdown(std::string_view answer);

// Command `generate_act_summary_for_manuscript_unit`.
std::expected<ActSummaryResult, std::string> generate_act_summary_for_manuscript_unit(
    const core::ApplicationHandle& app, GenerateActSummaryRequest request);

}  // namespace folionest::ai::intelligence
