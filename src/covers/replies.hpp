#pragma once
// What the model answers the cover commands, read strictly (a repeated key,
// a value of the wrong kind or anything after the value is a failure), and
// finished into what the page shows.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace folionest::covers {

struct BookCoverConceptCandidate {
    std::string id;
    std::string title;
    std::string visualPremise;
    std::string tone;
    std::string palette;
    std::string keyImagery;
    std::string spoilerRisk;
    std::string frontPrompt;
    std::string backPrompt;
    std::string spinePrompt;
};
FOLIONEST_RESULT(BookCoverConceptCandidate, id, title, visualPremise, tone, palette, keyImagery, spoilerRisk,
                 frontPrompt, backPrompt, spinePrompt)

struct BookCoverConceptsResponse {
    std::string brief;
    std::string contextSummary;
    std::vector<BookCoverConceptCandidate> concepts;
};
FOLIONEST_RESULT(BookCoverConceptsResponse, brief, contextSummary, concepts)

// The model's keys are kept in the answer too.
struct BookCoverStyleDefaults {
    std::string art_style;
    std::string rendering_style;
    std::string color_palette;
    std::string lighting_description;
    std::string mood_description;
    std::string genre_visual_language;
};
FOLIONEST_RESULT(BookCoverStyleDefaults, art_style, rendering_style, color_palette, lighting_description,
                 mood_description, genre_visual_language)

struct BookCoverImagePromptResponse {
    std::string prompt;
    std::string contextSummary;
};
FOLIONEST_RESULT(BookCoverImagePromptResponse, prompt, contextSummary)

inline constexpr std::size_t kMaxCoverConcepts = 3;

// One JSON value (an object, or an array of the fields in order) and only
// white space after it; the error is the reader's message with its place.
std::expected<BookCoverConceptsResponse, std::string> read_book_cover_concepts_response(std::string_view text);
std::expected<BookCoverStyleDefaults, std::string> read_book_cover_style_defaults(std::string_view text);

// The reply trimmed, one surrounding code fence removed, then read whole;
// when that fails, read again from the first "{" to the last "}".
std::expected<BookCoverConceptsResponse, std::string> parse_book_cover_concepts(std::string_view reply);
std::expected<BookCoverStyleDefaults, std::string> parse_book_cover_style_defaults(std::string_view reply);

// At most three titled concepts with slug ids, texts trimmed, back and spine
// prompts emptied, brief and summary filled in.
std::expected<BookCoverConceptsResponse, std::string> finalize_book_cover_concepts(BookCoverConceptsResponse response);
// Six values trimmed; the first five must not be empty.
std::expected<BookCoverStyleDefaults, std::string> finalize_book_cover_style_defaults(BookCoverStyleDefaults defaults);

// The reply cleaned into one line: fence and language tag removed, lines
// joined by single spaces, surrounding quotes dropped.
std::expected<BookCoverImagePromptResponse, std::string> parse_book_cover_image_prompt(std::string_view reply);

}  // namespace folionest::covers
