#pragma once
// The picture commands: generations and edits, wraparound covers, desk
// mock-ups, and cover files the writer imports.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers/traces.hpp"
#include "codex/assets.hpp"
#include "core/application.hpp"
#include "core/decode.hpp"
#include "core/json.hpp"
#include "images/requests.hpp"

namespace folionest::images {

struct GeneratedImageResult {
    std::string provider;
    std::string model;
    std::string relativePath;
    std::string resolvedPath;
    std::string prompt;
    std::string promptSummary;
    std::string provenanceId;
};
FOLIONEST_RESULT(GeneratedImageResult, provider, model, relativePath, resolvedPath, prompt, promptSummary,
                 provenanceId)

struct BookCoverImageResult {
    std::string provider;
    std::string model;
    std::string imageModel;
    std::string relativePath;
    std::string resolvedPath;
    std::string prompt;
    std::string promptSummary;
    std::string provenanceId;
    std::string size;
    std::string quality;
    std::string apiPath;
};
FOLIONEST_RESULT(BookCoverImageResult, provider, model, imageModel, relativePath, resolvedPath, prompt,
                 promptSummary, provenanceId, size, quality, apiPath)

std::expected<double, std::string> parse_cover_measure(std::string_view text, std::string_view label);
// The failure of a cover's request: the message, then what the service answered; an answer that
// came with a 2xx status and could not be read gives the readable sentence alone.
std::string image_request_failure_text(const providers::ProviderCallError& failure);
Json build_image_request_body(const std::string& prompt, const std::string& model, const std::string& size,
                              const std::string& quality);
Json build_cover_image_request_body(const std::string& model, const std::string& prompt, const std::string& size);
Json build_desk_mockup_request_body(const std::string& model, const std::string& prompt,
                                    const std::vector<std::string>& dataUrls, const std::string& size);
// Front cover crop, spine crop, whole file, as data URLs.
std::expected<std::vector<std::string>, std::string> crop_reference_cover_image(const std::filesystem::path& file,
                                                                               double trimWidthIn,
                                                                               double spineWidthIn);

std::expected<GeneratedImageResult, std::string> generate_openai_image(const core::ApplicationHandle& app,
                                                                       GenerateOpenAIImageRequest request);
// The page's Cancel of a generation it named: a picture that arrives for it
// afterwards is not written (nor its prompt file or record), and the
// generation answers kImageGenerationCancelled. A generation already written
// stays as it is.
std::expected<void, std::string> cancel_openai_image(CancelOpenAIImageRequest request);
inline constexpr std::string_view kImageGenerationCancelled =
    "The image generation was cancelled, so nothing was added to the book.";
std::expected<BookCoverImageResult, std::string> generate_book_cover_image(const core::ApplicationHandle& app,
                                                                           GenerateBookCoverImageRequest request);
std::expected<BookCoverImageResult, std::string> generate_book_cover_desk_mockup_image(
    const core::ApplicationHandle& app, GenerateBookCoverDeskMockupImageRequest request);
std::expected<codex::ImportedAssetResult, std::string> import_book_cover_asset(ImportBookCoverAssetRequest request);

}  // namespace folionest::images
