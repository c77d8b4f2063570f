#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> covers_bindings() {
    return {};
}

}  // namespace folionest::commands
