#pragma once
// The embedded front end: the page's files, brotli-compressed, compiled in.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace folionest::shell {

struct EmbeddedAsset {
    std::string_view path;        // "/index.html": absolute from the origin's root
    const unsigned char* body;    // one complete brotli stream; shared by identical files
    std::size_t bodySize;
    std::size_t size;             // uncompressed size
    std::string_view sha256Hex;   // of the uncompressed bytes
};

struct EmbeddedFrontEnd {
    std::span<const EmbeddedAsset> assets;           // sorted by path
    std::span<const std::string_view> scriptHashes;  // "'sha256-...'" per .js/.mjs file
    std::size_t bodyCount = 0;                       // distinct bodies
};

// The table built from ui/ at build time (generated source).
const EmbeddedFrontEnd& embedded_front_end();

// Exact-path lookup.
const EmbeddedAsset* find_asset(const EmbeddedFrontEnd& table, std::string_view path);

std::expected<std::string, std::string> decompress_body(const EmbeddedAsset& asset);

std::string_view mime_type_for(std::string_view path);

std::string percent_decode(std::string_view text);

struct ServedAsset {
    std::string path;  // the table path that answered
    std::string mimeType;
    std::string body;
};

// Serves a request path as the page's origin does: decoded, trailing "/"
// dropped, then the path, path + ".html", path + "/index.html" and finally
// "/index.html" (so client routes get the page).
std::expected<ServedAsset, std::string> serve_asset(const EmbeddedFrontEnd& table, std::string_view requestPath);

// Books (and series) a command has worked on in this run: their files are
// shown by the page wherever the folders are. A path that is not inside a
// book or series folder is not kept.
void note_open_project(std::string_view projectPath);
void forget_open_projects();  // for tests

// The file an "asset://localhost/<encoded absolute path>" request may read:
// an existing regular file, links resolved, inside an open book, the library
// folder or the app's own folder; a path with a ".." part never. Else nothing.
// The window's scheme and the test host both answer through this one check.
std::optional<std::string> local_asset_file(std::string_view requestPath);

}  // namespace folionest::shell
