#pragma once
// The ranked codex search and the two codex change proposals (a new entry, new
// text for an existing one). Proposals only describe a change: nothing is
// written, and `applied` is always false.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers/tool_records.hpp"
#include "codex/entries.hpp"
#include "core/json.hpp"

namespace folionest::ai::tools {

inline constexpr std::size_t kMaxCodexSearchHits = 8;
inline constexpr std::string_view kProposalOnlyWarning = "This is a proposal only. No project files were modified.";

struct CodexSearchHit {
    codex::CodexEntryContext entry;
    std::uint64_t score = 0;
};

struct CodexSearchResult {
    std::string projectPath;
    std::string query;
    std::optional<std::string> entryType;
    std::vector<CodexSearchHit> results;
};
Json codex_search_result_to_json(const CodexSearchResult& result);

// The eight best entries for the query, best first, of one codex folder or of all.
std::expected<CodexSearchResult, std::string> list_sorted_codex_entries(const std::filesystem::path& bookRoot,
                                                                        std::string_view query,
                                                                        std::optional<std::string_view> folder);

// Name/value pairs (an array) or an object's members, by name in byte order.
std::map<std::string, Json> proposal_field_map(const Json& value);
// A field name as one front-matter key: line breaks become one space, as in
// values, and the result is trimmed. Nothing when it still would not read back
// as that one key: empty, holding a colon (the reader splits there) or " #" (a
// YAML comment), or starting with a YAML indicator such as "-" (a list item,
// or a "---" that would end the block).
std::optional<std::string> front_matter_key(std::string_view name);
// The front matter lines of one key and value, two blanks of indent per depth.
// A name that cannot be a key (of the value's members too) is left out, with
// a warning.
void push_front_matter_field(std::vector<std::string>& lines, std::string_view key, const Json& value, int depth,
                             std::vector<std::string>& warnings);

std::expected<providers::CanonMutationProposal, std::string> build_codex_create_proposal(
    const std::filesystem::path& bookRoot, std::string_view entryType, std::string_view name,
    std::string_view changeSummary, const Json& fields, const Json& customFields, std::string_view markdownBody,
    std::string_view soulMarkdown);

std::expected<providers::CanonMutationProposal, std::string> build_codex_update_proposal(
    const std::filesystem::path& bookRoot, std::string_view entryType, std::string_view name,
    std::string_view changeSummary, std::string_view targetSection, std::string_view proposedMarkdown);

}  // namespace folionest::ai::tools
