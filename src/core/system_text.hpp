#pragma once
// The texts of what the system hands over, as error sentences quote them:
// operating-system errors, JSON and SQLite failures, and paths.
#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace folionest::core {

namespace fs = std::filesystem;

// "{message} (os error {code})" for an operating-system error.
std::string io_error_text(const std::error_code& error);
std::string io_error_text(const fs::filesystem_error& error);
// The JSON reader's message, with " at line L column C" when known.
std::string json_error_text(std::string_view message, std::size_t line, std::size_t column);
std::string json_error_text(std::string_view message);
// The JSON library's own message, without its "[json.exception...] " tag.
std::string json_error_text(const std::exception& error);
// SQLite's message for a result code (or the given message when there is one).
std::string sqlite_error_text(int code, const char* message = nullptr);
std::string strip_prefix_error_text();

// A full or a read-only disk: the two failures a writer can mend, told in the
// app's words wherever a save, rebuild, export or import meets them.
enum class DiskProblem { full, readOnly };

// ENOSPC and EDQUOT are a full disk, EROFS a read-only one.
std::optional<DiskProblem> disk_problem_of(int error_number);
// SQLITE_FULL and SQLITE_READONLY (with their extended codes); another code
// by the system error under it (`system_errno`, sqlite3_system_errno).
std::optional<DiskProblem> sqlite_disk_problem(int code, int system_errno = 0);
// The problem an error sentence made by io_error_text or sqlite_error_text
// tells of, wherever in the sentence that text stands.
std::optional<DiskProblem> disk_problem_in(std::string_view error_text);
// The same, and for SQLite's "unable to open database file" (all it says
// when a store or its journal cannot be made) the problem of the disk
// holding `folder`, found by asking whether it can be written.
std::optional<DiskProblem> disk_problem_in(std::string_view error_text, const fs::path& folder);
// The problem a write in `folder` would meet: read-only, or no free space.
std::optional<DiskProblem> folder_disk_problem(const fs::path& folder);

// "The disk holding this book is full, so {undone}. Free some space and try
// again." or "This book's folder is read-only, so {undone}. ..."
std::string disk_problem_text(DiskProblem problem, std::string_view undone);
// The same about `folder` in place of the book ("The disk holding {folder}
// is full", "The folder {folder} is read-only"); an empty one is not named.
std::string disk_problem_text(DiskProblem problem, std::string_view undone, const fs::path& folder);
// `error` in those words when it tells of a full or read-only disk; any other
// error unchanged.
std::string disk_error_text(std::string error, std::string_view undone);
std::string disk_error_text(std::string error, std::string_view undone, const fs::path& folder);

// `error` in the app's words when it tells of a file or folder the
// permissions keep the app from writing ("Permission denied (os error 13)");
// any other error unchanged.
std::string permission_error_text(std::string error, std::string_view undone);

// `error` in the app's words when it tells of a name longer than the file
// system takes ("File name too long (os error 36)"); any other error unchanged.
std::string long_name_error_text(std::string error, std::string_view undone);

// "The file {file} is not UTF-8 text." for a file whose bytes are no text.
std::string not_utf8_text(const fs::path& file);

// The UTF-8 text of a path (invalid bytes as U+FFFD).
std::string path_text(const fs::path& path);

// A pipe, a device or a socket standing where a file was expected.
std::string not_regular_file_text(const fs::path& path);

}  // namespace folionest::core
