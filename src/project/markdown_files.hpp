#pragma once
// Every Markdown file below a folder, read whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace folionest::project {

struct MarkdownFile {
    std::string relative_path;  // '/' separators
    std::string text;           // invalid UTF-8 shown as U+FFFD
    std::uint64_t modified_ms = 0;  // milliseconds since 1970 (0 before it)
    std::uint64_t size = 0;
    bool valid_utf8 = true;     // false: never write this text back
};

// Walks the folder (hidden entries and node_modules passed over, links not
// followed), sorted by relative path byte by byte. A file that is not valid
// UTF-8 never fails the walk: it comes with valid_utf8 false.
std::expected<std::vector<MarkdownFile>, std::string> collect_markdown_files(
    const std::filesystem::path& folder);

}  // namespace folionest::project
