/*
 * Input records for the manuscript intelligence commands, each a plain struct followed by a
 * FOLIONEST_REQUEST line that ties its fields to the request decoder. That line names the fields
 * in declaration order and marks how each may be given, so a field added to a struct has to be
 * added there too. Fields that may be missing are std::optional, which lets a command tell "not
 * given" from an empty text. Access tokens use the SECRET_ forms of the markers.
 */
#pragma once
// Request records of the manuscript intelligence commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::ai::intelligence {

struct BuildActSummaryInputRequest {
    std::string projectPath;
    std::string relativePath;
};
FOLIONEST_REQUEST(BuildActSummaryInputRequest, REQUIRED(projectPath), REQUIRED(relativePath))

struct GenerateActSummaryRequest {
    std::string projectPath;
    std::string relativePath;
    std::string provider;
    std::string model;
    std::optional<std::string> ollamaBaseUrl;
    std::optional<std::string> reasoningEffort;
    std::optional<std::string> verbosity;
    // Let a managed-service summary sign in. Defaulted, so an array of the
    // first seven values (the form without them) still reads.
    std::optional<std::string> aiGatewayUrl;
    // New fields belong after this one: records can also be read from arrays by position, so
    // inserting a field higher up would shift the values of existing callers.
    std::optional<std::string> aiAccessToken;
};
FOLIONEST_REQUEST(GenerateActSummaryRequest, REQUIRED(projectPath), REQUIRED(relativePath), REQUIRED(provider),
                  REQUIRED(model), OPTIONAL(ollamaBaseUrl), OPTIONAL(reasoningEffort), OPTIONAL(verbosity),
                  DEFAULTED(aiGatewayUrl), SECRET_DEFAULTED(aiAccessToken))

struct GenerateCodexItemDescriptionRequest {
    std::string projectPath;
    std::string itemName;
    std::optional<std::string> itemPath;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    std::optional<std::string> verbosity;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
};
FOLIONEST_REQUEST(GenerateCodexItemDescriptionRequest, REQUIRED(projectPath), REQUIRED(itemName),
                  OPTIONAL(itemPath), OPTIONAL(model), OPTIONAL(reasoningEffort), OPTIONAL(verbosity),
                  OPTIONAL(aiGatewayUrl), SECRET_OPTIONAL(aiAccessToken))

// Taken by all three candidate generators (characters, locations, items).
struct GenerateManuscriptCharacterCandidatesRequest {
    std::string projectPath;
    std::optional<std::string> model;
    std::optional<std::string> previousResponseId;
    // Absent and an empty list stay distinct here, because the optional wraps the whole vector.
    std::optional<std::vector<std::string>> knownCodexNames;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
};
FOLIONEST_REQUEST(GenerateManuscriptCharacterCandidatesRequest, REQUIRED(projectPath), OPTIONAL(model),
                  OPTIONAL(previousResponseId), OPTIONAL(knownCodexNames), OPTIONAL(aiGatewayUrl),
                  SECRET_OPTIONAL(aiAccessToken))

}  // namespace folionest::ai::intelligence
