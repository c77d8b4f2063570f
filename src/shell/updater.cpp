/*
 * Finds a newer release, downloads it, checks that the configured key signed it and puts it in
 * place of the AppImage. check_for_update fetches the manifest and turns it into an UpdateInfo;
 * download_update fetches the file this names and passes the bytes through verify_minisign and
 * check_trusted_comment before returning them; install_update writes them beside the target and
 * renames over it. Both downloads go through fetch, which holds the body in memory under a size
 * limit. install_update checks no signature itself, so it must be given only what download_update
 * returned.
 */
#include "shell/updater.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <curl/curl.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/application.hpp"
#include "core/json.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"

namespace folionest::shell {

namespace {

// 1 MiB for a manifest and, below, 1 GiB for a release. Since fetch holds the body in memory,
// these also bound the memory a server can make it use.
constexpr std::size_t kManifestLimit = 1u << 20;
constexpr std::size_t kDownloadLimit = std::size_t{1} << 30;

// State that fetch shares with on_data through CURLOPT_WRITEDATA. It must outlive
// curl_easy_perform; both pointers are borrowed, and events is null for a manifest.
struct Transfer {
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
    bool startedSent = false;
    CURL* curl = nullptr;
    const DownloadEvents* events = nullptr;
};

// libcurl calls this for pieces of the body and aborts the transfer when the result differs from
// the size it passed. With a limit of 100 and 90 bytes held, a piece of 10 fits and one of 11 is
// refused whole.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->body.size() + n > t->limit) {
        t->tooLarge = true;
        return 0;
    }
    // The length is known only once the headers are in, so started goes out with the first piece
    // that fits, ahead of its progress. libcurl gives -1 for an unknown length, which becomes
    // nullopt.
    if (t->events && !t->startedSent) {
        t->startedSent = true;
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (t->events->started)
            t->events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                           : std::nullopt);
    }
    t->body.append(data, n);
    if (t->events && t->events->progress) t->events->progress(n);
    return n;
}

std::expected<std::string, std::string> fetch(const std::string& url, std::size_t limit, const DownloadEvents* events,
                                              long timeoutSeconds) {
    if (!updater_address_allowed(url)) return std::unexpected("The update address must use HTTPS: " + url);
    // A function-local static runs the global setup once even when threads race here. A failure is
    // remembered, so later calls fail too.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialised) return std::unexpected("The network library could not start.");
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected("The network library could not start.");
    Transfer t;
    t.limit = limit;
    t.curl = curl;
    t.events = events;
    const bool https = url.starts_with("https://");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The address check above sees only the first URL, so redirects are limited here: from https
    // they may lead only to https, five at most. Plain http follows none, and a 3xx answer then
    // fails the status check.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, https ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    // Keeps libcurl from using signals for its timeouts, which can misfire in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Folionest updater");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Must come before the cleanup, which frees the handle. The status stays 0 when no response
    // arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Tested before the curl code, because the abort from on_data is a curl error as well and
    // would read as an unreachable server.
    if (t.tooLarge) return std::unexpected("The update server sent more data than expected.");
    if (code != CURLE_OK)
        return std::unexpected("Could not reach the update server: " + std::string(curl_easy_strerror(code)));
    if (status < 200 || status >= 300)
        return std::unexpected("The update server answered with status " + std::to_string(status) + ".");
    // An empty body never reaches on_data, so started is sent here to keep it ahead of finished.
    if (events && !t.startedSent && events->started) events->started(0);
    return std::move(t.body);
}

struct MinisignKey {
    unsigned char keyId[8];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
};

// The second line of a minisign file (the first is a comment).
std::optional<std::string> line_at(std::string_view text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) return std::nullopt;
        start = nl + 1;
    }
    auto end = text.find('\n', start);
    // A carriage return left by CRLF endings has to go: the trusted comment is signed text, and
    // one extra byte would break its check.
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

bool updater_address_allowed(std::string_view url) {
    if (url.starts_with("https://")) return true;
    if (!core::test_build_enabled()) return false;
    // Only the loopback host itself: "http://127.0.0.1:1@elsewhere/" names another host.
    constexpr std::string_view kLoopback = "http://127.0.0.1";
    if (!url.starts_with(kLoopback)) return false;
    // After the host may come nothing, a path, or a colon with at least one digit and then nothing
    // or a path. So ":8080/x" passes, while ":/x" and ".example/" are refused.
    std::string_view rest = url.substr(kLoopback.size());
    if (rest.starts_with(':')) {
        rest.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0) return false;
        rest.remove_prefix(digits);
    }
    return rest.empty() || rest.front() == '/';
}

std::optional<std::string> decode_base64(std::string_view text) {
    // Base64 turns 4 characters into 3 bytes, so the text's own size is always room enough; len
    // cuts the buffer to fit afterwards.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    // The listed whitespace is skipped. With no end pointer passed, leftover characters make the
    // call fail, so text with a junk tail is refused and not cut short.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \r\n\t", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signatureText,
                                                 std::string_view publicKeyText) {
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0) return std::unexpected("The signature library could not start.");
    const std::string bad = "The update's signature is not valid.";
    auto keyLine = line_at(publicKeyText, 1);
    auto key = keyLine ? decode_base64(*keyLine) : std::nullopt;
    // A 2-byte algorithm mark, an 8-byte key id and a 32-byte Ed25519 key make 42, so the key
    // itself starts at offset 10.
    if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0)
        return std::unexpected("The configured update key is not a valid public key.");
    auto sigLine = line_at(signatureText, 1);
    auto trustedLine = line_at(signatureText, 2);
    auto globalLine = line_at(signatureText, 3);
    if (!sigLine || !trustedLine || !globalLine) return std::unexpected(bad);
    auto sig = decode_base64(*sigLine);
    auto global = decode_base64(*globalLine);
    // Here 2 + 8 + 64 makes 74, and the global line is a bare 64-byte signature. These exact sizes
    // keep the fixed offsets below inside the buffers.
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return std::unexpected(bad);
    // The key id is only a label that allows a clearer error; the signature checks below are what
    // prove the key.
    if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0)
        return std::unexpected("The update was signed with a different key.");
    const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
    const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    const std::string_view trustedPrefix = "trusted comment: ";
    if (!trustedLine->starts_with(trustedPrefix)) return std::unexpected(bad);

    bool ok = false;
    // "ED" marks a signature over the 64-byte BLAKE2b hash of the data, "Ed" one over the data
    // itself. With any other mark ok stays false.
    if (sig->compare(0, 2, "ED") == 0) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        ok = crypto_sign_verify_detached(signature, digest, sizeof digest, pk) == 0;
    } else if (sig->compare(0, 2, "Ed") == 0) {
        ok = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                         pk) == 0;
    }
    if (!ok) return std::unexpected(bad);
    // The global signature covers the 64 signature bytes followed by the trusted comment without
    // its prefix, which ties the comment to this data. The comment must not be used before this
    // check holds.
    std::string signed_(sig->substr(10, crypto_sign_BYTES));
    signed_ += trustedLine->substr(trustedPrefix.size());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size(), pk) != 0)
        return std::unexpected(bad);
    return trustedLine->substr(trustedPrefix.size());
}

std::expected<void, std::string> check_trusted_comment(std::string_view comment, const UpdateInfo& update) {
    // Both views point into the comment. A field given twice counts by its last value, unknown
    // fields are skipped, and a missing file or version is refused below.
    std::optional<std::string_view> file, version;
    for (std::size_t start = 0; start <= comment.size();) {
        auto tab = comment.find('\t', start);
        std::string_view field = comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.starts_with("file:")) file = field.substr(5);
        else if (field.starts_with("version:")) version = field.substr(8);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    std::string_view path = update.url;
    // Query and fragment are cut before the last slash is sought, since they may hold slashes too:
    // "/dl/app.bin?k=a/b" gives "app.bin". With no slash rfind gives npos, and npos + 1 is 0, so
    // the whole text is the name.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    std::string name = percent_decode(path.substr(path.rfind('/') + 1));
    std::string_view offered = update.version;
    // A leading v is dropped on both sides, so "v1.2.0" in the comment matches an offered "1.2.0".
    if (offered.starts_with('v')) offered.remove_prefix(1);
    if (version && version->starts_with('v')) version->remove_prefix(1);
    if (!file || *file != name || !version || *version != offered)
        return std::unexpected("The update's signature belongs to another file or version.");
    return {};
}

std::expected<std::optional<UpdateInfo>, std::string> parse_release_manifest(std::string_view text,
                                                                             const SemVer& current) {
    const std::string bad = "The release manifest is not valid.";
    // Text that does not parse becomes a null Json, which is no object and so ends in the same
    // error.
    Json manifest = core::parse_json_bounded(text).value_or(Json());
    if (!manifest.is_object() || !manifest.contains("version") ||
        !manifest["version"].is_string())
        return std::unexpected(bad);
    std::string version = manifest["version"].get<std::string>();
    if (version.starts_with("v")) version.erase(0, 1);
    auto remote = parse_semver(version);
    if (!remote) return std::unexpected(bad);
    // An equal or older version is a success holding nothing. It is settled before the platform
    // lookup, so a release with no build for this system is an error only when it is newer.
    if (compare_semver(*remote, current) <= 0) return std::optional<UpdateInfo>{};
    const Json* platform = nullptr;
    if (manifest.contains("platforms") && manifest["platforms"].is_object() &&
        manifest["platforms"].contains(kUpdaterPlatform))
        platform = &manifest["platforms"][std::string(kUpdaterPlatform)];
    if (!platform || !platform->is_object() || !platform->contains("url") || !(*platform)["url"].is_string() ||
        !platform->contains("signature") || !(*platform)["signature"].is_string())
        return std::unexpected("The release has no download for this system.");
    UpdateInfo info;
    info.version = version;
    info.url = (*platform)["url"].get<std::string>();
    info.signature = (*platform)["signature"].get<std::string>();
    // A missing or mistyped date or note leaves its field empty and does not refuse the release.
    if (manifest.contains("pub_date") && manifest["pub_date"].is_string()) info.date = manifest["pub_date"];
    if (manifest.contains("notes") && manifest["notes"].is_string()) info.body = manifest["notes"];
    return std::optional<UpdateInfo>(std::move(info));
}

std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const UpdaterConfig& config,
                                                                       const SemVer& current) {
    if (config.endpoints.empty()) return std::unexpected("No update address is configured.");
    std::string lastError;
    // Only a failed fetch moves on to the next endpoint. The first body received decides, whether
    // it offers a release, offers none or is malformed; if no endpoint answers, the last fetch
    // error is returned.
    for (const auto& endpoint : config.endpoints) {
        auto body = fetch(endpoint, kManifestLimit, nullptr, 30);
        if (!body) {
            lastError = body.error();
            continue;
        }
        auto parsed = parse_release_manifest(*body, current);
        if (!parsed) return std::unexpected(parsed.error());
        // parse_release_manifest leaves currentVersion empty. It is built here from the parts, so
        // 1.4.0 with the pre-release "rc.1" gives "1.4.0-rc.1".
        if (*parsed) {
            (*parsed)->currentVersion = current.pre.empty()
                                            ? std::to_string(current.major) + "." + std::to_string(current.minor) +
                                                  "." + std::to_string(current.patch)
                                            : std::to_string(current.major) + "." + std::to_string(current.minor) +
                                                  "." + std::to_string(current.patch) + "-" + current.pre;
        }
        return parsed;
    }
    return std::unexpected(lastError);
}

std::expected<std::string, std::string> download_update(const UpdateInfo& update, const UpdaterConfig& config,
                                                        const DownloadEvents& events) {
    // Key and signature are decoded before the download, so a malformed one fails at once and not
    // after a transfer that may take up to an hour.
    auto publicKey = decode_base64(config.pubkey);
    if (!publicKey) return std::unexpected("The configured update key is not a valid public key.");
    auto signature = decode_base64(update.signature);
    if (!signature) return std::unexpected("The update's signature is not valid.");
    auto bytes = fetch(update.url, kDownloadLimit, &events, 3600);
    if (!bytes) return std::unexpected(bytes.error());
    // This means received, not accepted: the checks that follow can still fail.
    if (events.finished) events.finished();
    auto verified = verify_minisign(*bytes, *signature, *publicKey);
    if (!verified) return std::unexpected(verified.error());
    // The signature proves only that the key signed these bytes; this step ties them to the
    // release that was offered.
    if (auto bound = check_trusted_comment(*verified, update); !bound) return std::unexpected(bound.error());
    return std::move(*bytes);
}

std::optional<std::filesystem::path> self_update_target() {
    // The AppImage runtime sets this to the image's path. If it is unset, empty or no regular
    // file, the result is nullopt, which install_update answers with its package manager message.
    const char* appimage = std::getenv("APPIMAGE");
    if (!appimage || !*appimage) return std::nullopt;
    std::error_code ec;
    std::filesystem::path p(appimage);
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

std::filesystem::path restart_program(const char* appimage, std::filesystem::path running) {
    std::error_code ec;
    if (appimage && *appimage && std::filesystem::is_regular_file(appimage, ec)) return appimage;
    // The kernel marks a program whose file was replaced.
    std::string text = running.string();
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app", the path where the replacement now lies.
    if (text.ends_with(kDeleted)) running = text.substr(0, text.size() - kDeleted.size());
    return running;
}

std::expected<void, std::string> install_update(const std::string& bytes,
                                                const std::optional<std::filesystem::path>& target) {
    if (!target)
        return std::unexpected("This installation is updated by its package manager; install the new version there.");
    // A fresh name only this process can have created; a link planted there is never followed.
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary file sits in the target's own directory because rename cannot cross
        // filesystems.
        temp = target->parent_path() / ("." + target->filename().string() + ".update-" + random_token().substr(0, 12));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another random try; an error such as a read-only
        // directory would just come back.
        if (fd < 0 && errno != EEXIST) break;
    }
    // Remembered so that the cleanup deletes only a file this call made.
    const bool created = fd >= 0;
    struct stat current{};
    // Keeps the old file's mode plus the owner's execute bit, or takes 0755 if it cannot be read.
    // The mask then drops setuid, setgid, sticky and write for group and others: 0775 becomes
    // 0755, and 0644 becomes 0744.
    mode_t mode = ::stat(target->c_str(), &current) == 0 ? (current.st_mode & 07777) | 0100 : 0755;
    bool written = fd >= 0 && ::fchmod(fd, mode & ~mode_t{07022}) == 0;
    // write may take only part of the buffer, so each pass goes on from done.
    for (std::size_t done = 0; written && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) written = false;
        else done += static_cast<std::size_t>(n);
    }
    // On disk before it replaces the application, so a crash leaves one whole file.
    if (written && ::fsync(fd) != 0) written = false;
    if (fd >= 0) ::close(fd);
    if (!written) {
        std::error_code ec;
        if (created) std::filesystem::remove(temp, ec);
        return std::unexpected("Could not write the update next to the application: " + target->string());
    }
    // The rename swaps the name in one step, so the path leads to the old file or the new one,
    // never to a partly written one. If it fails, the old application is untouched.
    if (::rename(temp.c_str(), target->c_str()) != 0) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        return std::unexpected("Could not replace the application with the update: " + target->string());
    }
    return {};
}

}  // namespace folionest::shell
