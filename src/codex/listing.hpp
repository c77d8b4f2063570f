#pragma once
// The codex browser's flat list of entries, searched, filtered and sorted by
// name. Reads every Markdown file anew; writes nothing.
#include <expected>
#include <string>
#include <vector>

#include "codex/requests.hpp"
#include "core/json.hpp"

namespace folionest::codex {

struct CodexListItem {
    std::string path;
    std::string entryType;
    std::string name;
    std::vector<std::string> aliases;
    std::string shortDescription;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    bool global = false;
};
FOLIONEST_RESULT(CodexListItem, path, entryType, name, aliases, shortDescription, categories, tags, global)

// Every Markdown file of a codex folder (compilations too); a file that is
// not valid UTF-8 is listed with U+FFFD in its texts.
std::expected<std::vector<CodexListItem>, std::string> list_codex_entries(ListCodexEntriesRequest request);

}  // namespace folionest::codex
