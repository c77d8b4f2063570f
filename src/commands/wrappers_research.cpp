#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> research_bindings() {
    return {};
}

}  // namespace folionest::commands
