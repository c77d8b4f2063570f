#include "project/metadata_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {

std::error_code metadata_errno(int error) { return std::error_code(error, std::generic_category()); }

std::vector<std::string> metadata_relative_parts(std::string_view relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || relative[i] == '/') {
            const std::string_view part = relative.substr(start, i - start);
            if (!part.empty() && part != ".") parts.emplace_back(part);
            start = i + 1;
        }
    }
    return parts;
}

// The metadata-relative text of the first `count` parts, for sentences.
std::string metadata_shown(const std::vector<std::string>& parts, std::size_t count) {
    std::string text;
    for (std::size_t i = 1; i < count && i < parts.size(); ++i) {
        if (!text.empty()) text += '/';
        text += parts[i];
    }
    return text;
}

// Where a link standing at `path` finally leads, when that is inside `root`.
std::optional<fs::path> metadata_link_inside(const fs::path& root, const fs::path& path) {
    if (!check_target_inside(root, path, "Path")) return std::nullopt;
    auto named = core::final_link_target(path);
    if (!named) return std::nullopt;
    std::error_code ec;
    if (fs::path real = fs::canonical(*named, ec); !ec) return real;
    return *named;
}

// Walks (and makes) the folders `.folionest/{parts...}` below the book, none
// of them a link out; answers the last folder as a path without links.
std::expected<fs::path, std::string> walk_metadata_folders(const fs::path& root, const std::vector<std::string>& parts,
                                                  std::size_t count) {
    fs::path current = root;
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path next = current / parts[i];
        struct stat st {};
        bool made = false;
        while (::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT || made) return std::unexpected(core::io_error_text(metadata_errno(errno)));
            if (::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(core::io_error_text(metadata_errno(errno)));
            made = true;  // another hand may have taken the name: look again, once
        }
        if (S_ISLNK(st.st_mode)) {
            auto real = metadata_link_inside(root, next);
            std::error_code ec;
            if (!real || !fs::is_directory(*real, ec)) return std::unexpected(metadata_link_out_text(metadata_shown(parts, i + 1)));
            current = *real;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return std::unexpected("Folionest keeps a folder at .folionest" +
                                   (i == 0 ? std::string() : "/" + metadata_shown(parts, i + 1)) +
                                   " in the book, and something else stands there, so nothing was written.");
        current = next;
    }
    return current;
}

std::expected<fs::path, std::string> metadata_book_root(const fs::path& book) {
    std::error_code ec;
    fs::path root = fs::canonical(book, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return root;
}

std::vector<std::string> metadata_parts(std::string_view relative) {
    std::vector<std::string> parts = metadata_relative_parts(relative);
    parts.insert(parts.begin(), std::string(kMetadataFolder));
    return parts;
}

// The file at `path`: itself when it is no link (or not there), else where
// its link leads when that is inside the book; none for a link out.
std::optional<fs::path> metadata_file_inside(const fs::path& root, const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    return metadata_link_inside(root, path);
}

// The book's root, the parts of a file's path and the folder that holds the
// file, every folder on the way judged; a path without a file name is refused.
struct MetadataFileWay {
    fs::path root;
    std::vector<std::string> parts;
    fs::path folder;
};
std::expected<MetadataFileWay, std::string> metadata_file_way(const fs::path& book, std::string_view relative) {
    auto root = metadata_book_root(book);
    if (!root) return std::unexpected(root.error());
    auto parts = metadata_parts(relative);
    if (parts.size() < 2) return std::unexpected(std::string("A file name is required."));
    auto folder = walk_metadata_folders(*root, parts, parts.size() - 1);
    if (!folder) return std::unexpected(folder.error());
    return MetadataFileWay{std::move(*root), std::move(parts), std::move(*folder)};
}

}  // namespace

std::string metadata_link_out_text(std::string_view relative) {
    std::string shown = ".folionest";
    if (!relative.empty()) shown += "/" + std::string(relative);
    return "Folionest keeps " + shown +
           " inside the book, and it is a link to a place outside the book, so nothing was written there.";
}

bool is_metadata_refusal(std::string_view error) { return error.starts_with("Folionest keeps "); }

std::expected<fs::path, std::string> metadata_folder_path(const fs::path& book, std::string_view relative) {
    auto root = metadata_book_root(book);
    if (!root) return root;
    const auto parts = metadata_parts(relative);
    return walk_metadata_folders(*root, parts, parts.size());
}

std::expected<fs::path, std::string> metadata_file_path(const fs::path& book, std::string_view relative) {
    auto way = metadata_file_way(book, relative);
    if (!way) return std::unexpected(way.error());
    const auto& [root, parts, folder] = *way;
    auto file = metadata_file_inside(root, folder / parts.back());
    if (!file) return std::unexpected(metadata_link_out_text(metadata_shown(parts, parts.size())));
    return *file;
}

std::expected<fs::path, std::string> metadata_store_path(const fs::path& book, std::string_view relative,
                                                         bool rebuildable) {
    auto way = metadata_file_way(book, relative);
    if (!way) return std::unexpected(way.error());
    const auto& [root, parts, folder] = *way;
    const fs::path store = folder / parts.back();
    // SQLite opens its companions by the store's own name, so they are judged too.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path file = store.string() + suffix;
        if (metadata_file_inside(root, file)) continue;
        if (!rebuildable) return std::unexpected(metadata_link_out_text(metadata_shown(parts, parts.size()) + suffix));
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(core::io_error_text(metadata_errno(errno)));
    }
    auto file = metadata_file_inside(root, store);
    if (!file) return std::unexpected(metadata_link_out_text(metadata_shown(parts, parts.size())));
    return *file;
}

std::expected<void, std::string> append_metadata_log_line(const fs::path& book, std::string_view relative,
                                                          std::string_view line) {
    auto file = metadata_file_path(book, relative);
    if (!file) return std::unexpected(file.error());
    // The path answered is no link: one put there since is not followed.
    const int fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (errno == ELOOP) return std::unexpected(metadata_link_out_text(relative));
        return std::unexpected(core::io_error_text(metadata_errno(errno)));
    }
    // One write per record, so lines of concurrent writers never interleave.
    const bool written = core::write_all_bytes(fd, line);
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written) return std::unexpected(core::io_error_text(metadata_errno(write_error)));
    if (!closed) return std::unexpected(core::io_error_text(metadata_errno(errno)));
    return {};
}

}  // namespace folionest::project
