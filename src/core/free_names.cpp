/*
 * Claims names in a folder by letting a system call refuse a taken one: a rename that does not
 * replace, mkdir, or an exclusive open. The claiming loops read "taken" as a reason to try the
 * next number and other errors as final, up to kFreeNameTries names. candidate puts the number at
 * the very end, while the functions that use stem_and_extension put it before the extension.
 * first_free_file_name only looks, so move_file_to_free_name follows it with a rename and looks
 * again if the name was taken meanwhile.
 */
#include "core/free_names.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"

namespace folionest::core {

namespace fs = std::filesystem;

// A status that cannot be read, for want of permission say, is not not_found, so such a path
// counts as taken.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    // These two stand for an unsupported call or flag. EINVAL also means a folder moved into
    // itself, which the plain rename below then reports again. Other errors go back unchanged;
    // move_folder_to_free_name tests for EXDEV.
    if (err != EINVAL && err != ENOSYS) return {err, std::system_category()};
    // A file system without the no-replace flag: look first, then rename.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return {EEXIST, std::system_category()};
    fs::rename(from, to, ec);
    return ec;
}

std::string no_free_name_text(const fs::path& folder, std::string_view name) {
    std::string shown = utf8_lossy(name);
    // Each pass removes one NUL and the replacement holds none, so the loop ends.
    for (std::size_t at; (at = shown.find('\0')) != std::string::npos;) shown.replace(at, 1, "\uFFFD");
    return "Folionest found no free name for " + shown + " in " + path_text(folder) + " after " +
           std::to_string(kFreeNameTries) + " tries.";
}

namespace {
// The number follows the whole name, whatever dots it has: after "v1.2" comes "v1.2-2". Counting
// starts at 1, so "-2" is the first suffix.
fs::path candidate(const fs::path& folder, std::string_view name, std::uint64_t n) {
    if (n == 1) return folder / std::string(name);
    return folder / (std::string(name) + "-" + std::to_string(n));
}
}  // namespace

std::expected<fs::path, std::string> move_to_free_name(const fs::path& source, const fs::path& folder,
                                                       std::string_view name) {
    for (std::uint64_t n = 1; n <= kFreeNameTries; ++n) {
        fs::path target = candidate(folder, name, n);
        std::error_code ec = rename_no_replace(source, target);
        if (!ec) return target;
        // ENOTEMPTY can come from the plain rename in rename_no_replace, when a filled folder
        // appears at the target after the look. Other errors do not mean a taken name, so the
        // search stops.
        if (ec.value() != EEXIST && ec.value() != ENOTEMPTY) return std::unexpected(io_error_text(ec));
    }
    return std::unexpected(no_free_name_text(folder, name));
}

std::expected<fs::path, std::string> create_free_folder(const fs::path& folder, std::string_view name) {
    for (std::uint64_t n = 1; n <= kFreeNameTries; ++n) {
        fs::path target = candidate(folder, name, n);
        // mkdir checks and creates in one step; the umask narrows 0777.
        if (::mkdir(target.c_str(), 0777) == 0) return target;
        if (errno != EEXIST) return std::unexpected(io_error_text(std::error_code(errno, std::system_category())));
    }
    return std::unexpected(no_free_name_text(folder, name));
}

std::expected<void, std::string> write_new_file(const fs::path& file, std::string_view text,
                                                std::string_view refusal) {
    auto created = create_file_exclusively(file, text);
    if (!created) return std::unexpected(created.error());
    if (!*created) return std::unexpected(std::string(refusal) + path_text(file));
    return {};
}

std::expected<bool, std::string> create_file_exclusively(const fs::path& file, std::string_view text) {
    // An empty file has no half-written state, so exclusive creation under the final name is
    // enough.
    if (text.empty()) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) return false;
            return std::unexpected(io_error_text(std::error_code(errno, std::generic_category())));
        }
        ::close(fd);
        return true;
    }
    // Written whole under a hidden name first and then renamed into place, so
    // that the name never stands for an empty or half-written file.
    fs::path folder = file.parent_path();
    // A bare file name has no parent path, and opening an empty path for the folder sync below
    // would fail.
    if (folder.empty()) folder = ".";
    // In the target's own folder, so the rename stays on one file system; the uuid keeps two
    // writers apart. For "a/notes.txt" this is "a/.notes.txt.tmp-" and the uuid.
    const fs::path temp = folder / ("." + file.filename().string() + ".tmp-" + new_uuid_v4());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(io_error_text(std::error_code(errno, std::generic_category())));
    const auto fail = [&](int err) -> std::expected<bool, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(io_error_text(std::error_code(err, std::generic_category())));
    };
    // Synced before the rename, so the final name does not reach the disk ahead of its contents.
    if (!write_all_bytes(fd, text) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    if (::close(fd) != 0) return fail(errno);
    if (const std::error_code renamed = rename_no_replace(temp, file)) {
        ::unlink(temp.c_str());
        if (renamed.value() == EEXIST || renamed.value() == ENOTEMPTY) return false;
        return std::unexpected(io_error_text(renamed));
    }
    // Syncing the folder is meant to make the rename itself durable. The file already stands, so a
    // failure here does not change the answer.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::expected<fs::path, std::string> create_free_file(const fs::path& folder, std::string_view stem,
                                                      std::string_view extension) {
    for (std::uint64_t n = 1; n <= kFreeNameTries; ++n) {
        std::string name(stem);
        if (n > 1) name += "-" + std::to_string(n);
        // `extension` brings its own dot, unlike the one from stem_and_extension: "page" and ".md"
        // give "page.md", then "page-2.md".
        name += extension;
        fs::path target = folder / name;
        auto created = create_file_exclusively(target, "");
        if (!created) return std::unexpected(created.error());
        if (*created) return target;
    }
    return std::unexpected(no_free_name_text(folder, std::string(stem) + std::string(extension)));
}

namespace {
std::pair<std::string, std::string> stem_and_extension(std::string_view name) {
    std::string stem(name), ext;
    // Only the last dot splits, and a leading one does not: "a.tar.gz" gives "a.tar" and "gz",
    // ".hidden" is all stem, and "photo." gives "photo" with an empty extension.
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
        stem = std::string(name.substr(0, dot));
        ext = std::string(name.substr(dot + 1));
    }
    if (stem.empty()) stem = "asset";
    return {stem, ext};
}

std::error_code write_and_sync(int fd, std::string_view bytes) {
    // A failed write skips the fsync, so errno still belongs to the call that failed.
    if (!write_all_bytes(fd, bytes) || ::fsync(fd) != 0) return {errno, std::generic_category()};
    return {};
}
}  // namespace

std::expected<fs::path, std::string> write_bytes_to_free_name(const fs::path& folder, std::string_view name,
                                                              std::string_view bytes) {
    const auto [stem, ext] = stem_and_extension(name);
    for (std::uint64_t n = 1; n <= kFreeNameTries; ++n) {
        // The first try takes the name as given and not rebuilt from its parts, so "photo." keeps
        // its dot; the second try is "photo-2".
        fs::path target = folder / std::string(name);
        if (n > 1) target = folder / (stem + "-" + std::to_string(n) + (ext.empty() ? "" : "." + ext));
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(io_error_text(std::error_code(errno, std::generic_category())));
        }
        std::error_code ec = write_and_sync(fd, bytes);
        if (::close(fd) != 0 && !ec) ec = std::error_code(errno, std::generic_category());
        if (ec) {
            // A half-written picture is worth nothing; the name goes back.
            ::unlink(target.c_str());
            return std::unexpected(io_error_text(ec));
        }
        return target;
    }
    return std::unexpected(no_free_name_text(folder, name));
}

// The source is opened once, ahead of the search. The first name claimed ends the loop, by success
// or by failure, so the descriptor is read through once and needs no rewind. Each return after the
// opening closes it first.
std::expected<fs::path, std::string> copy_to_free_name(const fs::path& source, const fs::path& folder,
                                                       std::string_view name) {
    auto errno_text = [](int err) { return io_error_text(std::error_code(err, std::generic_category())); };
    auto opened = open_regular_file(source);
    if (!opened) return std::unexpected(opened.error());
    const int in = *opened;
    struct stat st {};
    // Asked of the open descriptor, so the mode belongs to the very file being read even if the
    // path is replaced meanwhile.
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        return std::unexpected(errno_text(err));
    }
    // The names of unique_asset_path, each tried in turn: a name found taken
    // at copy time (a dangling link, say) moves on to the next one.
    const auto [stem, ext] = stem_and_extension(name);
    for (std::uint64_t n = 1; n <= kFreeNameTries; ++n) {
        fs::path target = folder / std::string(name);
        if (n > 1) target = folder / (stem + "-" + std::to_string(n) + (ext.empty() ? "" : "." + ext));
        // Only permission bits are passed on, narrowed by the umask. A read-only source of mode
        // 0444 still works, because the mode governs later opens and not this descriptor.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
        if (out < 0) {
            if (errno == EEXIST) continue;
            const int err = errno;
            ::close(in);
            return std::unexpected(errno_text(err));
        }
        int err = 0;
        char buffer[65536];
        while (err == 0) {
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got < 0) {
                // An interrupted read leaves err at 0, so the loop reads again; another error ends
                // it.
                if (errno != EINTR) err = errno;
                continue;
            }
            if (got == 0) break;
            if (!write_all_bytes(out, std::string_view(buffer, static_cast<std::size_t>(got)))) err = errno;
        }
        if (err == 0 && ::fsync(out) != 0) err = errno;
        if (::close(out) != 0 && err == 0) err = errno;
        ::close(in);
        if (err != 0) {
            // A partial copy under the free name is worth nothing (a full
            // disk, say): the name goes back and the real cause is told.
            ::unlink(target.c_str());
            return std::unexpected(errno_text(err));
        }
        return target;
    }
    ::close(in);
    return std::unexpected(no_free_name_text(folder, name));
}

std::optional<fs::path> first_free_file_name(const fs::path& folder, std::string_view name,
                                             const std::function<bool(const fs::path&)>& usable) {
    const auto [stem, ext] = stem_and_extension(name);
    for (std::uint64_t n = 1; n <= kFreeNameTries; ++n) {
        fs::path target = folder / std::string(name);
        if (n > 1) target = folder / (stem + "-" + std::to_string(n) + (ext.empty() ? "" : "." + ext));
        // A snapshot that claims nothing. `usable` is asked only about names found free, and an
        // empty function sets no condition.
        if (!entry_exists(target) && (!usable || usable(target))) return target;
    }
    return std::nullopt;
}

std::expected<fs::path, std::string> move_file_to_free_name(const fs::path& source, const fs::path& folder,
                                                            std::string_view name,
                                                            const std::function<bool(const fs::path&)>& usable) {
    // Each round searches again from the plain name. With "a.png" taken it picks "a-2.png"; if
    // another process takes that before the rename, the next round finds "a-3.png".
    for (std::uint64_t tries = 0; tries < kFreeNameTries; ++tries) {
        auto target = first_free_file_name(folder, name, usable);
        if (!target) break;
        std::error_code ec = rename_no_replace(source, *target);
        if (!ec) return *target;
        // Taken between the look and the rename: the next free name.
        if (ec.value() != EEXIST && ec.value() != ENOTEMPTY) return std::unexpected(io_error_text(ec));
    }
    return std::unexpected(no_free_name_text(folder, name));
}

}  // namespace folionest::core
