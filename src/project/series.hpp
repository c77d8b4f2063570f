/*
 * The results report what a command did on disk, and both commands answer an error text instead
 * when they fail.
 */
#pragma once
// Series projects: creating one, and moving books into and out of series.
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "project/library.hpp"
#include "project/requests.hpp"

namespace folionest::project {

struct CreateSeriesResult {
    std::string projectPath;
    std::vector<std::string> createdFiles;
    std::vector<std::string> createdFolders;
};
FOLIONEST_RESULT(CreateSeriesResult, projectPath, createdFiles, createdFolders)

struct MoveBookResult {
    LibraryProject book;
};
FOLIONEST_RESULT(MoveBookResult, book)

std::expected<CreateSeriesResult, std::string> create_series_project(CreateSeriesRequest request);
// Without a series path the book goes to the default library folder; a taken name gets a free one.
std::expected<MoveBookResult, std::string> move_book_project(MoveBookRequest request);

}  // namespace folionest::project
