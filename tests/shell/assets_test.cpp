#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "shell/assets.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::shell;
namespace fs = std::filesystem;

namespace {

std::string sha256_hex(const std::string& data) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char hex[sizeof d * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

std::string script_hash(const std::string& data) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

}  // namespace

TEST(EmbeddedFrontEnd, TableHoldsEveryFileOfTheUiFolderWithItsBytesAndHashes) {
    ASSERT_GE(sodium_init(), 0);
    const auto& table = embedded_front_end();
    const fs::path dir = FOLIONEST_UI_DIR;
    std::set<std::string> onDisk;
    std::set<std::string> expectedScriptHashes;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string path = "/" + fs::relative(e.path(), dir).generic_string();
        onDisk.insert(path);
        std::string bytes = folionest::testing::read_file(e.path());
        const EmbeddedAsset* asset = find_asset(table, path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_EQ(asset->sha256Hex, sha256_hex(bytes)) << path;
        auto body = decompress_body(*asset);
        ASSERT_TRUE(body) << path;
        EXPECT_EQ(*body, bytes) << path;
        if (path.ends_with(".js") || path.ends_with(".mjs")) expectedScriptHashes.insert(script_hash(bytes));
    }
    std::set<std::string> inTable;
    for (const auto& a : table.assets) inTable.insert(std::string(a.path));
    EXPECT_EQ(inTable, onDisk);
    std::set<std::string> hashes(table.scriptHashes.begin(), table.scriptHashes.end());
    EXPECT_EQ(hashes, expectedScriptHashes);
    EXPECT_EQ(table.scriptHashes.size(), expectedScriptHashes.size());
    for (const auto& h : table.scriptHashes) EXPECT_EQ(h.size(), 53u);

    // The listing beside the table names the same paths and hashes.
    auto listing = nlohmann::json::parse(folionest::testing::read_file(fs::path(FOLIONEST_BINARY_DIR) / "generated/ui_assets.json"));
    ASSERT_EQ(listing["assets"].size(), table.assets.size());
    for (const auto& row : listing["assets"]) {
        const EmbeddedAsset* a = find_asset(table, row["path"].get<std::string>());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->sha256Hex, row["sha256"].get<std::string>());
        EXPECT_TRUE(fs::exists(fs::path(FOLIONEST_BINARY_DIR) / "generated" / row["body"].get<std::string>()));
    }
}

TEST(EmbeddedFrontEnd, IdenticalFilesShareOneBody) {
    const auto& table = embedded_front_end();
    std::set<std::string_view> digests;
    for (const auto& a : table.assets) digests.insert(a.sha256Hex);
    EXPECT_EQ(table.bodyCount, digests.size());
    if (std::string_view(FOLIONEST_UI_DIR).ends_with("/fallback")) {
        EXPECT_LT(table.bodyCount, table.assets.size());  // the brand mark repeats the icon
    }
    for (const auto& a : table.assets)
        for (const auto& b : table.assets)
            if (a.sha256Hex == b.sha256Hex) {
                EXPECT_EQ(a.body, b.body);
            }
}

TEST(EmbeddedFrontEnd, ServesRequestsWithFallbacksAndTypes) {
    const auto& table = embedded_front_end();
    struct Case { std::string request, servedPath, mime; };
    for (const auto& c : std::vector<Case>{
             {"/", "/index.html", "text/html"},
             {"", "/index.html", "text/html"},
             {"/index.html", "/index.html", "text/html"},
             {"/index.html/", "/index.html", "text/html"},
             {"/books/some-route", "/index.html", "text/html"},  // client route
             {"/%69ndex.html", "/index.html", "text/html"},
             {"/../../etc/passwd", "/index.html", "text/html"},
         }) {
        auto served = serve_asset(table, c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.servedPath) << c.request;
        EXPECT_EQ(served->mimeType, c.mime) << c.request;
    }
    // A script and a style sheet of whichever page is embedded (the built one or the fallback).
    for (const auto& [ext, mime] : std::vector<std::pair<std::string, std::string>>{{".js", "text/javascript"}, {".css", "text/css"}}) {
        auto it = std::find_if(table.assets.begin(), table.assets.end(), [&](const auto& a) { return a.path.ends_with(ext); });
        ASSERT_NE(it, table.assets.end()) << ext;
        auto served = serve_asset(table, std::string(it->path) + "?v=1");
        ASSERT_TRUE(served) << it->path;
        EXPECT_EQ(served->path, it->path);
        EXPECT_EQ(served->mimeType, mime);
    }
    EXPECT_EQ(mime_type_for("/a/pdf.worker.B1D2UnXD.mjs"), "text/javascript");
    EXPECT_EQ(mime_type_for("/_app/version.json"), "application/json");
    EXPECT_EQ(mime_type_for("/logo.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("/x.png"), "image/png");
    auto page = serve_asset(table, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("Content-Security-Policy"), std::string::npos);
}

TEST(LocalAssets, OnlyFilesUnderTheHomeFolderAreServed) {
    folionest::testing::ScopedHome home;
    folionest::testing::TempDir outside;
    folionest::testing::write_file(home.path() / "Books/My Book/cover.png", "png");
    folionest::testing::write_file(outside.path() / "secret.txt", "no");
    std::filesystem::create_directory_symlink(outside.path(), home.path() / "link-out");
    auto enc = [](const std::string& p) {
        std::string out;
        for (char c : p) out += c == ' ' ? std::string("%20") : std::string(1, c);
        return out;
    };
    auto cover = local_asset_file(enc((home.path() / "Books/My Book/cover.png").string()));
    ASSERT_TRUE(cover);
    EXPECT_EQ(*cover, (home.path() / "Books/My Book/cover.png").string());
    EXPECT_FALSE(local_asset_file((outside.path() / "secret.txt").string()));
    EXPECT_FALSE(local_asset_file((home.path() / "link-out/secret.txt").string()));  // a link out of home
    EXPECT_FALSE(local_asset_file((home.path() / "Books/../../etc/passwd").string()));
    EXPECT_FALSE(local_asset_file((home.path() / "Books").string()));  // a folder
    EXPECT_FALSE(local_asset_file("relative/cover.png"));
}
