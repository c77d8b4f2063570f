#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> project_bindings() {
    return {};
}

}  // namespace folionest::commands
