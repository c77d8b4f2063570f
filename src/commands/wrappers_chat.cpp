/*
 * Binds the AI chat command names to the functions that answer them. Each entry pairs a name with
 * a wrapper instantiated at compile time; on a call the wrapper decodes the record under
 * "request", runs the body and encodes what it returns. Two small adapters stand in for chat
 * functions that also take a tool layer. The two generating commands receive the application
 * handle as well, while cancelling, previewing and the session commands work from the request
 * alone.
 */
#include <array>

#include "ai/chat/character_context.hpp"
#include "ai/chat/review.hpp"
#include "ai/chat/sessions.hpp"
#include "ai/chat/tool_preview.hpp"
#include "ai/chat/turn.hpp"
#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "core/application.hpp"

namespace folionest::commands {

namespace {

// The bodies take a tool layer for tests; commands use the chat tool layer.
std::expected<ai::chat::AIChatResponseResult, std::string> chat_turn_body(const core::ApplicationHandle& app,
                                                                          providers::GenerateAIResponseRequest r) {
    // Calling by name with two arguments leaves the tool layer out. A wrapper could not do that
    // itself, because it calls through a function pointer, which carries no default arguments.
    return ai::chat::generate_ai_chat_response(app, std::move(r));
}
// Returns a plain vector rather than std::expected, so the wrapper picks the outcome_of overload
// for bodies that cannot fail. An unreadable request is still answered as an error before this
// runs.
std::vector<ai::chat::AIChatToolPreview> tool_preview_body(providers::GenerateAIResponseRequest r) {
    return ai::chat::preview_ai_chat_tools(std::move(r));
}

}  // namespace

std::span<const CommandBinding> chat_bindings() {
    // Must stay static: the returned span only points at the array and would dangle if it were an
    // ordinary local.
    static constexpr std::array bindings = {
        CommandBinding{"generate_ai_response",
                       app_request_wrapper<providers::GenerateAIResponseRequest, &ai::chat::generate_ai_response>},
        CommandBinding{"generate_ai_chat_response",
                       app_request_wrapper<providers::GenerateAIResponseRequest, &chat_turn_body>},
        CommandBinding{"cancel_ai_chat_response",
                       request_wrapper<ai::chat::CancelAIChatResponseRequest, &ai::chat::cancel_ai_chat_response>},
        CommandBinding{"preview_ai_chat_tools", request_wrapper<providers::GenerateAIResponseRequest, &tool_preview_body>},
        CommandBinding{"load_ai_chat_session",
                       request_wrapper<ai::chat::AIChatSessionRequest, &ai::chat::load_ai_chat_session>},
        CommandBinding{"save_ai_chat_session",
                       request_wrapper<ai::chat::SaveAIChatSessionRequest, &ai::chat::save_ai_chat_session>},
        CommandBinding{"clear_ai_chat_session",
                       request_wrapper<ai::chat::AIChatSessionRequest, &ai::chat::clear_ai_chat_session>},
        CommandBinding{"get_character_chat_manuscript_context",
                       request_wrapper<ai::chat::CharacterChatBoundaryRequest,
                                       &ai::chat::get_character_chat_manuscript_context>},
    };
    return bindings;
}

}  // namespace folionest::commands
