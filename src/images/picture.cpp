#include "images/picture.hpp"

#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace folionest::images {

namespace {

bool too_large(std::uint64_t width, std::uint64_t height, std::uint64_t channels) {
    return width * height * channels > kMaxDecodedPictureBytes;
}

std::string too_large_text() { return "The decoded picture would need more than 512 MiB."; }

std::expected<Picture, std::string> decode_png(std::string_view bytes) {
    png_image image;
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
    if (too_large(out.width, out.height, out.channels)) {
        png_image_free(&image);
        return std::unexpected(too_large_text());
    }
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(message);
    }
    return out;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// No C++ object with a destructor lives across the setjmp below.
bool decode_jpeg_into(std::string_view bytes, Picture& out, std::string& message, bool& large) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.message[0] = '\0';
    if (setjmp(error.jump)) {
        message = error.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(&info);
    if (too_large(info.output_width, info.output_height, static_cast<std::uint64_t>(info.output_components))) {
        large = true;
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = info.output_width;
    out.height = info.output_height;
    out.channels = static_cast<std::uint32_t>(info.output_components);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(out.width) * out.channels;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(out.pixels.data() + info.output_scanline * stride);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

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
    const int stride = static_cast<int>(out.width * out.channels);
    const bool ok = features.has_alpha
                        ? WebPDecodeRGBAInto(data, bytes.size(), target, out.pixels.size(), stride) != nullptr
                        : WebPDecodeRGBInto(data, bytes.size(), target, out.pixels.size(), stride) != nullptr;
    if (!ok) return std::unexpected(std::string("The WebP picture could not be read."));
    return out;
}

}  // namespace

std::expected<Picture, std::string> decode_picture(std::string_view bytes) {
    auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return decode_png(bytes);
    if (starts("\xff\xd8\xff")) {
        Picture out;
        std::string message;
        bool large = false;
        if (decode_jpeg_into(bytes, out, message, large)) return out;
        return std::unexpected(large ? too_large_text() : message);
    }
    if (starts("RIFF") && starts("WEBP", 8)) return decode_webp(bytes);
    return std::unexpected(std::string("The picture format is not recognised."));
}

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
    out.resize(size);
    return out;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                                std::uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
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
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = sextet(c);
            if (v[k] < 0) return std::nullopt;
        }
        if (pad == 1 && (v[2] & 3) != 0) return std::nullopt;
        if (pad == 2 && (v[1] & 15) != 0) return std::nullopt;
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

}  // namespace folionest::images
