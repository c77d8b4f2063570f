#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> manuscript_bindings() {
    return {};
}

}  // namespace folionest::commands
