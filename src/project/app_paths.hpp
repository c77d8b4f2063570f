#pragma once
#include <filesystem>
#include <optional>

namespace folionest::project {

// The writer's home folder: HOME, else USERPROFILE, else HOMEDRIVE+HOMEPATH.
std::optional<std::filesystem::path> home_dir();

// The per-user application folder: $XDG_CONFIG_HOME/com.brynax.folionest,
// else ~/.config/com.brynax.folionest.
std::filesystem::path app_config_dir();

}  // namespace folionest::project
