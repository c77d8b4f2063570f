#pragma once
// A proposed title for a captured Editorial Board note, asked of the writer's
// AI provider. The note is only read; applying the title is a separate command.
#include <expected>
#include <string>

#include "ai/providers/requests.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "notes/requests.hpp"
#include "project/front_matter.hpp"

namespace folionest::notes {

struct CapturedNoteTitleResult {
    std::string title;
    std::string provider;
    std::string model;
    std::string provenanceId;
};
FOLIONEST_RESULT(CapturedNoteTitleResult, title, provider, model, provenanceId)

inline constexpr const char* kCapturedNoteTitleInstructions =
    "Create a concise title for a saved Editorial Board note. Return only the title, no Markdown, no quotation "
    "marks, no trailing punctuation unless it is part of a quoted manuscript word. Keep it under 10 words.";

// The model request for a parsed captured note at `notePath` of the book.
providers::GenerateAIResponseRequest captured_note_title_request(const GenerateCapturedAINoteTitleRequest& request,
                                                                const std::string& bookRoot,
                                                                const project::FrontMatter& note);

// Command `generate_captured_ai_note_title` (asynchronous).
std::expected<CapturedNoteTitleResult, std::string> generate_captured_ai_note_title(
    const core::ApplicationHandle& app, GenerateCapturedAINoteTitleRequest request);

}  // namespace folionest::notes
