#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> preferences_bindings() {
    return {};
}

}  // namespace folionest::commands
