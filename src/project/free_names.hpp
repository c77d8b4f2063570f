#pragma once
// Claiming a free name ("-2", "-3", ...) atomically, so two commands never
// take the same new name and a move never replaces what stands there.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace folionest::project {

// Renames `from` to `to` unless something already stands at `to`.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `source` into `folder` under `name`, or the first free name made by
// appending "-2", "-3", ...; answers the path it took.
std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& source,
                                                                     const std::filesystem::path& folder,
                                                                     std::string_view name);

// Creates a new folder in `folder` named `name` or the first free "-N" form.
std::expected<std::filesystem::path, std::string> create_free_folder(const std::filesystem::path& folder,
                                                                     std::string_view name);

}  // namespace folionest::project
