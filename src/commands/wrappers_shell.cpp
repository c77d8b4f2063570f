#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> shell_bindings() {
    return {};
}

}  // namespace folionest::commands
