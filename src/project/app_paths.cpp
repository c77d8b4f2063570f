/*
 * Works out the home and configuration folders from environment variables, counting an empty
 * variable as unset so that the next candidate gets its turn.
 */
#include "project/app_paths.hpp"

#include <cstdlib>
#include <string>

namespace folionest::project {

namespace {
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}
}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto h = env("HOME")) return std::filesystem::path(*h);
    if (auto h = env("USERPROFILE")) return std::filesystem::path(*h);
    auto drive = env("HOMEDRIVE");
    auto path = env("HOMEPATH");
    // Both parts are needed: 'C:' and '\Users\me' are joined as plain text into 'C:\Users\me'.
    if (drive && path) return std::filesystem::path(*drive + *path);
    return std::nullopt;
}

std::filesystem::path app_config_dir() {
    if (auto xdg = env("XDG_CONFIG_HOME")) return std::filesystem::path(*xdg) / "com.brynax.folionest";
    // Without a home folder, the temporary directory takes its place.
    auto home = home_dir().value_or(std::filesystem::temp_directory_path());
    return home / ".config" / "com.brynax.folionest";
}

}  // namespace folionest::project
