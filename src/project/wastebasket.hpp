#pragma once
// The library wastebasket: whole books and series moved out of the library.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "project/requests.hpp"

namespace folionest::project {

struct TrashLibraryProjectResult {
    std::string trashedPath;
};
FOLIONEST_RESULT(TrashLibraryProjectResult, trashedPath)

struct TrashedLibraryProject {
    std::string title;
    std::string kind;
    std::string path;
    std::string originalPath;
    std::string trashedAt;
};
FOLIONEST_RESULT(TrashedLibraryProject, title, kind, path, originalPath, trashedAt)

struct EmptyWastebasketResult {
    std::uint64_t removedCount = 0;
};
FOLIONEST_RESULT(EmptyWastebasketResult, removedCount)

std::expected<TrashLibraryProjectResult, std::string> trash_library_project(TrashProjectRequest request);
std::expected<std::vector<TrashedLibraryProject>, std::string> list_trashed_projects();
// Destroys every entry of the wastebasket; there is no way back.
std::expected<EmptyWastebasketResult, std::string> empty_wastebasket();

}  // namespace folionest::project
