#pragma once
// The records chat tools hand back to the Responses loop: the trace of one
// tool call and a proposed codex change (data only; nothing ever applies it).
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"
#include "core/json.hpp"

namespace folionest::providers {

struct ToolCallTrace {
    std::string toolName;
    Json arguments = Json::object();
    std::string status;
    std::string resultKind;
    std::optional<std::string> entryType;
    std::optional<std::string> name;
    std::optional<std::string> title;
    std::optional<std::string> path;
    bool missing = false;
    std::optional<std::string> summary;
};
FOLIONEST_RESULT(ToolCallTrace, toolName, arguments, status, resultKind, entryType, name, title, path, missing,
                 summary)

struct CanonMutationProposal {
    std::string projectPath;
    std::string type;
    std::string action;
    std::string entryType;
    std::string path;
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> targetSection;
    std::string changeSummary;
    std::string originalExcerpt;
    std::string proposedMarkdown;
    std::optional<std::string> soulPath;
    std::optional<std::string> proposedSoulMarkdown;
    bool applied = false;
    std::vector<std::string> warnings;

    bool operator==(const CanonMutationProposal&) const = default;
};
// Reading: camelCase keys only, unknown members skipped, the eleven required
// fields tested in field order; or an array of exactly fifteen values.
FOLIONEST_REQUEST(CanonMutationProposal, REQUIRED(projectPath), REQUIRED(type), REQUIRED(action),
                  REQUIRED(entryType), REQUIRED(path), REQUIRED(name), OPTIONAL(title), OPTIONAL(targetSection),
                  REQUIRED(changeSummary), REQUIRED(originalExcerpt), REQUIRED(proposedMarkdown),
                  OPTIONAL(soulPath), OPTIONAL(proposedSoulMarkdown), REQUIRED(applied), REQUIRED(warnings))
// Writing in field order (the chat reply's form).
FOLIONEST_RESULT(CanonMutationProposal, projectPath, type, action, entryType, path, name, title, targetSection,
                 changeSummary, originalExcerpt, proposedMarkdown, soulPath, proposedSoulMarkdown, applied, warnings)

// The object form as a generic value (keys in byte order): a proposal tool's result.
Json canon_mutation_proposal_to_json(const CanonMutationProposal& proposal);
// Appends the compact object form, keys in field order.
void serialize_canon_mutation_proposal(const CanonMutationProposal& proposal, std::string& out);
// The detail of the first breach of the reading rules (never shown to anyone).
std::expected<CanonMutationProposal, std::string> decode_canon_mutation_proposal(const Json& value);

}  // namespace folionest::providers
