#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> health_bindings() {
    return {};
}

}  // namespace folionest::commands
