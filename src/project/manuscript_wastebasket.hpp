#pragma once
// The manuscript wastebasket of one book: entries taken out of the tree.
#include <expected>
#include <string>

#include "core/json.hpp"
#include "manuscript/records.hpp"
#include "project/requests.hpp"

namespace folionest::project {

struct TrashManuscriptEntryResult {
    std::string trashedPath;
    std::optional<manuscript::ManuscriptSequenceNormalization> normalization;
};
FOLIONEST_RESULT(TrashManuscriptEntryResult, trashedPath, normalization)

std::expected<TrashManuscriptEntryResult, std::string> trash_manuscript_entry(TrashManuscriptEntryRequest request);

}  // namespace folionest::project
