#include "project/markdown_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {
std::string errno_text(int err) { return core::io_error_text(std::error_code(err, std::system_category())); }

FileStamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
            static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<void, std::string> read_markdown(const fs::path& path, MarkdownFile& file) {
    auto opened = core::open_regular_file(path, false);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.stamp = stamp_of(st);
    if (st.st_mtim.tv_sec >= 0)
        file.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1000000);
    std::string bytes;
    bytes.resize(file.size);
    std::size_t got = 0;
    while (true) {
        if (got == bytes.size()) bytes.resize(bytes.size() + 4096);
        const auto n = core::read_some_bytes(fd, bytes.data() + got, bytes.size() - got);
        if (!n) {
            ::close(fd);
            return std::unexpected(errno_text(n.error()));
        }
        if (*n == 0) break;
        got += *n;
    }
    ::close(fd);
    bytes.resize(got);
    // Invalid bytes never fail the walk: the text shows them as U+FFFD and
    // the flag keeps anyone from writing it back.
    if (core::is_valid_utf8(bytes)) {
        file.text = std::move(bytes);
    } else {
        file.text = core::utf8_lossy(bytes);
        file.valid_utf8 = false;
    }
    return {};
}
// Reads from the start of the file only as far as its front matter block
// goes: the split of the front matter reader sees the same block in it.
std::expected<void, std::string> read_front_matter_head(const fs::path& path, MarkdownFile& file) {
    auto opened = core::open_regular_file(path, false);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        file.size = static_cast<std::uint64_t>(st.st_size);
        file.stamp = stamp_of(st);
        if (st.st_mtim.tv_sec >= 0)
            file.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                               static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1000000);
    }
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    std::string bytes;
    std::size_t searched = 0;
    std::size_t open_end = 0;
    bool complete = false;
    char chunk[8192];
    while (!complete) {
        const auto n = core::read_some_bytes(fd, chunk, sizeof chunk);
        if (!n) {
            ::close(fd);
            return std::unexpected(errno_text(n.error()));
        }
        if (*n == 0) break;
        bytes.append(chunk, *n);
        if (open_end == 0) {
            const std::string_view rest = std::string_view(bytes).substr(bytes.starts_with(kMark) ? kMark.size() : 0);
            if (rest.size() < 5 && std::string_view("---\r\n").starts_with(rest.substr(0, 5))) continue;
            if (rest.starts_with("---\n")) open_end = bytes.size() - rest.size() + 4;
            else if (rest.starts_with("---\r\n")) open_end = bytes.size() - rest.size() + 5;
            else {
                bytes.clear();  // no block: nothing more to read
                break;
            }
            searched = open_end;
        }
        const std::size_t from = searched > open_end + 3 ? searched - 3 : open_end;
        if (const std::size_t close = bytes.find("\n---", from); close != std::string::npos) {
            bytes.resize(close + 4);
            complete = true;
        }
        searched = bytes.size();
    }
    ::close(fd);
    if (!complete) bytes.clear();  // an unclosed block is no block
    if (core::is_valid_utf8(bytes)) {
        file.text.assign(bytes);  // sized to the block, not to what was read
    } else {
        file.text = core::utf8_lossy(bytes);
        file.valid_utf8 = false;
    }
    return {};
}
}  // namespace

namespace {

using FileReader = std::expected<void, std::string> (*)(const fs::path&, MarkdownFile&);

// Every Markdown file below the folder that `wanted` keeps, sorted by path,
// each read by `read`. One file the writer's own user cannot read stops
// nothing: it is listed without text and never written.
std::expected<std::vector<MarkdownFile>, std::string> collect_with(
    const fs::path& folder, FileReader read, const std::function<bool(std::string_view)>& wanted,
    std::vector<UnreadableFolder>* unreadable_folders) {
    std::vector<MarkdownFile> files;
    auto walked = walk_tree_entries(
        folder,
        [&](const WalkedEntry& e) {
            if (e.type != fs::file_type::regular || !is_markdown_name(e.name)) return;
            MarkdownFile file;
            // What lexically_relative gives of a path the walk made.
            file.relative_path = forward_slashes(core::utf8_lossy(e.relative));
            if (wanted && !wanted(file.relative_path)) return;
            if (auto got = read(fs::path(e.path), file); !got) {
                file.text.clear();
                file.valid_utf8 = false;
                file.read_error = got.error();
            }
            files.push_back(std::move(file));
        },
        [&](const fs::path& dir, const std::string& error) {
            if (unreadable_folders)
                unreadable_folders->push_back(
                    {forward_slashes(core::path_text(dir.lexically_relative(folder))), error});
        });
    if (!walked) return std::unexpected(walked.error());
    std::stable_sort(files.begin(), files.end(),
                     [](const MarkdownFile& a, const MarkdownFile& b) { return a.relative_path < b.relative_path; });
    if (unreadable_folders)
        std::sort(unreadable_folders->begin(), unreadable_folders->end(),
                  [](const UnreadableFolder& a, const UnreadableFolder& b) { return a.relative_path < b.relative_path; });
    return files;
}

}  // namespace

std::expected<std::vector<MarkdownFile>, std::string> collect_markdown_front_matter(
    const fs::path& folder, const std::function<bool(std::string_view)>& wanted) {
    return collect_with(folder, read_front_matter_head, wanted, nullptr);
}

std::expected<std::vector<MarkdownFile>, std::string> collect_markdown_files(
    const fs::path& folder, std::vector<UnreadableFolder>* unreadable_folders) {
    return collect_with(folder, read_markdown, nullptr, unreadable_folders);
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

std::expected<MarkdownFile, std::string> read_markdown_file(const fs::path& path, std::string_view relative,
                                                            bool front_matter_only) {
    MarkdownFile file;
    file.relative_path = std::string(relative);
    auto got = front_matter_only ? read_front_matter_head(path, file) : read_markdown(path, file);
    if (!got) return std::unexpected(got.error());
    return file;
}

std::expected<std::vector<StampedPath>, std::string> collect_markdown_stamps(
    const fs::path& folder, const std::function<bool(std::string_view)>& wanted,
    std::vector<UnreadableFolder>* unreadable_folders) {
    std::vector<StampedPath> files;
    // A path that is not UTF-8 reads as the reading walk gives it (U+FFFD,
    // '\\' as '/'); so does every path below an empty root.
    const bool plain = !folder.native().empty();
    auto walked = walk_tree_entries(
        folder,
        [&](const WalkedEntry& e) {
            if (e.type != fs::file_type::regular || !is_markdown_name(e.name)) return;
            StampedPath file;
            if (plain && core::is_valid_utf8(e.relative)) file.relative_path.assign(e.relative);
            else file.relative_path = forward_slashes(core::utf8_lossy(e.relative));
            if (wanted && !wanted(file.relative_path)) return;
            // By name in its open folder: no lookup of the whole path. A file
            // that vanished since the listing has the empty stamp, as the
            // other walks list one they cannot read.
            struct stat st {};
            if (::fstatat(e.folder_fd, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0) file.stamp = stamp_of(st);
            files.push_back(std::move(file));
        },
        // A folder that cannot be listed is passed over.
        [&](const fs::path& dir, const std::string& error) {
            if (unreadable_folders)
                unreadable_folders->push_back(
                    {forward_slashes(core::path_text(dir.lexically_relative(folder))), error});
        });
    if (!walked) return std::unexpected(walked.error());
    std::stable_sort(files.begin(), files.end(),
                     [](const StampedPath& a, const StampedPath& b) { return a.relative_path < b.relative_path; });
    if (unreadable_folders)
        std::sort(unreadable_folders->begin(), unreadable_folders->end(),
                  [](const UnreadableFolder& a, const UnreadableFolder& b) { return a.relative_path < b.relative_path; });
    return files;
}

}  // namespace folionest::project
