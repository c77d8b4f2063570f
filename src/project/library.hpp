#pragma once
// The library folder: its books and series as cards, and the shelf.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project/requests.hpp"

namespace folionest::project {

struct LibraryProject {
    std::string title;
    std::string path;
    std::string kind;  // "book" or "series"
    std::optional<std::string> coverImagePath;
    bool shelved = false;
    std::vector<LibraryProject> books;
    // Why the card cannot be opened (a folder name that is not UTF-8 has no
    // exact text form for the page to send back); left out when none.
    std::optional<std::string> problem;
};
void to_json(OrderedJson& out, const LibraryProject& value);

struct LibraryProjectResult {
    LibraryProject project;
};
FOLIONEST_RESULT(LibraryProjectResult, project)

// The card of a book folder (one holding book.md), or the error of reading it.
std::expected<LibraryProject, std::string> load_library_book(const std::filesystem::path& book);
std::expected<LibraryProject, std::string> load_library_series(const std::filesystem::path& series);

// The first picture reference under "#### Front Cover" in the text of book.md.
std::optional<std::string> front_cover_reference(std::string_view book_text);

// Case-folded title order, stable.
void sort_library_order(std::vector<LibraryProject>& projects);

std::expected<std::vector<LibraryProject>, std::string> list_library_projects(
    std::optional<std::string> parent_path);
std::expected<std::vector<LibraryProject>, std::string> list_shelf_projects(
    std::optional<std::string> parent_path);
std::expected<LibraryProjectResult, std::string> set_shelf_project(SetShelfProjectRequest request);

}  // namespace folionest::project
