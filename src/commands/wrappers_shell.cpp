/*
 * Binds the single command that appends a sidebar timing entry to the log, decoding its record
 * from "request" first.
 */
#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "project/app_log.hpp"

namespace folionest::commands {

std::span<const CommandBinding> shell_bindings() {
    static constexpr std::array bindings = {
        CommandBinding{"append_sidebar_timing_log",
                       request_wrapper<project::SidebarTimingLogRequest, &project::append_sidebar_timing_log>},
    };
    return bindings;
}

}  // namespace folionest::commands
