#pragma once
// The plan entry of one Markdown file of a migration scan, and the asset
// files of a folder as manifest entries.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project/asset_files.hpp"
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

// Listed by the manifest below; kept here under its migration name.
using project::classify_migration_files;

// The plan entry of one Markdown file: its title from the front matter, the
// file or its position, and whether its metadata is kept or added.
MigrationPlanEntry build_migration_proposal(std::string_view relative, std::string_view text,
                                            std::size_t position);

}  // namespace folionest::health
