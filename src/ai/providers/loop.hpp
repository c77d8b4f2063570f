#pragma once
// The one road of managed text requests: a Responses body sent through the
// gateway, with up to four tool continuations and a finalization for chats.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers/requests.hpp"
#include "ai/providers/tool_layer.hpp"
#include "ai/providers/traces.hpp"
#include "core/application.hpp"

namespace folionest::providers {

struct ResponsesLoopResult {
    std::string text;
    std::vector<CanonMutationProposal> canonProposals;
    std::vector<ToolCallTrace> toolCalls;
    std::vector<ProviderRequestTrace> requests;
    std::string operationId;
    std::vector<std::string> usageEventIds;
    std::optional<std::string> responseId;
};

inline constexpr int kMaxToolContinuations = 4;
// Bodies ask for one call at a time; a reply that asks for many anyway runs
// only this many, and one pass sends at most this much tool output (its first
// result always goes whole). The calls past either limit get a short error.
inline constexpr std::size_t kMaxToolCallsPerReply = 8;
inline constexpr std::size_t kMaxToolOutputBytesPerPass = 8u * 1024u * 1024u;

// The most a chat reply (or a review) may hold, in characters: a real answer
// stays far below it, and a larger one is never shown or stored.
inline constexpr std::size_t kMaxChatAnswerChars = 200'000;

// Null when `text` holds at most `limit` characters; else the sentence that
// says `what` ("The chat reply") was too long and nothing was kept.
std::optional<std::string> refuse_long_answer(std::string_view what, std::string_view text, std::size_t limit);

// The budget note of the finalization request.
std::string tool_budget_note(int personaIndex);

// Runs on the calling worker until the answer or the first failure. `tools`
// is the chat tool layer unless a caller (a test) brings its own.
std::expected<ResponsesLoopResult, ProviderCallError> request_responses_with_tools(
    const core::ApplicationHandle& app, const GenerateAIResponseRequest& request,
    const std::string& model, const ToolLayer& tools = chat_tool_layer());

// Only the answer text, or only the error's message.
std::expected<std::string, std::string> generate_managed_text(const core::ApplicationHandle& app,
                                                              const GenerateAIResponseRequest& request,
                                                              const std::string& model);

}  // namespace folionest::providers
