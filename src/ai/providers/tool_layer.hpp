#pragma once
// The seam between the Responses loop and the chat tools: which tools a chat
// body offers, and how one function call runs. The loop only ever reaches the
// tools through a ToolLayer it is handed; the tools, a floor above, install
// theirs as the chat tool layer.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "ai/providers/requests.hpp"
#include "ai/providers/responses.hpp"
#include "ai/providers/tool_records.hpp"

namespace folionest::providers {

struct ToolCallOutcome {
    Json result;
    ToolCallTrace trace;
};

struct ToolLayer {
    // Sets `tools`, `tool_choice` and `parallel_tool_calls` of a chat body.
    std::function<void(Json& body, int personaIndex)> select_chat_tools;
    // Runs one call: its JSON result and its trace ("error" for a call that failed but was
    // answered to the model), or the error text of a failure that ends the turn.
    std::function<std::expected<ToolCallOutcome, std::string>(
        const std::filesystem::path& bookRoot, const GenerateAIResponseRequest& request,
        const std::string& operationId, const std::string& feature, const std::string& stage,
        const FunctionCall& call)>
        dispatch_advisor_tool_call;
};

// The tool layer chat turns use: the one the chat tools installed (they do so
// as the program starts), else a layer that offers no tool.
const ToolLayer& chat_tool_layer();
void install_chat_tool_layer(const ToolLayer& layer);

// "Unsupported local canon tool: {name}", the refusal of a name no tool serves.
std::string unsupported_tool_error(const std::string& name);

}  // namespace folionest::providers
