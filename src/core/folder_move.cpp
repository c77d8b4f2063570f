/*
 * Renames a folder into its destination when that works, and on another file system rebuilds it
 * there entry by entry. The copy runs in a fixed order: list_tree records the source, copy_tree
 * replays that list into a hidden folder, check_copy holds the result against the same list, and
 * only then does the copy get its free name and the source leave. The list links these steps, so
 * its order matters: each folder comes ahead of what it holds. Errors travel up as display text,
 * and move_folder_to_free_name does the cleaning up.
 */
#include "core/folder_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"

namespace folionest::core {

namespace fs = std::filesystem;

// Named, not anonymous: the unity build puts other files' helpers beside these.
namespace folder_moving {

std::string errno_text(int err) { return io_error_text(std::error_code(err, std::system_category())); }

// Best effort: a path that cannot be opened or synced is passed over, and the caller is not told.
void sync_path(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// One entry of the tree, found before anything is copied.
struct Entry {
    fs::path relative;  // empty for the top folder
    // Taken before any file is read, so the access time given to the copy is the one from before
    // the move.
    struct stat st {};
};

// The top folder is always the first element, so front() is valid on success. Links are recorded
// as links and not followed, and the iterator yields a folder before its contents, which copy_tree
// relies on both forwards and backwards.
std::expected<std::vector<Entry>, std::string> list_tree(const fs::path& source) {
    std::vector<Entry> entries;
    Entry top;
    if (::lstat(source.c_str(), &top.st) != 0) return std::unexpected(errno_text(errno));
    entries.push_back(top);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(source, fs::directory_options::none, ec), end; it != end;
         it.increment(ec)) {
        if (ec) break;
        Entry entry;
        entry.relative = it->path().lexically_relative(source);
        if (::lstat(it->path().c_str(), &entry.st) != 0) return std::unexpected(errno_text(errno));
        if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode) && !S_ISLNK(entry.st.st_mode))
            return std::unexpected(not_regular_file_text(it->path()));
        entries.push_back(std::move(entry));
    }
    // A failed open or increment leaves the end iterator, so the loop simply stops; without this
    // check a half-read tree would pass for a complete one.
    if (ec) return std::unexpected(io_error_text(ec));
    return entries;
}

// A failure can leave a partial file at `to`; it is not unlinked here because
// move_folder_to_free_name then drops the whole copy.
std::expected<void, std::string> copy_file_bytes(const fs::path& from, const fs::path& to, const struct stat& st) {
    auto opened = open_regular_file(from, false);
    if (!opened) return std::unexpected(opened.error());
    const int in = *opened;
    // O_EXCL makes an entry already at this path an error, and 0600 keeps the bytes to the owner
    // until fchmod sets the final mode.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return std::unexpected(errno_text(err));
    }
    int err = 0;
    std::vector<char> buffer(256 * 1024);
    while (err == 0) {
        const auto n = read_some_bytes(in, buffer.data(), buffer.size());
        if (!n) err = n.error();
        else if (*n == 0) break;
        else if (!write_all_bytes(out, std::string_view(buffer.data(), *n))) err = errno;
    }
    // The mask drops the file type and keeps the rest: 0100644 becomes 0644. Mode and times follow
    // the last write, which would change the modification time, and precede fsync, so the sync
    // covers them. A failure to set the times is ignored.
    if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
    const ::timespec times[2] = {st.st_atim, st.st_mtim};
    if (err == 0) (void)::futimens(out, times);
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err != 0) return std::unexpected(errno_text(err));
    return {};
}

// Whether two files hold the same bytes, read side by side.
std::expected<bool, std::string> same_bytes(const fs::path& a, const fs::path& b) {
    auto left = open_regular_file(a, false);
    if (!left) return std::unexpected(left.error());
    auto right = open_regular_file(b, false);
    if (!right) {
        ::close(*left);
        return std::unexpected(right.error());
    }
    // Reads until `into` is full or the file ends.
    const auto fill = [](int fd, std::vector<char>& into) -> std::expected<std::size_t, int> {
        std::size_t got = 0;
        // A read may return less than asked before the file ends; without refilling, two equal
        // files could stop at different counts and look different.
        while (got < into.size()) {
            const auto n = read_some_bytes(fd, into.data() + got, into.size() - got);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            got += *n;
        }
        return got;
    };
    std::vector<char> x(256 * 1024), y(256 * 1024);
    std::expected<bool, std::string> same = true;
    while (true) {
        const auto m = fill(*left, x);
        const auto n = fill(*right, y);
        if (!m || !n) {
            same = std::unexpected(errno_text(!m ? m.error() : n.error()));
            break;
        }
        if (*m != *n || std::memcmp(x.data(), y.data(), *m) != 0) {
            same = false;
            break;
        }
        // A short fill means the end of the file. For 300 KiB the rounds compare 262144 and then
        // 45056 bytes and stop; a file of exactly 262144 bytes takes a second round with 0 on both
        // sides, which counts as equal.
        if (*m < x.size()) break;
    }
    ::close(*left);
    ::close(*right);
    return same;
}

std::expected<void, std::string> copy_tree(const fs::path& source, const fs::path& copy,
                                           const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        const fs::path from = entry.relative.empty() ? source : source / entry.relative;
        const fs::path to = entry.relative.empty() ? copy : copy / entry.relative;
        if (S_ISDIR(entry.st.st_mode)) {
            // The top folder exists already; modes are set once the folder is full.
            if (!entry.relative.empty() && ::mkdir(to.c_str(), 0700) != 0) return std::unexpected(errno_text(errno));
        } else if (S_ISLNK(entry.st.st_mode)) {
            std::error_code ec;
            // The link's own text is copied, so a relative target stays relative and the target
            // need not exist.
            const fs::path target = fs::read_symlink(from, ec);
            if (ec) return std::unexpected(io_error_text(ec));
            if (::symlink(target.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
        } else if (auto copied = copy_file_bytes(from, to, entry.st); !copied) {
            return copied;
        }
    }
    // Deepest first, so a read-only folder is made so after what it holds.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!S_ISDIR(it->st.st_mode)) continue;
        const fs::path to = it->relative.empty() ? copy : copy / it->relative;
        sync_path(to, O_RDONLY | O_DIRECTORY);
        // Set only now because creating entries in a folder changes its modification time; the
        // chmod below does not.
        const ::timespec times[2] = {it->st.st_atim, it->st.st_mtim};
        (void)::utimensat(AT_FDCWD, to.c_str(), times, 0);
        // The owner bits are always added, so a folder of mode 0555 arrives as 0755. check_copy
        // compares kinds and not permissions, so this is no mismatch.
        if (::chmod(to.c_str(), (it->st.st_mode & 07777) | S_IRWXU) != 0) return std::unexpected(errno_text(errno));
    }
    return {};
}

// The copy against the original, entry by entry: the same kinds, links and bytes.
std::expected<void, std::string> check_copy(const fs::path& source, const fs::path& copy,
                                            const std::vector<Entry>& entries) {
    auto listed = list_tree(copy);
    if (!listed) return std::unexpected(listed.error());
    const auto mismatch = [&](const fs::path& relative) -> std::expected<void, std::string> {
        return std::unexpected("The copy of " + path_text(source / relative) + " in " + path_text(copy) +
                               " does not match the original.");
    };
    // Equal counts, with every listed entry found below, rule out anything extra in the copy.
    if (listed->size() != entries.size()) return mismatch({});
    for (const Entry& entry : entries) {
        if (entry.relative.empty()) continue;
        struct stat st {};
        if (::lstat((copy / entry.relative).c_str(), &st) != 0 || (st.st_mode & S_IFMT) != (entry.st.st_mode & S_IFMT))
            return mismatch(entry.relative);
        if (S_ISLNK(st.st_mode)) {
            std::error_code a, b;
            // The error codes are tested too, since two failed reads would both give an empty path
            // and compare equal.
            if (fs::read_symlink(source / entry.relative, a) != fs::read_symlink(copy / entry.relative, b) || a || b)
                return mismatch(entry.relative);
        } else if (S_ISREG(st.st_mode)) {
            auto same = same_bytes(source / entry.relative, copy / entry.relative);
            if (!same) return std::unexpected(same.error());
            if (!*same) return mismatch(entry.relative);
        }
    }
    return {};
}

// Makes writable again what the copy made read-only, so it can be removed.
void remove_copy(const fs::path& copy) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(copy, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code kind;
        // This runs before the increment descends, so a folder can be opened again in time. Links
        // are left out because chmod would follow them and change something outside the tree.
        if (it->is_directory(kind) && !it->is_symlink(kind)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(copy.c_str(), 0700);
    fs::remove_all(copy, ec);
}

}  // namespace folder_moving

std::expected<fs::path, std::string> move_folder_to_free_name(const fs::path& source, const fs::path& folder,
                                                              std::string_view name) {
    const fs::path first = folder / std::string(name);
    const std::error_code renamed = rename_no_replace(source, first);
    if (!renamed) return first;
    // Only another file system makes a copy; a taken name looks further.
    if (renamed.value() != EXDEV) return move_to_free_name(source, folder, name);

    auto entries = folder_moving::list_tree(source);
    if (!entries) return std::unexpected(entries.error());
    // A link to a folder can be walked by list_tree, but its first entry is the link itself and is
    // refused here.
    if (!S_ISDIR(entries->front().st.st_mode)) return std::unexpected(folder_moving::errno_text(ENOTDIR));
    // Built inside `folder` itself, so that taking the final name is a rename within one
    // directory.
    const fs::path copy = folder / (std::string(kFolderMovePrefix) + new_uuid_v4());
    if (::mkdir(copy.c_str(), 0700) != 0) return std::unexpected(folder_moving::errno_text(errno));
    // Of use only until the copy is placed; after that the hidden name is gone and *placed is what
    // must be removed.
    const auto give_up = [&](std::string error) -> std::expected<fs::path, std::string> {
        folder_moving::remove_copy(copy);
        return std::unexpected(std::move(error));
    };
    if (auto copied = folder_moving::copy_tree(source, copy, *entries); !copied) return give_up(copied.error());
    if (auto checked = folder_moving::check_copy(source, copy, *entries); !checked) return give_up(checked.error());
    auto placed = move_to_free_name(copy, folder, name);
    if (!placed) return give_up(placed.error());
    folder_moving::sync_path(folder, O_RDONLY | O_DIRECTORY);
    // The original goes only now that the copy stands whole in its place; it
    // is first renamed aside (on its own disk), so a removal cut short never
    // leaves half a book under its old name.
    const fs::path aside = source.parent_path() / (std::string(kFolderMovePrefix) + new_uuid_v4());
    if (auto err = rename_no_replace(source, aside)) {
        std::error_code ec;
        // If the source has vanished there is nothing to go back to, and the placed copy stays. A
        // status that cannot be read counts as still there.
        if (fs::symlink_status(source, ec).type() != fs::file_type::not_found) {
            // The original cannot leave its folder (a read-only disk): the
            // copy goes again and the book stays where it was.
            folder_moving::remove_copy(*placed);
            return std::unexpected("Folionest could not take " + path_text(source.filename()) + " out of " +
                                   path_text(source.parent_path()) + " (" + err.message() +
                                   "), so it stays where it was.");
        }
    }
    // Errors are swallowed and the move still counts as done; what cannot be removed stays under
    // the hidden prefix.
    folder_moving::remove_copy(aside);
    return placed;
}

}  // namespace folionest::core
