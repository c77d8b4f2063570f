#pragma once
// Which tools a chat turn would offer the model, by name and description,
// without contacting any service.
#include <optional>
#include <vector>

#include "ai/chat/requests.hpp"
#include "ai/providers/tool_layer.hpp"

namespace folionest::ai::chat {

struct AIChatToolPreview {
    std::string name;
    std::string description;
};
FOLIONEST_RESULT(AIChatToolPreview, name, description)

// The short form of one function-tool definition; nothing without a usable name.
std::optional<AIChatToolPreview> tool_preview_from_definition(const Json& definition);

// Command `preview_ai_chat_tools`: [] unless the mode is "chat" on the managed service.
std::vector<AIChatToolPreview> preview_ai_chat_tools(GenerateAIResponseRequest request,
                                                     const providers::ToolLayer& tools = providers::chat_tool_layer());

}  // namespace folionest::ai::chat
