#pragma once
// Claiming a free name ("-2", "-3", ...) atomically, so two commands never
// take the same new name and a move never replaces what stands there.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace folionest::core {

// Every search below gives up after this many names, with
// no_free_name_text: a name the system calls see cut short (a NUL in it)
// would otherwise meet the same taken name for ever.
inline constexpr std::uint64_t kFreeNameTries = 10000;
std::string no_free_name_text(const std::filesystem::path& folder, std::string_view name);

// Whether anything stands at `path`, a dangling link included.
bool entry_exists(const std::filesystem::path& path);

// Renames `from` to `to` unless something already stands at `to`.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `source` into `folder` under `name`, or the first free name made by
// appending "-2", "-3", ...; answers the path it took.
std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& source,
                                                                     const std::filesystem::path& folder,
                                                                     std::string_view name);

// Moves the file `source` into `folder` under `name`, or the first of
// "stem-2.ext", "stem-3.ext", ... that is free and for which `usable` (when
// given) holds; each name is claimed by a rename that refuses to replace.
// Answers the path it took.
std::expected<std::filesystem::path, std::string> move_file_to_free_name(
    const std::filesystem::path& source, const std::filesystem::path& folder, std::string_view name,
    const std::function<bool(const std::filesystem::path&)>& usable = {});

// The name move_file_to_free_name would take, without moving anything: for a
// move made later under the book's lock. Nullopt once kFreeNameTries are spent.
std::optional<std::filesystem::path> first_free_file_name(
    const std::filesystem::path& folder, std::string_view name,
    const std::function<bool(const std::filesystem::path&)>& usable = {});

// Creates a new folder in `folder` named `name` or the first free "-N" form.
std::expected<std::filesystem::path, std::string> create_free_folder(const std::filesystem::path& folder,
                                                                     std::string_view name);

// Creates `file`, which must not exist yet, and writes the text whole. A name
// already taken is refused with `refusal` followed by the path; a failed
// write takes the claimed file away again.
std::expected<void, std::string> write_new_file(const std::filesystem::path& file, std::string_view text,
                                                std::string_view refusal);

// Creates `file` with `text` unless anything stands there already. The text
// is written whole under a hidden name and renamed in by a rename that
// refuses to replace, so a crash never leaves the name empty. Answers false,
// writing nothing, when it was taken.
std::expected<bool, std::string> create_file_exclusively(const std::filesystem::path& file, std::string_view text);

// Claims a new empty file in `folder`: `stem` + `extension`, else the first
// free of `stem`-2 + `extension`, `stem`-3 + `extension`, ... Each name is
// taken by exclusive creation; answers the path taken.
std::expected<std::filesystem::path, std::string> create_free_file(const std::filesystem::path& folder,
                                                                   std::string_view stem,
                                                                   std::string_view extension);

// Copies `source` into `folder` under the file name `name` or the first free
// "photo-2.png", "photo-3.png", ...; a name is never taken over. A copy that
// fails part way (a full disk) is removed and the error is its real cause.
std::expected<std::filesystem::path, std::string> copy_to_free_name(const std::filesystem::path& source,
                                                                    const std::filesystem::path& folder,
                                                                    std::string_view name);

// Writes `bytes` to a new file in `folder` named `name` or the first free
// "name-2.ext", "name-3.ext", ... (the names of unique_asset_path), each
// claimed by exclusive creation; answers the path taken.
std::expected<std::filesystem::path, std::string> write_bytes_to_free_name(const std::filesystem::path& folder,
                                                                           std::string_view name,
                                                                           std::string_view bytes);

}  // namespace folionest::core
