/*
 * Finds the user's folders from environment variables and the user-dirs.dirs file, and turns typed
 * paths into absolute ones. Nearly everything rests on the home folder lookup, which runs afresh
 * on each call: nothing is cached, so a changed environment shows at once. Only the download and
 * desktop lookups create a folder; the others just work out a path.
 */
#include "core/user_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/system_text.hpp"
#include "core/text.hpp"

namespace folionest::core {

namespace {
std::optional<std::string> env_var(const char* name) {
    // Unset gives nullopt while set but empty gives "", a difference the callers rely on. The
    // value is copied because a later change to the environment may overwrite what getenv points
    // to.
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path count as no folder instead of
    // throwing.
    return fs::is_directory(p, ec);
}
}  // namespace

std::optional<fs::path> find_home_folder() {
    std::optional<std::string> candidate = env_var("HOME");
    if (!candidate) candidate = env_var("USERPROFILE");
    if (!candidate) {
        auto drive = env_var("HOMEDRIVE");
        auto path = env_var("HOMEPATH");
        if (!drive || !path) return std::nullopt;
        // Joined as plain text with no separator: "C:" and "\Users\me" give "C:\Users\me".
        candidate = *drive + *path;
    }
    // An empty HOME has already stopped the fallbacks above, so it ends here as no home folder
    // even when USERPROFILE is good.
    if (candidate->empty() || !is_folder(*candidate)) return std::nullopt;
    return fs::path(*candidate);
}

fs::path expand_home_prefix(std::string_view text) {
    if (text == "~" || text.starts_with("~/")) {
        if (auto home = find_home_folder()) {
            if (text == "~") return *home;
            // Both characters of "~/" must go: with its slash kept, "/notes" is an absolute path
            // and would replace the home folder instead of extending it.
            return *home / fs::path(std::string(text.substr(2)));
        }
    }
    // Without a home folder "~/notes" stays as typed, which is a relative path, so absolute_path
    // refuses it.
    return fs::path(std::string(text));
}

std::expected<fs::path, std::string> absolute_path(std::string_view text, std::string_view label) {
    fs::path p = expand_home_prefix(text);
    if (!p.is_absolute()) return std::unexpected(not_absolute_refusal(text, label));
    return p;
}

std::string not_absolute_refusal(std::string_view text, std::string_view label) {
    if (trim(text).empty()) return std::string(label) + " is empty.";
    return std::string(label) + " must be a full path (one that starts with \"/\"), not \"" + utf8_lossy(text) +
           "\".";
}

fs::path app_config_dir() {
    if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty())
        return fs::path(*xdg) / "com.brynax.folionest";
    fs::path home;
    if (auto found = find_home_folder()) home = *found;
    else if (auto raw = env_var("HOME"); raw && !raw->empty()) home = *raw;
    else home = fs::temp_directory_path();
    return home / ".config" / "com.brynax.folionest";
}

namespace {
// The folder one line of user-dirs.dirs names: `XDG_DOWNLOAD_DIR="$HOME/Downloads"`
// or an absolute path; "$HOME" alone is the home folder (the entry turned off).
std::optional<fs::path> user_dirs_entry(const fs::path& file, std::string_view key, const fs::path& home) {
    std::ifstream in(file);
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        std::string_view t = trim(line);
        // The prefix test also lets longer names through, such as the key with "_OLD" after it;
        // the test for '=' below drops those.
        if (t.empty() || t.front() == '#' || !t.starts_with(key)) continue;
        t = trim(t.substr(key.size()));
        if (!t.starts_with('=')) continue;
        t = trim(t.substr(1));
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
        // The loop goes on after a match, so the last usable entry wins. A value in another form,
        // such as a relative path, leaves the earlier result alone.
        if (t == "$HOME" || t == "$HOME/") found = home;
        else if (t.starts_with("$HOME/")) found = home / fs::path(std::string(t.substr(6)));
        else if (t.starts_with('/')) found = fs::path(std::string(t));
    }
    return found;
}
}  // namespace

namespace {
// The folder user-dirs.dirs names under `key`, else `fallback` in the home
// folder; made when missing.
std::expected<fs::path, std::string> xdg_user_folder(std::string_view key, const char* fallback,
                                                     const char* not_found) {
    auto home = find_home_folder();
    if (!home) return std::unexpected(std::string(not_found));
    fs::path config = *home / ".config";
    if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty()) config = *xdg;
    fs::path folder = user_dirs_entry(config / "user-dirs.dirs", key, *home).value_or(*home / fallback);
    std::error_code ec;
    if (is_folder(folder)) return folder;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error_text(ec));
    return folder;
}
}  // namespace

std::expected<fs::path, std::string> downloads_folder() {
    return xdg_user_folder("XDG_DOWNLOAD_DIR", "Downloads", "Could not find your Downloads folder.");
}

std::expected<fs::path, std::string> desktop_folder() {
    return xdg_user_folder("XDG_DESKTOP_DIR", "Desktop", "Could not find your Desktop folder.");
}

}  // namespace folionest::core
