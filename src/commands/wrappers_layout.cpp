#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> layout_bindings() {
    return {};
}

}  // namespace folionest::commands
