#pragma once
// The AI review: one question to the model without a stored conversation,
// answered with its provenance record.
#include <expected>
#include <string>

#include "ai/chat/requests.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::ai::chat {

struct AIResponseResult {
    std::string provider;
    std::string model;
    std::string mode;
    std::string content;
    std::string provenanceId;
};
FOLIONEST_RESULT(AIResponseResult, provider, model, mode, content, provenanceId)

// Also the road of act summaries ("summarize") and captured-note titles ("ai-note-title").
std::expected<AIResponseResult, std::string> run_ai_response_request(const core::ApplicationHandle& app,
                                                                     GenerateAIResponseRequest request);

// Command `generate_ai_response`.
std::expected<AIResponseResult, std::string> generate_ai_response(const core::ApplicationHandle& app,
                                                                  GenerateAIResponseRequest request);

// The provenance members the chat turn and the review share.
Json review_provenance_metadata(const GenerateAIResponseRequest& request, const std::string& provider,
                                const std::string& model, const std::string& mode, const std::string& operationId,
                                const std::vector<std::string>& usageEventIds);

}  // namespace folionest::ai::chat
