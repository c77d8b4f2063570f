#pragma once
// What the image commands share: picture bytes out of a service reply,
// reference pictures resolved inside the project, media types and crops.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "images/requests.hpp"

namespace folionest::images {

inline constexpr const char* kImageGenerationFailed =
    "Image generation failed. Try a different prompt or lower quality setting.";
// A picture fetched by address is refused above this size.
inline constexpr std::size_t kMaxFetchedPictureBytes = 64u * 1024u * 1024u;

std::optional<std::string> find_image_generation_call_result(const Json& response);
std::expected<std::string, std::string> decode_image_generation_response(const Json& response);
// One GET, http or https only (redirects too), with connect and total
// time-outs and the size cap; nothing on any failure.
std::optional<std::string> fetch_reply_picture(const std::string& url);

std::expected<std::filesystem::path, std::string> check_reference_image_path(const std::filesystem::path& project,
                                                                             std::string_view reference);
std::string image_mime_type_for_extension(const std::filesystem::path& path);
std::expected<std::string, std::string> crop_generated_image(std::string_view bytes,
                                                             const GenerateOpenAIImageCropRequest& crop);

}  // namespace folionest::images
