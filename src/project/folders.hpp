#pragma once
// The fixed names of a project folder, the metadata folders, the walk rules
// and the classifiers of project-relative paths.
#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/front_matter.hpp"

namespace folionest::project {

// True for an existing regular file (after links); an unreadable path is not one.
bool is_regular(const std::filesystem::path& path);

namespace fs = std::filesystem;

inline constexpr std::string_view kBookFile = "book.md";
inline constexpr std::string_view kSeriesFile = "series.md";
inline constexpr std::string_view kManifestFile = "folionest.project.json";
inline constexpr std::string_view kMetadataFolder = ".folionest";
inline constexpr std::array<std::string_view, 7> kCodexTypeFolders = {
    "characters", "locations", "organizations", "items", "concepts", "events", "style"};

std::expected<void, std::string> ensure_metadata_folder(const fs::path& project);
std::expected<void, std::string> ensure_metadata_folders(const fs::path& project);
std::array<std::string_view, 4> project_root_names();
// Removes state/chapters, state/characters, state and timeline, each only
// when it is an empty folder.
std::expected<void, std::string> remove_empty_generated_folders(const fs::path& project);

// True for an entry below the walk's root whose name begins with '.' or is
// "node_modules".
bool is_skipped_walk_entry(const fs::path& entry, const fs::path& root);
// The same rule on an entry's name alone.
bool is_skipped_walk_name(std::string_view name);
std::expected<std::vector<fs::path>, std::string> walk_folder_files(const fs::path& folder,
                                                                    std::string_view file_name);
// "IO error for operation on {path}: {error}" (or the error alone).
std::string walk_error_text(const std::error_code& error, const fs::path& path);
// The entry's own type (a link is a symlink), from the directory listing
// when it says, so a walk costs no stat a file.
fs::file_type entry_type(const fs::directory_entry& entry, std::error_code& ec);
// Walks below `root` without following links (the root itself is followed).
// `skip` passes over an entry (a folder is not entered); `visit` sees every
// other entry that is not a folder. The first error ends the walk, unless
// `unreadable` is given: a folder below the root that cannot be listed is then
// handed to it with the error sentence and the walk goes on without it.
using UnreadableEntry = std::function<void(const fs::path&, const std::string&)>;
std::expected<void, std::string> walk_tree(const fs::path& root,
                                           const std::function<bool(const fs::directory_entry&)>& skip,
                                           const std::function<void(const fs::directory_entry&)>& visit,
                                           const UnreadableEntry& unreadable = {});

// An entry of walk_tree_entries that is not a folder. Its folder stays open
// while it is visited, so the entry is looked at by its name in `folder_fd`
// rather than by its whole path.
struct WalkedEntry {
    int folder_fd;
    const char* name;
    std::string_view path;      // as walk_tree gives it: the root's path and the names below it
    std::string_view relative;  // the names below the root, '/' between them, bytes as listed
    fs::file_type type;         // its own type (a link is a symlink), from the listing when it says
};
// walk_tree's walk with its skip rule (is_skipped_walk_name), on the
// folders' descriptors: a file costs no stat unless the listing leaves its
// type unsaid. The order of the visits is the listing's.
std::expected<void, std::string> walk_tree_entries(const fs::path& root,
                                                   const std::function<void(const WalkedEntry&)>& visit,
                                                   const UnreadableEntry& unreadable = {});

bool has_shelf_marker(const fs::path& project);
bool is_markdown_file(const fs::path& path);
// The same rule on a file's name alone.
bool is_markdown_name(std::string_view name);
std::optional<std::string> parent_relative_path(std::string_view relative);
bool path_in_folder(std::string_view path, std::string_view folder);
std::size_t path_depth_below(const fs::path& path, const fs::path& base);

bool is_notes_path(std::string_view relative);
bool is_manuscript_path(std::string_view relative);
bool is_beat_sheet_path(std::string_view relative);
bool is_chapter_notes_path(std::string_view relative);
bool is_support_file(std::string_view relative);
bool is_note_document(std::string_view relative, const FrontMatterEntries& entries);
std::optional<std::string> codex_folder_of_path(std::string_view relative);

}  // namespace folionest::project
