/*
 * Deletes single project files and copies them to the Desktop or Downloads folder. Each command
 * passes its reference through locate, which turns the text into a canonical file inside the
 * project, an error, or an empty result that means there is nothing to do. A table of texts per
 * command decides which of these a missing file or an external reference becomes. The two exports
 * share one template and differ in their texts, target folder, fallback name and result type.
 */
#include "project/assets.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/free_names.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"
#include "images/prompt_sidecar.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

std::string asset_file_name(std::string_view file_name) {
    std::string_view name = file_name;
    // Both separators count, so 'art\Cover.PNG' loses its folder too.
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
    std::string_view stem = name;
    std::optional<std::string_view> ext;
    // A dot in front starts no extension: '.cover' is all stem, while 'a.b.png' splits into 'a.b'
    // and 'png'.
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    std::string base = core::is_valid_utf8(stem) ? core::slugify(stem) : std::string();
    if (base.empty()) base = "asset";
    if (ext && core::is_valid_utf8(*ext)) {
        std::string cleaned = core::slugify(*ext);
        // An extension that cleans to nothing, as in 'cover.', is left off together with its dot.
        if (!cleaned.empty()) return base + "." + cleaned;
    }
    return base;
}

namespace {

// One command's error wording. Its null fields also steer locate, so a new command chooses here
// between an error and a quiet success.
struct CommandTexts {
    const char* notLocal;  // null: an empty or external reference is a quiet success
    const char* label;
    const char* notFound;  // null: nothing there is a quiet success
    const char* containment;
};

constexpr CommandTexts kDelete{nullptr, "Asset path", nullptr, "Asset path must stay inside the project."};
constexpr CommandTexts kDesktop{"Only local project images can be downloaded.", "Asset path", "Image file not found: ",
                                "Image path must stay inside the project."};
constexpr CommandTexts kDownloads{"Only local project files can be downloaded.", "File path", "File not found: ",
                                  "File path must stay inside the project."};

// Compares whole path components, not characters: '/books/one' does not contain '/books/one-old'.
bool inside(const fs::path& folder, const fs::path& path) {
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// The canonical project file a reference names; nothing when the reference
// names no local file and the command lets that pass quietly.
struct Located {
    fs::path project;
    fs::path file;
    std::string reference;
};

// Goes from text to disk: the cleaned reference must pass as a relative path before it is joined
// to the project, then name a regular file, then resolve to a place inside the project.
std::expected<std::optional<Located>, std::string> locate(std::string_view project_path, std::string_view raw,
                                                          const CommandTexts& texts, bool recanonicalize) {
    auto project = resolve_project_path(project_path);
    if (!project) return std::unexpected(project.error());
    std::string reference = clean_link_target(raw);
    if (reference.empty() || is_external_asset_ref(reference)) {
        if (!texts.notLocal) return std::optional<Located>{};
        return std::unexpected(std::string(texts.notLocal));
    }
    if (auto checked = validate_relative_path(reference, texts.label); !checked)
        return std::unexpected(checked.error());
    const fs::path candidate = join_relative(*project, reference);
    std::error_code ec;
    // A failed lookup also gives false, so a path that cannot be examined is treated like a
    // missing file.
    if (!fs::is_regular_file(candidate, ec)) {
        if (!texts.notFound) return std::optional<Located>{};
        return std::unexpected(texts.notFound + reference);
    }
    // Links are resolved before the containment test, so it judges the real target: a link in the
    // project that leads out of it is refused.
    fs::path canonical = fs::canonical(candidate, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    fs::path root = *project;
    // When set, links in the project path are resolved as well, so both sides of the comparison
    // are canonical.
    if (recanonicalize) {
        root = fs::canonical(*project, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
    }
    if (!inside(root, canonical)) return std::unexpected(std::string(texts.containment));
    return std::optional<Located>{Located{root, canonical, reference}};
}

// The project's own files are never assets: anything in a hidden folder
// (.git, .folionest) and the book, series and manifest files.
bool is_protected_project_file(const fs::path& project, const fs::path& file) {
    const fs::path relative = file.lexically_relative(project);
    for (const auto& part : relative) {
        // One component with a leading dot is enough, at any depth: 'assets/.cache/a.png' is
        // protected too.
        const std::string& name = part.native();
        if (!name.empty() && name.front() == '.') return true;
    }
    // The whole relative path must match, so a file that merely shares its last name with one of
    // these in a subfolder is not protected.
    const std::string text = relative.generic_string();
    return text == kBookFile || text == kSeriesFile || text == kManifestFile;
}

template <class Result>
std::expected<Result, std::string> export_copy(std::string_view project_path, std::string_view reference,
                                               const CommandTexts& texts,
                                               std::expected<fs::path, std::string> (*folder)(),
                                               const char* fallback_name) {
    auto located = locate(project_path, reference, texts, true);
    if (!located) return std::unexpected(located.error());
    // The second dereference needs a value. kDesktop and kDownloads set both notLocal and
    // notFound, so locate gives them an error where kDelete would get an empty result; a table
    // with a null there must not be passed in.
    const Located& found = **located;
    const auto target_folder = folder();
    if (!target_folder) return std::unexpected(target_folder.error());
    const std::string last = found.file.filename().native();
    // A name that is not UTF-8 gives way to the caller's fallback as a whole, extension included.
    const std::string name = !last.empty() && core::is_valid_utf8(last) ? asset_file_name(last) : fallback_name;
    auto target = core::copy_to_free_name(found.file, *target_folder, name);
    if (!target) return std::unexpected(target.error());
    return Result{core::path_text(*target)};
}

}  // namespace

std::expected<void, std::string> delete_project_asset(DeleteProjectAssetRequest request) {
    auto located = locate(request.projectPath, request.assetRef, kDelete, false);
    if (!located) return std::unexpected(located.error());
    // kDelete leaves both texts null, so deleting a file that is already gone succeeds.
    if (!*located) return {};
    const Located& found = **located;
    // Must come before the first removal. It tests the resolved path, so a link in a visible
    // folder that points at a protected file is refused as well.
    if (is_protected_project_file(found.project, found.file))
        return std::unexpected("This project file cannot be deleted: " + found.reference);
    const fs::path sidecar = images::image_prompt_sidecar_name(found.file);
    std::error_code ec;
    fs::remove(found.file, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    // The sidecar is optional: a failed look at it counts as no sidecar, and only a failed removal
    // is an error.
    if (fs::is_regular_file(sidecar, ec)) {
        fs::remove(sidecar, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
    }
    return {};
}

std::expected<DesktopExportResult, std::string> export_project_asset_to_desktop(
    ExportProjectAssetToDesktopRequest request) {
    return export_copy<DesktopExportResult>(request.projectPath, request.assetRef, kDesktop, core::desktop_folder,
                                            "folionest-image.png");
}

std::expected<DownloadsExportResult, std::string> export_project_file_to_downloads(
    ExportProjectFileToDownloadsRequest request) {
    return export_copy<DownloadsExportResult>(request.projectPath, request.relativePath, kDownloads,
                                              core::downloads_folder, "folionest-export.pdf");
}

}  // namespace folionest::project
