#pragma once
// The asset files of a folder as manifest entries, and the plan entry of one
// Markdown file of a migration scan.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project/manifest.hpp"

namespace folionest::health {

struct MigrationPlanEntry {
    std::string currentPath;
    std::string proposedPath;
    std::string detectedType;
    std::string title;
    std::string metadataAction;
    std::optional<std::string> id;
};
FOLIONEST_RESULT(MigrationPlanEntry, currentPath, proposedPath, detectedType, title, metadataAction, id)

// png, jpg, gif, svg, pdf, txt, rtf, jpeg, webp and docx files below the
// folder (".git", "node_modules" and hidden entries other than ".folionest"
// passed over), sorted by path byte by byte.
std::expected<std::vector<project::FolionestAssetManifestEntry>, std::string> classify_migration_files(
    const std::filesystem::path& folder);

// The plan entry of one Markdown file: its title from the front matter, the
// file or its position, and whether its metadata is kept or added.
MigrationPlanEntry build_migration_proposal(std::string_view relative, std::string_view text,
                                            std::size_t position);

}  // namespace folionest::health
