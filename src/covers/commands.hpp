#pragma once
// The three cover-writing commands: each finds the book and its file, builds
// the book context, asks the text model once through the managed service and
// answers the reply read and finished. They write no file.
#include <expected>
#include <string>
#include <string_view>

#include "core/application.hpp"
#include "covers/replies.hpp"
#include "covers/requests.hpp"

namespace folionest::covers {

// The instructions and the user text's fixed parts, exposed for tests.
extern const std::string_view kCoverConceptsInstructions;
extern const std::string_view kStyleDefaultsInstructions;
// The user text of the concepts request before the book context.
std::string cover_concepts_lead_text();
std::string style_defaults_user_text(const GenerateBookCoverStyleDefaultsRequest& request, std::string_view context);
// "back_cover_visual_description", "spine_visual_description" or
// "front_cover_visual_description" for every other part.
std::string cover_part_field_name(std::string_view coverPart);
std::string image_prompt_instructions(std::string_view field);
std::string image_prompt_user_text(const GenerateBookCoverImagePromptRequest& request, std::string_view context,
                                   std::string_view field);

// Commands `generate_book_cover_concepts`, `generate_book_cover_style_defaults`
// and `generate_book_cover_image_prompt` (asynchronous).
std::expected<BookCoverConceptsResponse, std::string> generate_book_cover_concepts(
    const core::ApplicationHandle& app, GenerateBookCoverConceptsRequest request);
std::expected<BookCoverStyleDefaults, std::string> generate_book_cover_style_defaults(
    const core::ApplicationHandle& app, GenerateBookCoverStyleDefaultsRequest request);
std::expected<BookCoverImagePromptResponse, std::string> generate_book_cover_image_prompt(
    const core::ApplicationHandle& app, GenerateBookCoverImagePromptRequest request);

}  // namespace folionest::covers
