#pragma once
// Plain-text, case-insensitive search over the included chapters of a book or
// series, read from disk on every call.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "project/markdown_files.hpp"
#include "search/requests.hpp"

namespace folionest::search {

struct DocumentSearchResult {
    std::string projectPath;
    std::string relativePath;
    std::string title;  // as the tree lists the chapter: "Chapter 2", "3: The Weir"
    std::uint64_t matchStart = 0;  // UTF-16 code units in the whole file text
    std::uint64_t matchEnd = 0;
    std::string snippet;
    std::uint64_t snippetMatchStart = 0;  // UTF-16 code units in the snippet
    std::uint64_t snippetMatchEnd = 0;
};
FOLIONEST_RESULT(DocumentSearchResult, projectPath, relativePath, title, matchStart, matchEnd, snippet,
                 snippetMatchStart, snippetMatchEnd)

struct SearchProjectDocumentsResponse {
    std::vector<DocumentSearchResult> results;  // in reading order
    std::uint64_t unlistedMatches = 0;   // matches past the limit
    std::uint64_t unlistedChapters = 0;  // chapters with matches of which none is listed
};
FOLIONEST_RESULT(SearchProjectDocumentsResponse, results, unlistedMatches, unlistedChapters)

// An included chapter in a manuscript, books or scenes folder (beat sheets,
// compilations and other non-unit files left out).
bool is_searchable_document(const project::MarkdownFile& document);

std::expected<SearchProjectDocumentsResponse, std::string> search_project_documents(
    SearchProjectDocumentsRequest request);

}  // namespace folionest::search
