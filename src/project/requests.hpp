/*
 * Plain structs carry the arguments of commands such as create_series_project and
 * move_to_project_trash, which take their record by value. Each struct is followed by a
 * FOLIONEST_REQUEST line that names its fields and marks them REQUIRED, DEFAULTED or OPTIONAL, so
 * a field added to a struct has to be added there too. The records check nothing themselves:
 * paths, ids and titles arrive as plain text, and the command that receives them has to validate
 * them before use.
 */
#pragma once
// The request records of the project and library commands.
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::project {

struct CreateBookRequest {
    std::string title;
    std::string bookType;
    std::string projectFlavor;
    std::string genre;
    std::string authorName;
    std::string seriesName;
    std::string bookNumber;
    std::string description;
    std::string audienceAgeGroup;
    std::string audienceSexGender;
    std::string pointOfView;
    std::string structure;
    std::string projectPath;
};
FOLIONEST_REQUEST(CreateBookRequest, REQUIRED(title), REQUIRED(bookType), DEFAULTED(projectFlavor),
                  DEFAULTED(genre), DEFAULTED(authorName), DEFAULTED(seriesName), DEFAULTED(bookNumber),
                  DEFAULTED(description), DEFAULTED(audienceAgeGroup), DEFAULTED(audienceSexGender),
                  DEFAULTED(pointOfView), REQUIRED(structure), REQUIRED(projectPath))

struct CreateSeriesRequest {
    std::string title;
    // Stands when the request names no type. create_series_project also turns any value other than
    // "fiction" and "nonfiction" into "mixed".
    std::string seriesType = "mixed";
    std::string projectPath;
};
FOLIONEST_REQUEST(CreateSeriesRequest, REQUIRED(title), DEFAULTED(seriesType), REQUIRED(projectPath))

struct DeleteProjectAssetRequest {
    std::string projectPath;
    std::string assetRef;
};
FOLIONEST_REQUEST(DeleteProjectAssetRequest, REQUIRED(projectPath), REQUIRED(assetRef))

struct ExportProjectAssetToDesktopRequest {
    std::string projectPath;
    std::string assetRef;
};
FOLIONEST_REQUEST(ExportProjectAssetToDesktopRequest, REQUIRED(projectPath), REQUIRED(assetRef))

struct ExportProjectFileToDownloadsRequest {
    std::string projectPath;
    std::string relativePath;
};
FOLIONEST_REQUEST(ExportProjectFileToDownloadsRequest, REQUIRED(projectPath), REQUIRED(relativePath))

struct MoveBookRequest {
    std::string bookPath;
    // Absent or blank means out of any series: move_book_project then moves the book to the
    // default library folder.
    std::optional<std::string> seriesPath;
};
FOLIONEST_REQUEST(MoveBookRequest, REQUIRED(bookPath), OPTIONAL(seriesPath))

struct MoveToProjectTrashRequest {
    std::string projectPath;
    // Paths relative to projectPath. One bad path refuses the whole request before anything moves;
    // a path with nothing behind it is skipped.
    std::vector<std::string> files;
};
FOLIONEST_REQUEST(MoveToProjectTrashRequest, REQUIRED(projectPath), REQUIRED(files))

struct RenameLibraryProjectRequest {
    std::string projectPath;
    std::string title;
};
FOLIONEST_REQUEST(RenameLibraryProjectRequest, REQUIRED(projectPath), REQUIRED(title))

struct RestoreProjectTrashRequest {
    std::string projectPath;
    // The name of one folder below the project's trash, so separators, colons, "." and ".." are
    // refused by restore_project_trash.
    std::string trashId;
};
FOLIONEST_REQUEST(RestoreProjectTrashRequest, REQUIRED(projectPath), REQUIRED(trashId))

struct RestoreManuscriptEntryRequest {
    std::string projectPath;
    std::string itemId;
};
FOLIONEST_REQUEST(RestoreManuscriptEntryRequest, REQUIRED(projectPath), REQUIRED(itemId))

struct SetShelfProjectRequest {
    std::string projectPath;
    bool shelved = false;
};
FOLIONEST_REQUEST(SetShelfProjectRequest, REQUIRED(projectPath), REQUIRED(shelved))

struct TrashManuscriptEntryRequest {
    std::string projectPath;
    std::string relativePath;
};
FOLIONEST_REQUEST(TrashManuscriptEntryRequest, REQUIRED(projectPath), REQUIRED(relativePath))

struct TrashProjectRequest {
    std::string projectPath;
};
FOLIONEST_REQUEST(TrashProjectRequest, REQUIRED(projectPath))

// The page's timing of one sidebar action, for the application log.
struct SidebarTimingLogRequest {
    std::string projectPath;
    std::string section;
    std::string action;
    std::string clickId;
    // The initial value keeps a record built in code from holding an indeterminate number.
    double totalMs = 0;
    std::vector<Json> marks;
    Json metadata;
};
FOLIONEST_REQUEST(SidebarTimingLogRequest, REQUIRED(projectPath), REQUIRED(section), REQUIRED(action),
                  REQUIRED(clickId), REQUIRED(totalMs), REQUIRED(marks), REQUIRED(metadata))

}  // namespace folionest::project
