#pragma once
// The one picture layer of the image commands: PNG, JPEG and WebP decoded by
// their content, rectangles cut in the decoded pixel format, PNG written with
// default settings, and strict standard Base64.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace folionest::images {

// A decoded picture refused before its pixels are allocated.
inline constexpr std::size_t kMaxDecodedPictureBytes = 512u * 1024u * 1024u;

// 8-bit samples, `channels` per pixel (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA),
// rows packed without padding.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::string pixels;
};

std::expected<Picture, std::string> decode_picture(std::string_view bytes);
// The region must lie inside the picture (the caller checks).
Picture crop_picture(const Picture& picture, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                     std::uint32_t height);
std::expected<std::string, std::string> encode_png(const Picture& picture);

std::string base64_encode(std::string_view bytes);
// Canonical text only: padded, no white space, no URL-safe letters, no stray
// bits in the last character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace folionest::images
