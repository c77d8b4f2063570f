#pragma once
// What the image commands share: picture bytes out of a service reply,
// reference pictures resolved inside the project, media types and crops.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/providers/http.hpp"
#include "core/json.hpp"
#include "images/requests.hpp"

namespace folionest::images {

inline constexpr const char* kImageGenerationFailed =
    "Image generation failed. Try a different prompt or lower quality setting.";
inline constexpr const char* kNoPictureSent =
    "Folionest Managed AI sent no picture (its answer is not a PNG, JPEG or WebP image). Nothing was saved.";
inline constexpr const char* kPictureAddressRefused =
    "Folionest Managed AI sent a picture address that is not a public https address, so it was not fetched. "
    "Nothing was saved.";
inline constexpr const char* kPictureNotFetched =
    "The picture Folionest Managed AI pointed to could not be fetched. Nothing was saved.";
// A picture fetched by address is refused above this size, or when it takes longer.
inline constexpr std::size_t kMaxFetchedPictureBytes = 64u * 1024u * 1024u;
inline constexpr std::chrono::milliseconds kPictureFetchTimeout{120'000};
inline constexpr int kMaxPictureRedirects = 5;

std::optional<std::string> find_image_generation_call_result(const Json& response);
// The picture's bytes, kept only when they are a whole PNG, JPEG or WebP
// picture (see checked_picture); else the sentence why nothing is saved.
std::expected<std::string, std::string> decode_image_generation_response(const Json& response);
// `bytes` when they are a PNG, JPEG or WebP picture by signature whose header
// reads with its size and whose data is whole; else kNoPictureSent.
std::expected<std::string, std::string> checked_picture(std::string bytes);

// Where a picture address may lead. The app always uses the defaults.
struct PictureFetchRules {
    bool plainHttp = false;
    providers::AddressRule addressAllowed = providers::is_public_internet_address;
    std::size_t maxBytes = kMaxFetchedPictureBytes;
    std::chrono::milliseconds timeout = kPictureFetchTimeout;
};
// GETs over https only, connecting only to addresses the rule allows (each
// one the name resolves to, checked as it is connected), following at most
// kMaxPictureRedirects redirects by hand under the same rules, with the size
// cap and the time-out; the sentence why not on any failure.
std::expected<std::string, std::string> fetch_reply_picture(const std::string& url,
                                                            const PictureFetchRules& rules = {});

std::expected<std::filesystem::path, std::string> check_reference_image_path(const std::filesystem::path& project,
                                                                             std::string_view reference);
std::string image_mime_type_for_extension(const std::filesystem::path& path);
std::expected<std::string, std::string> crop_generated_image(std::string_view bytes,
                                                             const GenerateOpenAIImageCropRequest& crop);

}  // namespace folionest::images
