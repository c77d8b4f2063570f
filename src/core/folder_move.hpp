#pragma once
// Moving a whole folder (a book) to another place, also onto another disk,
// where a rename cannot reach: the folder is copied whole, checked, and only
// then is the original removed.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace folionest::core {

// The hidden folder in the destination that holds a copy still being made
// (".folionest-move-{uuid}"): a killed move leaves nothing else behind.
inline constexpr std::string_view kFolderMovePrefix = ".folionest-move-";

// Moves `source` into `folder` under `name` or the first free "-N" form, as
// move_to_free_name does. On another file system the folder is copied into a
// hidden folder there (files, folders and links, with their modes and times),
// synced, compared with the original byte for byte, renamed to its free name,
// and then the original goes. A failure before that leaves the original as it
// was and no copy. A folder holding a pipe, a device or a socket is refused.
// Answers the path taken.
std::expected<std::filesystem::path, std::string> move_folder_to_free_name(const std::filesystem::path& source,
                                                                           const std::filesystem::path& folder,
                                                                           std::string_view name);

}  // namespace folionest::core
