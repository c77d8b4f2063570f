#pragma once
// The text of a new codex entry file: the front matter keys of each type in
// their order with their starting values, and the "## " sections of each
// type. Keyed by the codex folder name, compared exactly; an unknown folder
// gets the concept layout.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::codex {

// The section headings of an entry of the folder, in order.
const std::vector<std::string_view>& codex_section_headings(std::string_view folder);

// Appends a front matter list: "key: []" when no item is left after trimming
// and dropping empty ones, else "key:" and one "  - item" line each (items
// quoted like scalar values).
void push_front_matter_list(std::vector<std::string>& lines, std::string_view key,
                            const std::vector<std::string>& items);

struct CodexEntryTemplate {
    std::string folder;  // codex folder name
    std::string name;    // trimmed, not empty
    std::vector<std::string> aliases;
    std::string shortDescription;
    std::string parentLocation;  // locations only
    std::string significance;    // items only
    std::string purpose;         // organizations only
    std::vector<std::string> members;  // organizations only
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    std::optional<bool> global;  // none: true for style, false otherwise
    // The stem of the file actually written ("harbor-keeper-2"), which the id
    // follows; none: the slug of the name.
    std::optional<std::string> fileStem;
};

// The slug a new entry's file is named after: slugify of the name, or
// "untitled-entry".
std::string codex_entry_slug(std::string_view name);

// The whole file text, ending in one line feed.
std::string render_codex_entry_file(const CodexEntryTemplate& entry);

}  // namespace folionest::codex
