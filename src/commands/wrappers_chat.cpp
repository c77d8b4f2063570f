#include <array>

#include "ai/chat/review.hpp"
#include "commands/table.hpp"
#include "commands/wrap.hpp"

namespace folionest::commands {

std::span<const CommandBinding> chat_bindings() {
    static constexpr std::array bindings = {
        CommandBinding{"generate_ai_response",
                       app_request_wrapper<ai::chat::GenerateAIResponseRequest, &ai::chat::generate_ai_response>},
    };
    return bindings;
}

}  // namespace folionest::commands
