#pragma once
// Creating a codex entry: a new file from its type's template in the book's
// codex folder, recorded in the project manifest, answered as a tree row.
#include <expected>
#include <string>

#include "codex/requests.hpp"
#include "manuscript/records.hpp"

namespace folionest::codex {

// The file takes the first free name of the slug ("harbor-keeper.md",
// "harbor-keeper-2.md", ...), claimed atomically, and its id follows that
// name, so two entries never share an id.
std::expected<manuscript::TreeEntryResult, std::string> create_codex_entry(CreateCodexEntryRequest request);

}  // namespace folionest::codex
