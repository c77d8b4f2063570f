#pragma once
// Advisor progress events ("folionest:advisor-progress"): status lines about a
// Responses loop, sent only for a request with a client operation id.
#include <optional>
#include <string>

#include "ai/providers/requests.hpp"
#include "ai/providers/tool_records.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::providers {

inline constexpr const char* kAdvisorProgressEvent = "folionest:advisor-progress";

struct AdvisorProgressPayload {
    std::string operationId;
    std::string stage;
    std::string message;
    std::optional<std::string> executionTier;
    std::optional<ToolCallTrace> toolCall;
};
FOLIONEST_RESULT(AdvisorProgressPayload, operationId, stage, message, executionTier, toolCall)

// Sends one event, or nothing without a non-blank `clientOperationId`; never fails.
void emit_advisor_progress(const core::ApplicationHandle& app, const GenerateAIResponseRequest& request,
                           const std::string& stage, std::string message,
                           std::optional<ToolCallTrace> toolCall = std::nullopt);
// Phases "started", "accepted", "continued", "finalizing".
std::string format_advisor_progress_message(const std::optional<std::string>& executionTier,
                                            const std::string& phase);
// Phases "started", "finished" (detail: the trace summary), "failed" (detail: the error).
std::string format_tool_activity_label(const std::string& toolName, const std::string& phase,
                                       const std::optional<std::string>& detail = std::nullopt);

}  // namespace folionest::providers
