/*
 * Assembles the application context from a few build-time texts and answers permission questions
 * from it. build_app_context_from stops at the first version, server address or window pattern
 * that does not pass, so a finished context holds only checked ones. Afterwards
 * plugin_call_refusal and opener_url_allowed match names, windows and addresses against the lists
 * filled there. Version parsing and comparison work on their arguments alone.
 */
#include "shell/config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace folionest::shell {

#ifndef FOLIONEST_UPDATER_ENDPOINT
// Applies only when the build defines no endpoint itself; the key below follows the same rule.
#define FOLIONEST_UPDATER_ENDPOINT "https://folionest.brynax.com/downloads/releases/latest.json"
#endif
#ifndef FOLIONEST_UPDATER_PUBKEY
#define FOLIONEST_UPDATER_PUBKEY ""
#endif

namespace {

// Refuses empty text, a leading zero ("01"), leftovers after the number ("1a") and values too
// large for int; "0" itself passes.
std::optional<int> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use, so the end position has to be
    // compared too.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// "26.5.11-2+x" gives 26, 5, 11 and the pre-release "2"; the part after "+" is dropped.
std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    auto fail = [&] { return std::unexpected("Not a semantic version: " + std::string(text)); };
    std::string_view core = text;
    SemVer v;
    // Cut before the dash is looked for, so "1.0.0+a-b" is not read as a pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) core = core.substr(0, plus);
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (v.pre.empty()) return fail();
    }
    int* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return fail();
        auto n = parse_number(core.substr(0, dot));
        if (!n) return fail();
        *parts[i] = *n;
        core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
    }
    return v;
}

// The pre-release counts only when all three numbers are equal. An empty one ranks highest, so
// 26.5.11 is above 26.5.11-2.
int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre == b.pre) return 0;
    if (a.pre.empty()) return 1;
    if (b.pre.empty()) return -1;
    // Dot-separated identifiers: numbers by value, and below words.
    std::string_view x = a.pre, y = b.pre;
    // Compares one identifier from each side per round. "2" is below "10" by value, "7" is below
    // "rc", and the side that runs out first is lower, so "rc" is below "rc.1".
    while (!x.empty() || !y.empty()) {
        if (x.empty()) return -1;
        if (y.empty()) return 1;
        auto xd = x.find('.'), yd = y.find('.');
        std::string_view xi = x.substr(0, xd), yi = y.substr(0, yd);
        auto xn = parse_number(xi), yn = parse_number(yi);
        if (xn && yn) {
            if (*xn != *yn) return *xn < *yn ? -1 : 1;
        } else if (xn || yn) {
            return xn ? -1 : 1;
        } else if (xi != yi) {
            return xi < yi ? -1 : 1;
        }
        x = xd == std::string_view::npos ? std::string_view{} : x.substr(xd + 1);
        y = yd == std::string_view::npos ? std::string_view{} : y.substr(yd + 1);
    }
    return 0;
}

// The values are matched to the fields by position and are all strings, so a swapped pair would
// still compile.
ContextValues built_in_context_values() {
    return ContextValues{"26.5.11-2", "http://localhost:1420", "main", FOLIONEST_UPDATER_ENDPOINT,
                         FOLIONEST_UPDATER_PUBKEY};
}

std::string origin_of(std::string_view uri) {
    auto colon = uri.find("://");
    if (colon == std::string_view::npos || colon == 0) return "";
    // Starts after "://", whose slashes would otherwise end the origin too early. With nothing
    // found, the whole address is kept.
    auto end = uri.find_first_of("/?#", colon + 3);
    std::string out(uri.substr(0, end));
    std::transform(out.begin(), out.begin() + static_cast<long>(colon), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::expected<AppContext, std::string> build_app_context_from(const EmbeddedFrontEnd& frontEnd,
                                                              const ContextValues& values) {
    AppContext ctx;
    auto semver = parse_semver(values.version);
    if (!semver) return std::unexpected(semver.error());
    ctx.version = values.version;
    ctx.semver = *semver;
    ctx.package.version = values.version;
    // Only the address is kept, so the table must outlive the context.
    ctx.frontEnd = &frontEnd;

    // Checked in every build, although only a debug build can go on to use the address.
    std::string devOrigin = origin_of(values.devServerUrl);
    if (devOrigin.empty() || !(devOrigin.starts_with("http://") || devOrigin.starts_with("https://")))
        return std::unexpected("Not a valid development server address: " + values.devServerUrl);
#ifndef NDEBUG
    // Debug builds only: the page from the local development server.
    if (const char* dev = std::getenv("FOLIONEST_DEV_SERVER"); dev && std::string_view(dev) == "1") {
        // Both change together: is_trusted_sender compares the page with ctx.origin, so the
        // address alone would leave that page refused.
        ctx.devServerUrl = values.devServerUrl;
        ctx.origin = devOrigin;
    }
#endif

    if (values.windowPattern.empty() ||
        values.windowPattern.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_*") !=
            std::string::npos)
        return std::unexpected("Not a valid window pattern: " + values.windowPattern);
    ctx.windowPattern = values.windowPattern;

    // Names are compared whole, without wildcards. A new plugin command needs an entry here and a
    // branch in handle_plugin_call; with only one of them it is still refused.
    ctx.allowedPluginCommands = {
        "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
        "plugin:window|set_fullscreen", "plugin:window|is_fullscreen", "plugin:window|is_focused",
        "plugin:deep-link|get_current",
        "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:dialog|ask",
        "plugin:dialog|confirm",
        "plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
        "plugin:process|exit", "plugin:process|restart",
        "plugin:updater|check", "plugin:updater|download_and_install",
    };
    ctx.openerScope = {"http://*", "https://*", "mailto:*", "tel:*"};
    ctx.deepLinkSchemes = {"folionest"};
    ctx.updater.endpoints = {values.updaterEndpoint};
    ctx.updater.pubkey = values.updaterPubkey;
    return ctx;
}

std::expected<AppContext, std::string> build_app_context(const EmbeddedFrontEnd& frontEnd) {
    return build_app_context_from(frontEnd, built_in_context_values());
}

// Remembers the latest "*" and how far it has stretched. On a mismatch the star takes one more
// character and matching resumes after it. For "a*c" and "abcc" the star first takes "b", finds
// text left over, then takes "bc" and the last "c" fits.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // With the text used up, leftover stars match nothing and are skipped; any other leftover
    // pattern character means no match.
    return p == pattern.size();
}

// An unlisted name and a window outside the pattern get the same sentence, so the answer does not
// tell which test failed.
std::optional<std::string> plugin_call_refusal(const AppContext& ctx, std::string_view command,
                                               std::string_view windowLabel) {
    bool listed = std::find(ctx.allowedPluginCommands.begin(), ctx.allowedPluginCommands.end(), command) !=
                  ctx.allowedPluginCommands.end();
    if (!listed || !glob_match(ctx.windowPattern, windowLabel))
        return std::string(command) + " not allowed. Permissions associated with this command: none";
    return std::nullopt;
}

// One fitting pattern is enough, and an empty scope allows nothing. The address is compared as
// given, without parsing or lower-casing.
bool opener_url_allowed(const AppContext& ctx, std::string_view url) {
    for (const auto& pattern : ctx.openerScope)
        if (glob_match(pattern, url)) return true;
    return false;
}

}  // namespace folionest::shell
