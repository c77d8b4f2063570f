#pragma once
// The per-project application log (`.folionest/logs/app.jsonl`); its ids
// come from the process-wide sequence of core/sequence_ids.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "project/requests.hpp"

namespace folionest::project {

// Appends one record to the project's log and answers its id, or nothing when
// no record was written: no project given (then no sequence number is taken
// either), the project folder gone, or any I/O failure. It never fails the
// caller's work and is safe from any thread. `metadata` is written with its
// object keys in byte order.
std::optional<std::string> append_app_log_event(const std::optional<std::string>& projectPath,
                                                std::string_view level, std::string_view target,
                                                std::string_view event,
                                                const std::optional<std::string>& operationId,
                                                const std::optional<std::string>& feature,
                                                const std::optional<std::string>& stage,
                                                const std::optional<std::string>& message, Json metadata);

// Command `append_sidebar_timing_log`: the id of the record written, or null.
std::expected<std::optional<std::string>, std::string> append_sidebar_timing_log(SidebarTimingLogRequest request);

}  // namespace folionest::project
