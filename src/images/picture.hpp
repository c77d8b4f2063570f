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
#include <vector>

namespace folionest::images {

// A decoded picture refused before its pixels are allocated.
inline constexpr std::size_t kMaxDecodedPictureBytes = 512u * 1024u * 1024u;
inline constexpr std::string_view kPictureTooLargeText = "The decoded picture would need more than 512 MiB.";
inline constexpr std::string_view kCutJpegText = "The JPEG picture is cut short.";

// 8-bit samples, `channels` per pixel (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA),
// rows packed without padding.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::string pixels;
};

// CMYK and YCCK JPEGs come out as RGB; a JPEG cut short is refused.
std::expected<Picture, std::string> decode_picture(std::string_view bytes);
// The region must lie inside the picture (the caller checks).
Picture crop_picture(const Picture& picture, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                     std::uint32_t height);
std::expected<std::string, std::string> encode_png(const Picture& picture);

// What a picture file holds, read without decoding its pixels: for the print
// preview, whose typesetter fails the whole book on one bad picture.
enum class PictureFormat { png, jpeg, gif, webp, svg, pdf };
struct PictureSummary {
    PictureFormat format = PictureFormat::png;
    std::uint32_t width = 0;   // 0 for SVG and PDF
    std::uint32_t height = 0;
    // SVG only: the files it links to, as written (fragments and data
    // addresses left out).
    std::vector<std::string> links;
};

// The format by its signature, the size from its header, and whether the
// file is whole: PNG chunks with their checksums up to IEND, JPEG markers up
// to EOI, GIF blocks up to the trailer, the WebP length, a well-formed SVG
// document, a PDF's end-of-file mark. Refuses what would decode to more than
// kMaxDecodedPictureBytes. The error is one sentence.
std::expected<PictureSummary, std::string> inspect_picture(std::string_view bytes);
// "PNG", "JPEG", ... as a writer reads them.
std::string_view picture_format_name(PictureFormat format);

std::string base64_encode(std::string_view bytes);
// Canonical text only: padded, no white space, no URL-safe letters, no stray
// bits in the last character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace folionest::images
