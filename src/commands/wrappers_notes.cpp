#include "commands/table.hpp"

namespace folionest::commands {

std::span<const CommandBinding> notes_bindings() {
    return {};
}

}  // namespace folionest::commands
