#pragma once
// Copying a picture the writer chose into an entry's own folder below
// assets/images. The source stays; nothing else of the project changes.
#include <expected>
#include <string>

#include "codex/requests.hpp"
#include "core/json.hpp"

namespace folionest::codex {

// Where a copied picture landed.
struct ImportedAssetResult {
    std::string relativePath;  // project-relative, '/' separators
    std::string resolvedPath;  // absolute
};
FOLIONEST_RESULT(ImportedAssetResult, relativePath, resolvedPath)

// Characters, locations, organizations and items only; the entry's folder is
// named after the entry file (or its name); a free name is always taken.
std::expected<ImportedAssetResult, std::string> import_codex_asset(ImportCodexAssetRequest request);
std::expected<ImportedAssetResult, std::string> import_character_asset(ImportCharacterAssetRequest request);

}  // namespace folionest::codex
