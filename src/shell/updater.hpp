#pragma once
// Updates: the release manifest, the signed download and the Linux install step.
//
// The manifest is JSON: {"version", "notes", "pub_date", "platforms": {"linux-x86_64":
// {"url", "signature"}}}; "signature" is the base64 text of a minisign signature file
// for the download, checked against the configured minisign public key. Its trusted
// comment holds tab-separated "key:value" fields and must name the offered file
// ("file:" the address's last part) and version ("version:"), so an older signed
// release cannot be offered as a newer one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/config.hpp"

namespace folionest::shell {

inline constexpr std::string_view kUpdaterPlatform = "linux-x86_64";

struct UpdateInfo {
    std::string version;
    std::string currentVersion;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string url;
    std::string signature;
};

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> contentLength)> started;
    std::function<void(std::size_t chunkLength)> progress;
    std::function<void()> finished;
};

// Addresses the updater may fetch, and the AI services may be sent a secret:
// https, or plain http to the loopback address in test builds (the tests'
// fake servers).
bool updater_address_allowed(std::string_view url);

// The newer release the endpoints offer, or nothing when this version is current.
std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const UpdaterConfig& config,
                                                                       const SemVer& current);

// Parses a manifest body; nothing when it offers no newer version.
std::expected<std::optional<UpdateInfo>, std::string> parse_release_manifest(std::string_view text,
                                                                             const SemVer& current);

// Downloads the release and checks its signature; the verified bytes.
std::expected<std::string, std::string> download_update(const UpdateInfo& update, const UpdaterConfig& config,
                                                        const DownloadEvents& events);

// Checks a minisign signature (both the legacy and the prehashed form, and the
// trusted comment's global signature). Both texts are the files' contents; the
// verified trusted comment.
std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signatureText,
                                                 std::string_view publicKeyText);

// Refuses a trusted comment that does not name this file and version.
std::expected<void, std::string> check_trusted_comment(std::string_view comment, const UpdateInfo& update);

// Decodes standard base64 (the form the configuration and the manifest use).
std::optional<std::string> decode_base64(std::string_view text);

// Installs verified bytes over the running AppImage ($APPIMAGE); other kinds of
// installation are updated by their package manager and get an error sentence.
std::expected<void, std::string> install_update(const std::string& bytes,
                                                const std::optional<std::filesystem::path>& target);
std::optional<std::filesystem::path> self_update_target();

// The program a restart runs: the AppImage file when running from one (the
// mounted program goes with the old image), else the program's path as read
// at start-up, which a package manager's update replaced in place.
std::filesystem::path restart_program(const char* appimage, std::filesystem::path running);

}  // namespace folionest::shell
