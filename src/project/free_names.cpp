/*
 * Claims names by trying them: the move or mkdir itself reports that a name is taken, and the
 * loops then go on to the next number.
 */
#include "project/free_names.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "project/paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    // EINVAL can mean that the file system does not know the flag, ENOSYS that the kernel lacks
    // the call. Other errors are final.
    if (err != EINVAL && err != ENOSYS) return {err, std::system_category()};
    // A file system without the no-replace flag: look first, then rename.
    std::error_code ec;
    // symlink_status makes a dangling link count as taken.
    if (fs::exists(fs::symlink_status(to, ec))) return {EEXIST, std::system_category()};
    fs::rename(from, to, ec);
    return ec;
}

namespace {
fs::path candidate(const fs::path& folder, std::string_view name, std::uint64_t n) {
    // The plain name goes first, so "Draft" is followed by "Draft-2"; there is no "Draft-1".
    if (n == 1) return folder / std::string(name);
    return folder / (std::string(name) + "-" + std::to_string(n));
}
}  // namespace

std::expected<fs::path, std::string> move_to_free_name(const fs::path& source, const fs::path& folder,
                                                       std::string_view name) {
    for (std::uint64_t n = 1;; ++n) {
        fs::path target = candidate(folder, name, n);
        std::error_code ec = rename_no_replace(source, target);
        if (!ec) return target;
        // Any other error, such as a missing source, would come back for every number and the loop
        // would not end.
        if (ec.value() != EEXIST && ec.value() != ENOTEMPTY) return std::unexpected(io_error_text(ec));
    }
}

std::expected<fs::path, std::string> create_free_folder(const fs::path& folder, std::string_view name) {
    for (std::uint64_t n = 1;; ++n) {
        fs::path target = candidate(folder, name, n);
        if (::mkdir(target.c_str(), 0777) == 0) return target;
        // A file or link of that name also gives EEXIST.
        if (errno != EEXIST) return std::unexpected(io_error_text(std::error_code(errno, std::system_category())));
    }
}

}  // namespace folionest::project
