/*
 * Pairs plain structs with macro lines that name their members and sort them into REQUIRED and
 * OPTIONAL. In the request records, each OPTIONAL member is a std::optional, so a value that was
 * left out stays distinct from an empty string, while the REQUIRED ones are plain strings or a
 * vector. The macro lines are kept by hand, so a member added to a struct must be added there too.
 * StoredAIChatMessage also has a result line, because messages travel both ways: in with
 * SaveAIChatSessionRequest, and out with the rows the session store loads.
 */
#pragma once
// Request records of the AI chat commands and the messages they carry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/providers/requests.hpp"
#include "core/decode.hpp"
#include "core/json.hpp"

namespace folionest::ai::chat {

// A model request's records live with the providers that send them.
using providers::AIMessage;
using providers::GenerateAIResponseRequest;

// One message of a saved chat session; the two JSON members are kept unread.
struct StoredAIChatMessage {
    std::string role;
    std::string content;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> provenanceId;
    std::optional<std::string> status;
    // The session store holds this and evidenceTrace as JSON text. When that text does not parse
    // on loading, the member comes back absent and the message itself is kept.
    std::optional<Json> captureContext;
    std::optional<Json> evidenceTrace;
};
FOLIONEST_REQUEST(StoredAIChatMessage, REQUIRED(role), REQUIRED(content), OPTIONAL(provider), OPTIONAL(model),
                  OPTIONAL(provenanceId), OPTIONAL(status), OPTIONAL(captureContext), OPTIONAL(evidenceTrace))

struct AIChatSessionRequest {
    std::string projectPath;
    std::string personaId;
    std::string provider;
    std::string model;
    // The store's load function takes a plain string for this hash, so a caller must settle on a
    // value when it is absent; the table's own default is 'default'.
    std::optional<std::string> personaConfigHash;
    std::optional<std::string> sourceDocumentId;
};
FOLIONEST_REQUEST(AIChatSessionRequest, REQUIRED(projectPath), REQUIRED(personaId), REQUIRED(provider),
                  REQUIRED(model), OPTIONAL(personaConfigHash), OPTIONAL(sourceDocumentId))

struct CharacterChatBoundaryRequest {
    std::string projectPath;
    std::string momentType;
    std::string sourcePath;
};
FOLIONEST_REQUEST(CharacterChatBoundaryRequest, REQUIRED(projectPath), REQUIRED(momentType),
                  REQUIRED(sourcePath))

// The page's clientOperationId of the turn to stop.
struct CancelAIChatResponseRequest {
    std::string operationId;
};
FOLIONEST_REQUEST(CancelAIChatResponseRequest, REQUIRED(operationId))

struct SaveAIChatSessionRequest {
    std::string projectPath;
    std::string personaId;
    std::string provider;
    std::string model;
    std::optional<std::string> personaConfigHash;
    std::optional<std::string> previousResponseId;
    std::vector<StoredAIChatMessage> messages;
    std::optional<std::string> sourceDocumentId;
    std::optional<std::string> sourceSelectionHash;
};
FOLIONEST_REQUEST(SaveAIChatSessionRequest, REQUIRED(projectPath), REQUIRED(personaId), REQUIRED(provider),
                  REQUIRED(model), OPTIONAL(personaConfigHash), OPTIONAL(previousResponseId),
                  REQUIRED(messages), OPTIONAL(sourceDocumentId), OPTIONAL(sourceSelectionHash))

FOLIONEST_RESULT(StoredAIChatMessage, role, content, provider, model, provenanceId, status, captureContext, evidenceTrace)

}  // namespace folionest::ai::chat
