/*
 * Checks decoding and inspection of pictures against small files built in memory. The decoding
 * tests pass JPEG bytes to decode_picture and compare size, channels and a sample pixel, or check
 * the refusal and what reached standard error. The inspection test runs whole, cut and altered
 * files through inspect_picture and folds success and refusal into one string, so a single
 * comparison covers both.
 */
#include <gtest/gtest.h>
#include <webp/encode.h>

#include "images/picture.hpp"
#include "support/pictures.hpp"

namespace folionest::images {
namespace {

using testing::jpeg_bytes;
using testing::JpegKind;
using testing::png_bytes;

// The print colours of a cover: red (no cyan, full magenta and yellow) and a
// half-black grey, in each form a JPEG can hold them.
TEST(PictureDecoding, CmykAndYcckJpegsComeOutAsRgb) {
    struct Case {
        const char* name;
        JpegKind kind;
        // These are character lists because a literal that starts with \x00 would end there and
        // give an empty string. Adobe files store inks inverted, so 0xff means no ink: the grey
        // row's K of 0x80 leaves 255 * 128 / 255 = 128, or 0x80, in each channel.
        std::string written;  // C, M, Y, K as stored in the file
        std::string rgb;
    } cases[] = {
        {"plain CMYK red", JpegKind::cmyk, {'\x00', '\xff', '\xff', '\x00'}, {'\xff', '\x00', '\x00'}},
        {"Adobe CMYK red", JpegKind::adobe_cmyk, {'\xff', '\x00', '\x00', '\xff'}, {'\xff', '\x00', '\x00'}},
        {"Adobe CMYK grey", JpegKind::adobe_cmyk, {'\xff', '\xff', '\xff', '\x80'}, {'\x80', '\x80', '\x80'}},
        {"YCCK red", JpegKind::ycck, {'\xff', '\x00', '\x00', '\xff'}, {'\xff', '\x00', '\x00'}},
        {"RGB blue", JpegKind::rgb, {'\x00', '\x00', '\xff'}, {'\x00', '\x00', '\xff'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_picture(jpeg_bytes(16, 8, c.written, c.kind));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, 16u);
        EXPECT_EQ(decoded->height, 8u);
        ASSERT_EQ(decoded->channels, 3u);
        ASSERT_EQ(decoded->pixels.size(), 16u * 8u * 3u);
        // Compares the first pixel, with a tolerance of 3 because JPEG is lossy. The casts matter
        // where char is signed: '\xff' would be -1, within 3 of 0, and full colour would pass for
        // none.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(static_cast<std::uint8_t>(decoded->pixels[i]), static_cast<std::uint8_t>(c.rgb[i]), 3) << i;
    }
}

TEST(PictureDecoding, ACutJpegIsRefusedWithoutWritingToStandardError) {
    const std::string whole = jpeg_bytes(64, 64, "\x20\x80\x40", JpegKind::rgb);
    ::testing::internal::CaptureStderr();
    auto cut = decode_picture(whole.substr(0, whole.size() / 2));
    auto garbled = decode_picture(whole.substr(0, 40));
    // Ends the capture before the assertions, since a failed ASSERT returns at once and would
    // leave standard error redirected.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), kCutJpegText);
    EXPECT_FALSE(garbled);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(decode_picture(whole));
}

// Encodes a 4 by 3 picture of one colour; the stride of 12 is 4 pixels of 3 bytes. The encoder
// allocates the output, so it must be copied before WebPFree releases it.
std::string webp_bytes() {
    const std::string rgb(4 * 3 * 3, '\x40');
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(reinterpret_cast<const std::uint8_t*>(rgb.data()), 4, 3, 12, &out);
    std::string bytes(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    return bytes;
}

TEST(PictureInspection, FormatSizeAndWholenessWithoutDecoding) {
    const std::string png = png_bytes(5, 3);
    std::string png_changed = png;
    // The closing chunk takes 12 bytes and the checksum before it 4, so this is the fourth byte
    // from the end of the data. The length stays the same, which makes the picture damaged and not
    // cut short.
    png_changed[png.size() - 20] ^= 0x01;  // inside the data: its checksum no longer matches
    const std::string jpeg = jpeg_bytes(7, 2, "\x01\x02\x03", JpegKind::rgb);
    // The explicit length of 43 keeps the zero bytes, at which a plain literal would end. Cutting
    // at 30 in the table stops inside the image descriptor, which spans bytes 27 to 36.
    const std::string gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00"
        "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
        43);
    const std::string webp = webp_bytes();
    // Holds three references, of which the relative path alone is expected in the links; the
    // fragment and the data URI point to no other file.
    const std::string svg = R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" )"
                            R"(xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="art/a.png"/>)"
                            R"(<use href="#shape"/><image href="data:image/png;base64,AAAA"/></svg>)";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;  // "format WxH" or the refusal
    } cases[] = {
        {"png", png, "PNG 5x3"},
        {"png cut short", png.substr(0, png.size() - 8), "The PNG picture is cut short."},
        {"png changed", png_changed, "The PNG picture is damaged."},
        {"png claiming 100000 by 100000", testing::png_claiming(100000, 100000),
         "The decoded picture would need more than 512 MiB."},
        {"jpeg", jpeg, "JPEG 7x2"},
        {"jpeg cut short", jpeg.substr(0, jpeg.size() - 10), "The JPEG picture is cut short."},
        {"jpeg without its end", jpeg.substr(0, jpeg.size() - 2), "The JPEG picture is cut short."},
        {"gif", gif, "GIF 1x1"},
        {"gif cut short", gif.substr(0, 30), "The GIF picture is cut short."},
        {"webp", webp, "WebP 4x3"},
        {"webp cut short", webp.substr(0, webp.size() - 4), "The WebP picture is cut short."},
        {"svg", svg, "SVG 0x0 art/a.png"},
        {"svg cut short", svg.substr(0, 60), "The SVG picture is cut short."},
        {"svg broken", "<svg><g></svg>", "The SVG picture is damaged."},
        {"html", "<html><body/></html>", "The picture format is not recognised."},
        {"pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n", "PDF 0x0"},
        {"pdf cut short", "%PDF-1.4\n1 0 obj\n", "The PDF picture is cut short."},
        {"text", "hello", "The picture format is not recognised."},
        {"nothing", "", "The picture format is not recognised."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto summary = inspect_picture(c.bytes);
        std::string got;
        if (summary) {
            got = std::string(picture_format_name(summary->format)) + " " + std::to_string(summary->width) + "x" +
                  std::to_string(summary->height);
            // Links join the compared text, so an extra, lost or reordered one fails the row.
            for (const auto& link : summary->links) got += " " + link;
        } else {
            got = summary.error();
        }
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace folionest::images
