#pragma once
// The prompt sidecar beside every saved picture: how it was made (front
// matter) and its prompt (a fenced text block).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::images {

// "{stem}.prompt.md" beside a picture; the stem is the name without its last
// extension, "generated-image" when there is none to read.
std::filesystem::path image_prompt_sidecar_name(const std::filesystem::path& image);

// White space runs become one space; more than 140 characters are cut to 139,
// trailing blanks dropped, and "..." appended.
std::string make_prompt_summary(std::string_view text);

struct GeneratedImageSidecar {
    std::string image;  // project-relative, '/' separated
    std::string prompt;
    std::string promptSummary;
    std::string model;
    std::string imageReasoningEffort;
    std::string size;
    std::string quality;
    std::string imageGenerationMode;
    std::optional<std::string> imageLookId;
    std::optional<std::string> imageLookLabel;
    std::vector<std::string> referenceImageRefs;
    std::string provenanceId;
    std::optional<std::string> purpose;
};

// Shared by the wraparound cover and the desk mock-up sidecars.
struct CoverSidecar {
    std::string image;
    std::string prompt;
    std::string promptSummary;
    std::string bookPath;
    std::string bookTitle;
    std::string authorName;
    std::string model;
    std::string requestedImageModel;
    std::string apiPath;
    std::string quality;
    std::string size;
    std::string outputFormat;
    std::string background;
    double trimWidthIn = 0;
    double trimHeightIn = 0;
    double spineWidthIn = 0;
    double fullCoverWidthIn = 0;
    double fullCoverHeightIn = 0;
    double aspectRatioDecimal = 0;
    std::string provenanceId;
    std::string createdAt;
};

std::string generated_image_sidecar_text(const GeneratedImageSidecar& fields);
std::string cover_sidecar_text(const CoverSidecar& fields);
std::string desk_mockup_sidecar_text(const CoverSidecar& fields, std::string_view referenceCoverPath);

// Each writer replaces the sidecar of `picture` whole; the error is the system's text.
std::expected<void, std::string> write_image_prompt_sidecar(const std::filesystem::path& picture,
                                                            const GeneratedImageSidecar& fields);
std::expected<void, std::string> write_cover_image_sidecar(const std::filesystem::path& picture,
                                                           const CoverSidecar& fields);
std::expected<void, std::string> write_desk_mockup_sidecar(const std::filesystem::path& picture,
                                                           const CoverSidecar& fields,
                                                           std::string_view referenceCoverPath);

struct ImagePromptSidecar {
    std::optional<std::string> prompt;
    std::optional<std::string> imageLookId;
    std::optional<std::string> imageLookLabel;
    std::optional<std::string> size;
    std::optional<std::string> quality;
    std::optional<std::string> imageGenerationMode;
    std::vector<std::string> referenceImageRefs;
};

// Never fails: a missing or unreadable sidecar reads as an empty record.
ImagePromptSidecar read_image_prompt_sidecar(const std::filesystem::path& picture);

}  // namespace folionest::images
