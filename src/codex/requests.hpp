/*
 * Declares plain records for the arguments of codex commands, each paired with a FOLIONEST_REQUEST
 * line that lists its fields and how they are to be read. The macro sees only the fields named in
 * it, so a field added to a struct must be added to that line as well. Fields marked OPTIONAL are
 * std::optional, the others plain values.
 */
#pragma once
// Request records of the codex commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::codex {

struct CreateCodexEntryRequest {
    std::string projectPath;
    std::string entryType;
    std::string name;
    std::vector<std::string> aliases;
    std::string shortDescription;
    std::string parentLocation;
    std::string owner;
    std::string currentLocation;
    std::string significance;
    std::string purpose;
    std::string baseLocation;
    std::vector<std::string> members;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    // Optional rather than a plain bool, so that a global left out can be told from an explicit
    // false.
    std::optional<bool> global;
};
FOLIONEST_REQUEST(CreateCodexEntryRequest, REQUIRED(projectPath), REQUIRED(entryType), REQUIRED(name),
                  DEFAULTED(aliases), ALIASED(shortDescription, "description"), DEFAULTED(parentLocation),
                  DEFAULTED(owner), DEFAULTED(currentLocation), DEFAULTED(significance), DEFAULTED(purpose),
                  DEFAULTED(baseLocation), DEFAULTED(members), DEFAULTED(categories), DEFAULTED(tags),
                  OPTIONAL(global))

struct ImportCharacterAssetRequest {
    std::string projectPath;
    std::string characterPath;
    std::string sourcePath;
};
FOLIONEST_REQUEST(ImportCharacterAssetRequest, REQUIRED(projectPath), REQUIRED(characterPath),
                  REQUIRED(sourcePath))

struct ImportCodexAssetRequest {
    std::string projectPath;
    std::string entryType;
    // Both entryPath and entryName may be absent at once; the record does not demand one of them,
    // so code using it has to handle that case.
    std::optional<std::string> entryPath;
    std::optional<std::string> entryName;
    std::string sourcePath;
};
FOLIONEST_REQUEST(ImportCodexAssetRequest, REQUIRED(projectPath), REQUIRED(entryType), OPTIONAL(entryPath),
                  OPTIONAL(entryName), REQUIRED(sourcePath))

struct ListCodexEntriesRequest {
    std::string projectPath;
    std::optional<std::string> query;
    std::optional<std::string> entryType;
    std::optional<bool> global;
};
FOLIONEST_REQUEST(ListCodexEntriesRequest, REQUIRED(projectPath), OPTIONAL(query), OPTIONAL(entryType),
                  OPTIONAL(global))

}  // namespace folionest::codex
