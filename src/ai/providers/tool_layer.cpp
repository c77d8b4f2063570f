#include "ai/providers/tool_layer.hpp"

#include "ai/tools/dispatch.hpp"

namespace folionest::providers {

std::string unsupported_tool_error(const std::string& name) { return "Unsupported local canon tool: " + name; }

const ToolLayer& chat_tool_layer() {
    static const ToolLayer layer{
        [](Json& body, int personaIndex) { ai::tools::select_chat_tools(body, personaIndex); },
        [](const std::filesystem::path& bookRoot, const ai::chat::GenerateAIResponseRequest& request,
           const std::string& operationId, const std::string& feature, const std::string& stage,
           const FunctionCall& call) -> std::expected<ToolCallOutcome, std::string> {
            const std::optional<std::string> operation =
                operationId.empty() ? std::nullopt : std::optional<std::string>(operationId);
            auto outcome = ai::tools::dispatch_advisor_tool_call(bookRoot, request, operation, feature, stage, call);
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            return ToolCallOutcome{std::move(outcome->first), std::move(outcome->second)};
        },
    };
    return layer;
}

}  // namespace folionest::providers
