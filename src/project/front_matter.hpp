#pragma once
// The front matter block at the top of a Markdown document: one reader, three
// value readers, the quoting rule and the writers.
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

std::optional<std::string> front_matter_value(const FrontMatterEntries& entries, std::string_view key);
bool front_matter_flag(const FrontMatterEntries& entries, std::string_view key);
std::vector<std::string> front_matter_list(const FrontMatterEntries& entries, std::string_view key);

// Trimmed; line breaks become one space; wrapped in double quotes (with '\'
// and '"' escaped) when it holds a colon or a number sign.
std::string quote_front_matter_value(std::string_view value);
// A value written inside double quotes: CR and LF become one space, '\' and
// '"' are escaped. No quotes are added.
std::string escape_quoted_front_matter_value(std::string_view value);

std::string set_front_matter_field(std::string_view text, std::string_view key, std::string_view value);
std::string put_front_matter_field(std::string_view text, std::string_view key, std::string_view value);
void set_front_matter_line(std::vector<std::string>& lines, std::string_view key, std::string_view value);
std::string set_front_matter_title(std::string_view text, std::string_view title,
                                   const std::vector<FrontMatterEntry>& extras);

}  // namespace folionest::project
