/*
 * Words system, JSON and SQLite errors, and recognises full or read-only disks from codes or from
 * finished sentences. Recognition in a sentence works by producing the wording of each known error
 * again and searching for it, so the functions that make the wording and those that look for it
 * depend on each other. When a match is found, the rewriting functions replace the whole sentence
 * with advice; otherwise they return it as it came.
 */
#include "core/system_text.hpp"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"

namespace folionest::core {

std::string io_error_text(const std::error_code& error) {
    // Only these two categories number their errors as the operating system does; a code from
    // another category would mislead after "os error".
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    return error.message();
}

std::string io_error_text(const fs::filesystem_error& error) { return io_error_text(error.code()); }

std::string json_error_text(std::string_view message, std::size_t line, std::size_t column) {
    return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string json_error_text(std::string_view message) { return std::string(message); }

std::string json_error_text(const std::exception& error) {
    std::string_view what = error.what();
    // Turns "[json.exception.parse_error.101] parse error" into "parse error"; a text without the
    // tag or its closing bracket stays whole.
    if (what.starts_with("[json.exception.")) {
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

std::string sqlite_error_text(int code, const char* message) {
    // A null and an empty message both fall back to SQLite's general text for the code.
    if (message && *message) return message;
    return sqlite3_errstr(code);
}

std::optional<DiskProblem> disk_problem_of(int error_number) {
    switch (error_number) {
        case ENOSPC:
        case EDQUOT: return DiskProblem::full;
        case EROFS: return DiskProblem::readOnly;
        default: return std::nullopt;
    }
}

std::optional<DiskProblem> sqlite_disk_problem(int code, int system_errno) {
    // Extended codes keep the primary code in their low byte: SQLITE_READONLY_DBMOVED is 8 | (4 <<
    // 8) = 1032, and 1032 & 0xff is 8, SQLITE_READONLY.
    switch (code & 0xff) {
        case SQLITE_FULL: return DiskProblem::full;
        case SQLITE_READONLY: return DiskProblem::readOnly;
        // A general I/O error can still stem from a full disk, which only the system error shows;
        // the default of 0 matches nothing.
        default: return disk_problem_of(system_errno);
    }
}

std::optional<DiskProblem> disk_problem_in(std::string_view error_text) {
    // The order decides when a sentence holds several of these texts: full before read-only, and
    // system errors before SQLite's.
    for (int error_number : {ENOSPC, EDQUOT, EROFS})
        if (error_text.find(io_error_text(std::error_code(error_number, std::system_category()))) !=
            std::string_view::npos)
            return disk_problem_of(error_number);
    for (int code : {SQLITE_FULL, SQLITE_READONLY})
        if (error_text.find(sqlite3_errstr(code)) != std::string_view::npos) return sqlite_disk_problem(code);
    return std::nullopt;
}

std::optional<DiskProblem> disk_problem_in(std::string_view error_text, const fs::path& folder) {
    if (auto problem = disk_problem_in(error_text)) return problem;
    // SQLite's text for a failed open gives no cause, so only then is the folder itself examined.
    // The answer describes the disk now, not at the moment of the error.
    if (folder.empty() || error_text.find(sqlite3_errstr(SQLITE_CANTOPEN)) == std::string_view::npos)
        return std::nullopt;
    return folder_disk_problem(folder);
}

std::optional<DiskProblem> folder_disk_problem(const fs::path& folder) {
    // errno has meaning only after a failed call. A mere lack of permission gives EACCES, which is
    // no disk problem, so the check goes on.
    if (::access(folder.c_str(), W_OK) != 0 && errno == EROFS) return DiskProblem::readOnly;
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) == 0) {
        if (space.f_flag & ST_RDONLY) return DiskProblem::readOnly;
        // f_bavail counts the blocks open to ordinary users, so space reserved for root does not
        // hide a full disk.
        if (space.f_bavail == 0) return DiskProblem::full;
    }
    return std::nullopt;
}

std::string long_name_error_text(std::string error, std::string_view undone) {
    if (error.find(io_error_text(std::error_code(ENAMETOOLONG, std::system_category()))) == std::string::npos)
        return error;
    return "A file or folder name is longer than the disk allows, so " + std::string(undone) +
           ". Choose a shorter name or title and try again.";
}

std::string permission_error_text(std::string error, std::string_view undone) {
    bool denied = false;
    // EACCES usually comes from permission bits and EPERM from an operation that is not permitted
    // at all, such as changing an immutable file; both get the same advice.
    for (int error_number : {EACCES, EPERM})
        if (error.find(io_error_text(std::error_code(error_number, std::system_category()))) != std::string::npos)
            denied = true;
    if (!denied) return error;
    return "The permissions of a file or folder this needs (in the book or where it writes) do not let Folionest "
           "read or change it, so " + std::string(undone) + ". Make the folder yours or writable and try again.";
}

namespace {
constexpr std::string_view kFreeSomeSpace = ". Free some space and try again.";
}  // namespace

// `undone` is a clause that must read on after "so", such as "the chapter was not saved", without
// a full stop.
std::string disk_problem_text(DiskProblem problem, std::string_view undone) {
    const std::string what(undone);
    if (problem == DiskProblem::full) return "The disk holding this book is full, so " + what + std::string(kFreeSomeSpace);
    return "This book's folder is read-only, so " + what +
           ". Make the folder writable (or copy the book to one that is) and try again.";
}

std::string disk_problem_text(DiskProblem problem, std::string_view undone, const fs::path& folder) {
    const std::string what(undone);
    if (problem == DiskProblem::full) {
        if (folder.empty()) return "The disk is full, so " + what + std::string(kFreeSomeSpace);
        return "The disk holding " + path_text(folder) + " is full, so " + what + std::string(kFreeSomeSpace);
    }
    if (folder.empty())
        return "A folder Folionest writes to is read-only, so " + what + ". Make it writable and try again.";
    return "The folder " + path_text(folder) + " is read-only, so " + what +
           ". Choose a folder you can write to and try again.";
}

std::string disk_error_text(std::string error, std::string_view undone) {
    if (auto problem = disk_problem_in(error)) return disk_problem_text(*problem, undone);
    return error;
}

std::string disk_error_text(std::string error, std::string_view undone, const fs::path& folder) {
    // The folder only names the place in the sentence; the problem itself is found from the words
    // of the error.
    if (auto problem = disk_problem_in(error)) return disk_problem_text(*problem, undone, folder);
    return error;
}

std::string strip_prefix_error_text() { return "prefix not found"; }

std::string not_utf8_text(const fs::path& file) { return "The file " + path_text(file) + " is not UTF-8 text."; }

// A POSIX path is raw bytes and need not be UTF-8, hence the lossy conversion before it goes into
// a sentence.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string not_regular_file_text(const fs::path& path) {
    return path_text(path) +
           " is not an ordinary file (another program put a pipe or a device there), so Folionest will not open or "
           "replace it. Remove it or put the file back, and try again.";
}

}  // namespace folionest::core
