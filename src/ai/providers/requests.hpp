/*
 * Holds the plain data that commands hand to the provider code, with each record followed by a
 * macro line that tags its fields as required, optional, defaulted or secret. The largest record
 * describes one model request and is what the usage, persona, progress and tool code takes.
 * Settings stay free text here and are turned into usable values elsewhere.
 */
#pragma once
// Request records of the AI provider, key and usage commands, and of one
// model request with its messages.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"
#include "core/json.hpp"

namespace folionest::providers {

struct GetAIUsageSummaryRequest {
    std::string projectPath;
};
FOLIONEST_REQUEST(GetAIUsageSummaryRequest, REQUIRED(projectPath))

struct SaveOpenAiApiKeyRequest {
    std::string apiKey;
};
// The key carries the SECRET tag, not REQUIRED; keep it when changing this record.
FOLIONEST_REQUEST(SaveOpenAiApiKeyRequest, SECRET(apiKey))

struct TestAIProviderRequest {
    std::optional<std::string> projectPath;
    std::string provider;
    std::string model;
    std::optional<std::string> ollamaBaseUrl;
};
// The tags follow the member types: std::optional members are OPTIONAL, plain strings REQUIRED.
FOLIONEST_REQUEST(TestAIProviderRequest, OPTIONAL(projectPath), REQUIRED(provider), REQUIRED(model),
                  OPTIONAL(ollamaBaseUrl))

// One turn of a model request; the role is not checked here.
struct AIMessage {
    std::string role;
    std::string content;
};
FOLIONEST_REQUEST(AIMessage, REQUIRED(role), REQUIRED(content))

struct GenerateAIResponseRequest {
    std::string projectPath;
    std::string provider;
    // Free text: resolve_usage_feature accepts any value, while validate_review_mode takes only
    // its eight words.
    std::string mode;
    std::optional<std::string> personaId;
    std::string model;
    std::optional<std::string> ollamaBaseUrl;
    // The turns of the conversation, kept in the order given.
    std::vector<AIMessage> messages;
    std::optional<std::string> previousResponseId;
    std::optional<std::string> responseFormat;
    std::optional<std::string> responseSchemaName;
    // A generic JSON value, so this record says nothing about the schema's shape.
    std::optional<Json> responseSchema;
    std::optional<std::uint32_t> maxOutputTokens;
    std::optional<std::string> reasoningEffort;
    std::optional<std::string> verbosity;
    std::optional<float> temperature;
    // In "chat" mode the exact value "manuscript/prose" moves the usage feature from ai_chat to
    // manuscript_chat.
    std::optional<std::string> sourceDocumentId;
    std::optional<std::string> sourceSelectionHash;
    std::optional<std::string> sourceSelectionText;
    std::optional<std::string> sourceDocumentTitle;
    std::optional<std::string> sourceDocumentText;
    // An absent list and an empty one stay distinct.
    std::optional<std::vector<std::string>> codexEntryIds;
    std::optional<std::string> executionTier;
    // Progress events are sent only when this is present and not blank.
    std::optional<std::string> clientOperationId;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
};
// Names each field once, in declaration order; a field added to the struct needs its entry here
// too. personaId is the one std::optional member tagged DEFAULTED, and the access token is the one
// tagged as secret.
FOLIONEST_REQUEST(GenerateAIResponseRequest, REQUIRED(projectPath), REQUIRED(provider), REQUIRED(mode),
                  DEFAULTED(personaId), REQUIRED(model), OPTIONAL(ollamaBaseUrl), REQUIRED(messages),
                  OPTIONAL(previousResponseId), OPTIONAL(responseFormat), OPTIONAL(responseSchemaName),
                  OPTIONAL(responseSchema), OPTIONAL(maxOutputTokens), OPTIONAL(reasoningEffort),
                  OPTIONAL(verbosity), OPTIONAL(temperature), OPTIONAL(sourceDocumentId),
                  OPTIONAL(sourceSelectionHash), OPTIONAL(sourceSelectionText), OPTIONAL(sourceDocumentTitle),
                  OPTIONAL(sourceDocumentText), OPTIONAL(codexEntryIds), OPTIONAL(executionTier),
                  OPTIONAL(clientOperationId), OPTIONAL(aiGatewayUrl), SECRET_OPTIONAL(aiAccessToken))

}  // namespace folionest::providers
