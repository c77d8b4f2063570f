#pragma once
// Project snapshots: a plain copy of chosen project files under
// `.folionest/snapshots/{seconds}-{uuid}/` with a `snapshot.json` manifest,
// taken before an operation rewrites those files. Nothing reads them back.
//
// take_project_snapshot is the one entry point for every caller (the
// `create_project_snapshot` command, the note marker migration, the in-place
// folder migration). When it returns, the copies and `snapshot.json` are on
// disk; on failure the copies made so far stay and `snapshot.json` is missing.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "versions/requests.hpp"

namespace folionest::versions {

struct ProjectSnapshotFile {
    std::string originalPath;  // as listed, '\' turned into '/'
    std::string snapshotPath;  // full path of the copy
};
FOLIONEST_RESULT(ProjectSnapshotFile, originalPath, snapshotPath)

struct ProjectSnapshot {
    std::string snapshotId;    // bare version 4 UUID
    std::string createdAt;     // YYYY-MM-DDTHH:MM:SSZ
    std::string snapshotPath;  // full path of the snapshot folder
    std::vector<ProjectSnapshotFile> files;
};
FOLIONEST_RESULT(ProjectSnapshot, snapshotId, createdAt, snapshotPath, files)

// `project` is an already resolved absolute folder; `files` are paths relative
// to it. Entries that do not exist are skipped; an absolute or climbing entry
// fails with "Snapshot path must stay inside the project."; the project
// manifest is always captured when it exists. `reason` is kept in
// `snapshot.json` only.
std::expected<ProjectSnapshot, std::string> take_project_snapshot(const std::filesystem::path& project,
                                                                  const std::vector<std::string>& files,
                                                                  const std::string& reason);

// The command: resolves `projectPath`, then takes the snapshot.
std::expected<ProjectSnapshot, std::string> create_project_snapshot(CreateProjectSnapshotRequest request);

}  // namespace folionest::versions
