/*
 * Keeps one process-wide pointer to the chat tool layer. Until a layer is installed, callers get a
 * stand-by that leaves the body untouched and answers each call with an error.
 */
#include "ai/providers/tool_layer.hpp"

#include <atomic>

namespace folionest::providers {

namespace {

// Holds an address only, so an installed layer must outlive its use.
std::atomic<const ToolLayer*> g_chat_tool_layer{nullptr};

const ToolLayer& no_tool_layer() {
    static const ToolLayer layer{
        [](Json&, int) {},
        [](const std::filesystem::path&, const GenerateAIResponseRequest&, const std::string&, const std::string&,
           const std::string&, const FunctionCall& call) -> std::expected<ToolCallOutcome, std::string> {
            return std::unexpected(unsupported_tool_error(call.name));
        },
    };
    return layer;
}

}  // namespace

std::string unsupported_tool_error(const std::string& name) { return "Unsupported local canon tool: " + name; }

const ToolLayer& chat_tool_layer() {
    const ToolLayer* installed = g_chat_tool_layer.load(std::memory_order_acquire);
    return installed ? *installed : no_tool_layer();
}

// The release store pairs with the acquire load in chat_tool_layer: a thread that sees the pointer
// also sees the finished layer.
void install_chat_tool_layer(const ToolLayer& layer) { g_chat_tool_layer.store(&layer, std::memory_order_release); }

}  // namespace folionest::providers
