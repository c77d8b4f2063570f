/*
 * Copies a picture file to assets/images/<type>/<slug> inside a project and returns where it
 * landed. Both import functions first resolve the project, check their input and work out a slug
 * that is not empty, then hand over to copy_into_entry_folder, which does the writing. No folder
 * is created before those checks have passed, and each failure comes back as a sentence.
 */
#include "codex/assets.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/free_names.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/assets.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::codex {

namespace fs = std::filesystem;

namespace {

// Serves both as the list of accepted entry types and as the folder names below assets/images, so
// a new entry here also becomes a folder name. The match is exact, capitals included.
constexpr std::array<std::string_view, 4> kPictureFolders = {"characters", "locations", "organizations", "items"};

// The slug of an entry path's last part without its extension ("" when none).
std::string entry_path_slug(std::string_view relative) {
    while (!relative.empty() && (relative.back() == '/' || relative.back() == '\\')) relative.remove_suffix(1);
    // Both separators count, so "characters\Anna.md" also gives "Anna" on a system where a
    // backslash is an ordinary character in names.
    if (auto sep = relative.find_last_of("/\\"); sep != std::string_view::npos) relative = relative.substr(sep + 1);
    if (relative.empty() || relative == "." || relative == "..") return {};
    // Drops the last extension alone: "anna.v2.md" leaves "anna.v2" to be made into a slug.
    const std::string stem = fs::path(std::string(relative)).stem().native();
    // A name that is not valid UTF-8 gives an empty slug, which both callers replace with a
    // general one.
    return core::is_valid_utf8(stem) ? core::slugify(stem) : std::string();
}

// Turns the type folder into a singular: "characters" gives "character", "items" gives "item".
std::string fallback_slug(std::string_view type_folder) {
    while (type_folder.ends_with('s')) type_folder.remove_suffix(1);
    return std::string(type_folder);
}

std::expected<void, std::string> require_source_file(std::string_view source) {
    if (!project::is_regular(fs::path(std::string(source))))
        return std::unexpected("Image file not found: " + std::string(source));
    return {};
}

// The slug must not be empty, or the picture would land in the type's shared folder instead of one
// of its own.
std::expected<ImportedAssetResult, std::string> copy_into_entry_folder(const fs::path& project,
                                                                       std::string_view type_folder,
                                                                       const std::string& slug,
                                                                       std::string_view source) {
    const fs::path source_path{std::string(source)};
    const fs::path file_name = source_path.filename();
    // A source path that ends in a slash has an empty last part, so it is refused here along with
    // the two dot names.
    if (file_name.empty() || file_name == "." || file_name == ".." || !core::is_valid_utf8(file_name.native()))
        return std::unexpected(std::string("Image file needs a file name."));
    const std::string name = project::asset_file_name(file_name.native());

    const fs::path folder = project / "assets" / "images" / std::string(type_folder) / slug;
    // Must come before create_directories, which would otherwise make folders outside the project
    // if a link on the way leads out.
    if (auto inside = project::check_target_inside(project, folder, "Image folder"); !inside)
        return std::unexpected(inside.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    // The name finally used may differ from the one asked for, so both returned paths are built
    // from target and not from name.
    auto target = core::copy_to_free_name(source_path, folder, name);
    if (!target) return std::unexpected(target.error());
    return ImportedAssetResult{project::forward_slashes(core::path_text(target->lexically_relative(project))),
                               core::path_text(*target)};
}

}  // namespace

// The entry path decides the folder when it is given and not blank; the entry name is used
// otherwise. A path that yields no slug goes straight to the general name, without trying the
// entry name.
std::expected<ImportedAssetResult, std::string> import_codex_asset(ImportCodexAssetRequest request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    if (auto found = require_source_file(request.sourcePath); !found) return std::unexpected(found.error());
    // A view into request.entryType, valid because request is held by value until the function
    // returns.
    const std::string_view type_folder = core::trim(request.entryType);
    if (std::ranges::find(kPictureFolders, type_folder) == kPictureFolders.end())
        return std::unexpected(std::string("Images are only supported for characters, locations, organizations, and items."));

    std::string slug;
    if (request.entryPath && !core::trim(*request.entryPath).empty()) {
        if (auto checked = project::validate_relative_path(*request.entryPath, "Entry path"); !checked)
            return std::unexpected(checked.error());
        slug = entry_path_slug(*request.entryPath);
    } else if (request.entryName) {
        slug = core::slugify(*request.entryName);
    }
    if (slug.empty()) slug = fallback_slug(type_folder);
    return copy_into_entry_folder(*project, type_folder, slug, request.sourcePath);
}

// The type is fixed here and the character path is required: there is no name to turn to, so a
// path without a usable slug gives the folder "character".
std::expected<ImportedAssetResult, std::string> import_character_asset(ImportCharacterAssetRequest request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    if (auto checked = project::validate_relative_path(request.characterPath, "Character path"); !checked)
        return std::unexpected(checked.error());
    if (auto found = require_source_file(request.sourcePath); !found) return std::unexpected(found.error());
    std::string slug = entry_path_slug(request.characterPath);
    if (slug.empty()) slug = "character";
    return copy_into_entry_folder(*project, "characters", slug, request.sourcePath);
}

}  // namespace folionest::codex
