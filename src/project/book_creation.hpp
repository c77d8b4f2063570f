#pragma once
// Creating a new book project, and the folder of the example book.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project/requests.hpp"
#include "project/seed_files.hpp"

namespace folionest::project {

struct CreateBookResult {
    std::string projectPath;
    std::vector<std::string> createdFiles;
    std::vector<std::string> createdFolders;
    std::string databasePath;
    // The index report; null until the index is built at creation.
    OrderedJson inspection;
};
FOLIONEST_RESULT(CreateBookResult, projectPath, createdFiles, createdFolders, databasePath, inspection)

// The 16 folders every new book gets, in creation order.
const std::vector<std::string>& book_folder_list();

SeedFile render_seed_unit_file(std::string_view relative, std::string_view unit_type, std::string_view title,
                               std::int64_t order, bool heading);

std::expected<CreateBookResult, std::string> create_book_project(CreateBookRequest request);
// Refuses a folder that already holds one of `guarded` (a book's or a series'
// own files), or whose names the disk cannot look at.
std::expected<void, std::string> refuse_project_files_in(const std::filesystem::path& folder,
                                                        std::initializer_list<std::string_view> guarded);
std::expected<std::string, std::string> default_sample_project_path();

}  // namespace folionest::project
