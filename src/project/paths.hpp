#pragma once
// Project paths from the page: home folder, absolute and resolved paths, the
// book folder, relative-path checks, library folders and error texts.
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace folionest::project {

namespace fs = std::filesystem;

// HOME, else USERPROFILE, else HOMEDRIVE+HOMEPATH; the first one set decides
// and counts only when it names an existing folder.
std::optional<fs::path> find_home_folder();
// "~" and "~/..." expanded; everything else unchanged.
fs::path expand_home_prefix(std::string_view text);
std::expected<fs::path, std::string> absolute_path(std::string_view text);
std::expected<fs::path, std::string> resolve_project_path(std::string_view text);
std::expected<fs::path, std::string> resolve_book_root(std::string_view text);

// "{label} must stay inside the project." for an absolute, rooted, prefixed
// path or one with a ".." part ('/' and '\' both separate). Returns the text
// unchanged.
std::expected<std::string, std::string> validate_relative_path(std::string_view relative,
                                                               std::string_view label);
// validate_relative_path, and refuses a path that names the folder itself
// (empty, or only "." and empty parts) with "{label} must name an entry inside
// the project." For the targets of moves, restores and deletes.
std::expected<std::string, std::string> validate_entry_relative_path(std::string_view relative,
                                                                     std::string_view label);
// Refuses with "{label} must stay inside the project." when the nearest
// existing folder above `target` resolves (through links) outside `folder`.
// The target itself may be a link to a file: writes follow it on purpose.
std::expected<void, std::string> check_target_inside(const fs::path& folder, const fs::path& target,
                                                     std::string_view label);
// Whether `path` is `root` or below it, compared part by part as written
// (no file system access: canonical paths in, canonical answer out).
bool lies_inside(const fs::path& path, const fs::path& root);
// True when the path is empty or made of "." and empty parts only.
bool names_folder_itself(std::string_view relative);
// A checked relative path joined to a folder, every '\' turned into '/'.
fs::path join_relative(const fs::path& folder, std::string_view relative);
// The relative text with every '\' turned into '/'.
std::string forward_slashes(std::string_view relative);

std::string clean_link_target(std::string_view target);
bool is_external_asset_ref(std::string_view reference);

std::expected<std::string, std::string> require_title(std::string_view title);

std::expected<fs::path, std::string> default_library_folder();
std::expected<fs::path, std::string> library_wastebasket_folder();

// The per-user application folder: $XDG_CONFIG_HOME/com.brynax.folionest,
// else ~/.config/com.brynax.folionest.
fs::path app_config_dir();

std::uint64_t unix_seconds_now();
std::string unix_time_stamp();

std::optional<std::string> utf8_str(std::string_view bytes);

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

// The UTF-8 text of a path (invalid bytes as U+FFFD).
std::string path_text(const fs::path& path);
// The path of file below root as text with '/' separators.
std::string relative_text(const fs::path& file, const fs::path& root);

}  // namespace folionest::project
