#pragma once
// The application configuration: fixed at build time, assembled once at start-up.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace folionest::shell {

struct SemVer {
    int major = 0, minor = 0, patch = 0;
    std::string pre;  // pre-release, "" when none
};
std::expected<SemVer, std::string> parse_semver(std::string_view text);
// <0, 0, >0; a pre-release sorts before its release.
int compare_semver(const SemVer& a, const SemVer& b);

struct WindowConfig {
    std::string label = "main";
    std::string title = "Folionest";
    std::string page = "index.html";
    int width = 1280;
    int height = 820;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    bool fullscreen = false;
    bool zoomHotkeys = false;
};

struct PackageInfo {
    std::string name = "Folionest";
    std::string version;
    std::string authors = "Folionest";
    std::string description = "Folionest desktop app scaffold";
    std::string packageName = "folionest-desktop";
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
};

// The build-time texts that are parsed when the context is built.
struct ContextValues {
    std::string version;
    std::string devServerUrl;
    std::string windowPattern;
    std::string updaterEndpoint;
    std::string updaterPubkey;
};
ContextValues built_in_context_values();

struct AppContext {
    std::string productName = "Folionest";
    std::string identifier = "com.brynax.folionest";
    std::string version;
    SemVer semver;
    WindowConfig window;
    PackageInfo package;
    const EmbeddedFrontEnd* frontEnd = nullptr;
    // The page's origin; the bridge answers nothing else.
    std::string origin = "folionest-app://localhost";
    // Set only in debug builds when FOLIONEST_DEV_SERVER asks for it.
    std::optional<std::string> devServerUrl;
    std::string windowPattern;                      // windows whose pages may call plugins
    std::vector<std::string> allowedPluginCommands; // "plugin:NAME|cmd"
    std::vector<std::string> openerScope;           // address patterns, "*" any run
    std::vector<std::string> deepLinkSchemes;
    // Local files the page may show (the check is local_asset_file).
    std::string assetScope = "open books, the library folder, the app folder";
    UpdaterConfig updater;
};

std::expected<AppContext, std::string> build_app_context(const EmbeddedFrontEnd& frontEnd);
std::expected<AppContext, std::string> build_app_context_from(const EmbeddedFrontEnd& frontEnd,
                                                              const ContextValues& values);

// "*" stands for any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Refusal sentence, or nothing when the page of that window may call it.
std::optional<std::string> plugin_call_refusal(const AppContext& ctx, std::string_view command,
                                               std::string_view windowLabel);

bool opener_url_allowed(const AppContext& ctx, std::string_view url);

// The page's origin (scheme://host[:port]) of an address, "" when it has none.
std::string origin_of(std::string_view uri);

}  // namespace folionest::shell
