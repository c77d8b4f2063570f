#pragma once
// The front matter block at the top of a Markdown document: one reader, three
// value readers, the quoting rule and the writers. A block may open with
// "---\r\n" and the text may begin with a UTF-8 byte-order mark; the body
// never holds the mark, and the writers keep both.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace folionest::project {

using FrontMatterEntry = std::pair<std::string, std::string>;
using FrontMatterEntries = std::vector<FrontMatterEntry>;

struct FrontMatter {
    FrontMatterEntries entries;
    std::string body;
};

FrontMatter parse_front_matter(std::string_view text);
// The entries alone, without a copy of the body.
FrontMatterEntries front_matter_entries(std::string_view text);
// The byte offset at which parse_front_matter's body begins.
std::size_t front_matter_body_start(std::string_view text);

std::optional<std::string> front_matter_value(const FrontMatterEntries& entries, std::string_view key);
bool front_matter_flag(const FrontMatterEntries& entries, std::string_view key);
std::vector<std::string> front_matter_list(const FrontMatterEntries& entries, std::string_view key);

// Trimmed; line breaks become one space; wrapped in double quotes (with '\'
// and '"' escaped) when it holds a colon or a number sign.
std::string quote_front_matter_value(std::string_view value);
// A value written inside double quotes: CR and LF become one space, '\' and
// '"' are escaped. No quotes are added.
std::string escape_quoted_front_matter_value(std::string_view value);

// Replaces (or adds before the closing fence) one line of the block; every
// other byte stays. Unchanged when there is no block.
std::string set_front_matter_field(std::string_view text, std::string_view key, std::string_view value);
// The same, adding a block when the text has none; a text whose first line is
// a fence never gets a second block in front of it.
std::string put_front_matter_field(std::string_view text, std::string_view key, std::string_view value);
void set_front_matter_line(std::vector<std::string>& lines, std::string_view key, std::string_view value);
std::string set_front_matter_title(std::string_view text, std::string_view title,
                                   const std::vector<FrontMatterEntry>& extras);

}  // namespace folionest::project
