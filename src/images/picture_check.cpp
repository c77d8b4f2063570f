/*
 * Checks that a picture file is whole and reads its size by walking its structure, without
 * decoding pixels. inspect_picture chooses a walker by the leading bytes, and that walker returns
 * either a summary or one sentence saying the file is cut short, damaged, too large or not
 * recognised. The raster walkers finish in sized, which applies the zero-size and memory checks;
 * SVG and PDF report a size of 0. The walkers rely on the signature test having passed, since they
 * start behind the signature, and the byte readers do not check bounds, so a length test has to
 * come before each read.
 */
#include <expat.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "images/picture.hpp"

namespace folionest::images {

namespace {

using Bytes = std::string_view;

// The caller must have made sure that both bytes exist. Bytes 0x12 0x34 read as 0x1234 here and as
// 0x3412 in le16_at.
std::uint32_t be16_at(Bytes b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32_at(Bytes b, std::size_t at) { return (be16_at(b, at) << 16) | be16_at(b, at + 2); }
std::uint32_t le16_at(Bytes b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le32_at(Bytes b, std::size_t at) { return le16_at(b, at) | (le16_at(b, at + 2) << 16); }
std::uint8_t byte_at(Bytes b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }

// Used when the file ends before its structure does; damaged is for content that contradicts the
// format.
std::unexpected<std::string> cut_short(PictureFormat format) {
    return std::unexpected("The " + std::string(picture_format_name(format)) + " picture is cut short.");
}
std::unexpected<std::string> damaged(PictureFormat format) {
    return std::unexpected("The " + std::string(picture_format_name(format)) + " picture is damaged.");
}

// The typesetter holds a decoded picture as RGBA, 16 bits a sample at most.
std::expected<PictureSummary, std::string> sized(PictureFormat format, std::uint64_t width, std::uint64_t height,
                                                 std::uint64_t bytes_per_pixel = 4) {
    if (width == 0 || height == 0) return damaged(format);
    // A file exactly at the limit passes: 8192 x 8192 at 8 bytes a pixel is 536870912 bytes.
    if (width * height * bytes_per_pixel > kMaxDecodedPictureBytes) return std::unexpected(std::string(kPictureTooLargeText));
    return PictureSummary{format, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
}

// Walks the chunks from behind the 8-byte signature up to IEND; whatever follows IEND is not
// looked at.
std::expected<PictureSummary, std::string> inspect_png(Bytes b) {
    constexpr auto png = PictureFormat::png;
    std::size_t pos = 8;
    std::uint32_t width = 0, height = 0, bytes_per_pixel = 4;
    bool header = false, data = false;
    for (;;) {
        // A chunk has 12 bytes besides its data: length, type and checksum, 4 each. Passing this
        // test also keeps the subtraction below from wrapping.
        if (pos + 12 > b.size()) return cut_short(png);
        const std::uint32_t length = be32_at(b, pos);
        // The PNG standard limits a chunk length to 2^31 - 1.
        if (length > 0x7fffffffu) return damaged(png);
        if (b.size() - pos - 12 < length) return cut_short(png);
        const Bytes type = b.substr(pos + 4, 4);
        const auto* typed = reinterpret_cast<const Bytef*>(b.data() + pos + 4);
        // The checksum covers the type and the data but not the length field, hence 4 + length
        // bytes starting at the type.
        if (crc32(0, typed, 4 + length) != be32_at(b, pos + 8 + length)) return damaged(png);
        if (!header) {
            // IHDR must come first and its data is 13 bytes; the width, height and bit depth are
            // read from it only after this test.
            if (type != "IHDR" || length != 13) return damaged(png);
            width = be32_at(b, pos + 8);
            height = be32_at(b, pos + 12);
            // Samples of 16 bits double the estimate from 4 to 8 bytes for an RGBA pixel.
            if (byte_at(b, pos + 16) == 16) bytes_per_pixel = 8;
            header = true;
        } else if (type == "IDAT") {
            data = true;
        } else if (type == "IEND") {
            break;
        }
        // IHDR begins at 8 with 13 bytes of data, so the next chunk begins at 8 + 12 + 13 = 33.
        pos += 12 + std::size_t(length);
    }
    if (!data) return damaged(png);
    return sized(png, width, height, bytes_per_pixel);
}

// The start-of-frame markers carry the picture size. C4, C8 and CC lie in the same range but mean
// Huffman tables, a reserved code and arithmetic coding conditions.
bool is_frame_marker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Steps from marker to marker, starting behind the two bytes of the start marker, until the
// end-of-image marker D9. Bytes after that are ignored.
std::expected<PictureSummary, std::string> inspect_jpeg(Bytes b) {
    constexpr auto jpeg = PictureFormat::jpeg;
    std::size_t pos = 2;
    std::uint32_t width = 0, height = 0;
    bool frame = false;
    for (;;) {
        if (pos >= b.size()) return cut_short(jpeg);
        // A marker may be preceded by any number of FF fill bytes, which the next loop skips.
        if (byte_at(b, pos) != 0xFF) return damaged(jpeg);
        while (pos < b.size() && byte_at(b, pos) == 0xFF) ++pos;
        if (pos >= b.size()) return cut_short(jpeg);
        const std::uint8_t marker = byte_at(b, pos++);
        if (marker == 0xD9) break;
        // These markers stand alone, without a length field, so nothing is to be skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0x00 || marker == 0xD8) return damaged(jpeg);
        if (pos + 2 > b.size()) return cut_short(jpeg);
        const std::uint32_t length = be16_at(b, pos);
        // The length counts its own two bytes, so a value under 2 could not be right.
        if (length < 2) return damaged(jpeg);
        if (pos + length > b.size()) return cut_short(jpeg);
        if (is_frame_marker(marker)) {
            // Eight bytes cover the length, precision, height, width and component count, so the
            // reads at offsets 3 and 5 stay inside the segment.
            if (length < 8) return damaged(jpeg);
            height = be16_at(b, pos + 3);
            width = be16_at(b, pos + 5);
            frame = true;
        }
        pos += length;
        // After a start-of-scan header comes coded data without a length; other segments lead
        // straight to the next marker.
        if (marker != 0xDA) continue;
        if (!frame) return damaged(jpeg);
        // The coded data of a scan runs to the next marker that is neither a
        // stuffed zero nor a restart.
        for (;;) {
            // At the very end of the file the search covers 0 bytes and finds nothing, which
            // counts as cut short.
            const void* found = std::memchr(b.data() + pos, 0xFF, b.size() - pos);
            if (!found) return cut_short(jpeg);
            pos = static_cast<std::size_t>(static_cast<const char*>(found) - b.data());
            if (pos + 1 >= b.size()) return cut_short(jpeg);
            const std::uint8_t next = byte_at(b, pos + 1);
            // FF 00 is a data byte of FF and FF D0 to FF D7 are restarts, so both are passed over
            // whole. FF FF moves one byte, as the second FF may begin a marker. On any other value
            // pos stays on the FF for the outer loop to read.
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) pos += 2;
            else if (next == 0xFF) pos += 1;
            else break;
        }
    }
    if (!frame) return damaged(jpeg);
    return sized(jpeg, width, height);
}

// Skips a run of GIF sub-blocks; false when the file ends inside it.
bool skip_gif_sub_blocks(Bytes b, std::size_t& pos) {
    // A length byte precedes each sub-block and a length of 0 ends the run. A jump past the end is
    // caught on the next turn, before any byte is read.
    for (;;) {
        if (pos >= b.size()) return false;
        const std::size_t n = byte_at(b, pos++);
        if (n == 0) return true;
        pos += n;
    }
}

// Thirteen bytes hold the signature and the screen descriptor, whose width and height are taken as
// the picture's size. The blocks are then followed up to the trailer 3B.
std::expected<PictureSummary, std::string> inspect_gif(Bytes b) {
    constexpr auto gif = PictureFormat::gif;
    if (b.size() < 13) return cut_short(gif);
    const std::uint32_t width = le16_at(b, 6), height = le16_at(b, 8);
    std::size_t pos = 13;
    // The low three bits give the colour table's size as 3 x 2^(n + 1) bytes: 6 bytes for 0 and
    // 768 for 7.
    if (byte_at(b, 10) & 0x80) pos += 3u << ((byte_at(b, 10) & 7) + 1);
    bool image = false;
    for (;;) {
        if (pos >= b.size()) return cut_short(gif);
        const std::uint8_t block = byte_at(b, pos++);
        if (block == 0x3B) break;
        if (block == 0x21) {
            ++pos;  // the extension's label
        } else if (block == 0x2C) {
            if (pos + 9 > b.size()) return cut_short(gif);
            const std::uint8_t flags = byte_at(b, pos + 8);
            pos += 9;
            // An image may bring its own colour table, sized the same way. pos may now lie past
            // the end, which skip_gif_sub_blocks reports as false.
            if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
            ++pos;  // the LZW code size
            image = true;
        } else {
            return damaged(gif);
        }
        if (!skip_gif_sub_blocks(b, pos)) return cut_short(gif);
    }
    // A file with only extensions and a trailer shows nothing, so at least one image is required.
    if (!image) return damaged(gif);
    return sized(gif, width, height);
}

std::expected<PictureSummary, std::string> inspect_webp(Bytes b) {
    constexpr auto webp = PictureFormat::webp;
    // The RIFF length leaves out the first 8 bytes, so a length of 100 needs a file of 108. The
    // sum is made in 64 bits so that it cannot wrap; extra bytes at the end are accepted.
    if (std::uint64_t(le32_at(b, 4)) + 8 > b.size()) return cut_short(webp);
    WebPBitstreamFeatures features;
    const auto* data = reinterpret_cast<const std::uint8_t*>(b.data());
    if (WebPGetFeatures(data, b.size(), &features) != VP8_STATUS_OK) return damaged(webp);
    return sized(webp, std::uint64_t(features.width), std::uint64_t(features.height));
}

// The state the expat callbacks share through the parser's user pointer. A depth of 0 at an
// element's start marks the root.
struct SvgScan {
    int depth = 0;
    bool root_is_svg = false;
    std::vector<std::string> links;
};

// The parser is created without namespace handling, so a prefix arrives as part of the name: both
// "svg" and "svg:svg" match.
bool is_svg_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return (colon == std::string_view::npos ? name : name.substr(colon + 1)) == "svg";
}

void XMLCALL svg_element_start(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* scan = static_cast<SvgScan*>(user);
    if (scan->depth++ == 0) scan->root_is_svg = is_svg_name(name);
    // expat passes names and values alternately, ended by a null name.
    for (const XML_Char** a = attributes; a[0]; a += 2) {
        const std::string_view key = a[0];
        // Takes href with or without a prefix, such as xlink:href, on whatever element carries it.
        if (key != "href" && !key.ends_with(":href")) continue;
        const std::string_view value = core::trim(a[1]);
        if (value.empty() || value.starts_with('#')) continue;
        if (value.size() >= 5 && core::equals_ascii_ci(value.substr(0, 5), "data:")) continue;
        // Stored as a string of its own, because expat's text is valid only during the callback.
        scan->links.emplace_back(value);
    }
}

void XMLCALL svg_element_end(void* user, const XML_Char*) { --static_cast<SvgScan*>(user)->depth; }

struct XmlParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// Runs the whole document through expat, so well-formedness is checked while the callbacks collect
// the links. The owning pointer frees the parser on every return.
std::expected<PictureSummary, std::string> inspect_svg(Bytes b) {
    constexpr auto svg = PictureFormat::svg;
    std::unique_ptr<XML_ParserStruct, XmlParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) return std::unexpected(std::string("The SVG picture could not be read."));
    SvgScan scan;
    XML_SetUserData(parser.get(), &scan);
    XML_SetElementHandler(parser.get(), svg_element_start, svg_element_end);
    // Fed in pieces: expat takes an int length.
    constexpr std::size_t kPiece = 1u << 20;
    // A file of 2.5 MiB goes in as 1, 1 and 0.5 MiB, the last with the final flag set. That flag
    // is what makes expat report a document that ends too early.
    for (std::size_t pos = 0;; pos += kPiece) {
        const std::size_t n = std::min(kPiece, b.size() - std::min(pos, b.size()));
        const bool last = pos + n >= b.size();
        if (XML_Parse(parser.get(), b.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) {
            // These codes mean that the input ended with an element open, inside a token or inside
            // a character; other errors are faults in the text itself.
            if (XML_GetErrorCode(parser.get()) == XML_ERROR_NO_ELEMENTS ||
                XML_GetErrorCode(parser.get()) == XML_ERROR_UNCLOSED_TOKEN ||
                XML_GetErrorCode(parser.get()) == XML_ERROR_PARTIAL_CHAR)
                return cut_short(svg);
            return damaged(svg);
        }
        if (last) break;
    }
    // Well-formed XML with another root element is no SVG at all, so it is called unrecognised
    // rather than damaged.
    if (!scan.root_is_svg) return std::unexpected(std::string("The picture format is not recognised."));
    PictureSummary summary{svg, 0, 0, {}};
    summary.links = std::move(scan.links);
    return summary;
}

std::expected<PictureSummary, std::string> inspect_pdf(Bytes b) {
    // The mark is searched for in the last 1024 bytes, since other bytes may follow it; a shorter
    // file is searched whole.
    const Bytes tail = b.substr(b.size() > 1024 ? b.size() - 1024 : 0);
    if (tail.find("%%EOF") == Bytes::npos) return cut_short(PictureFormat::pdf);
    return PictureSummary{PictureFormat::pdf, 0, 0, {}};
}

}  // namespace

std::string_view picture_format_name(PictureFormat format) {
    switch (format) {
        case PictureFormat::png: return "PNG";
        case PictureFormat::jpeg: return "JPEG";
        case PictureFormat::gif: return "GIF";
        case PictureFormat::webp: return "WebP";
        case PictureFormat::svg: return "SVG";
        case PictureFormat::pdf: return "PDF";
    }
    return "";
}

std::expected<PictureSummary, std::string> inspect_picture(std::string_view bytes) {
    const auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return inspect_png(bytes);
    if (starts("\xff\xd8\xff")) return inspect_jpeg(bytes);
    if (starts("GIF87a") || starts("GIF89a")) return inspect_gif(bytes);
    if (starts("RIFF") && starts("WEBP", 8)) return inspect_webp(bytes);
    if (starts("%PDF-")) return inspect_pdf(bytes);
    std::string_view text = bytes;
    // The byte order mark is dropped only for this test. The parser gets the original bytes, and
    // the root element found there decides whether the text is an SVG.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (core::trim_start(text).starts_with('<')) return inspect_svg(bytes);
    return std::unexpected(std::string("The picture format is not recognised."));
}

}  // namespace folionest::images
