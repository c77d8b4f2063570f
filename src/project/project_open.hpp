#pragma once
// Validating, opening and renaming one project folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "project/library.hpp"
#include "project/requests.hpp"

namespace folionest::project {

// What a folder needs to open as a book, said when it lacks it. A folder with
// a book.md and no manifest can be made a book (make_folder_a_book).
inline constexpr std::string_view kNoBookFileText =
    "This folder has no book.md. A Folionest book is a folder with a book.md (the book's title page) and its "
    "chapters in a manuscript folder.";
inline constexpr std::string_view kNoManifestText =
    "This folder has a book.md but no folionest.project.json, the list of the book's files that Folionest "
    "keeps.";

std::expected<LibraryProject, std::string> validate_folionest_book_project(std::string_view project_path);

// What opening does before the health check: the metadata folders exist,
// old generated folders are tidied, and a manifest, when there is one, is
// valid. Answers the resolved folder.
std::expected<std::filesystem::path, std::string> prepare_project_for_opening(std::string_view project_path);

// Sets the front matter title and the first "# " heading of the file.
std::expected<void, std::string> retitle_project_file(const std::filesystem::path& file, std::string_view title);

std::expected<LibraryProjectResult, std::string> rename_library_project(RenameLibraryProjectRequest request);

}  // namespace folionest::project
