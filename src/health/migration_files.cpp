#include "health/migration_files.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "versions/history.hpp"

namespace folionest::health {

namespace fs = std::filesystem;

namespace {
bool is_asset_extension(std::string_view ext) {
    for (std::string_view known : {"png", "jpg", "gif", "svg", "pdf", "txt", "rtf", "jpeg", "webp", "docx"})
        if (ext == known) return true;
    return false;
}
}  // namespace

std::expected<std::vector<project::FolionestAssetManifestEntry>, std::string> classify_migration_files(
    const fs::path& folder) {
    std::vector<project::FolionestAssetManifestEntry> assets;
    auto walked = project::walk_tree(
        folder, [&](const fs::directory_entry& e) { return versions::is_skipped_scan_entry(e.path(), folder); },
        [&](const fs::directory_entry& e) {
            std::error_code ec;
            if (e.symlink_status(ec).type() != fs::file_type::regular) return;
            const std::string ext = core::ascii_lower(e.path().extension().native());
            if (ext.size() < 2 || !is_asset_extension(std::string_view(ext).substr(1))) return;
            std::uint64_t seconds = core::unix_seconds_now();
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0)
                seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
            project::FolionestAssetManifestEntry entry;
            entry.id = core::new_uuid_v4();
            entry.path = project::forward_slashes(core::path_text(e.path().lexically_relative(folder)));
            entry.type = ext.substr(1);
            entry.createdAt = "unix:" + std::to_string(seconds);
            entry.updatedAt = entry.createdAt;
            assets.push_back(std::move(entry));
        },
        // The Markdown walk names a folder that cannot be read; it holds no
        // asset that could be listed.
        [](const fs::path&, const std::string&) {});
    if (!walked) return std::unexpected(walked.error());
    std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return assets;
}

MigrationPlanEntry build_migration_proposal(std::string_view relative, std::string_view text,
                                            std::size_t position) {
    const project::FrontMatter fm = project::parse_front_matter(text);
    MigrationPlanEntry entry;
    entry.currentPath = std::string(relative);
    entry.proposedPath = std::string(relative);
    entry.detectedType = manuscript::front_matter_unit_type(relative, fm.entries);
    if (auto t = project::front_matter_value(fm.entries, "title")) entry.title = *t;
    else if (auto n = project::front_matter_value(fm.entries, "name")) entry.title = *n;
    else if (auto derived = project::derive_document_title(relative, text); !derived.empty()) entry.title = derived;
    else entry.title = "Document " + std::to_string(position);
    entry.id = project::front_matter_value(fm.entries, "id");
    entry.metadataAction = entry.id ? "Keep existing metadata" : "Add missing Folionest metadata";
    return entry;
}

}  // namespace folionest::health
