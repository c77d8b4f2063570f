#pragma once
// Real picture files for tests, written with libpng and libjpeg: RGB and
// grey PNGs, and JPEGs in RGB, CMYK (with or without Adobe's marker) and
// YCCK, the forms print covers come in.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <cstdint>
#include <string>

#include "images/picture.hpp"

namespace folionest::testing {

// A picture of one colour.
inline images::Picture flat_picture(std::uint32_t width, std::uint32_t height, std::string pixel) {
    images::Picture p{width, height, static_cast<std::uint32_t>(pixel.size()), {}};
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) p.pixels += pixel;
    return p;
}

inline std::string png_bytes(std::uint32_t width = 2, std::uint32_t height = 2) {
    return *images::encode_png(flat_picture(width, height, "\x10\x20\x30"));
}

enum class JpegKind { rgb, cmyk, adobe_cmyk, ycck };

// `samples` holds the pixel values as written: 3 a pixel for RGB, 4 for the
// CMYK kinds (as ink, or as Adobe's inverted ink for adobe_cmyk and ycck).
inline std::string jpeg_bytes(std::uint32_t width, std::uint32_t height, const std::string& pixel, JpegKind kind) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    const bool four = kind != JpegKind::rgb;
    info.input_components = four ? 4 : 3;
    info.in_color_space = four ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    if (kind == JpegKind::ycck) jpeg_set_colorspace(&info, JCS_YCCK);
    // libjpeg marks every CMYK file as Adobe's; plain CMYK goes without.
    if (kind == JpegKind::cmyk) info.write_Adobe_marker = FALSE;
    jpeg_start_compress(&info, TRUE);
    std::string row;
    for (std::uint32_t x = 0; x < width; ++x) row += pixel;
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = reinterpret_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

// A PNG whose header claims `width` by `height` pixels, with a correct
// header checksum, over the data of a 1 by 1 picture.
inline std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    std::string png = png_bytes(1, 1);
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    png.replace(16, 8, be32(width) + be32(height));
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= static_cast<std::uint8_t>(png[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    png.replace(29, 4, be32(~crc));
    return png;
}

}  // namespace folionest::testing
