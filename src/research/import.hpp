#pragma once
// The bibliography import: a BibTeX, RIS or CSL-JSON file becomes research
// items of kind "source", skipping what the store already holds.
#include <expected>
#include <string>

#include "research/records.hpp"
#include "research/requests.hpp"

namespace folionest::research {

std::expected<ImportResearchSourcesResult, std::string> import_research_sources(ImportResearchSourcesRequest request);

// The entry's title key for the likely-duplicate check: its Unicode letters
// and digits, lowered.
std::string research_title_key(std::string_view title);

}  // namespace folionest::research
