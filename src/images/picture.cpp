/*
 * Turns picture bytes into packed 8-bit samples and back, so a caller can decode a file, cut a
 * rectangle and write the result as PNG or Base64 text. decode_picture picks a decoder by the
 * leading bytes, and each decoder learns the size from the header, checks it against the size
 * limit, and only then allocates the pixels. Failures come back as text in the expected, or as
 * nullopt from base64_decode. The functions share no mutable state; what they agree on is the
 * Picture layout, rows without padding, which the crop and the PNG writer rely on.
 */
#include "images/picture.hpp"

#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace folionest::images {

namespace {

// The 64-bit parameters widen the 32-bit sizes before they are multiplied. A picture exactly at
// the limit passes: 16384 x 8192 x 4 is 536870912 bytes, which is 512 MiB.
bool too_large(std::uint64_t width, std::uint64_t height, std::uint64_t channels) {
    return width * height * channels > kMaxDecodedPictureBytes;
}

std::string too_large_text() { return std::string(kPictureTooLargeText); }

// Uses libpng's two-step simplified reader: the begin call reads the header and proposes a format,
// the finish call converts the pixels to the format set in between.
std::expected<Picture, std::string> decode_png(std::string_view bytes) {
    png_image image;
    // libpng demands a zeroed structure with the version filled in before the begin call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected(std::string(image.message));
    // Keep the file's own channels, as 8-bit samples without a colour map.
    image.format &= ~(PNG_FORMAT_FLAG_COLORMAP | PNG_FORMAT_FLAG_LINEAR);
    Picture out;
    out.width = image.width;
    out.height = image.height;
    out.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    // The begin call leaves libpng holding reader state, so leaving before the finish call has to
    // release it here.
    if (too_large(out.width, out.height, out.channels)) {
        png_image_free(&image);
        return std::unexpected(too_large_text());
    }
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    // A row stride of 0 means tightly packed rows, as Picture wants. No background is needed
    // because an alpha channel in the file is kept, and no colour map because that flag was
    // cleared above.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(message);
    }
    return out;
}

// The manager has to stay the first member: libjpeg hands back only a pointer to it, and the
// handlers cast that pointer to the whole JpegError.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool cut = false;
};

// libjpeg requires that error_exit does not return, so this words the message and jumps back to
// the setjmp in decode_jpeg_into.
void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// libjpeg's own reporting prints to standard error; its messages are ours to
// word. A file cut short decodes as grey rows with only a warning, so that
// warning ends the decoding.
void jpeg_message(j_common_ptr info, int level) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    // Negative levels are warnings, the others trace messages. Only the premature end of the file
    // stops decoding; after other warnings libjpeg carries on. No message is formatted here, so
    // the caller has to go by the cut flag.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        error->cut = true;
        std::longjmp(error->jump, 1);
    }
}

void jpeg_quiet(j_common_ptr) {}

// CMYK as Adobe writes it (with its APP14 marker) stores 255 for no ink;
// other writers store the ink itself.
void cmyk_row_to_rgb(const unsigned char* cmyk, char* rgb, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // Both forms are brought to the same scale, 255 for no ink. With the stored ink itself, a
        // black of 0 becomes 255 and an ink of 55 becomes 200.
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned paper = inverted ? cmyk[c] : 255u - cmyk[c];
            // Paper and black multiply as fractions of 255, and the 127 rounds to nearest: 200
            // with k at 255 stays 200, and 128 with k at 128 gives 16511 / 255, so 64.
            rgb[c] = static_cast<char>((paper * k + 127) / 255);
        }
    }
}

// No C++ object with a destructor lives across the setjmp below.
bool decode_jpeg_into(std::string_view bytes, Picture& out, std::string& message, bool& large, bool& cut,
                      std::vector<unsigned char>& cmyk_row) {
    // The pixels, the message and the row buffer belong to the caller, since a longjmp out of
    // libjpeg would skip their destructors here. After a false return the contents of out are not
    // to be used.
    jpeg_decompress_struct info;
    JpegError error;
    // The error manager must be in place before jpeg_create_decompress, which can already report
    // errors through it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_message;
    error.manager.output_message = jpeg_quiet;
    error.message[0] = '\0';
    // The direct call returns 0 and goes on; a jump from a handler arrives here a second time with
    // 1, and this branch then releases the decoder.
    if (setjmp(error.jump)) {
        message = error.message;
        cut = error.cut;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // libjpeg turns YCCK into CMYK itself; RGB is made from that below.
    const bool four = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : four ? JCS_CMYK : JCS_RGB;
    // Fills in the output size and component count without starting the decoder, so the limit is
    // checked before the large allocations.
    jpeg_calc_output_dimensions(&info);
    const std::uint32_t channels = four ? 3u : static_cast<std::uint32_t>(info.output_components);
    // CMYK is counted with the 4 channels libjpeg delivers, although only 3 are kept in the
    // result.
    if (too_large(info.output_width, info.output_height, four ? 4u : channels)) {
        large = true;
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = info.output_width;
    out.height = info.output_height;
    out.channels = channels;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    if (four) cmyk_row.resize(static_cast<std::size_t>(out.width) * 4);
    jpeg_start_decompress(&info);
    const bool inverted = info.saw_Adobe_marker;
    const std::size_t stride = static_cast<std::size_t>(out.width) * out.channels;
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, which is both the loop's counter and the
        // row's position. Grey and RGB rows are decoded straight into the result; CMYK rows pass
        // through cmyk_row first.
        char* target = out.pixels.data() + info.output_scanline * stride;
        JSAMPROW row = four ? cmyk_row.data() : reinterpret_cast<JSAMPROW>(target);
        jpeg_read_scanlines(&info, &row, 1);
        if (four) cmyk_row_to_rgb(cmyk_row.data(), target, out.width, inverted);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The features come from the header alone, so the size check precedes any decoding. Alpha is kept
// when the file declares it, otherwise the result has 3 channels.
std::expected<Picture, std::string> decode_webp(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
        return std::unexpected(std::string("The WebP picture could not be read."));
    Picture out;
    out.width = static_cast<std::uint32_t>(features.width);
    out.height = static_cast<std::uint32_t>(features.height);
    out.channels = features.has_alpha ? 4 : 3;
    if (too_large(out.width, out.height, out.channels)) return std::unexpected(too_large_text());
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    auto* target = reinterpret_cast<std::uint8_t*>(out.pixels.data());
    // WebP sides are at most 16383 pixels, so a row is at most 65532 bytes and fits an int.
    const int stride = static_cast<int>(out.width * out.channels);
    const bool ok = features.has_alpha
                        ? WebPDecodeRGBAInto(data, bytes.size(), target, out.pixels.size(), stride) != nullptr
                        : WebPDecodeRGBInto(data, bytes.size(), target, out.pixels.size(), stride) != nullptr;
    if (!ok) return std::unexpected(std::string("The WebP picture could not be read."));
    return out;
}

}  // namespace

// The content decides the decoder; no file name or declared type is asked for.
std::expected<Picture, std::string> decode_picture(std::string_view bytes) {
    auto starts = [&](std::string_view magic, std::size_t at = 0) {
        // The length is tested first because substr throws when its start lies past the end.
        return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return decode_png(bytes);
    if (starts("\xff\xd8\xff")) {
        // These objects live in this frame, outside the one that calls setjmp, so they are
        // destroyed normally even after a jump.
        Picture out;
        std::string message;
        bool large = false;
        bool cut = false;
        std::vector<unsigned char> cmyk_row;
        if (decode_jpeg_into(bytes, out, message, large, cut, cmyk_row)) return out;
        // Tested before the message, which is still empty when the file was cut short.
        if (cut) return std::unexpected(std::string(kCutJpegText));
        return std::unexpected(large ? too_large_text() : message);
    }
    // Bytes 4 to 7 of a RIFF file hold its length, so the WEBP tag is looked for at offset 8.
    if (starts("RIFF") && starts("WEBP", 8)) return decode_webp(bytes);
    return std::unexpected(std::string("The picture format is not recognised."));
}

// Copies one run of bytes per row. In an RGB picture 10 pixels wide, a cut 4 wide at left 2, top 1
// takes 12 bytes per row, the first from offset 30 + 6 = 36. The region must fit: a row reaching
// past the right edge would pick up pixels of the next row.
Picture crop_picture(const Picture& picture, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                     std::uint32_t height) {
    Picture out{width, height, picture.channels, {}};
    const std::size_t row = static_cast<std::size_t>(width) * picture.channels;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.channels;
    out.pixels.reserve(row * height);
    for (std::uint32_t y = 0; y < height; ++y)
        out.pixels.append(picture.pixels, (top + y) * stride + static_cast<std::size_t>(left) * picture.channels, row);
    return out;
}

// Writes twice: the first call, without a buffer, only reports the size needed, and the second
// fills a string of that size. The samples must be packed 8-bit rows matching the channel count.
std::expected<std::string, std::string> encode_png(const Picture& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    switch (picture.channels) {
        case 1: image.format = PNG_FORMAT_GRAY; break;
        case 2: image.format = PNG_FORMAT_GA; break;
        case 3: image.format = PNG_FORMAT_RGB; break;
        default: image.format = PNG_FORMAT_RGBA; break;
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr))
        return std::unexpected(std::string(image.message));
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.pixels.data(), 0, nullptr))
        return std::unexpected(std::string(image.message));
    // The second call stores the number of bytes it really wrote in size.
    out.resize(size);
    return out;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Gives the 6-bit value of a Base64 character, or -1 for anything outside the alphabet, '='
// included.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

// Each 3 bytes become 4 characters: "Man" gives "TWFu". An empty input gives an empty text.
std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to an unsigned byte keep values from 128 up from being sign-extended into the
        // neighbouring bits.
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                                std::uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over fills two characters, the second padded with four zero bits: "M" gives
    // "TQ==". Two bytes fill three, with two zero bits: "Ma" gives "TWE=".
    if (rest == 1) {
        const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Accepts just what base64_encode would produce, so one byte sequence has one accepted text. Empty
// text decodes to an empty string, which differs from nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only as the third or fourth character of the last group; anywhere
            // else '=' falls through to sextet and is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = sextet(c);
            if (v[k] < 0) return std::nullopt;
        }
        // The unused low bits must be zero: "TWE=" passes because E is 4, while "TWF=" fails
        // because F is 5. With two pads, "TQ==" passes and "TR==" fails.
        if (pad == 1 && (v[2] & 3) != 0) return std::nullopt;
        if (pad == 2 && (v[1] & 15) != 0) return std::nullopt;
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out += static_cast<char>(n >> 16);
        // Each pad drops one byte of the three, so "TQ==" yields a single byte.
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

}  // namespace folionest::images
