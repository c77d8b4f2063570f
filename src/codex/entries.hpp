#pragma once
// Codex entry files read into one fixed record, the test of which Markdown
// files are entries, name and query scores, the three per-file rules of the
// AI chat's codex tools, and the lookup of one entry by name.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project/markdown_files.hpp"

namespace folionest::codex {

// One codex entry as read from its file.
struct CodexEntryContext {
    std::string projectPath;  // the walked folder, as text
    std::string path;         // relative, '/' separators, unchanged
    std::string entryType;    // entry type of the codex folder
    std::string name;
    std::optional<std::string> title;  // first heading (always found in practice)
    std::vector<std::string> aliases;
    std::string summary;        // at most 700 characters when drawn from the body
    std::string sourceExcerpt;  // excerpt_text of the body (or the whole file)
};
using ParsedCodexEntry = CodexEntryContext;

// The entry without projectPath and sourceExcerpt (a folder listing).
struct CodexEntryListItem {
    std::string path;
    std::string entryType;
    std::string name;
    std::optional<std::string> title;
    std::vector<std::string> aliases;
    std::string summary;
};

struct ScoredCodexEntry {
    int score = 0;
    CodexEntryContext entry;
};

// Written in field order; the AI tools' sorted Json gets the same members.
template <class J>
void write_codex_entry_json(J& out, const CodexEntryContext& e) {
    out = J::object();
    out["projectPath"] = e.projectPath;
    out["path"] = e.path;
    out["entryType"] = e.entryType;
    out["name"] = e.name;
    core::encode_field(out, "title", e.title);
    out["aliases"] = e.aliases;
    out["summary"] = e.summary;
    out["sourceExcerpt"] = e.sourceExcerpt;
}
inline void to_json(OrderedJson& out, const CodexEntryContext& e) { write_codex_entry_json(out, e); }
inline void to_json(Json& out, const CodexEntryContext& e) { write_codex_entry_json(out, e); }

template <class J>
void write_codex_list_item_json(J& out, const CodexEntryListItem& e) {
    out = J::object();
    out["path"] = e.path;
    out["entryType"] = e.entryType;
    out["name"] = e.name;
    core::encode_field(out, "title", e.title);
    out["aliases"] = e.aliases;
    out["summary"] = e.summary;
}
inline void to_json(OrderedJson& out, const CodexEntryListItem& e) { write_codex_list_item_json(out, e); }
inline void to_json(Json& out, const CodexEntryListItem& e) { write_codex_list_item_json(out, e); }

// True for a path in a codex folder whose file is not a compilation
// ("compilation.md", "city-compilation.mdx", any letter case).
bool is_codex_entry_path(std::string_view relative);

// The first non-empty value of a body line "Label: value" ("- **Name:** Elena"
// too), the label compared without ASCII case, the value cleaned of emphasis.
std::optional<std::string> labeled_line_value(std::string_view body, std::string_view label);

// Reads one entry file of `folder` (a codex folder name). Never fails; text
// that was not valid UTF-8 is read as the walker gives it (U+FFFD).
CodexEntryContext parse_codex_entry_file(const std::filesystem::path& project, const project::MarkdownFile& file,
                                         std::string_view folder);

// 100: a candidate name (file stem, name, title, an alias) equals the query's
// match key; 80: one contains it; 60: one contains each of its words; else 0.
int score_codex_entry_match(std::string_view query, const CodexEntryContext& entry);

// Per-file rules. A file that does not qualify gives nothing.
std::optional<CodexEntryListItem> read_codex_folder_entry(const std::filesystem::path& project,
                                                          std::string_view folder,
                                                          const project::MarkdownFile& file);
std::optional<ScoredCodexEntry> match_codex_entry_file(const std::filesystem::path& project, std::string_view folder,
                                                       std::string_view name, const project::MarkdownFile& file);
// The match score plus 10 for each query word found in the entry's text, 25
// when all are, 20 when the summary holds the whole query.
std::optional<ScoredCodexEntry> search_codex_entry_file(const std::filesystem::path& project, std::string_view query,
                                                        std::optional<std::string_view> folder,
                                                        const project::MarkdownFile& file);

// The best-scoring entry of `folder` (a codex folder name, compared exactly)
// for `name`; ties go to the smaller path. A missing entry is a value, not an
// error: the answer is nothing, and the error is only a failed walk.
std::expected<std::optional<CodexEntryContext>, std::string> find_codex_entry(const std::filesystem::path& project,
                                                                               std::string_view folder,
                                                                               std::string_view name);

// "No character entry found for "Mara" in /books/tide" for a lookup that
// found nothing.
std::string codex_entry_not_found_message(const std::filesystem::path& project, std::string_view folder,
                                          std::string_view name);

}  // namespace folionest::codex
