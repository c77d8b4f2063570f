/*
 * Binds the commands that generate book cover concepts, style defaults and image prompts. Each one
 * takes the application handle first and its own request record second, and the body runs only
 * once that record has been decoded.
 */
#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "covers/commands.hpp"

namespace folionest::commands {

std::span<const CommandBinding> covers_bindings() {
    // Static storage keeps the entries alive for the returned span.
    static constexpr std::array bindings = {
        CommandBinding{"generate_book_cover_concepts",
                       app_request_wrapper<covers::GenerateBookCoverConceptsRequest,
                                           &covers::generate_book_cover_concepts>},
        CommandBinding{"generate_book_cover_style_defaults",
                       app_request_wrapper<covers::GenerateBookCoverStyleDefaultsRequest,
                                           &covers::generate_book_cover_style_defaults>},
        CommandBinding{"generate_book_cover_image_prompt",
                       app_request_wrapper<covers::GenerateBookCoverImagePromptRequest,
                                           &covers::generate_book_cover_image_prompt>},
    };
    return bindings;
}

}  // namespace folionest::commands
