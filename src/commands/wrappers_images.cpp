#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> images_bindings() {
    return {};
}

}  // namespace folionest::commands
