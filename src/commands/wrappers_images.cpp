/*
 * Binds the commands that generate images, cancel a generation and import a cover asset. The
 * generating commands receive the application handle along with their request; cancelling and
 * importing get the request record alone.
 */
#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "images/commands.hpp"

namespace folionest::commands {

std::span<const CommandBinding> images_bindings() {
    // CommandBinding is spelled out on each element so that std::array can deduce both its element
    // type and its length, and adding an entry needs no count.
    static constexpr std::array bindings = {
        CommandBinding{"generate_openai_image",
                       app_request_wrapper<images::GenerateOpenAIImageRequest, &images::generate_openai_image>},
        CommandBinding{"cancel_openai_image",
                       request_wrapper<images::CancelOpenAIImageRequest, &images::cancel_openai_image>},
        CommandBinding{"generate_book_cover_image",
                       app_request_wrapper<images::GenerateBookCoverImageRequest, &images::generate_book_cover_image>},
        CommandBinding{"generate_book_cover_desk_mockup_image",
                       app_request_wrapper<images::GenerateBookCoverDeskMockupImageRequest,
                                           &images::generate_book_cover_desk_mockup_image>},
        CommandBinding{"import_book_cover_asset",
                       request_wrapper<images::ImportBookCoverAssetRequest, &images::import_book_cover_asset>},
    };
    return bindings;
}

}  // namespace folionest::commands
