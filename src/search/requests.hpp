/*
 * Describes the input of a document search: a request must carry projectPath and query, while
 * limit may be left out.
 */
#pragma once
// Request records of the document search.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::search {

struct SearchProjectDocumentsRequest {
    std::string projectPath;
    std::string query;
    std::optional<std::uint64_t> limit;
};
FOLIONEST_REQUEST(SearchProjectDocumentsRequest, REQUIRED(projectPath), REQUIRED(query), OPTIONAL(limit))

}  // namespace folionest::search
