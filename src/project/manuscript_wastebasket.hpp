#pragma once
// The manuscript wastebasket of one book: entries taken out of the tree.
#include <expected>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "manuscript/records.hpp"
#include "project/requests.hpp"

namespace folionest::project {

struct TrashManuscriptEntryResult {
    std::string trashedPath;
    std::optional<manuscript::ManuscriptSequenceNormalization> normalization;
    std::string itemId;  // what restore_manuscript_entry takes back
    std::int64_t chapters = 0;
};
FOLIONEST_RESULT(TrashManuscriptEntryResult, trashedPath, normalization, itemId, chapters)

// One item of the book's wastebasket, as the Wastebasket page lists it.
struct TrashedManuscriptItem {
    std::string itemId;
    std::string title;
    std::string kind;  // "chapter", "act", "folder", "manuscript", or the unit's own kind
    std::string relativePath;
    std::string trashedAt;
    std::int64_t chapters = 0;
};
FOLIONEST_RESULT(TrashedManuscriptItem, itemId, title, kind, relativePath, trashedAt, chapters)

struct RestoreManuscriptEntryResult {
    std::string relativePath;  // where the item is now
    std::optional<manuscript::ManuscriptSequenceNormalization> normalization;
};
FOLIONEST_RESULT(RestoreManuscriptEntryResult, relativePath, normalization)

std::expected<TrashManuscriptEntryResult, std::string> trash_manuscript_entry(TrashManuscriptEntryRequest request);
// The book's trashed items, the latest first.
std::expected<std::vector<TrashedManuscriptItem>, std::string> list_manuscript_wastebasket(std::string project_path);
// Puts an item back where it was: its folder and its place among the units
// there (after the unit it followed; after the last one when that is gone),
// under a free name where something of its name stands now.
std::expected<RestoreManuscriptEntryResult, std::string> restore_manuscript_entry(RestoreManuscriptEntryRequest request);

}  // namespace folionest::project
