/*
 * Tests the way of a picture from a provider's reply into a book: decoding, address rules,
 * fetching, cropping, prompt sidecars, and the generate, cover, cancel and import commands. Small
 * generated pictures carry their own coordinates in their pixels, so a test can tell from one
 * pixel where a cut began. Lower layers are called directly, while the generation and cover
 * commands run against a Book whose fake gateway plays back scripted replies. A reply must be
 * queued before the command that will use it. Refusal and cancel tests also look at the request
 * count, the assets folder or the provenance file, so they check what was left behind as well as
 * the sentence returned.
 */
#include <cstddef>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <webp/encode.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ai/providers/gateway.hpp"
#include "core/atomic_file.hpp"
#include "images/commands.hpp"
#include "images/picture.hpp"
#include "images/prompt_sidecar.hpp"
#include "images/replies.hpp"
#include "manuscript/documents.hpp"
#include "project/library_fixture.hpp"
#include "support/ai_fakes.hpp"
#include "support/temp_dir.hpp"

namespace folionest::images {
namespace {

namespace fs = std::filesystem;
using testing::GatewayFake;
using testing::TempDir;

// A picture whose red channel holds the column number, so a crop shows where it was cut.
Picture gradient(std::uint32_t w, std::uint32_t h, std::uint32_t channels = 3) {
    // The zero fill matters for the channels the loop does not write: blue stays 0, and so does
    // alpha in a four-channel picture. Widening to size_t before multiplying keeps the byte count
    // from wrapping at 32 bits.
    Picture p{w, h, channels, std::string(std::size_t(w) * h * channels, '\0')};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Rows are packed without padding. In a picture 10 wide with 3 channels, the pixel at
            // column 3, row 2 starts at byte (2 * 10 + 3) * 3 = 69.
            const std::size_t at = (std::size_t(y) * w + x) * channels;
            // The remainder keeps the value inside one byte, so wide pictures repeat their
            // pattern. Column 520 holds 18 and column 480 holds 229, and a test that expects a
            // column past 250 has to apply the same % 251.
            p.pixels[at] = static_cast<char>(x % 251);
            // A single-channel picture has no second byte to write. Without this test the row
            // number would land on the next pixel, and past the end of the buffer at the last one.
            if (channels > 1) p.pixels[at + 1] = static_cast<char>(y % 251);
        }
    return p;
}

// The result is unwrapped without a check, so a picture that cannot be encoded is a mistake in the
// test itself and not a case this helper reports.
std::string png_of(const Picture& p) { return *encode_png(p); }

// Encodes through libjpeg into memory and returns a copy of the bytes. The picture must have three
// channels, because the row arithmetic and the colour space below both assume RGB. JPEG is lossy,
// so callers may compare the encoded bytes but not exact pixel values after decoding.
std::string jpeg_of(const Picture& p) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which already reports its
    // own errors through it.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output itself and may replace it as it
    // grows. The pointer and size are final after jpeg_finish_compress, which is why they are read
    // there and not earlier.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = p.width;
    info.image_height = p.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so the colour space must be set first.
    // Settings made before this call could be overwritten by it.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own and the
    // row address follows from the library's position.
    while (info.next_scanline < info.image_height) {
        // The cast drops const because the library's row type is not const. The encoder reads its
        // input rows and does not write to them.
        JSAMPROW row = (JSAMPROW)(p.pixels.data() + info.next_scanline * p.width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before the buffer is released. jpeg_destroy_compress leaves the
    // memory destination's buffer to the caller, hence the separate free.
    std::string bytes(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&info);
    free(out);
    return bytes;
}

// Encodes losslessly, so the red channel still holds exact column numbers after decoding and crop
// tests can compare them. Expects three-channel pixels.
std::string webp_of(const Picture& p) {
    std::uint8_t* out = nullptr;
    // The third number is the stride in bytes: rows are packed, so it is width * 3, for example
    // 3000 for a picture 1000 wide.
    const std::size_t size = WebPEncodeLosslessRGB(reinterpret_cast<const std::uint8_t*>(p.pixels.data()),
                                                   int(p.width), int(p.height), int(p.width * 3), &out);
    std::string bytes(reinterpret_cast<char*>(out), size);
    // The output buffer belongs to libwebp's allocator and goes back through WebPFree, after the
    // copy above has been taken.
    WebPFree(out);
    return bytes;
}

// Writes a file, making its missing parent folders first, so tests can name deep paths in an empty
// temporary folder. Existing folders are no error, and an existing file is replaced.
void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. Code
    // under test can read the file straight afterwards.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Reads a file that the test expects to exist; the result is unwrapped unchecked, so test for
// existence separately where absence is a possible outcome.
std::string slurp(const fs::path& file) { return *core::read_file_bytes(file); }

// A plain HTTP server for picture addresses in replies.
struct PictureServer {
    // The handlers capture this, so the object has to stay where it was built. The atomic member
    // rules out copying and moving.
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Counts requests that reach the server, whatever the path. It is atomic because handlers run
    // on the server's threads while the test reads it from its own.
    std::atomic<int> served{0};
    explicit PictureServer(std::string bytes) {
        // This runs ahead of route matching, so redirect hops and unknown paths are counted too.
        // Returning Unhandled passes the request on to the routes below; another answer would end
        // it here.
        server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++served;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.Get("/pic.png", [bytes](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes, "image/png");
        });
        // The address is built when the request arrives, not when the route is registered. At
        // registration the port is still 0, as the server is bound further down.
        server.Get("/again", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/pic.png")); });
        // Three redirects follow that a client must not simply obey: to another scheme, to a
        // private network address, and to itself without end.
        server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        server.Get("/inward", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://10.20.30.40/pic.png");
        });
        server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"models":["local"]})", "application/json");
        });
        server.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            // 20 MiB is 20,971,520 bytes, well over the 1 MiB ceiling the fetch test sets.
            res.set_content(std::string(20u * 1024u * 1024u, 'x'), "image/png");
        });
        // Binding happens on this thread, so the port is known before the constructor returns. The
        // wait for is_running then makes sure that a quick destructor calls stop on a server that
        // is really listening.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PictureServer() {
        // The thread sits in listen_after_bind until stop is called, so joining first would wait
        // forever.
        server.stop();
        thread.join();
    }
    // The scheme can be overridden to form an https address for this plain HTTP server. That is
    // enough for tests in which the address must be refused before a connection is made.
    std::string url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port) + path;
    }
};

// Feeds whole reply objects to the decoder and compares either the picture bytes or the exact
// failure sentence. It fixes three outcomes apart from success: text that cannot be decoded, bytes
// that decode but are no picture, and an address that is refused.
TEST(ImageReplies, DecodingForms) {
    const std::string picture = png_of(gradient(4, 3));
    const std::string b64 = base64_encode(picture);
    PictureServer server(picture);
    TempDir dir;
    put(dir / "secret.txt", "local file");
    const std::string fail = kImageGenerationFailed;
    const std::string none = kNoPictureSent;
    const std::string refused = kPictureAddressRefused;
    // Two MiB of noise from a fixed seed. The standard defines the output of mt19937, so the same
    // bytes come out on each run and platform.
    std::string noise(2u * 1024u * 1024u, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    // Wraps raw bytes as the reply's first data element. What goes in is encoded correctly, so a
    // failure in these cases is about the content and not about the base64.
    auto data = [](const std::string& bytes) { return Json{{"data", {{{"b64_json", base64_encode(bytes)}}}}}; };
    struct Case {
        std::string name;
        Json response;
        std::string result;  // bytes, or the failure sentence
    };
    // In the first case the entry with a null result is passed over and output wins over data. A
    // faulty output result, here with a trailing newline, fails the reply even though data holds a
    // good picture. "QR==" fails because R leaves 0001 in its four unused low bits, where "QQ=="
    // leaves 0000. The plain http case uses an address that PublicAddressRule lists as public, so
    // it is the scheme that gets it refused.
    const std::vector<Case> cases = {
        {"output result", Json{{"output", {{{"type", "image_generation_call"}, {"result", nullptr}},
                                           {{"type", "image_generation_call"}, {"result", b64}}}},
                               {"data", {{{"b64_json", "AAAA"}}}}},
         picture},
        {"b64_json", Json{{"data", {{{"b64_json", b64}}}}}, picture},
        {"jpeg", data(jpeg_of(gradient(3, 3))), jpeg_of(gradient(3, 3))},
        {"webp", data(webp_of(gradient(3, 3))), webp_of(gradient(3, 3))},
        {"bad output beats good data", Json{{"output", {{{"type", "image_generation_call"}, {"result", b64 + "\n"}}}},
                                            {"data", {{{"b64_json", b64}}}}},
         fail},
        {"unpadded", Json{{"data", {{{"b64_json", "QQ"}}}}}, fail},
        {"stray bits", Json{{"data", {{{"b64_json", "QR=="}}}}}, fail},
        {"url-safe letters", Json{{"data", {{{"b64_json", "-_-_"}}}}}, fail},
        {"empty data", Json{{"data", Json::array()}}, fail},
        {"second element never read", Json{{"data", {Json::object(), {{"b64_json", b64}}}}}, fail},
        // Bytes that are no picture are never saved as one.
        {"html page", data("<!doctype html><html><body>Sign in</body></html>"), none},
        {"random bytes", data(noise), none},
        {"svg", data(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)"), none},
        {"png cut short", data(picture.substr(0, picture.size() / 2)), none},
        {"png signature only", data(picture.substr(0, 8)), none},
        {"output html", Json{{"output", {{{"type", "image_generation_call"}, {"result", base64_encode("<html>")}}}}}, none},
        // Addresses: the app fetches over https from the public internet only.
        {"loopback url", Json{{"data", {{{"url", server.url("/pic.png")}}}}}, refused},
        {"loopback https url", Json{{"data", {{{"url", server.url("/pic.png", "https")}}}}}, refused},
        {"localhost https url", Json{{"data", {{{"url", "https://localhost:" + std::to_string(server.port) + "/p"}}}}},
         refused},
        {"plain http url", Json{{"data", {{{"url", "http://93.184.216.34/pic.png"}}}}}, refused},
        {"file address", Json{{"data", {{{"url", "file://" + (dir / "secret.txt").string()}}}}}, refused},
    };
    for (const auto& c : cases) {
        // Success and failure are folded into one string, so a case that wrongly succeeds shows up
        // as picture bytes where a sentence was expected, and the other way round.
        auto got = decode_image_generation_response(c.response);
        EXPECT_EQ(got ? *got : got.error(), c.result) << c.name;
    }
    EXPECT_EQ(server.served, 0) << "a refused address is never connected to";
    EXPECT_EQ(*base64_decode("QQ=="), "A");
    // The bits of "ab" are 01100001 01100010. In groups of six they give 24, 22 and 8 (the last
    // filled with two zero bits), which are Y, W and I, with one "=" to complete the four.
    EXPECT_EQ(base64_encode("ab"), "YWI=");
}

TEST(ImageReplies, PublicAddressRule) {
    auto judge = [](const std::string& text) {
        // sockaddr_storage is large enough and suitably aligned for both families, and zeroing it
        // leaves the port and the other unused fields defined.
        sockaddr_storage storage{};
        if (text.find(':') == std::string::npos) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            // inet_pton returns 1 on success. The check catches a misspelt table row, which would
            // otherwise be judged as an all-zero address and could pass as a refusal.
            EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &v4->sin_addr), 1) << text;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
        }
        return providers::is_public_internet_address(reinterpret_cast<const sockaddr*>(&storage));
    };
    const std::vector<std::pair<std::string, bool>> table = {
        {"93.184.216.34", true},    {"8.8.8.8", true},          {"172.32.0.1", true},      {"100.128.0.1", true},
        {"127.0.0.1", false},       {"127.255.255.254", false}, {"10.1.2.3", false},       {"172.16.0.1", false},
        {"172.31.255.255", false},  {"192.168.1.1", false},     {"169.254.169.254", false}, {"100.64.0.1", false},
        {"0.0.0.0", false},         {"224.0.0.1", false},       {"255.255.255.255", false}, {"192.0.2.1", false},
        {"2606:4700::1111", true},  {"::ffff:8.8.8.8", true},   {"64:ff9b::808:808", true},
        {"::1", false},             {"::", false},              {"fe80::1", false},        {"fc00::1", false},
        {"fd12:3456::1", false},    {"ff02::1", false},         {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false},
        {"::127.0.0.1", false},     {"64:ff9b::a00:1", false},  {"2001:db8::1", false},    {"fec0::1", false},
    };
    for (const auto& [text, isPublic] : table) EXPECT_EQ(judge(text), isPublic) << text;
    // A missing address counts as not public, so a caller with nothing to judge gets a refusal.
    EXPECT_FALSE(providers::is_public_internet_address(nullptr));
}

// The fetch itself, through a loopback server the tests' own rules let through (the app's
// rules never do): redirects are followed by hand under the same rules, and the size
// ceiling holds.
TEST(ImageReplies, PictureFetchFollowsOnlyWhatTheRulesAllow) {
    const std::string picture = png_of(gradient(5, 2));
    PictureServer server(picture);
    // Starts from the default rules and loosens just the scheme and the address check, so the
    // fetch code that runs here is the same one the app uses.
    PictureFetchRules loopback;
    loopback.plainHttp = true;
    loopback.addressAllowed = [](const sockaddr* a) {
        if (a->sa_family != AF_INET) return false;
        sockaddr_in v4;
        std::memcpy(&v4, a, sizeof v4);
        return ntohl(v4.sin_addr.s_addr) == INADDR_LOOPBACK;
    };
    loopback.maxBytes = 1024u * 1024u;
    auto fetched = fetch_reply_picture(server.url("/pic.png"), loopback);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, picture);
    auto redirected = fetch_reply_picture(server.url("/again"), loopback);
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(*redirected, picture);
    // Earlier fetches have already moved the counter, so the next two are measured as a
    // difference: one request for /moved and one for /inward.
    const int before = server.served;
    EXPECT_EQ(fetch_reply_picture(server.url("/moved"), loopback).error(), kPictureAddressRefused);
    EXPECT_EQ(fetch_reply_picture(server.url("/inward"), loopback).error(), kPictureAddressRefused);
    EXPECT_EQ(server.served, before + 2) << "the redirect targets were never asked";
    // These failures are reported as not fetched and not as refused: the address was acceptable,
    // but the redirects did not end, the body passed maxBytes, or the path has no route and
    // answers 404.
    EXPECT_EQ(fetch_reply_picture(server.url("/loop"), loopback).error(), kPictureNotFetched);
    EXPECT_EQ(fetch_reply_picture(server.url("/huge"), loopback).error(), kPictureNotFetched);
    EXPECT_EQ(fetch_reply_picture(server.url("/missing"), loopback).error(), kPictureNotFetched);
    // What a fetch brings back is kept only when it is a picture.
    auto page = fetch_reply_picture(server.url("/page"), loopback);
    // The fetch succeeds on a JSON body because it does not judge content. Whoever calls it has to
    // pass the bytes through checked_picture before keeping them.
    ASSERT_TRUE(page);
    EXPECT_EQ(checked_picture(*page).error(), kNoPictureSent);
}

// Cuts a 10 x 6 picture and reads the place of the cut from the first pixel, whose red is the
// source column and green the source row. A cut 4 x 2 is centred as (10 - 4) / 2 = 3 and (6 - 2) /
// 2 = 2. The left anchor moves the column to 0 and leaves the row centred.
TEST(ImageReplies, CropsPerAnchor) {
    const std::string png = png_of(gradient(10, 6));
    struct Case {
        std::uint32_t w, h;
        std::optional<std::string> anchor;
        std::string result;  // "left,top" of the cut, or the sentence
    };
    // A cut nine wide leaves one spare column, so a left and a centred cut both start at 0 and
    // just a recognised "right" gives 1. That is how the table shows that blanks around the anchor
    // are trimmed while "Right" with a capital is not taken as right.
    const std::vector<Case> cases = {
        {9, 6, std::nullopt, "0,0"}, {9, 6, "right", "1,0"},  {9, 6, " right ", "1,0"}, {9, 6, "Right", "0,0"},
        {4, 2, "left", "0,2"},       {4, 2, "center", "3,2"}, {10, 6, std::nullopt, "0,0"},
        {11, 6, std::nullopt, "Crop target 11x6 is larger than generated image 10x6."},
        {0, 6, std::nullopt, "Crop dimensions must be greater than zero."},
    };
    for (const auto& c : cases) {
        auto got = crop_generated_image(png, {c.w, c.h, c.anchor});
        if (!got) {
            // An unexpected failure is caught here as well, because its sentence will not equal
            // the "left,top" text of the case.
            EXPECT_EQ(got.error(), c.result) << c.w << "x" << c.h;
            continue;
        }
        auto pic = decode_picture(*got);
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->width, c.w);
        EXPECT_EQ(pic->height, c.h);
        // The pixel bytes may be signed chars, so they pass through uint8_t first. Otherwise a
        // value above 127 would print as a negative number.
        EXPECT_EQ(std::to_string(int(std::uint8_t(pic->pixels[0]))) + "," +
                      std::to_string(int(std::uint8_t(pic->pixels[1]))),
                  c.result);
    }
    // rfind with start position 0 is a starts-with test. What follows the prefix is the reader's
    // own detail and is left open.
    EXPECT_EQ(crop_generated_image("not a picture", {1, 1, {}}).error().rfind("Could not read generated image for cropping: ", 0), 0u);
}

// The cover is laid out as back, spine, front across 6 + 0.5 + 6 = 12.5 inches. At 1000 pixels
// that is 80 per inch, so the spine is 40 wide from column 480 and the front 480 wide from column
// 520. Pixels are decoded by content, while the file's extension decides acceptance and the MIME
// type reported.
TEST(ImageReplies, ReferenceCoverCropsDecodeByContent) {
    TempDir dir;
    const Picture cover = gradient(1000, 4);
    put(dir / "cover.jpg", png_of(cover));  // a PNG under a JPEG name
    put(dir / "cover.jpeg", jpeg_of(cover));
    put(dir / "cover.WEBP", webp_of(cover));
    put(dir / "cover.gif", png_of(cover));
    put(dir / "cover", png_of(cover));
    for (auto [name, mime] : {std::pair{"cover.jpg", "image/jpeg"}, {"cover.jpeg", "image/jpeg"}, {"cover.WEBP", "image/webp"}}) {
        // The order of the result matters to callers: front crop, spine crop, then the whole
        // cover. The crops are PNG whatever the source was.
        auto urls = crop_reference_cover_image(dir / name, 6, 0.5);
        ASSERT_TRUE(urls) << name << urls.error();
        ASSERT_EQ(urls->size(), 3u);
        const std::string prefix = "data:image/png;base64,";
        auto front = decode_picture(*base64_decode(urls->at(0).substr(prefix.size())));
        auto spine = decode_picture(*base64_decode(urls->at(1).substr(prefix.size())));
        ASSERT_TRUE(front && spine);
        EXPECT_EQ(front->width, 480u) << name;
        EXPECT_EQ(spine->width, 40u) << name;
        EXPECT_EQ(front->height, 4u);
        if (std::string(name) != "cover.jpeg") {  // lossy JPEG pixels shift a little
            EXPECT_EQ(std::uint8_t(front->pixels[0]), 520 % 251) << name;
            EXPECT_EQ(std::uint8_t(spine->pixels[0]), 480 % 251) << name;
        }
        // The full cover is passed on as the file's own bytes, not re-encoded, and labelled by
        // extension. For cover.jpg that means PNG bytes under image/jpeg.
        EXPECT_EQ(urls->at(2), std::string("data:") + mime + ";base64," + base64_encode(slurp(dir / name)));
    }
    // Good PNG bytes do not help here, as the extension is checked. A name without one gets a
    // sentence without the "not ..." part.
    EXPECT_EQ(crop_reference_cover_image(dir / "cover.gif", 6, 0.5).error(),
              "Reference cover image must be PNG, JPEG, or WebP, not .gif.");
    EXPECT_EQ(crop_reference_cover_image(dir / "cover", 6, 0.5).error(), "Reference cover image must be PNG, JPEG, or WebP.");
    // A spine of 0.001 inch out of 12.001 is about 0.08 of a pixel at this width, too little for a
    // crop region.
    EXPECT_EQ(crop_reference_cover_image(dir / "cover.jpg", 6, 0.001).error(),
              "Could not derive valid front and spine crop regions from the cover dimensions.");
    put(dir / "broken.png", "garbage");
    EXPECT_EQ(crop_reference_cover_image(dir / "broken.png", 6, 0.5).error().rfind(
                  "Could not read reference cover image for cropping: ", 0),
              0u);
}

// Computes the CRC-32 that PNG chunks carry, bit by bit and without a table. The register starts
// as all ones and is inverted at the end, as the format requires.
std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in exactly when a one is shifted out, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Edits the header of a real 1 x 1 PNG so that the size limit is reached while the file itself
// stays tiny. The header claims 20000 * 20000 * 4 = 1,600,000,000 bytes against a limit of
// 536,870,912.
TEST(ImageReplies, HugePictureRefusedBeforeAllocating) {
    // A valid PNG head claiming 20000 x 20000 RGBA pixels (1.6 GB decoded).
    std::string png = png_of(gradient(1, 1, 4));
    // PNG stores its numbers most significant byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // The 8-byte signature, 4-byte length and 4-byte chunk type put the width at offset 16 and the
    // height at 20.
    png.replace(16, 8, be32(20000) + be32(20000));
    // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and sits right
    // after them at 29. It has to be computed after the new size is in place, or the reader could
    // reject the header as damaged before it looks at the size.
    png.replace(29, 4, be32(crc32_of(std::string_view(png).substr(12, 17))));
    auto decoded = decode_picture(png);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "The decoded picture would need more than 512 MiB.");
}

// Runs of blanks and line breaks become one space, and 140 characters still fit uncut. The last
// input is 138 + 3 = 141 characters, one too many: it loses " yz" with its space and gains three
// dots.
TEST(ImageSidecars, PromptSummary) {
    EXPECT_EQ(make_prompt_summary("a  b\n c"), "a b c");
    const std::string exact(140, 'x');
    EXPECT_EQ(make_prompt_summary(exact), exact);
    EXPECT_EQ(make_prompt_summary(std::string(138, 'x') + " yz"), std::string(138, 'x') + "...");
}

// Writes a sidecar with awkward values, compares the whole text, then reads it back through the
// asset lookup. Header values are quoted and escaped, while the prompt in the fenced block stays
// as written.
TEST(ImageSidecars, GenerationSidecarAndReaderThroughResolveAsset) {
    TempDir dir;
    put(dir / "book.md", "# Book\n");
    const fs::path picture = dir / "assets/images/generated/2026-01-01/red-door.png";
    put(picture, png_of(gradient(2, 2)));
    GeneratedImageSidecar s;
    s.image = "assets/images/generated/2026-01-01/red-door.png";
    s.prompt = "A \"red\" door\\\nLook: Watercolor.";
    s.promptSummary = make_prompt_summary(s.prompt);
    s.model = "gpt-image-2";
    s.imageReasoningEffort = "none";
    s.size = "1024x1024";
    s.quality = "auto";
    s.imageGenerationMode = "images-edits-api";
    // A blank look id is treated as none, so the expected text has no line for it. The look that
    // comes back below is taken from the prompt's "Look: Watercolor." line.
    s.imageLookId = "  ";
    // The comma in the first name shows why references are written one to a line: the list reads
    // back as two entries and not three.
    s.referenceImageRefs = {"assets/a, b.png", "c.png"};
    s.provenanceId = "ai_1";
    // The line break is turned into a space, so the second half stays inside the quoted purpose
    // and cannot become a header line of its own that competes with the real type.
    s.purpose = "Cover\ntype: forged";
    ASSERT_TRUE(write_image_prompt_sidecar(picture, s));
    EXPECT_EQ(slurp(dir / "assets/images/generated/2026-01-01/red-door.prompt.md"),
              "---\n"
              "type: generated_image_prompt\n"
              "provider: openai-image\n"
              "model: \"gpt-image-2\"\n"
              "image_generation_mode: \"images-edits-api\"\n"
              "image_reasoning_effort: \"none\"\n"
              "size: \"1024x1024\"\n"
              "quality: \"auto\"\n"
              "reference_image_refs:\n"
              "  - \"assets/a, b.png\"\n"
              "  - \"c.png\"\n"
              "image: \"assets/images/generated/2026-01-01/red-door.png\"\n"
              "provenance_id: \"ai_1\"\n"
              "purpose: \"Cover type: forged\"\n"
              "prompt_summary: \"A \\\"red\\\" door\\\\ Look: Watercolor.\"\n"
              "---\n\n# Image Prompt\n\n```text\n"
              "A \"red\" door\\\nLook: Watercolor.\n"
              "```\n");
    // The asset is asked for by bare file name, so this also covers finding the picture in its
    // dated folder and the sidecar beside it.
    auto resolved = manuscript::resolve_asset(dir.path().string(), "chapter.md", "red-door.png");
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->prompt, "A \"red\" door\\\nLook: Watercolor.");
    EXPECT_EQ(resolved->imageLookId, "watercolor");
    EXPECT_EQ(resolved->imageLookLabel, "Watercolor");
    EXPECT_EQ(resolved->generationMode, "images-edits-api");
    EXPECT_EQ(resolved->referenceImageRefs, (std::vector<std::string>{"assets/a, b.png", "c.png"}));

    // Look lines that do not match exactly give no look; an empty list reads empty.
    s.prompt = "look: watercolor";
    s.referenceImageRefs.clear();
    ASSERT_TRUE(write_image_prompt_sidecar(picture, s));
    auto read = read_image_prompt_sidecar(picture);
    EXPECT_FALSE(read.imageLookId);
    EXPECT_TRUE(read.referenceImageRefs.empty());
    // The bytes ff fe are not valid UTF-8, and such a file reads as having no prompt. The space
    // after \xfe is needed: b, a and d are hex digits and would be taken into the escape.
    put(dir / "assets/images/generated/2026-01-01/red-door.prompt.md", "\xff\xfe bad");
    read = read_image_prompt_sidecar(picture);
    EXPECT_FALSE(read.prompt);
}

// The fence must be longer than the longest run of backticks in the prompt, or the prompt would
// close its own block. The first prompt has a run of four and gets a fence of five; the second has
// at most two and keeps the usual three.
TEST(ImageSidecars, PromptsHoldingBacktickFencesReadBackWhole) {
    TempDir dir;
    const fs::path picture = dir / "p.png";
    // The contents do not matter here: writing and reading a sidecar uses the picture's path and
    // does not decode the file.
    put(picture, "x");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A door\n```text\nthen ```` four\n```\nend", "`````text\n"},
        {"`tick` and ``two``", "```text\n"},
        {"plain", "```text\n"},
    };
    for (const auto& [prompt, fence] : cases) {
        GeneratedImageSidecar s;
        s.image = "p.png";
        s.prompt = prompt;
        s.promptSummary = make_prompt_summary(prompt);
        ASSERT_TRUE(write_image_prompt_sidecar(picture, s));
        // The blank line in front pins the start of the fence, so a fence of five cannot match a
        // search for three.
        EXPECT_NE(slurp(image_prompt_sidecar_name(picture)).find("\n\n" + fence), std::string::npos) << prompt;
        EXPECT_EQ(read_image_prompt_sidecar(picture).prompt, prompt);
    }
    // A sidecar written before still reads, up to its closing fence.
    put(image_prompt_sidecar_name(picture), "---\ntype: generated_image_prompt\n---\n\n# Image Prompt\n\n```text\n"
                                            "Old prompt\n```\n\nNotes below.\n");
    EXPECT_EQ(read_image_prompt_sidecar(picture).prompt, "Old prompt");
}

// Gives both cover sidecar texts the same input, so that a difference between them comes from the
// writers. The image generation mode is left unset, and the expected texts show the API path in
// its place.
CoverSidecar cover_fields() {
    CoverSidecar c;
    c.image = "assets/images/generated/2026-01-01/salt-wraparound-cover.png";
    c.prompt = "Sea";
    c.promptSummary = "Sea";
    c.bookPath = "book.md";
    // The CR LF pair comes out as a single space in the header, "Salt Road".
    c.bookTitle = "Salt\r\nRoad";
    c.authorName = "A \"B\"";
    c.model = "gpt-5.5";
    c.requestedImageModel = "gpt-image-2";
    c.apiPath = "responses_image_generation_tool";
    c.quality = "high";
    c.size = "3392x2432";
    c.outputFormat = "png";
    c.background = "opaque";
    c.trimWidthIn = 6;
    c.trimHeightIn = 9;
    c.spineWidthIn = 0.5;
    c.fullCoverWidthIn = 12.5;
    c.fullCoverHeightIn = 9;
    c.aspectRatioDecimal = 12.5 / 9;
    c.provenanceId = "ai_2";
    c.createdAt = "2026-01-01T00:00:00Z";
    return c;
}

// The two texts share their opening, image lines and ending, and differ in between. The flat cover
// prints measures in short form, 6 and 0.5, and the ratio at full precision; the mock-up uses
// three decimals for inches and six for the ratio, so 12.5 / 9 is 1.3888888888888888 in one and
// 1.388889 in the other.
TEST(ImageSidecars, CoverAndDeskMockupTexts) {
    const std::string head =
        "---\ntype: generated_image_prompt\nprovider: openai-image\nmodel: \"gpt-5.5\"\n"
        "requested_image_model: \"gpt-image-2\"\napi_path: \"responses_image_generation_tool\"\n"
        "image_generation_mode: \"responses_image_generation_tool\"\nquality: \"high\"\nsize: \"3392x2432\"\n"
        "output_format: \"png\"\nbackground: \"opaque\"\nbook_title: \"Salt Road\"\nauthor_name: \"A \\\"B\\\"\"\n"
        "book_path: \"book.md\"\n";
    const std::string tail = "image: \"assets/images/generated/2026-01-01/salt-wraparound-cover.png\"\n"
                             "provenance_id: \"ai_2\"\n";
    const std::string end = "prompt_summary: \"Sea\"\ncreated_at: \"2026-01-01T00:00:00Z\"\n"
                            "---\n\n# Image Prompt\n\n```text\nSea\n```\n";
    EXPECT_EQ(cover_sidecar_text(cover_fields()),
              head +
                  "trim_width_in: 6\ntrim_height_in: 9\nspine_width_in: 0.5\nfull_cover_width_in: 12.5\n"
                  "full_cover_height_in: 9\naspect_ratio_decimal: 1.3888888888888888\n" +
                  tail + "purpose: \"Flat wraparound book cover\"\n" + end);
    EXPECT_EQ(desk_mockup_sidecar_text(cover_fields(), "covers/c.png"),
              head +
                  "reference_cover_path: \"covers/c.png\"\nfront_cover_reference: \"derived_from_wraparound\"\n"
                  "spine_reference: \"derived_from_wraparound\"\nfull_wraparound_reference: \"context_only\"\n"
                  "trim_width_in: 6.000\ntrim_height_in: 9.000\nspine_width_in: 0.500\nfull_cover_width_in: 12.500\n"
                  "full_cover_height_in: 9.000\naspect_ratio_decimal: 1.388889\n" +
                  tail + "purpose: \"Book cover desk mockup\"\n" + end);
}

// A small book and a signed-in gateway.
struct Book {
    TempDir dir;
    GatewayFake gateway;
    Book() { put(dir / "book.md", "---\ntitle: Book\n---\n"); }
    // Takes the request by value and returns the signed copy, so a test can keep an unsigned one
    // next to it. The slash added to the origin makes the command cope with an address that ends
    // in one.
    Json sign_in(Json request) const {
        request["aiGatewayUrl"] = gateway.origin() + "/";
        request["aiAccessToken"] = gateway.token();
        return request;
    }
    // Reads one JSON object per line, in the order the records were appended. When the file does
    // not exist the stream fails at once and the list is empty, which is what tests for "nothing
    // written" rely on.
    std::vector<Json> provenance() const {
        std::vector<Json> lines;
        std::ifstream in(dir / ".folionest/ai/provenance.jsonl");
        for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
        return lines;
    }
};

// Commands take their arguments by name, so the request goes in under "request". Faults come back
// in the answer, and callers look at ok before using the JSON.
testing::Answer run(const std::string& command, const Json& request) {
    return testing::call_command(command, Json{{"request", request}});
}

// Follows one generation through request, saved file, provenance and sidecar. The inputs are
// deliberately loose: a blank model becomes the default, "High" with a capital is sent as "auto",
// and references without a path are dropped, so the request goes to generations and not to edits.
TEST(ImageGeneration, GenerationSavesPictureProvenanceAndSidecar) {
    Book book;
    const std::string png = png_of(gradient(32, 16));
    book.gateway.script_managed("usage_1", Json{{"data", {{{"b64_json", base64_encode(png)}}}}});
    auto answer = run("generate_openai_image",
                      book.sign_in({{"projectPath", book.dir.path().string()},
                                    {"prompt", "  A red door at dusk  "},
                                    {"model", " "},
                                    {"quality", "High"},
                                    {"imageLookId", "   "},
                                    {"referenceImageRefs", {"", " | caption"}},
                                    {"outputCrop", {16, 16, "left"}}}));
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto sent = book.gateway.requests().at(0);
    EXPECT_EQ(sent.path, "/v1/ai/images");
    EXPECT_EQ(sent.json()["input"]["endpoint"], "generations");
    // Comparing the dumped text also shows that nothing extra is sent, which a check of single
    // keys would miss.
    EXPECT_EQ(sent.json()["input"]["body"].dump(),
              R"({"model":"gpt-image-2","output_format":"png","prompt":"A red door at dusk","quality":"auto","size":"auto"})");
    const Json result = answer.json();
    const std::string rel = result["relativePath"];
    EXPECT_TRUE(rel.starts_with("assets/images/generated/")) << rel;
    EXPECT_TRUE(rel.ends_with("/a-red-door-at-dusk.png")) << rel;
    EXPECT_EQ(result["provider"], "openai");
    auto saved = decode_picture(slurp(book.dir / rel));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 16u);
    const auto records = book.provenance();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["id"], result["provenanceId"]);
    // The recorded output size is that of the cropped picture, 16 x 16, not of the 32 x 16 one
    // received. The requested size is kept apart from it as "auto".
    EXPECT_EQ(records[0]["outputImageSize"], "16x16");
    EXPECT_EQ(records[0]["requestedImageSize"], "auto");
    EXPECT_EQ(records[0]["imageLookId"], nullptr);
    EXPECT_EQ(records[0]["outputCrop"].dump(), R"({"anchor":"left","height":16,"width":16})");
    EXPECT_EQ(records[0]["usageEventIds"], Json::array({"usage_1"}));
    auto sidecar = read_image_prompt_sidecar(book.dir / rel);
    EXPECT_EQ(sidecar.prompt, "A red door at dusk");
    EXPECT_EQ(sidecar.size, "16x16");
}

// A reference turns the request into an edit. The entry is cleaned of its angle brackets and
// caption, and the bare name is found under assets/images. The MIME type follows the extension,
// although the file holds PNG bytes.
TEST(ImageGeneration, EditSendsReferenceEntries) {
    Book book;
    const std::string ref = png_of(gradient(4, 4));
    put(book.dir / "assets/images/people/Door.JPG", ref);
    const std::string made = jpeg_of(gradient(3, 3));
    book.gateway.script_managed("u", Json{{"data", {{{"b64_json", base64_encode(made)}}}}});
    auto answer = run("generate_openai_image", book.sign_in({{"projectPath", book.dir.path().string()},
                                                             {"prompt", "Door"},
                                                             {"model", "gpt-image-2"},
                                                             {"size", "1024x1024"},
                                                             {"referenceImageRefs", {"<Door.JPG>|Caption"}}}));
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json input = book.gateway.requests().at(0).json()["input"];
    EXPECT_EQ(input["endpoint"], "edits");
    EXPECT_EQ(input["body"].dump(), R"({"model":"gpt-image-2","prompt":"Door","quality":"auto","size":"1024x1024"})");
    EXPECT_EQ(input["images"].dump(),
              Json::array({{{"base64", base64_encode(ref)}, {"fileName", "Door.JPG"}, {"mimeType", "image/jpeg"}}}).dump());
    // Without a crop the received JPEG is stored byte for byte; decoding and encoding again would
    // change it.
    EXPECT_EQ(slurp(book.dir / answer.json()["relativePath"].get<std::string>()), made);
    EXPECT_EQ(read_image_prompt_sidecar(book.dir / answer.json()["relativePath"].get<std::string>()).referenceImageRefs,
              std::vector<std::string>{"Door.JPG"});
}

// Refusals must come before the gateway is asked and before a folder is made. The unsigned cases
// also fix the order: an empty prompt and bad cover measures are reported ahead of the missing
// sign-in.
TEST(ImageGeneration, RefusalsComeBeforeAnyRequest) {
    Book book;
    const std::string project = book.dir.path().string();
    struct Case {
        std::string command;
        Json request;
        std::string error;
    };
    const Json cover{{"projectPath", project}, {"bookPath", "book.md"}, {"bookTitle", "T"}, {"authorName", "A"},
                     {"finalPrompt", "Sea"}, {"trimWidthIn", "6"}, {"trimHeightIn", "9"}, {"spineWidthIn", "0.5"},
                     {"fullCoverWidthIn", "12.5"}, {"fullCoverHeightIn", "9"}, {"aspectRatioDecimal", "1.39"}};
    // Works on a copy, so the base request stays valid and a case differs from it just in the
    // fields it names.
    auto with = [](Json j, const std::string& k, Json v) { j[k] = std::move(v); return j; };
    // The ratio case comes from the measures: a trim width of 20 gives 2 * 20 + 0.5 = 40.5 across
    // a height of 2, about 20 to 1, although the request still states 1.39. For placeholders, a
    // closing "}}" by itself is enough to refuse.
    const std::vector<Case> cases = {
        {"generate_openai_image", {{"projectPath", project}, {"prompt", "  "}, {"model", ""}},
         "Add an image prompt before generating."},
        {"generate_openai_image", {{"projectPath", project}, {"prompt", "x"}, {"model", ""}, {"aiAccessToken", " "}},
         "Sign in is required to use Folionest Managed AI."},
        {"generate_openai_image", book.sign_in({{"projectPath", project}, {"prompt", "x"}, {"model", ""}, {"referenceImageRefs", {"ASSET:x.png"}}}),
         "Reference image must be a local project asset."},
        {"generate_openai_image", book.sign_in({{"projectPath", project}, {"prompt", "x"}, {"model", ""}, {"referenceImageRefs", {"../x.png"}}}),
         "Reference image path must stay inside the project."},
        {"generate_openai_image", book.sign_in({{"projectPath", project}, {"prompt", "x"}, {"model", ""}, {"referenceImageRefs", {"assets"}}}),
         "Reference image does not exist: assets"},
        {"generate_book_cover_image", with(cover, "finalPrompt", " "), "Build the ImageGen 2 prompt before generating the cover."},
        {"generate_book_cover_image", with(cover, "finalPrompt", "a }} b"), "The ImageGen 2 prompt still contains unresolved placeholders."},
        {"generate_book_cover_image", with(cover, "trimWidthIn", "6in"), "Enter a valid trim width before generating the cover."},
        {"generate_book_cover_image", with(cover, "spineWidthIn", "0"), "Enter a valid spine width before generating the cover."},
        {"generate_book_cover_image", with(with(cover, "trimWidthIn", "20"), "trimHeightIn", "2"),
         "The calculated cover aspect ratio must be no wider than 3:1."},
        {"generate_book_cover_image", cover, "Sign in is required to use Folionest Managed AI."},
    };
    for (const auto& c : cases) {
        auto answer = run(c.command, c.request);
        EXPECT_FALSE(answer.ok) << c.error;
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_EQ(book.gateway.request_count(), 0u);
    EXPECT_FALSE(fs::exists(book.dir / "assets"));
    // Blanks around a number are trimmed and ".5" is accepted. "inf", "NaN" and "0x10" are listed
    // because the C library's own number parsing would take them.
    for (auto [text, ok] : {std::pair{" 6 ", true}, {"6,5", false}, {"inf", false}, {"NaN", false}, {"-1", false}, {".5", true}, {"0x10", false}})
        EXPECT_EQ(parse_cover_measure(text, "trim width").has_value(), ok) << text;
}

// An answer that is no picture, or a picture address that leads inward, leaves the book as it was.
TEST(ImageGeneration, NoPictureMeansNothingWritten) {
    Book book;
    const std::string project = book.dir.path().string();
    PictureServer local(R"({"models":["llama"]})");
    const std::string html = base64_encode("<!doctype html><html><body>Not found</body></html>");
    const Json cover = book.sign_in({{"projectPath", project}, {"bookPath", "book.md"}, {"bookTitle", "T"},
                                     {"authorName", "A"}, {"finalPrompt", "Sea"}, {"trimWidthIn", "6"},
                                     {"trimHeightIn", "9"}, {"spineWidthIn", "0.5"}, {"fullCoverWidthIn", "12.5"},
                                     {"fullCoverHeightIn", "9"}, {"aspectRatioDecimal", "1.39"}});
    const Json image = book.sign_in({{"projectPath", project}, {"prompt", "A door"}, {"model", ""}});
    struct Case {
        const char* name;
        std::string command;
        Json request;
        Json response;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"html", "generate_openai_image", image, Json{{"data", {{{"b64_json", html}}}}}, kNoPictureSent},
        {"local address", "generate_openai_image", image, Json{{"data", {{{"url", local.url("/page", "https")}}}}},
         kPictureAddressRefused},
        {"cover html", "generate_book_cover_image", cover,
         Json{{"output", {{{"type", "image_generation_call"}, {"result", html}}}}}, kNoPictureSent},
    };
    // One reply is queued per run, because these failures arise after the gateway has answered. A
    // refusal before the request would leave the reply for the next case.
    for (const auto& c : cases) {
        book.gateway.script_managed("u", c.response);
        auto answer = run(c.command, c.request);
        ASSERT_FALSE(answer.ok) << c.name << answer.text;
        EXPECT_EQ(answer.error(), c.error) << c.name;
    }
    // A cover's answer that cannot be read says so as the text requests do, without the reader's detail.
    book.gateway.script({200, R"({"response":{},"usage":{"inputTokens":1,"outputTokens":1,"cachedInputTokens":0}})"});
    EXPECT_EQ(run("generate_book_cover_image", cover).error(), providers::kManagedAIUnreadable);
    EXPECT_FALSE(fs::exists(book.dir / "assets")) << "no picture file";
    EXPECT_TRUE(book.provenance().empty());
    // The local server was up the whole time, so a count of 0 means the address in the reply was
    // turned down and not merely out of reach.
    EXPECT_EQ(local.served, 0);
}

// A 2xx reply that could not be used answers in the app's own sentences: the
// ones that say what happened stay, a reader's detail never shows.
TEST(ImageGeneration, FailedRepliesAnswerInTheAppsSentences) {
    // Builds a failure with one request trace, since the status in the trace decides the wording.
    // With 200, unknown text is replaced; with 502 the provider's message is kept and an
    // explanation follows it.
    const auto text = [](std::string message, std::uint16_t status) {
        providers::ProviderRequestTrace trace;
        trace.responseStatus = status;
        return image_request_failure_text({std::move(message), {trace}});
    };
    for (const char* kept : {providers::kManagedAIStalled, providers::kManagedAIOverdue,
                             providers::kManagedAIPictureTooLarge})
        EXPECT_EQ(text(kept, 200), kept);
    EXPECT_EQ(text("missing field `id`", 200), providers::kManagedAIUnreadable);
    EXPECT_TRUE(text("Could not generate.", 502).starts_with("Could not generate.\n\nOpenAI Responses API rejected"));
}

// Both runs want the same file name at about the same time, so choosing the name must not let one
// overwrite the other.
TEST(ImageGeneration, TwoGenerationsOfOnePromptGiveTwoFiles) {
    Book book;
    const Json request = book.sign_in({{"projectPath", book.dir.path().string()}, {"prompt", "Same"}, {"model", ""}});
    const std::vector<std::string> made{png_of(gradient(2, 1)), png_of(gradient(3, 1))};
    for (const auto& picture : made) book.gateway.script_managed("u", Json{{"data", {{{"b64_json", base64_encode(picture)}}}}});
    auto a = std::async(std::launch::async, [&] { return run("generate_openai_image", request); });
    auto b = std::async(std::launch::async, [&] { return run("generate_openai_image", request); });
    const auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra.ok && rb.ok) << ra.text << rb.text;
    // Either thread may receive either reply, so names and contents are compared as sets. The
    // pictures differ in width, 2 and 3, so a lost one would be noticed.
    const std::set<std::string> names{ra.json()["relativePath"].get<std::string>(), rb.json()["relativePath"].get<std::string>()};
    EXPECT_EQ(names.size(), 2u);
    std::set<std::string> contents;
    for (const auto& n : names) contents.insert(slurp(book.dir / n));
    EXPECT_EQ(contents, (std::set<std::string>{made[0], made[1]}));
}

// A Cancel while the picture is still on its way: it arrives, and nothing of
// it is written (no picture, no prompt file, no record). A generation the
// page did not cancel is written as before.
TEST(ImageGeneration, ACancelledGenerationWritesNothing) {
    Book book;
    const std::string png = png_of(gradient(4, 4));
    testing::ScriptedReply slow{200, testing::managed_reply("u1", Json{{"data", {{{"b64_json", base64_encode(png)}}}}}).dump()};
    // The reply is held back for 800 ms after the request has been recorded, which leaves room for
    // the cancel to arrive in between.
    slow.headDelay = std::chrono::milliseconds(800);
    book.gateway.script(slow);
    book.gateway.script_managed("u2", Json{{"data", {{{"b64_json", base64_encode(png)}}}}});
    const auto request = [&](const char* id) {
        return book.sign_in({{"projectPath", book.dir.path().string()}, {"prompt", "A door"}, {"model", ""},
                             {"operationId", id}});
    };
    auto cancelled = std::async(std::launch::async, [&] { return run("generate_openai_image", request("image-1")); });
    // Waits up to 200 * 10 ms = 2 seconds for the request to reach the gateway. Cancelling earlier
    // could miss the operation, as it would not have started yet.
    for (int i = 0; i < 200 && book.gateway.request_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(book.gateway.request_count(), 1u);
    auto cancel = run("cancel_openai_image", {{"operationId", "image-1"}});
    ASSERT_TRUE(cancel.ok) << cancel.text;
    // The result is collected before the folder is checked; until the command has returned, a late
    // write would still be possible.
    const auto answer = cancelled.get();
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), kImageGenerationCancelled);
    EXPECT_FALSE(fs::exists(book.dir / "assets/images/generated"));
    EXPECT_TRUE(book.provenance().empty());

    // A different operation id shows that the cancel applied to the named generation and did not
    // linger for later ones.
    auto kept = run("generate_openai_image", request("image-2"));
    ASSERT_TRUE(kept.ok) << kept.text;
    EXPECT_EQ(slurp(book.dir / kept.json()["relativePath"].get<std::string>()), png);
    EXPECT_EQ(run("cancel_openai_image", {{"operationId", "  "}}).error(), "Name the image generation to cancel.");
}

TEST(ImageCovers, WraparoundCoverSizedFromMeasures) {
    Book book;
    const std::string project = book.dir.path().string();
    struct Case {
        std::string tw, th, sw, size;
    };
    const std::vector<Case> measures = {{" 6 ", "9", "0.5", "3392x2432"}, {"5", "8", "0.25", "3248x2544"}};
    const std::string coverPicture = png_of(gradient(6, 4));
    for (const auto& c : measures) {
        book.gateway.script_managed("cover_usage", Json{{"output", {{{"type", "image_generation_call"}, {"result", base64_encode(coverPicture)}}}}});
        auto answer = run("generate_book_cover_image",
                          book.sign_in({{"projectPath", project}, {"bookPath", "book.md"}, {"bookTitle", "The Long Night!"},
                                        {"authorName", "Ann"}, {"finalPrompt", " Sea { } "}, {"trimWidthIn", c.tw},
                                        {"trimHeightIn", c.th}, {"spineWidthIn", c.sw}, {"fullCoverWidthIn", "not a number"},
                                        {"fullCoverHeightIn", "9"}, {"aspectRatioDecimal", "x"}, {"model", "gpt-5.1"}}));
        ASSERT_TRUE(answer.ok) << answer.text;
        const Json sent = book.gateway.requests().back().json();
        EXPECT_EQ(sent["feature"], "book_cover_generation");
        EXPECT_EQ(sent["documentId"], "book.md");
        const Json expected{{"model", "gpt-5.5"}, {"input", "Sea { }"}, {"tool_choice", {{"type", "image_generation"}}},
                            {"tools", {{{"type", "image_generation"}, {"model", "gpt-image-2"}, {"action", "generate"},
                                        {"quality", "high"}, {"size", c.size}, {"output_format", "png"},
                                        {"background", "opaque"}}}}};
        EXPECT_EQ(sent["input"]["body"].dump(), expected.dump());
        const Json result = answer.json();
        // This is the size that was asked for. The scripted picture is 6 x 4, so the value is not
        // measured from the file.
        EXPECT_EQ(result["size"], c.size);
        EXPECT_EQ(result["model"], "gpt-5.5");
        EXPECT_EQ(slurp(book.dir / result["relativePath"].get<std::string>()), coverPicture);
        const auto record = book.provenance().back();
        // The unusable full-cover text is still recorded just as it was entered.
        EXPECT_EQ(record["uiFullCoverWidthIn"], "not a number");
        EXPECT_EQ(record["usageEventIds"], Json::array({"cover_usage"}));
        EXPECT_EQ(read_image_prompt_sidecar(book.dir / result["relativePath"].get<std::string>()).size, c.size);
    }
    // The second cover of the day takes the "-2" name.
    const auto records = book.provenance();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0]["outputAssetPaths"][0].get<std::string>().ends_with("/the-long-night-wraparound-cover.png"));
    EXPECT_TRUE(records[1]["outputAssetPaths"][0].get<std::string>().ends_with("/the-long-night-wraparound-cover-2.png"));

    book.gateway.script_json(Json{{"error", {{"message", "Quota reached."}}}}, 429);
    auto failed = run("generate_book_cover_image",
                      book.sign_in({{"projectPath", project}, {"bookPath", ""}, {"bookTitle", "!"}, {"authorName", ""},
                                    {"finalPrompt", "Sea"}, {"trimWidthIn", "6"}, {"trimHeightIn", "9"}, {"spineWidthIn", "0.5"},
                                    {"fullCoverWidthIn", ""}, {"fullCoverHeightIn", ""}, {"aspectRatioDecimal", ""}}));
    // The provider's message comes first, then the line with the status. The end of the text is
    // left open.
    EXPECT_EQ(failed.error().rfind("Quota reached.\n\nOpenAI Responses API rejected the image request (429).\n\n", 0), 0u)
        << failed.error();
}

// The mock-up sends the prompt and three pictures: front, spine and whole cover. With 1000 pixels
// for 12.5 inches the front starts at column 520 and the spine at 480, as their first red values
// confirm. The stated height of 9.005 is accepted against a trim height of 9, while a width of
// 12.52 against 12.5 is refused.
TEST(ImageCovers, DeskMockupSendsThreeImages) {
    Book book;
    const std::string project = book.dir.path().string();
    const std::string cover = png_of(gradient(1000, 3));
    put(book.dir / "assets/images/generated/2026-01-01/cover.png", cover);
    Json request = book.sign_in({{"projectPath", project}, {"bookPath", "book.md"}, {"bookTitle", "The Salt Road"},
                                 {"authorName", "Ann"}, {"finalPrompt", "Desk"},
                                 {"referenceCoverPath", "assets/images/generated/2026-01-01/cover.png"},
                                 {"trimWidthIn", "6"}, {"trimHeightIn", "9"}, {"spineWidthIn", "0.5"},
                                 {"fullCoverWidthIn", "12.5"}, {"fullCoverHeightIn", "9.005"}, {"aspectRatioDecimal", "3"}});
    book.gateway.script_managed("mock_usage", Json{{"output", {{{"type", "image_generation_call"}, {"result", base64_encode(png_of(gradient(4, 3)))}}}}});
    auto answer = run("generate_book_cover_desk_mockup_image", request);
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json body = book.gateway.requests().at(0).json()["input"]["body"];
    EXPECT_EQ(body["tools"][0]["size"], "2048x1536");
    const Json content = body["input"][0]["content"];
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(content[0].dump(), R"({"text":"Desk","type":"input_text"})");
    const std::string prefix = "data:image/png;base64,";
    auto front = decode_picture(*base64_decode(content[1]["image_url"].get<std::string>().substr(prefix.size())));
    auto spine = decode_picture(*base64_decode(content[2]["image_url"].get<std::string>().substr(prefix.size())));
    ASSERT_TRUE(front && spine);
    EXPECT_EQ(front->width, 480u);
    EXPECT_EQ(std::uint8_t(front->pixels[0]), 520 % 251);
    EXPECT_EQ(front->height, 3u);
    EXPECT_EQ(spine->width, 40u);
    EXPECT_EQ(std::uint8_t(spine->pixels[0]), 480 % 251);
    EXPECT_EQ(content[3]["image_url"], prefix + base64_encode(cover));
    const Json result = answer.json();
    EXPECT_TRUE(result["relativePath"].get<std::string>().ends_with("/the-salt-road-desk-mockup.png"));
    EXPECT_EQ(result["apiPath"], "responses_image_generation_tool_reference_images");
    EXPECT_EQ(book.provenance().back()["referenceCoverPath"], "assets/images/generated/2026-01-01/cover.png");
    const std::string sidecar = slurp(image_prompt_sidecar_name(book.dir / result["relativePath"].get<std::string>()));
    // The stated height is written, not the trim height it was compared with.
    EXPECT_NE(sidecar.find("full_cover_height_in: 9.005\n"), std::string::npos);

    // Measure checks, and a bad reference cover reported before the sign-in.
    auto with = [&](const std::string& k, Json v) { Json j = request; j[k] = std::move(v); j.erase("aiAccessToken"); return j; };
    EXPECT_EQ(run("generate_book_cover_desk_mockup_image", with("fullCoverWidthIn", "12.52")).error(),
              "The full cover width does not match trim width x 2 plus spine width.");
    EXPECT_EQ(run("generate_book_cover_desk_mockup_image", with("aspectRatioDecimal", "")).error(),
              "Enter a valid aspect ratio decimal before generating the cover.");
    EXPECT_EQ(run("generate_book_cover_desk_mockup_image", with("referenceCoverPath", "missing.png")).error(),
              "Reference image does not exist: missing.png");
    EXPECT_EQ(run("generate_book_cover_desk_mockup_image", with("finalPrompt", "")).error(),
              "Build the ImageGen 2 desk view prompt before generating the mockup.");
    EXPECT_EQ(run("generate_book_cover_desk_mockup_image", with("bookPath", "book.md")).error(),
              "Sign in is required to use Folionest Managed AI.");
    // Still the one request of the successful run; none of the refusals reached the gateway.
    EXPECT_EQ(book.gateway.request_count(), 1u);
}

// Files are copied into a folder per cover and part. The index counts from 0 and the folder from
// 1, so 2 becomes cover-3. Names are reduced to lower-case words, and "###", which leaves nothing,
// becomes "asset". The contents are not checked to be a picture.
TEST(ImageCovers, ImportIntoCoverFolders) {
    TempDir dir, outside;
    put(outside / "My Cover!.PNG", "front-bytes");
    put(outside / "###", "no-stem");
    fs::create_directories(outside / "folder");
    const std::string project = dir.path().string();
    auto import = [&](Json request) {
        request["projectPath"] = project;
        return testing::call_command("import_book_cover_asset", Json{{"request", request}});
    };
    const Json base{{"bookPath", "book.md"}, {"coverIndex", 0}, {"coverPart", " spine "},
                    {"sourcePath", (outside / "My Cover!.PNG").string()}};
    auto first = import(base);
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.json()["relativePath"], "assets/images/book-covers/cover-1/spine/my-cover.png");
    // Importing the same file again takes the next free name. It also shows that the source is
    // still there, so the import copies and does not move.
    EXPECT_EQ(import(base).json()["relativePath"], "assets/images/book-covers/cover-1/spine/my-cover-2.png");
    Json other = base;
    other["coverIndex"] = 2;
    other["coverPart"] = "back";
    other["sourcePath"] = (outside / "###").string();
    EXPECT_EQ(import(other).json()["relativePath"], "assets/images/book-covers/cover-3/back/asset");
    EXPECT_EQ(slurp(dir / "assets/images/book-covers/cover-1/spine/my-cover-2.png"), "front-bytes");
    struct Case {
        std::string key;
        Json value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"coverPart", "Front", "Cover part must be front, back, spine, or generated."},
        {"bookPath", "/abs/book.md", "Book path must stay inside the project."},
        {"sourcePath", (outside / "folder").string(), "Image file not found: " + (outside / "folder").string()},
        {"sourcePath", "nowhere.png", "Image file not found: nowhere.png"},
    };
    for (const auto& c : cases) {
        Json request = base;
        request[c.key] = c.value;
        EXPECT_EQ(import(request).error(), c.error);
    }
    // The index must be a whole number from 0 up; a fraction is not rounded and a number in quotes
    // is not converted.
    for (Json index : {Json(-1), Json(1.5), Json("1")}) {
        Json request = base;
        request["coverIndex"] = index;
        EXPECT_FALSE(import(request).ok) << index.dump();
    }
}

// Checks how a request is read into its record and which fault is named. A crop may be given as an
// array in the order width, height, anchor or as an object, and null for an optional field reads
// as unset.
TEST(ImageRecords, DecodingFaults) {
    auto read = [](const Json& request) {
        return commands::read_record_arg<GenerateOpenAIImageRequest>("generate_openai_image", "request",
                                                                     commands::CallArgs{Json{{"request", request}}});
    };
    auto ok = read({{"projectPath", "p"}, {"prompt", "x"}, {"model", ""}, {"outputCrop", {1024, 1536, "left"}},
                    {"executionTier", {{"any", 1}}}, {"purpose", nullptr}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->outputCrop->anchor, "left");
    EXPECT_FALSE(ok->purpose);
    // The second text is the part the message must contain. A wrong type is reported ahead of a
    // missing field, as the numeric prompt without a model shows. 4294967296 is 2 to the power 32,
    // one more than 32 bits hold, and 512.0 is refused for being written as a fraction although
    // its value is whole.
    const std::vector<std::pair<Json, std::string>> faults = {
        {{{"projectPath", "p"}, {"prompt", "x"}, {"model", ""}, {"quality", 1}, {"codexEntryIds", {"a", nullptr}}}, "null, expected a string"},
        {{{"projectPath", "p"}, {"prompt", 1}}, "integer `1`"},
        {{{"projectPath", "p"}}, "prompt"},
        {{{"projectPath", nullptr}, {"prompt", "x"}, {"model", ""}}, "null, expected a string"},
        {{{"ProjectPath", "p"}, {"prompt", "x"}, {"model", ""}}, "projectPath"},
        {{{"projectPath", "p"}, {"prompt", "x"}, {"model", ""}, {"outputCrop", {{"width", 512.0}, {"height", 1}}}}, "512.0"},
        {{{"projectPath", "p"}, {"prompt", "x"}, {"model", ""}, {"outputCrop", {{"width", 4294967296}, {"height", 1}}}}, "4294967296"},
        {{{"projectPath", "p"}, {"prompt", "x"}, {"model", ""}, {"outputCrop", Json::object()}}, "width"},
        {{{"projectPath", "p"}, {"prompt", "x"}, {"model", ""}, {"outputCrop", {1, 2}}}, "2"},
        {Json::array({"p", "x", nullptr, ""}), "4"},
        {"text", "GenerateOpenAIImageRequest"},
    };
    for (const auto& [request, named] : faults) {
        auto got = read(request);
        ASSERT_FALSE(got) << request.dump();
        EXPECT_NE(got.error().find(named), std::string::npos) << request.dump() << " -> " << got.error();
    }
    // Both measures are numbers where text is wanted. aspectRatioDecimal comes before trimWidthIn
    // in key order, so the message speaks of 1 and not of 6.
    auto cover = commands::read_record_arg<GenerateBookCoverImageRequest>(
        "generate_book_cover_image", "request",
        commands::CallArgs{Json{{"request", {{"trimWidthIn", 6}, {"aspectRatioDecimal", 1}}}}});
    ASSERT_FALSE(cover);
    // The mistyped key that sorts first is the one reported.
    EXPECT_NE(cover.error().find("integer `1`"), std::string::npos) << cover.error();
}

// Generate Cover and the desk mock-up cancelled while the picture is on its
// way: the reply arrives, and nothing of it is written (no picture, no prompt
// file, no record).
TEST(ImageCovers, ACancelledCoverWritesNothing) {
    Book book;
    const std::string project = book.dir.path().string();
    const std::string reference = "assets/cover-reference.png";
    // The mock-up needs a reference it can cut, 1000 wide for a usable spine. It lies in assets
    // but outside the generated folder, whose absence is checked after each cancel.
    put(book.dir / reference, png_of(gradient(1000, 3)));
    const Json flat{{"projectPath", project}, {"bookPath", "book.md"}, {"bookTitle", "The Salt Road"},
                    {"authorName", "Ann"}, {"finalPrompt", "Sea"}, {"trimWidthIn", "6"}, {"trimHeightIn", "9"},
                    {"spineWidthIn", "0.5"}, {"fullCoverWidthIn", "12.5"}, {"fullCoverHeightIn", "9"},
                    {"aspectRatioDecimal", "1.39"}};
    Json desk = flat;
    desk["referenceCoverPath"] = reference;
    desk["finalPrompt"] = "Desk";
    const std::string picture = base64_encode(png_of(gradient(4, 3)));
    for (const auto& [command, base] : {std::pair{"generate_book_cover_image", flat},
                                        std::pair{"generate_book_cover_desk_mockup_image", desk}}) {
        SCOPED_TRACE(command);
        // The gateway is shared by both passes, so the wait below looks for one request more than
        // before and not for a first one.
        const std::size_t before = book.gateway.request_count();
        testing::ScriptedReply slow{
            200, testing::managed_reply("u", Json{{"output", {{{"type", "image_generation_call"}, {"result", picture}}}}}).dump()};
        slow.dripEvery = std::chrono::milliseconds(5);  // the reply is still arriving when Cancel comes
        book.gateway.script(slow);
        Json request = book.sign_in(base);
        // The id differs per command, so the second pass cannot be affected by the cancel of the
        // first.
        request["operationId"] = std::string(command) + "-1";
        auto generation = std::async(std::launch::async, [&] { return run(command, request); });
        for (int i = 0; i < 200 && book.gateway.request_count() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(book.gateway.request_count(), before + 1);
        // The request has been recorded by now; the pause lets part of the slowly dripping reply
        // arrive, so the cancel falls into the middle of reading the body.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(run("cancel_openai_image", {{"operationId", std::string(command) + "-1"}}).ok);
        const auto answer = generation.get();
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), kImageGenerationCancelled);
        EXPECT_FALSE(fs::exists(book.dir / "assets/images/generated"));
        EXPECT_TRUE(book.provenance().empty());
    }
}

}  // namespace
}  // namespace folionest::images
