/*
 * Lists a book folder's asset files as manifest entries. The tree walk gets one callback that
 * filters entries and one that turns regular files with a known extension into entries with an id,
 * a relative path and a timestamp. The ids are new on each scan, so two scans of an unchanged
 * folder differ in them.
 */
#include "project/asset_files.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {
bool is_asset_extension(std::string_view ext) {
    for (std::string_view known : {"png", "jpg", "gif", "svg", "pdf", "txt", "rtf", "jpeg", "webp", "docx"})
        if (ext == known) return true;
    return false;
}
}  // namespace

bool is_skipped_scan_entry(const fs::path& path, const fs::path& root) {
    if (path == root) return false;
    if (!path.has_filename()) return false;
    const std::string name = path.filename().native();
    // A name that is not UTF-8 is not skipped, even when it starts with a dot.
    if (!core::is_valid_utf8(name)) return false;
    if (name == "node_modules" || name == ".git") return true;
    return name.starts_with('.') && name != ".folionest";
}

std::expected<std::vector<FolionestAssetManifestEntry>, std::string> classify_migration_files(
    const fs::path& folder) {
    std::vector<FolionestAssetManifestEntry> assets;
    auto walked = walk_tree(
        folder, [&](const fs::directory_entry& e) { return is_skipped_scan_entry(e.path(), folder); },
        [&](const fs::directory_entry& e) {
            std::error_code ec;
            // symlink_status looks at the entry itself, so a link to a picture is not listed.
            if (e.symlink_status(ec).type() != fs::file_type::regular) return;
            const std::string ext = core::ascii_lower(e.path().extension().native());
            // The extension still has its dot: '.PNG' has become '.png' and is looked up as 'png',
            // while a lone '.' is dropped.
            if (ext.size() < 2 || !is_asset_extension(std::string_view(ext).substr(1))) return;
            std::uint64_t seconds = core::unix_seconds_now();
            struct stat st {};
            // The current time stays when the file's own cannot be read or lies before 1970.
            if (::lstat(e.path().c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0)
                seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
            FolionestAssetManifestEntry entry;
            entry.id = core::new_uuid_v4();
            entry.path = forward_slashes(core::path_text(e.path().lexically_relative(folder)));
            entry.type = ext.substr(1);
            entry.createdAt = "unix:" + std::to_string(seconds);
            entry.updatedAt = entry.createdAt;
            assets.push_back(std::move(entry));
        },
        // The Markdown walk names a folder that cannot be read; it holds no
        // asset that could be listed.
        [](const fs::path&, const std::string&) {});
    if (!walked) return std::unexpected(walked.error());
    // Directory order is unspecified; sorting makes the list's order repeatable.
    std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return assets;
}

}  // namespace folionest::project
