/*
 * Plain data records carry the input of the commands that generate, cancel and import images. Each
 * struct is followed by a FOLIONEST_REQUEST list that names its fields again: plain members stand
 * under REQUIRED, std::optional members under OPTIONAL or SECRET_OPTIONAL. The macro sees just the
 * names it is given, so a field added to a struct has to be added to its list too. The records do
 * no checking of their own; ranges and formats are left to the code that uses them.
 */
#pragma once
// Request records of the image and cover generation commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::images {

// The measures arrive as decimal texts; the command parses them.
struct GenerateBookCoverDeskMockupImageRequest {
    std::string projectPath;
    std::string bookPath;
    std::string bookTitle;
    std::string authorName;
    std::string finalPrompt;
    // The one field that GenerateBookCoverImageRequest below lacks; the rest of the two records
    // match, so a change to a shared field usually concerns both.
    std::string referenceCoverPath;
    std::string trimWidthIn;
    std::string trimHeightIn;
    std::string spineWidthIn;
    std::string fullCoverWidthIn;
    std::string fullCoverHeightIn;
    std::string aspectRatioDecimal;
    // Being optional, a model that was not sent stays distinct from one sent as empty text.
    std::optional<std::string> model;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
    // The page's name for this generation, which its Cancel names.
    std::optional<std::string> operationId;
};
// The access token is listed as SECRET_OPTIONAL, not OPTIONAL, here and in the other generation
// requests; keep that mark when the list is edited.
FOLIONEST_REQUEST(GenerateBookCoverDeskMockupImageRequest, REQUIRED(projectPath), REQUIRED(bookPath),
                  REQUIRED(bookTitle), REQUIRED(authorName), REQUIRED(finalPrompt),
                  REQUIRED(referenceCoverPath), REQUIRED(trimWidthIn), REQUIRED(trimHeightIn),
                  REQUIRED(spineWidthIn), REQUIRED(fullCoverWidthIn), REQUIRED(fullCoverHeightIn),
                  REQUIRED(aspectRatioDecimal), OPTIONAL(model), OPTIONAL(aiGatewayUrl),
                  SECRET_OPTIONAL(aiAccessToken), OPTIONAL(operationId))

struct GenerateBookCoverImageRequest {
    std::string projectPath;
    std::string bookPath;
    std::string bookTitle;
    std::string authorName;
    std::string finalPrompt;
    // Texts here too: compute_cover_image_size takes doubles, so the trim and spine must be turned
    // into numbers before it can use them.
    std::string trimWidthIn;
    std::string trimHeightIn;
    std::string spineWidthIn;
    std::string fullCoverWidthIn;
    std::string fullCoverHeightIn;
    std::string aspectRatioDecimal;
    std::optional<std::string> model;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
    // The page's name for this generation, which its Cancel names.
    std::optional<std::string> operationId;
};
FOLIONEST_REQUEST(GenerateBookCoverImageRequest, REQUIRED(projectPath), REQUIRED(bookPath),
                  REQUIRED(bookTitle), REQUIRED(authorName), REQUIRED(finalPrompt), REQUIRED(trimWidthIn),
                  REQUIRED(trimHeightIn), REQUIRED(spineWidthIn), REQUIRED(fullCoverWidthIn),
                  REQUIRED(fullCoverHeightIn), REQUIRED(aspectRatioDecimal), OPTIONAL(model),
                  OPTIONAL(aiGatewayUrl), SECRET_OPTIONAL(aiAccessToken), OPTIONAL(operationId))

struct GenerateOpenAIImageCropRequest {
    // Unsigned sides rule out negative values but still admit 0, so the type alone does not
    // promise a crop with any area.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> anchor;
};
FOLIONEST_REQUEST(GenerateOpenAIImageCropRequest, REQUIRED(width), REQUIRED(height), OPTIONAL(anchor))

struct GenerateOpenAIImageRequest {
    std::string projectPath;
    std::string prompt;
    std::optional<std::string> purpose;
    // Required here, whereas both cover requests may leave the model out.
    std::string model;
    // Has the type normalize_image_size_option takes, which turns an absent size into "auto".
    std::optional<std::string> size;
    std::optional<std::string> quality;
    std::optional<std::string> imageLookId;
    std::optional<std::string> imageLookLabel;
    std::optional<std::vector<std::string>> referenceImageRefs;
    // The crop is absent or complete in both sides, since its own list requires width and height.
    // Its struct must stay above this one, as std::optional needs the whole type.
    std::optional<GenerateOpenAIImageCropRequest> outputCrop;
    std::optional<std::string> sourceDocumentId;
    std::optional<std::string> sourceSelectionHash;
    std::optional<std::vector<std::string>> codexEntryIds;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
    // The page's name for this generation, which its Cancel names.
    std::optional<std::string> operationId;
};
FOLIONEST_REQUEST(GenerateOpenAIImageRequest, REQUIRED(projectPath), REQUIRED(prompt), OPTIONAL(purpose),
                  REQUIRED(model), OPTIONAL(size), OPTIONAL(quality), OPTIONAL(imageLookId),
                  OPTIONAL(imageLookLabel), OPTIONAL(referenceImageRefs), OPTIONAL(outputCrop),
                  OPTIONAL(sourceDocumentId), OPTIONAL(sourceSelectionHash), OPTIONAL(codexEntryIds),
                  OPTIONAL(aiGatewayUrl), SECRET_OPTIONAL(aiAccessToken), OPTIONAL(operationId))

struct CancelOpenAIImageRequest {
    // Must equal the operationId sent with the generation; one sent without a name leaves nothing
    // to put here.
    std::string operationId;
};
FOLIONEST_REQUEST(CancelOpenAIImageRequest, REQUIRED(operationId))

struct ImportBookCoverAssetRequest {
    std::string projectPath;
    std::string bookPath;
    std::uint64_t coverIndex = 0;
    // Free text, so the type does not limit which parts can be named.
    std::string coverPart;
    std::string sourcePath;
};
FOLIONEST_REQUEST(ImportBookCoverAssetRequest, REQUIRED(projectPath), REQUIRED(bookPath), REQUIRED(coverIndex),
                  REQUIRED(coverPart), REQUIRED(sourcePath))

}  // namespace folionest::images
