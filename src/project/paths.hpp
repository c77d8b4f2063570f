#pragma once
// Project paths from the page: resolved project paths, the book folder,
// relative-path checks, link targets and the library folders.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace folionest::project {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> resolve_project_path(std::string_view text);
std::expected<fs::path, std::string> resolve_book_root(std::string_view text);

// "{label} must stay inside the project." for an absolute, rooted, prefixed
// path or one with a ".." part ('/' and '\' both separate), "{label} cannot
// contain null bytes." for one holding a NUL. Returns the text unchanged.
std::expected<std::string, std::string> validate_relative_path(std::string_view relative,
                                                               std::string_view label);
// validate_relative_path, and refuses a path that names the folder itself
// (empty, or only "." and empty parts) with "{label} must name an entry inside
// the project." For the targets of moves, restores and deletes.
std::expected<std::string, std::string> validate_entry_relative_path(std::string_view relative,
                                                                     std::string_view label);
// Refuses with "{label} must stay inside the project." when the file `target`
// finally names (its links followed), or else the nearest existing folder
// above that, resolves outside `folder`. A link to a file inside is allowed.
std::expected<void, std::string> check_target_inside(const fs::path& folder, const fs::path& target,
                                                     std::string_view label);
// The most folders a path in the book may lie below: the snapshot history
// (libgit2) cannot walk into a folder nested deeper.
inline constexpr std::size_t kMaxHistoryFolderDepth = 99;
// The number of folders `target` lies in below `root` (compared as written).
std::size_t folder_depth_below(const fs::path& target, const fs::path& root);
// Refuses a new file or folder at `target` that lies deeper than the
// snapshot history can keep, with a sentence naming the limit.
std::expected<void, std::string> check_history_depth(const fs::path& root, const fs::path& target,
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

// The path of file below root as text with '/' separators.
std::string relative_text(const fs::path& file, const fs::path& root);

}  // namespace folionest::project
