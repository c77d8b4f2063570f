/*
 * Checks the embedded UI table against the folder named by FOLIONEST_UI_DIR, then checks which
 * requests and disk files can be served. The expected hashes are computed here from the raw files,
 * so an error in the table's own hashes shows up as a mismatch. The tests of the table only read
 * it and can run in any order. The last test changes the record of open books, which outlives a
 * single call, so it clears that record before it starts and again to prove that access ends.
 */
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
    // SHA-256 gives 32 bytes, so the hex text takes 64 characters plus the terminating NUL that
    // sodium_bin2hex writes: 65 in all.
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char hex[sizeof d * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

// Builds a hash source as a Content-Security-Policy spells it, single quotes included. Such a hash
// covers the exact bytes of the script, so one changed byte gives a different entry.
std::string script_hash(const std::string& data) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

}  // namespace

TEST(EmbeddedFrontEnd, TableHoldsEveryFileOfTheUiFolderWithItsBytesAndHashes) {
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    ASSERT_GE(sodium_init(), 0);
    const auto& table = embedded_front_end();
    const fs::path dir = FOLIONEST_UI_DIR;
    std::set<std::string> onDisk;
    std::set<std::string> expectedScriptHashes;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        // Table paths start with a slash and use forward slashes, so a file js/app.js in the
        // folder is looked up as "/js/app.js".
        std::string path = "/" + fs::relative(e.path(), dir).generic_string();
        onDisk.insert(path);
        std::string bytes = folionest::testing::read_file(e.path());
        const EmbeddedAsset* asset = find_asset(table, path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_EQ(asset->sha256Hex, sha256_hex(bytes)) << path;
        // The body is stored compressed while the hash covers the original bytes, so both are
        // checked separately.
        auto body = decompress_body(*asset);
        ASSERT_TRUE(body) << path;
        EXPECT_EQ(*body, bytes) << path;
        if (path.ends_with(".js") || path.ends_with(".mjs")) expectedScriptHashes.insert(script_hash(bytes));
    }
    // The loop above proves that each file on disk is in the table; comparing the sets also
    // catches table entries whose file is gone.
    std::set<std::string> inTable;
    for (const auto& a : table.assets) inTable.insert(std::string(a.path));
    EXPECT_EQ(inTable, onDisk);
    std::set<std::string> hashes(table.scriptHashes.begin(), table.scriptHashes.end());
    EXPECT_EQ(hashes, expectedScriptHashes);
    // The set hides repeats, so comparing the sizes as well proves that no hash is listed twice.
    EXPECT_EQ(table.scriptHashes.size(), expectedScriptHashes.size());
    // 32 bytes become 44 base64 characters with padding; the 8 characters of 'sha256- with its
    // opening quote and the closing quote make 53.
    for (const auto& h : table.scriptHashes) EXPECT_EQ(h.size(), 53u);

    // The listing beside the table names the same paths and hashes.
    auto listing = nlohmann::json::parse(folionest::testing::read_file(fs::path(FOLIONEST_BINARY_DIR) / "generated/ui_assets.json"));
    // With equal counts, looking up each listing row in the table is enough here; no second loop
    // runs the other way.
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
    // One body per distinct digest: three files of which two are identical must give a count of 2.
    EXPECT_EQ(table.bodyCount, digests.size());
    // Only the fallback folder is known to contain a repeat; another UI folder may have none, and
    // then both counts are equal.
    if (std::string_view(FOLIONEST_UI_DIR).ends_with("/fallback")) {
        EXPECT_LT(table.bodyCount, table.assets.size());  // the brand mark repeats the icon
    }
    // Compares all pairs, so equal digests must lead to the same body wherever the entries stand
    // in the table.
    for (const auto& a : table.assets)
        for (const auto& b : table.assets)
            if (a.sha256Hex == b.sha256Hex) {
                EXPECT_EQ(a.body, b.body);
            }
}

TEST(EmbeddedFrontEnd, ServesRequestsWithFallbacksAndTypes) {
    const auto& table = embedded_front_end();
    struct Case { std::string request, servedPath, mime; };
    // The rows cover an empty path, a trailing slash, an unknown route, a percent escape (%69 is
    // "i") and a path climbing out of the root. All of them end at the index page, so a path that
    // matches nothing still gets an answer.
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
        // Picks the file by its ending because names differ between the pages that may be
        // embedded. The query added below must not take part in the lookup.
        auto it = std::find_if(table.assets.begin(), table.assets.end(), [&](const auto& a) { return a.path.ends_with(ext); });
        ASSERT_NE(it, table.assets.end()) << ext;
        auto served = serve_asset(table, std::string(it->path) + "?v=1");
        ASSERT_TRUE(served) << it->path;
        EXPECT_EQ(served->path, it->path);
        EXPECT_EQ(served->mimeType, mime);
    }
    // The last ending decides: the dots inside the worker's name do not matter, and .mjs counts as
    // JavaScript.
    EXPECT_EQ(mime_type_for("/a/pdf.worker.B1D2UnXD.mjs"), "text/javascript");
    EXPECT_EQ(mime_type_for("/_app/version.json"), "application/json");
    EXPECT_EQ(mime_type_for("/logo.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("/x.png"), "image/png");
    auto page = serve_asset(table, "/");
    ASSERT_TRUE(page);
    // The one policy the page carries: pictures only from itself, the app's schemes and inline data.
    const auto policy = page->body.find("Content-Security-Policy");
    // Has to stop the test on failure: npos + 1 wraps to 0, and the next search would start from
    // the beginning.
    ASSERT_NE(policy, std::string::npos);
    EXPECT_EQ(page->body.find("Content-Security-Policy", policy + 1), std::string::npos);
    EXPECT_NE(page->body.find(R"(content="img-src 'self' folionest-app: asset: data: blob:")"), std::string::npos);
}

TEST(LocalAssets, ServesOnlyOpenBooksTheLibraryAndTheAppFolder) {
    using folionest::testing::write_file;
    folionest::testing::ScopedHome home;
    folionest::testing::TempDir elsewhere;
    // Drops books noted earlier in the same process, which could otherwise make a refused row
    // pass.
    forget_open_projects();
    const fs::path far = elsewhere.path() / "Far Book";
    write_file(far / "book.md", "---\ntitle: Far\n---\n");
    write_file(far / "manuscript/chapter-1.md", "# One\n");
    write_file(far / "exports/book-preview.pdf", "%PDF-1.7");
    write_file(far / ".folionest/build/book-preview/book-preview.pdf", "%PDF-1.7");
    // A real book with its own book.md, so its refusal below can only come from never having been
    // opened.
    write_file(elsewhere.path() / "Closed Book/book.md", "---\ntitle: Closed\n---\n");
    write_file(elsewhere.path() / "Closed Book/cover.png", "png");
    write_file(elsewhere.path() / "secret.txt", "no");
    write_file(home.path() / "Documents/Folionest/Shelf Book/cover one.png", "png");
    write_file(home.path() / ".config/com.brynax.folionest/pictures/a.png", "png");
    write_file(home.path() / ".ssh/id_ed25519", "key");
    write_file(home.path() / "Downloads/draft.md", "text");
    // Both links lie inside the open book, so comparing path prefixes alone would accept them;
    // their targets lie outside it.
    fs::create_symlink(elsewhere.path() / "secret.txt", far / "cover.png");
    fs::create_directory_symlink(home.path() / ".ssh", far / "keys");
    // Opened through a path inside the book; a folder that is no book opens nothing.
    note_open_project((far / "manuscript").string());
    // Had the home folder been accepted as a book, the key and the draft below it would be served.
    note_open_project(home.path().string());
    note_open_project((home.path() / ".ssh").string());

    struct Row {
        fs::path file;
        // The expected verdict. The two rows with ".." name existing files of the open book and
        // are still refused, so the spelling of the path counts as well as its target.
        bool served;
    } rows[] = {
        {far / "exports/book-preview.pdf", true},
        {far / ".folionest/build/book-preview/book-preview.pdf", true},
        {far / "book.md", true},
        {home.path() / "Documents/Folionest/Shelf Book/cover one.png", true},
        {home.path() / ".config/com.brynax.folionest/pictures/a.png", true},
        {home.path() / ".ssh/id_ed25519", false},
        {home.path() / "Downloads/draft.md", false},
        {elsewhere.path() / "Closed Book/cover.png", false},  // never opened
        {elsewhere.path() / "secret.txt", false},
        {far / "cover.png", false},           // a link out of the book
        {far / "keys/id_ed25519", false},     // a linked folder out of the book
        {far / "exports/../exports/book-preview.pdf", false},
        {far / "../Far Book/book.md", false},
        {far / "exports", false},  // a folder
    };
    for (const auto& row : rows) {
        std::string encoded;
        // Requests arrive percent-encoded; the space is the one character escaped here, so "Far
        // Book" is sent as "Far%20Book".
        for (char c : row.file.string()) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
        auto served = local_asset_file(encoded);
        EXPECT_EQ(served.has_value(), row.served) << row.file;
        if (served && row.served) {
            // The answer is the resolved path, so the expected one is resolved too in case the
            // temporary folder is itself reached through a link.
            EXPECT_EQ(*served, fs::canonical(row.file).string());
        }
    }
    EXPECT_FALSE(local_asset_file("relative/cover.png"));
    // The same PDF was served above, so the refusal that follows shows that access depends on the
    // record of open books and not on the file.
    forget_open_projects();
    EXPECT_FALSE(local_asset_file((far / "exports/book-preview.pdf").string()));
}
