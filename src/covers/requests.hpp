/*
 * Holds the input of three cover commands as plain records, each followed by a FOLIONEST_REQUEST
 * list that says how its fields are decoded. The record gives the C++ type and the list gives the
 * rule, so the two have to change together. Plain strings are listed as REQUIRED and std::optional
 * strings as OPTIONAL, except the access token, which is SECRET_OPTIONAL. The records hold no
 * logic and put no limit on what a string may contain.
 */
#pragma once
// Request records of the cover concept, style and prompt commands.
#include <cstdint>
#include <optional>
#include <string>

#include "core/decode.hpp"

namespace folionest::covers {

// The smallest of the three: two paths that must be given, one optional text from the author, then
// the model and gateway settings that the other two records repeat under the same names.
struct GenerateBookCoverConceptsRequest {
    std::string projectPath;
    std::string bookPath;
    std::optional<std::string> authorDirection;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    std::optional<std::string> verbosity;
    std::optional<std::string> aiGatewayUrl;
    // Listed below as SECRET_OPTIONAL, not OPTIONAL; keep that marking in all three records if the
    // field is moved or renamed.
    std::optional<std::string> aiAccessToken;
};
FOLIONEST_REQUEST(GenerateBookCoverConceptsRequest, REQUIRED(projectPath), REQUIRED(bookPath),
                  OPTIONAL(authorDirection), OPTIONAL(model), OPTIONAL(reasoningEffort), OPTIONAL(verbosity),
                  OPTIONAL(aiGatewayUrl), SECRET_OPTIONAL(aiAccessToken))

struct GenerateBookCoverImagePromptRequest {
    std::string projectPath;
    std::string bookPath;
    // A plain string, so the type does not restrict which part may be named; code that uses it has
    // to handle an unexpected value.
    std::string coverPart;
    // From here on a field can be absent, which std::optional keeps apart from a field that is
    // present but empty.
    std::optional<std::string> currentPrompt;
    std::optional<std::string> bookTitle;
    std::optional<std::string> genre;
    std::optional<std::string> genreVisualLanguage;
    std::optional<std::string> audienceMarketFeel;
    std::optional<std::string> frontCoverConceptStrategy;
    std::optional<std::string> artStyle;
    std::optional<std::string> renderingStyle;
    std::optional<std::string> colorPalette;
    std::optional<std::string> lightingDescription;
    std::optional<std::string> moodDescription;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    std::optional<std::string> verbosity;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
};
FOLIONEST_REQUEST(GenerateBookCoverImagePromptRequest, REQUIRED(projectPath), REQUIRED(bookPath),
                  REQUIRED(coverPart), OPTIONAL(currentPrompt), OPTIONAL(bookTitle), OPTIONAL(genre),
                  OPTIONAL(genreVisualLanguage), OPTIONAL(audienceMarketFeel),
                  OPTIONAL(frontCoverConceptStrategy), OPTIONAL(artStyle), OPTIONAL(renderingStyle),
                  OPTIONAL(colorPalette), OPTIONAL(lightingDescription), OPTIONAL(moodDescription),
                  OPTIONAL(model), OPTIONAL(reasoningEffort), OPTIONAL(verbosity), OPTIONAL(aiGatewayUrl),
                  SECRET_OPTIONAL(aiAccessToken))

struct GenerateBookCoverStyleDefaultsRequest {
    std::string projectPath;
    std::string bookPath;
    std::optional<std::string> bookTitle;
    std::optional<std::string> genre;
    std::optional<std::string> audienceMarketFeel;
    std::optional<std::string> backCoverTagline;
    std::optional<std::string> backCoverBlurb;
    std::optional<std::string> frontCoverVisualDescription;
    // Each dropdown's choices as the page writes them: one block of lines.
    std::string allowedArtStyleChoices;
    // The six choice blocks are REQUIRED, unlike the descriptive fields above them, so a caller
    // cannot leave out a single dropdown.
    std::string allowedRenderingStyleChoices;
    std::string allowedColorPaletteChoices;
    std::string allowedLightingDescriptionChoices;
    std::string allowedMoodDescriptionChoices;
    std::string allowedGenreVisualLanguageChoices;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    std::optional<std::string> verbosity;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
};
FOLIONEST_REQUEST(GenerateBookCoverStyleDefaultsRequest, REQUIRED(projectPath), REQUIRED(bookPath),
                  OPTIONAL(bookTitle), OPTIONAL(genre), OPTIONAL(audienceMarketFeel),
                  OPTIONAL(backCoverTagline), OPTIONAL(backCoverBlurb), OPTIONAL(frontCoverVisualDescription),
                  REQUIRED(allowedArtStyleChoices), REQUIRED(allowedRenderingStyleChoices),
                  REQUIRED(allowedColorPaletteChoices), REQUIRED(allowedLightingDescriptionChoices),
                  REQUIRED(allowedMoodDescriptionChoices), REQUIRED(allowedGenreVisualLanguageChoices),
                  OPTIONAL(model), OPTIONAL(reasoningEffort), OPTIONAL(verbosity), OPTIONAL(aiGatewayUrl),
                  SECRET_OPTIONAL(aiAccessToken))

}  // namespace folionest::covers
