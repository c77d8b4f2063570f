#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> codex_bindings() {
    return {};
}

}  // namespace folionest::commands
