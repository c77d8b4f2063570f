/*
 * Plain data for three commands, with no logic of its own. Each struct is followed by a
 * FOLIONEST_REQUEST line that names its fields and marks which must be present, so a new field
 * needs an entry there too.
 */
#pragma once
// Request records of the health check, repair and migration commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::health {

struct MigrateExistingFolderRequest {
    std::string sourcePath;
    std::optional<std::string> destinationPath;
    std::string mode;
    std::optional<std::string> title;
};
FOLIONEST_REQUEST(MigrateExistingFolderRequest, REQUIRED(sourcePath), OPTIONAL(destinationPath),
                  REQUIRED(mode), OPTIONAL(title))

struct RepairProjectIssuesRequest {
    std::string projectPath;
    std::vector<std::string> issueIds;
    // A plain vector, so readers cannot tell a missing list from an empty one.
    std::vector<std::string> confirmedIssueIds;
};
FOLIONEST_REQUEST(RepairProjectIssuesRequest, REQUIRED(projectPath), REQUIRED(issueIds),
                  DEFAULTED(confirmedIssueIds))

struct ScanFolderForMigrationRequest {
    std::string folderPath;
};
FOLIONEST_REQUEST(ScanFolderForMigrationRequest, REQUIRED(folderPath))

}  // namespace folionest::health
