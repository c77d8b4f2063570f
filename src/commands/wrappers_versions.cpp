#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> versions_bindings() {
    return {};
}

}  // namespace folionest::commands
