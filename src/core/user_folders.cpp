#include "core/user_folders.hpp"

#include <cstdlib>
#include <system_error>

#include "core/system_text.hpp"

namespace folionest::core {

namespace {
std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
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
        candidate = *drive + *path;
    }
    if (candidate->empty() || !is_folder(*candidate)) return std::nullopt;
    return fs::path(*candidate);
}

fs::path expand_home_prefix(std::string_view text) {
    if (text == "~" || text.starts_with("~/")) {
        if (auto home = find_home_folder()) {
            if (text == "~") return *home;
            return *home / fs::path(std::string(text.substr(2)));
        }
    }
    return fs::path(std::string(text));
}

std::expected<fs::path, std::string> absolute_path(std::string_view text) {
    fs::path p = expand_home_prefix(text);
    if (p.is_absolute()) return p;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(io_error_text(ec));
    if (p.empty()) return cwd;
    return cwd / p;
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

}  // namespace folionest::core
