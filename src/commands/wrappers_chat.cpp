#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> chat_bindings() {
    return {};
}

}  // namespace folionest::commands
