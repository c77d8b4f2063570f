// The updater against a loopback fake release server.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sodium.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/updater.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::shell;

namespace {

std::string b64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length from sodium counts a terminating NUL, which must not end up in the
    // string: 3 bytes need a buffer of 5 for 4 characters.
    out.resize(out.size() - 1);
    return out;
}

// A release key as the release process holds it, and minisign-format texts made with it.
struct ReleaseKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Random key id. The public key file and each signature line embed the same 8 bytes, so a
    // signature can be matched to its key.
    unsigned char id[8];
    ReleaseKey() {
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }
    std::string public_file() const {
        // Two bytes of algorithm, 8 of id and 32 of key: 42 bytes, which encode to 56 characters
        // without padding.
        std::string blob = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                           std::string(reinterpret_cast<const char*>(pk), sizeof pk);
        return "untrusted comment: minisign public key\n" + b64(blob) + "\n";
    }
    // Builds the four-line signature text. Two signatures are made with the same key: one over the
    // data (or its digest), and one over that signature plus the trusted comment, so editing the
    // comment alone breaks the second. The default comment names the file and version the
    // signature is meant for, in tab-separated fields.
    std::string sign(const std::string& data, bool prehashed = true,
                     const std::string& trusted = "timestamp:1778527858\tfile:folionest.AppImage\tversion:26.6.0") const {
        unsigned char sig[crypto_sign_BYTES];
        if (prehashed) {
            // BLAKE2b at its largest size, 64 bytes. In this form the signature covers the digest,
            // not the data itself.
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
        }
        std::string sigBytes(reinterpret_cast<const char*>(sig), sizeof sig);
        // The two letters tell the verifier which form was signed: "ED" for the digest, "Ed" for
        // the data. With id and signature the line holds 2 + 8 + 64 = 74 bytes.
        std::string line = std::string(prehashed ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(id), 8) + sigBytes;
        // The raw 64 signature bytes go in here, not their base64 form, with the comment's text
        // directly behind them.
        std::string globalInput = sigBytes + trusted;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(globalInput.data()),
                             globalInput.size(), sk);
        return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + trusted +
               "\n" + b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    }
};

// The handlers capture this object and read manifest and installer when a request comes in, so a
// test can change the release between two calls without a restart. The object must stay where it
// was built.
struct FakeReleaseServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string manifest;
    std::string installer;
    FakeReleaseServer() {
        server.Get("/downloads/releases/latest.json",
                   [this](const httplib::Request&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
        server.Get("/downloads/folionest.AppImage", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(installer, "application/octet-stream");
        });
        // Binding comes before the thread starts, because base() needs the port. The system picks
        // a free one, so parallel runs do not collide.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() before the loop runs would leave it running for good.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stopping makes the listening call return, so the join can finish; a thread that is still
    // joinable when destroyed would end the program.
    ~FakeReleaseServer() {
        server.stop();
        thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Publishes a manifest for linux-x86_64 alone. The version goes in exactly as given, so it may
    // disagree with the version named in the signature's trusted comment, which several cases rely
    // on.
    void offer(const std::string& version, const std::string& signatureText) {
        nlohmann::json m = {{"version", version},
                            {"notes", "Fixes"},
                            {"pub_date", "2026-06-01T00:00:00Z"},
                            {"platforms",
                             {{"linux-x86_64", {{"url", base() + "/downloads/folionest.AppImage"}, {"signature", b64(signatureText)}}}}}};
        manifest = m.dump();
    }
};


// Each test gets its own key and server. Both are built before SetUp runs, so the port is known
// when the endpoint is put together.
class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        // 200015 bytes, big enough that the body may arrive in several pieces. The signature
        // covers these exact bytes, so sign after this is set.
        server.installer = std::string(200000, 'x') + "the new release";
        config.endpoints = {server.base() + "/downloads/releases/latest.json"};
        config.pubkey = b64(key.public_file());
    }
    ReleaseKey key;
    FakeReleaseServer server;
    UpdaterConfig config;
    // A pre-release, which semantic versioning orders below plain 26.5.11.
    SemVer current = *parse_semver("26.5.11-2");
};

TEST_F(Updater, AGoodSignatureDownloadsWithProgressAndInstalls) {
    server.offer("26.6.0", key.sign(server.installer));
    auto found = check_for_update(config, current);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "26.6.0");
    EXPECT_EQ((*found)->currentVersion, "26.5.11-2");
    EXPECT_EQ((*found)->body, "Fixes");

    std::optional<std::uint64_t> total;
    std::size_t chunks = 0, bytes = 0;
    bool started = false, finished = false;
    // The callbacks record the announced size, the bytes of each piece and the end of the
    // download, so progress can be compared with the real body.
    DownloadEvents events{[&](std::optional<std::uint64_t> n) { started = true; total = n; },
                          [&](std::size_t n) { ++chunks; bytes += n; }, [&] { finished = true; }};
    auto downloaded = download_update(**found, config, events);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(*downloaded, server.installer);
    EXPECT_TRUE(started && finished);
    // Holds only if a size was announced at all: an empty optional does not equal any number.
    EXPECT_EQ(total, server.installer.size());
    EXPECT_EQ(bytes, server.installer.size());
    EXPECT_GE(chunks, 1u);

    folionest::testing::TempDir dir;
    auto target = dir.path() / "Folionest.AppImage";
    folionest::testing::write_file(target, "old");
    ASSERT_TRUE(install_update(*downloaded, target));
    EXPECT_EQ(folionest::testing::read_file(target), server.installer);
    // The installed image has to be executable by its owner, or it could not be started.
    EXPECT_TRUE((std::filesystem::status(target).permissions() & std::filesystem::perms::owner_exec) !=
                std::filesystem::perms::none);
    EXPECT_FALSE(install_update(*downloaded, std::nullopt));  // package-managed installs
}

TEST_F(Updater, InstallWritesAFreshTemporaryFileAndKeepsTheMode) {
    folionest::testing::TempDir dir;
    auto target = dir.path() / "Folionest.AppImage";
    auto victim = dir.path() / "victim.txt";
    folionest::testing::write_file(target, "old");
    folionest::testing::write_file(victim, "keep me");
    // 0750 is unlike the usual default modes, so a new file that did not take over the old one's
    // mode would show up below.
    std::filesystem::permissions(target, std::filesystem::perms(0750));
    // A link planted where a predictable temporary name would be.
    std::filesystem::create_symlink(victim, dir.path() / ".Folionest.AppImage.update");
    ASSERT_TRUE(install_update("new bytes", target));
    EXPECT_EQ(folionest::testing::read_file(target), "new bytes");
    // Writing through the planted link would have put "new bytes" here.
    EXPECT_EQ(folionest::testing::read_file(victim), "keep me");
    EXPECT_EQ(static_cast<int>(std::filesystem::status(target).permissions()), 0750);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 3u);  // the target, the victim and the planted link; nothing left behind
}

// Offers the same installer with one thing wrong at a time. The check still reports the release in
// each case; it is the download that must fail.
TEST_F(Updater, BadSignaturesAreRefused) {
    ReleaseKey other;
    struct Case {
        // The default version equals the one in sign()'s default comment, so a case that leaves it
        // alone is refused for another reason than a version mismatch.
        std::string name, signature, version = "26.6.0";
        bool unbound = false;  // genuinely signed, but not for what is offered
    };
    std::string tampered = key.sign(server.installer);
    // The searched text starts with a newline so that it skips "untrusted comment: " on the first
    // line. It is 18 characters long, so offset 21 is the fourth character of the comment:
    // "timestamp" becomes "timdstamp".
    tampered[tampered.find("\ntrusted comment: ") + 21] ^= 1;  // trusted comment changed
    const std::string bound = "The update's signature belongs to another file or version.";
    for (const auto& c : std::vector<Case>{
             {"another key", other.sign(server.installer)},
             {"other bytes", key.sign(server.installer + "!")},
             {"trusted comment", tampered},
             {"garbage", "untrusted comment: x\nnot base64\n"},
             {"older release offered as newer", key.sign(server.installer), "26.7.0", true},
             {"another file", key.sign(server.installer, true, "timestamp:1\tfile:old.AppImage\tversion:26.6.0"), "26.6.0",
              true},
             {"no version", key.sign(server.installer, true, "timestamp:1\tfile:folionest.AppImage"), "26.6.0", true},
             {"version inside another field",
              key.sign(server.installer, true, "file:folionest.AppImage\tx:version:26.6.0"), "26.6.0", true},
         }) {
        server.offer(c.version, c.signature);
        auto found = check_for_update(config, current);
        ASSERT_TRUE(found && found->has_value()) << c.name;
        auto downloaded = download_update(**found, config, {});
        ASSERT_FALSE(downloaded) << c.name;
        // Validly signed texts must fail with this exact message; for the others any error will
        // do.
        if (c.unbound) {
            EXPECT_EQ(downloaded.error(), bound) << c.name;
        }
    }
    // A leading v in the manifest still matches the plain 26.6.0 in the signature.
    server.offer("v26.6.0", key.sign(server.installer));
    auto prefixed = check_for_update(config, current);
    ASSERT_TRUE(prefixed && prefixed->has_value());
    EXPECT_TRUE(download_update(**prefixed, config, {}));
    // The legacy (not prehashed) form also checks.
    EXPECT_TRUE(verify_minisign("data", key.sign("data", false), key.public_file()));
    EXPECT_FALSE(verify_minisign("date", key.sign("data", false), key.public_file()));
}

TEST_F(Updater, NoNewerReleaseOrABrokenManifest) {
    // The same version is a successful check with nothing in it, unlike the broken manifests
    // below, which are errors.
    server.offer("26.5.11-2", key.sign(server.installer));
    auto same = check_for_update(config, current);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());
    server.offer("26.5.11", key.sign(server.installer));  // the release after its pre-release
    auto newer = check_for_update(config, current);
    ASSERT_TRUE(newer && newer->has_value());
    server.manifest = "{not json";
    EXPECT_FALSE(check_for_update(config, current));
    server.manifest = R"({"version":"27.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"y"}}})";
    auto other = check_for_update(config, current);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "The release has no download for this system.");
}

TEST_F(Updater, OnlyHttpsAddressesOutsideTheLoopbackFake) {
    EXPECT_TRUE(updater_address_allowed("https://folionest.brynax.com/downloads/releases/latest.json"));
    EXPECT_TRUE(updater_address_allowed(server.base() + "/x"));  // test builds only
    EXPECT_FALSE(updater_address_allowed("http://example.com/latest.json"));
    // The host merely begins with the loopback address, so comparing prefixes is not enough.
    EXPECT_FALSE(updater_address_allowed("http://127.0.0.1.evil.com/latest.json"));
    // What stands before the @ is user information; the host here is evil.com.
    EXPECT_FALSE(updater_address_allowed("http://127.0.0.1:80@evil.com/latest.json"));
    EXPECT_FALSE(updater_address_allowed("file:///etc/passwd"));
    UpdateInfo info{"27.0.0", "26.5.11-2", {}, {}, "ftp://127.0.0.1/x", b64(key.sign("x"))};
    EXPECT_FALSE(download_update(info, config, {}));
}

TEST(UpdaterRestart, RunsTheAppImageElseTheProgramPathReadAtStartUp) {
    folionest::testing::TempDir dir;
    auto image = dir.path() / "Folionest.AppImage";
    folionest::testing::write_file(image, "image");
    const std::filesystem::path mounted = "/tmp/.mount_FolioX/usr/bin/folionest";
    // The image wins over the mounted path, since an AppImage's mount goes away when the app ends.
    EXPECT_EQ(restart_program(image.c_str(), mounted), image);
    // Linux adds " (deleted)" to the program's path once its file has been replaced, so the suffix
    // has to be cut off to find the new one.
    EXPECT_EQ(restart_program(nullptr, "/usr/bin/folionest (deleted)"), "/usr/bin/folionest");  // replaced by the package
    EXPECT_EQ(restart_program("", "/usr/bin/folionest"), "/usr/bin/folionest");
    // An image path that no longer exists falls back to the program path, as an unset or empty one
    // does.
    EXPECT_EQ(restart_program((dir.path() / "gone.AppImage").c_str(), "/usr/bin/folionest"), "/usr/bin/folionest");
}

}  // namespace
