/*
 * Replaces files by writing a hidden temporary beside the target, syncing it and renaming it into
 * place, so a reader sees the old bytes or the new. The single replacement does this in one go;
 * the batch works in phases, checking the targets, writing and syncing temporaries in chunks, then
 * renaming, so an error before the first rename leaves the targets as they were. The reading half
 * opens without blocking, accepts regular files only, and builds the whole-file and UTF-8 reads on
 * that one opener.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/system_text.hpp"
#include "core/text.hpp"

namespace folionest::core {

namespace fs = std::filesystem;

namespace {
std::string errno_text(int err) { return io_error_text(std::error_code(err, std::system_category())); }

// Each thread seeds its own generator, so no lock is needed. A clash does no harm: O_EXCL, or
// symlink itself, refuses a name already taken and the caller draws again.
std::string random_suffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 12; ++i) out.push_back(digits[rng() % 36]);
    return out;
}

// A new hidden sibling of `path` in `folder`, created exclusively; the
// descriptor, or the errno.
std::expected<std::pair<fs::path, int>, int> open_temporary_sibling(const fs::path& folder, const fs::path& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Hidden, so the walks over project content never pick it up.
        std::string name(1, '.');
        name += path.filename().string();
        name += ".tmp-";
        name += random_suffix();
        // The temporary must share the target's folder, because rename cannot move a file across
        // file systems.
        fs::path temp = folder / name;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::pair{std::move(temp), fd};
        // Only a taken name is worth another draw. Other errors, such as a missing folder, would
        // come back on each attempt, so they are returned at once.
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

std::string read_only_refusal(const fs::path& path) {
    return path_text(path) + " is read-only, so Folionest will not change it. Make the file writable and try again.";
}

// Syncing a file secures its bytes but not the directory entry naming it, so the folder needs its
// own fsync after a rename. Failures are not reported: the new file is already in place by then.
void sync_folder(const fs::path& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

std::expected<fs::path, std::string> final_link_target(fs::path path) {
    // Each turn follows one link. The limit of 40 ends a cycle such as a -> b -> a with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        auto status = fs::symlink_status(path, ec);
        // A path that does not exist is returned too, so a new file, or the file a dangling link
        // names, can still be created.
        if (ec || !fs::is_symlink(status)) return path;
        fs::path link = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(io_error_text(ec));
        // A relative link counts from the folder holding the link, not from the working directory:
        // /a/b/link containing ../c.md becomes /a/b/../c.md.
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::unexpected(errno_text(ELOOP));
}

bool write_all_bytes(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // One write may take only part of the data: if 4096 of 10000 bytes went out, the next turn
        // offers the remaining 5904.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::expected<void, std::string> replace_file_atomically(const fs::path& target, std::string_view contents) {
    auto resolved = final_link_target(target);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& path = *resolved;
    fs::path folder = path.parent_path();
    // A bare file name has an empty parent path, which open cannot use as a folder.
    if (folder.empty()) folder = ".";

    struct stat old {};
    const bool existed = ::stat(path.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return std::unexpected(errno_text(EISDIR));
    // A pipe or a device where the file was is another program's doing:
    // never swapped for a file unseen.
    if (existed && !S_ISREG(old.st_mode)) return std::unexpected(not_regular_file_text(path));
    // The rename would succeed in a writable folder; a file its owner made
    // read-only is refused, as editors refuse it.
    if (existed && (old.st_mode & S_IWUSR) == 0)
        return std::unexpected(read_only_refusal(path));

    auto opened = open_temporary_sibling(folder, path);
    if (!opened) return std::unexpected(errno_text(opened.error()));
    fs::path temp = std::move(opened->first);
    int fd = opened->second;

    // The argument is evaluated before the body runs, so close and unlink cannot overwrite the
    // errno being reported.
    auto fail = [&](int err) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    };
    // Unlike the mode given to open, fchmod is not narrowed by the umask, so an old mode of 0664
    // survives a umask of 022.
    if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    if (!write_all_bytes(fd, contents)) return fail(errno);
    // This must come before the rename; otherwise a crash could leave the target's name on a file
    // whose bytes never reached the disk.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        // The descriptor counts as gone even when close reports an error. Closing it again in fail
        // could hit one that another thread has just opened.
        fd = -1;
        return fail(errno);
    }
    fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    sync_folder(folder);
    return {};
}

std::expected<void, std::string> replace_files_atomically(std::span<const FileReplacement> files, bool follow_links) {
    struct Prepared {
        const FileReplacement* file = nullptr;
        fs::path path;
        fs::path folder;
        std::optional<mode_t> mode;
        fs::path temp;
        int error = 0;
    };
    std::vector<Prepared> prepared;
    prepared.reserve(files.size());
    // This pass creates nothing, so a refusal for one target can return without any cleanup.
    for (const FileReplacement& file : files) {
        Prepared p;
        p.file = &file;
        if (follow_links) {
            auto resolved = final_link_target(file.target);
            if (!resolved) return std::unexpected(resolved.error());
            p.path = std::move(*resolved);
        } else {
            p.path = file.target;
        }
        p.folder = p.path.parent_path();
        if (p.folder.empty()) p.folder = ".";
        struct stat old {};
        // With links not followed, lstat describes the link itself. That is not a regular file, so
        // it passes on no mode and is not tested for being read-only.
        const bool existed = (follow_links ? ::stat(p.path.c_str(), &old) : ::lstat(p.path.c_str(), &old)) == 0;
        if (existed && S_ISDIR(old.st_mode)) return std::unexpected(errno_text(EISDIR));
        const bool regular = existed && S_ISREG(old.st_mode);
        if (regular && (old.st_mode & S_IWUSR) == 0) return std::unexpected(read_only_refusal(p.path));
        p.mode = file.mode;
        if (!p.mode && regular) p.mode = old.st_mode & 07777;
        prepared.push_back(std::move(p));
    }

    // Files are created and written on this thread (creations in one folder
    // wait for each other anyway), then synced on several: syncs that wait
    // together are flushed together, so a restore of many chapters costs a
    // few disk flushes instead of one a file. A chunk at a time keeps the
    // open descriptors few.
    constexpr std::size_t kChunk = 256;
    // Answers a descriptor that still needs syncing, or -1 when there is none: a symbolic link was
    // made, or p.error holds the failure. The -1 still takes a place in fds, which keeps fds[k]
    // paired with prepared[start + k].
    const auto write_temporary = [](Prepared& p) -> int {
        if (p.file->link) {
            for (int attempt = 0; attempt < 16; ++attempt) {
                fs::path temp = p.folder / ("." + p.path.filename().string() + ".tmp-" + random_suffix());
                if (::symlink(p.file->contents.c_str(), temp.c_str()) == 0) {
                    p.temp = std::move(temp);
                    return -1;
                }
                if (errno != EEXIST) break;
            }
            p.error = errno;
            return -1;
        }
        auto opened = open_temporary_sibling(p.folder, p.path);
        if (!opened) {
            p.error = opened.error();
            return -1;
        }
        // Recorded before the mode and the bytes are written, so discard_from can remove the file
        // if either step fails.
        p.temp = std::move(opened->first);
        const int fd = opened->second;
        if ((p.mode && ::fchmod(fd, *p.mode) != 0) || !write_all_bytes(fd, p.file->contents)) {
            p.error = errno;
            ::close(fd);
            return -1;
        }
        return fd;
    };
    for (std::size_t start = 0; start < prepared.size(); start += kChunk) {
        const std::size_t end = std::min(prepared.size(), start + kChunk);
        std::vector<int> fds;
        for (std::size_t i = start; i < end; ++i) fds.push_back(write_temporary(prepared[i]));
        std::atomic<std::size_t> next{0};
        // Each worker claims an index with fetch_add, so no two touch the same descriptor or
        // Prepared entry and no lock is needed.
        const auto sync = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < fds.size();) {
                if (fds[k] < 0) continue;
                Prepared& p = prepared[start + k];
                if (::fsync(fds[k]) != 0) p.error = errno;
                // An fsync error already noted is kept; close only reports when nothing failed
                // before it.
                if (::close(fds[k]) != 0 && p.error == 0) p.error = errno;
            }
        };
        std::vector<std::thread> helpers;
        // One helper for eight files, up to 15, besides this thread: 7 files get none, 40 get 5,
        // and a full chunk of 256 gets 15 instead of 32.
        const std::size_t wanted = std::min<std::size_t>(fds.size() / 8, 15);
        for (std::size_t i = 0; i < wanted; ++i) {
            try {
                helpers.emplace_back(sync);
            } catch (const std::system_error&) {
                // Fewer threads only make it slower: this thread runs sync as well and drains
                // whatever indexes are left.
                break;
            }
        }
        sync();
        // The helpers use fds and next by reference and write p.error, so they must end before
        // those go out of scope and before the errors are read.
        for (auto& helper : helpers) helper.join();
    }

    const auto discard_from = [&](std::size_t first) {
        for (std::size_t i = first; i < prepared.size(); ++i)
            if (!prepared[i].temp.empty()) ::unlink(prepared[i].temp.c_str());
    };
    // By now each descriptor is closed, so a failure only has to remove the temporaries. The first
    // error in input order is the one reported.
    for (const Prepared& p : prepared) {
        if (p.error == 0) continue;
        const int error = p.error;
        discard_from(0);
        return std::unexpected(errno_text(error));
    }
    std::set<fs::path> folders;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (::rename(prepared[i].temp.c_str(), prepared[i].path.c_str()) != 0) {
            const int error = errno;
            // Renames already done stay done: with five files and a failure at index 2, targets 0
            // and 1 hold their new contents and temporaries 2 to 4 are removed.
            discard_from(i);
            for (const fs::path& folder : folders) sync_folder(folder);
            return std::unexpected(errno_text(error));
        }
        folders.insert(prepared[i].folder);
    }
    for (const fs::path& folder : folders) sync_folder(folder);
    return {};
}

std::expected<std::size_t, int> read_some_bytes(int fd, char* into, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<int, std::string> open_regular_file(const fs::path& path, bool follow_links) {
    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::unexpected(errno_text(errno));
    // The check is made on the open descriptor, not the path, so the file examined is the one
    // later read even if the path is replaced in between.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(errno_text(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(not_regular_file_text(path));
    }
    // Of the flags F_SETFL changes, O_NONBLOCK alone was set: no F_GETFL needed.
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

std::expected<std::string, std::string> read_file_bytes(const fs::path& path) {
    auto opened = open_regular_file(path);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    struct stat st {};
    ::fstat(fd, &st);
    std::string out;
    // The size only guides the reservation. The loop reads until it gets 0 bytes, so a file that
    // grew or shrank since is still read to its end.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        const auto n = read_some_bytes(fd, buf, sizeof buf);
        if (!n) {
            ::close(fd);
            return std::unexpected(errno_text(n.error()));
        }
        if (*n == 0) break;
        out.append(buf, *n);
    }
    ::close(fd);
    return out;
}

std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return std::unexpected(not_utf8_text(path));
    return bytes;
}

}  // namespace folionest::core
