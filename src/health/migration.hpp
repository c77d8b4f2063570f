#pragma once
// Turning an existing folder of Markdown files into a book project: the scan
// that shows what it holds, and the migration (a copy, or in place after a
// snapshot).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "health/health_check.hpp"
#include "health/migration_files.hpp"
#include "health/requests.hpp"
#include "project/manifest.hpp"
#include "versions/project_snapshot.hpp"

namespace folionest::health {

struct FolderMigrationScan {
    std::string folderPath;
    std::vector<MigrationPlanEntry> markdownFiles;
    std::vector<std::string> assets;
    std::vector<std::string> unknownFiles;
    // Files that are not valid UTF-8 are named here; nothing else is.
    std::vector<ProjectHealthIssue> issues;
};
FOLIONEST_RESULT(FolderMigrationScan, folderPath, markdownFiles, assets, unknownFiles, issues)

struct FolderMigrationResult {
    std::string projectPath;
    project::FolionestProjectManifest manifest;
    std::string reportPath;
    std::optional<versions::ProjectSnapshot> snapshot;
};
FOLIONEST_RESULT(FolderMigrationResult, projectPath, manifest, reportPath, snapshot)

std::expected<FolderMigrationScan, std::string> scan_folder_for_migration(ScanFolderForMigrationRequest request);
std::expected<FolderMigrationResult, std::string> migrate_existing_folder(MigrateExistingFolderRequest request);

// Copies the tree without hidden entries, node_modules or links; never
// enters the destination when it lies inside the source.
std::expected<void, std::string> copy_folder_for_migration(const std::filesystem::path& source,
                                                           const std::filesystem::path& destination);
// `warnings` names files the migration read but could not read cleanly.
std::expected<std::string, std::string> write_migration_log(const std::filesystem::path& project,
                                                            std::size_t documents, std::size_t assets,
                                                            const std::vector<std::string>& warnings);

}  // namespace folionest::health
