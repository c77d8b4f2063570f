#pragma once
// The user's folders: the home folder, paths typed relative to it or to the
// working folder, and the per-user application folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace folionest::core {

namespace fs = std::filesystem;

// HOME, else USERPROFILE, else HOMEDRIVE+HOMEPATH; the first one set decides
// and counts only when it names an existing folder.
std::optional<fs::path> find_home_folder();
// "~" and "~/..." expanded; everything else unchanged.
fs::path expand_home_prefix(std::string_view text);
// The path with "~" expanded. An empty or relative path is refused with
// `not_absolute_refusal`: it would name the program's own working folder,
// which is no place the writer chose.
std::expected<fs::path, std::string> absolute_path(std::string_view text, std::string_view label = "Folder path");
// "{label} is empty." or "{label} must be a full path (one that starts with
// \"/\"), not \"{text}\"."
std::string not_absolute_refusal(std::string_view text, std::string_view label);

// The per-user application folder: $XDG_CONFIG_HOME/com.brynax.folionest,
// else ~/.config/com.brynax.folionest.
fs::path app_config_dir();

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs (in
// $XDG_CONFIG_HOME, else ~/.config), else ~/Downloads; made when missing, as
// a new account need not have one. Nothing without a home folder.
std::expected<fs::path, std::string> downloads_folder();
// The desktop folder the same way: XDG_DESKTOP_DIR, else ~/Desktop.
std::expected<fs::path, std::string> desktop_folder();

}  // namespace folionest::core
