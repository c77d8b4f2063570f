#pragma once
// Every Markdown file below a folder, read whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::project {

// What tells a file changed without reading it, as git's index keeps it: a
// write changes the time or the size, a rename over it the inode.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file itself (a link is not followed); none when it is gone.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

struct MarkdownFile {
    std::string relative_path;  // '/' separators
    std::string text;           // invalid UTF-8 shown as U+FFFD
    std::uint64_t modified_ms = 0;  // milliseconds since 1970 (0 before it)
    std::uint64_t size = 0;
    bool valid_utf8 = true;     // false: never write this text back
    FileStamp stamp;            // taken from the open file before it was read
    // Set when the file could not be read (its text is then empty and
    // valid_utf8 false): the error sentence.
    std::optional<std::string> read_error;
};

// A folder the walk could not list, passed over.
struct UnreadableFolder {
    std::string relative_path;  // '/' separators
    std::string error;
};

// Walks the folder (hidden entries and node_modules passed over, links not
// followed), sorted by relative path byte by byte. A file that is not valid
// UTF-8 never fails the walk: it comes with valid_utf8 false; nor does one
// that cannot be read (it comes with read_error) or a folder below `folder`
// that cannot be listed (passed over, and named in `unreadable_folders` when
// given). Only a root that cannot be listed fails.
std::expected<std::vector<MarkdownFile>, std::string> collect_markdown_files(
    const std::filesystem::path& folder, std::vector<UnreadableFolder>* unreadable_folders = nullptr);

// The same walk, reading of each file whose relative path `wanted` accepts
// only its front matter block (`text` holds the block and its fences, or
// nothing when the file has none): what numbering and ordering need, without
// reading whole chapters.
std::expected<std::vector<MarkdownFile>, std::string> collect_markdown_front_matter(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& wanted);

// One file read as the walks read it (whole, or only its front matter block).
std::expected<MarkdownFile, std::string> read_markdown_file(const std::filesystem::path& path,
                                                            std::string_view relative, bool front_matter_only);

struct StampedPath {
    std::string relative_path;  // '/' separators
    FileStamp stamp;
};

// The same walk and order as collect_markdown_files, of the files `wanted`
// accepts (all, when empty), reading none of them: each file's stamp alone.
// The folders it could not list go into `unreadable_folders` when given.
std::expected<std::vector<StampedPath>, std::string> collect_markdown_stamps(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& wanted,
    std::vector<UnreadableFolder>* unreadable_folders = nullptr);

}  // namespace folionest::project
