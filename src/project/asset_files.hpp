#pragma once
// The asset files of a book's folder as manifest entries, and the entry filter
// of the folder walks that list them.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "project/manifest.hpp"

namespace folionest::project {

// The entry filter of a folder walk: dot entries (except `.folionest`),
// `.git` and `node_modules` below the root are skipped.
bool is_skipped_scan_entry(const std::filesystem::path& path, const std::filesystem::path& root);

// png, jpg, gif, svg, pdf, txt, rtf, jpeg, webp and docx files below the
// folder (".git", "node_modules" and hidden entries other than ".folionest"
// passed over), sorted by path byte by byte.
std::expected<std::vector<FolionestAssetManifestEntry>, std::string> classify_migration_files(
    const std::filesystem::path& folder);

}  // namespace folionest::project
