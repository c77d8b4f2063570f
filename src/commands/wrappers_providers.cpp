#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> providers_bindings() {
    return {};
}

}  // namespace folionest::commands
