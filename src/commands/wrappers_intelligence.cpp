#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> intelligence_bindings() {
    return {};
}

}  // namespace folionest::commands
