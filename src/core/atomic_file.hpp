#pragma once
// The one way documents and settings files are replaced: a crash or a full
// disk never leaves a file half written.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace folionest::core {

// Writes every byte to an open descriptor (retrying short writes and EINTR);
// false with errno set on failure.
bool write_all_bytes(int fd, std::string_view data);

// One read from an open descriptor, retried on EINTR: the bytes read (0 at
// the end of the file) or the errno.
std::expected<std::size_t, int> read_some_bytes(int fd, char* into, std::size_t size);

// Follows a chain of symbolic links to the path they finally name (which may
// not exist yet); a path that is no link answers itself.
std::expected<std::filesystem::path, std::string> final_link_target(std::filesystem::path path);

// Resolves a symbolic link to its target, writes a temporary sibling in the
// target's folder, fsyncs it, keeps the old file's mode and renames it over
// the target (then fsyncs the folder). Errors are the file-system error text;
// a target its owner cannot write is refused with a sentence naming it.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::string_view contents);

// One file of a batch replaced by replace_files_atomically.
struct FileReplacement {
    std::filesystem::path target;
    std::string contents;  // a link's target when `link` is set
    // The new file's permission bits; none keeps the old file's (or the
    // default for a new one).
    std::optional<mode_t> mode;
    bool link = false;
};

// Replaces many files the way replace_file_atomically replaces one, faster:
// every temporary file is written and synced first (on several threads, so
// the file system commits them together), then each is renamed over its
// target and each folder synced once. Each target holds its old or its new
// bytes at every moment; a failure before the renames changes no target.
// `follow_links` false replaces a link standing at a target itself instead of
// the file it names (what a snapshot's restore needs).
std::expected<void, std::string> replace_files_atomically(std::span<const FileReplacement> files,
                                                          bool follow_links = true);

// Opens a file for reading without ever waiting on it: a pipe, a device or a
// socket standing where a file was expected is refused (not_regular_file_text)
// instead of an open or a read that blocks until another program writes. The
// descriptor (blocking again) or the error sentence. `follow_links` false
// refuses a link as O_NOFOLLOW does.
std::expected<int, std::string> open_regular_file(const std::filesystem::path& path, bool follow_links = true);

// The whole file as bytes; the file-system error text on failure (a file that
// is not a regular one is refused, as by open_regular_file).
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);
// The whole file as UTF-8 text; not_utf8_text (system_text.hpp) when it
// is not.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace folionest::core
