#include "ai/providers/tool_layer.hpp"

namespace folionest::providers {

std::string unsupported_tool_error(const std::string& name) { return "Unsupported local canon tool: " + name; }

// No tool is served yet: bodies offer none and every call is refused.
const ToolLayer& chat_tool_layer() {
    static const ToolLayer layer{
        [](Json&, int) {},
        [](const std::filesystem::path&, const ai::chat::GenerateAIResponseRequest&, const std::string&,
           const std::string&, const std::string&,
           const FunctionCall& call) -> std::expected<ToolCallOutcome, std::string> {
            return std::unexpected(unsupported_tool_error(call.name));
        },
    };
    return layer;
}

}  // namespace folionest::providers
