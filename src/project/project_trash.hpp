#pragma once
// The project trash: files taken out of a project, kept to be put back.
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "project/requests.hpp"

namespace folionest::project {

struct ProjectTrashFile {
    std::string originalPath;
    std::string trashPath;
};
FOLIONEST_RESULT(ProjectTrashFile, originalPath, trashPath)

struct ProjectTrashResult {
    std::string trashId;
    std::vector<ProjectTrashFile> trashedFiles;
};
FOLIONEST_RESULT(ProjectTrashResult, trashId, trashedFiles)

std::expected<ProjectTrashResult, std::string> move_to_project_trash(MoveToProjectTrashRequest request);
std::expected<ProjectTrashResult, std::string> restore_project_trash(RestoreProjectTrashRequest request);

}  // namespace folionest::project
