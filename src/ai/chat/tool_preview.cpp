/*
 * Lists the tools of a chat turn by asking the tool layer for its selection and cutting each
 * definition down to a trimmed name and description. A wrong mode, the "ollama" provider or a
 * selection without a tool list gives an empty list, not an error.
 */
#include "ai/chat/tool_preview.hpp"

#include "ai/providers/request_rules.hpp"
#include "ai/providers/settings.hpp"
#include "core/text.hpp"

namespace folionest::ai::chat {

std::optional<AIChatToolPreview> tool_preview_from_definition(const Json& definition) {
    if (!definition.is_object()) return std::nullopt;
    auto name = definition.find("name");
    if (name == definition.end() || !name->is_string()) return std::nullopt;
    const std::string_view trimmed = core::trim(name->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    AIChatToolPreview preview{std::string(trimmed), {}};
    // A missing or non-text description still gives a preview, with an empty description; only the
    // name is required.
    auto description = definition.find("description");
    if (description != definition.end() && description->is_string())
        preview.description = std::string(core::trim(description->get_ref<const std::string&>()));
    return preview;
}

std::vector<AIChatToolPreview> preview_ai_chat_tools(GenerateAIResponseRequest request,
                                                     const providers::ToolLayer& tools) {
    std::vector<AIChatToolPreview> previews;
    if (core::trim(request.mode) != "chat") return previews;
    if (providers::normalize_ai_provider(request.provider) == "ollama") return previews;
    // The layer writes its selection into this scratch object, of which only "tools" is read.
    Json members = Json::object();
    tools.select_chat_tools(members, providers::resolve_persona_index(request));
    auto list = members.find("tools");
    if (list == members.end() || !list->is_array()) return previews;
    // Definitions without a usable name are skipped, the rest keep the layer's order.
    for (const auto& definition : *list)
        if (auto preview = tool_preview_from_definition(definition)) previews.push_back(std::move(*preview));
    return previews;
}

}  // namespace folionest::ai::chat
