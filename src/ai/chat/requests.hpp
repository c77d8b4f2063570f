#pragma once
// Request records of the AI chat commands and the messages they carry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"
#include "core/json.hpp"

namespace folionest::ai::chat {

// One turn of a model request; the role is not checked here.
struct AIMessage {
    std::string role;
    std::string content;
};
FOLIONEST_REQUEST(AIMessage, REQUIRED(role), REQUIRED(content))

// One message of a saved chat session; the two JSON members are kept unread.
struct StoredAIChatMessage {
    std::string role;
    std::string content;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> provenanceId;
    std::optional<std::string> status;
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

struct GenerateAIResponseRequest {
    std::string projectPath;
    std::string provider;
    std::string mode;
    std::optional<std::string> personaId;
    std::string model;
    std::optional<std::string> ollamaBaseUrl;
    std::vector<AIMessage> messages;
    std::optional<std::string> previousResponseId;
    std::optional<std::string> responseFormat;
    std::optional<std::string> responseSchemaName;
    std::optional<Json> responseSchema;
    std::optional<std::uint32_t> maxOutputTokens;
    std::optional<std::string> reasoningEffort;
    std::optional<std::string> verbosity;
    std::optional<float> temperature;
    std::optional<std::string> sourceDocumentId;
    std::optional<std::string> sourceSelectionHash;
    std::optional<std::string> sourceSelectionText;
    std::optional<std::string> sourceDocumentTitle;
    std::optional<std::string> sourceDocumentText;
    std::optional<std::vector<std::string>> codexEntryIds;
    std::optional<std::string> executionTier;
    std::optional<std::string> clientOperationId;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
};
FOLIONEST_REQUEST(GenerateAIResponseRequest, REQUIRED(projectPath), REQUIRED(provider), REQUIRED(mode),
                  DEFAULTED(personaId), REQUIRED(model), OPTIONAL(ollamaBaseUrl), REQUIRED(messages),
                  OPTIONAL(previousResponseId), OPTIONAL(responseFormat), OPTIONAL(responseSchemaName),
                  OPTIONAL(responseSchema), OPTIONAL(maxOutputTokens), OPTIONAL(reasoningEffort),
                  OPTIONAL(verbosity), OPTIONAL(temperature), OPTIONAL(sourceDocumentId),
                  OPTIONAL(sourceSelectionHash), OPTIONAL(sourceSelectionText), OPTIONAL(sourceDocumentTitle),
                  OPTIONAL(sourceDocumentText), OPTIONAL(codexEntryIds), OPTIONAL(executionTier),
                  OPTIONAL(clientOperationId), OPTIONAL(aiGatewayUrl), SECRET_OPTIONAL(aiAccessToken))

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
