#pragma once
// One editorial-board chat turn: the whole conversation goes to the model once
// (with the persona's tools on the managed service), and the answer comes back
// as one reply record. A failed model call is a reply with `ok` false, not an
// error, so the panel can show the request traces.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat/requests.hpp"
#include "ai/providers/tool_layer.hpp"
#include "ai/providers/tool_records.hpp"
#include "ai/providers/traces.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::ai::chat {

struct EvidenceTrace {
    std::vector<providers::ToolCallTrace> toolCalls;
};
FOLIONEST_RESULT(EvidenceTrace, toolCalls)

struct AIChatResponseResult {
    std::string provider;
    std::string model;
    std::string mode;
    bool ok = false;
    std::string message;
    std::optional<std::string> content;
    std::optional<std::string> responseId;
    std::optional<std::string> provenanceId;
    std::vector<providers::CanonMutationProposal> canonProposals;
    EvidenceTrace evidenceTrace;
    std::vector<providers::ProviderRequestTrace> debug;
    // A failed turn that the service refused at the requested tier (busy, out of
    // capacity): the page may send it once more at another tier. Never set from
    // the words of `message`.
    bool tierRefused = false;
};
FOLIONEST_RESULT(AIChatResponseResult, provider, model, mode, ok, message, content, responseId, provenanceId,
                 canonProposals, evidenceTrace, debug, tierRefused)

// Command `generate_ai_chat_response`; `tools` is the chat tool layer unless a
// caller (a test) brings its own.
std::expected<AIChatResponseResult, std::string> generate_ai_chat_response(
    const core::ApplicationHandle& app, GenerateAIResponseRequest request,
    const providers::ToolLayer& tools = providers::chat_tool_layer());

// Command `cancel_ai_chat_response`: the turn of that clientOperationId stops
// at its next step (a request on its way is cut) and writes nothing more.
std::expected<void, std::string> cancel_ai_chat_response(CancelAIChatResponseRequest request);

}  // namespace folionest::ai::chat
