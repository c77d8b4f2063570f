#pragma once
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace folionest::commands {

inline constexpr std::size_t kCommandCount = 130;

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
};

extern const std::array<CommandSpec, kCommandCount> kCommandTable;

// The table row of a name, matched byte for byte.
const CommandSpec* find_command(std::string_view name);

// The wrapper bound to a command, or null while its subsystem is not built.
CommandWrapper find_wrapper(std::string_view name);

// Bindings of each subsystem (src/commands/wrappers_*.cpp).
std::span<const CommandBinding> shell_bindings();
std::span<const CommandBinding> project_bindings();
std::span<const CommandBinding> manuscript_bindings();
std::span<const CommandBinding> codex_bindings();
std::span<const CommandBinding> notes_bindings();
std::span<const CommandBinding> preferences_bindings();
std::span<const CommandBinding> providers_bindings();
std::span<const CommandBinding> chat_bindings();
std::span<const CommandBinding> intelligence_bindings();
std::span<const CommandBinding> layout_bindings();
std::span<const CommandBinding> versions_bindings();
std::span<const CommandBinding> research_bindings();
std::span<const CommandBinding> health_bindings();
std::span<const CommandBinding> covers_bindings();
std::span<const CommandBinding> images_bindings();

}  // namespace folionest::commands
