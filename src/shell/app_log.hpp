#pragma once
// The per-project application log (`.folionest/logs/app.jsonl`) and the
// process-wide id sequence that log, operation and usage ids share.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "shell/requests.hpp"

namespace folionest::shell {

// Takes the next number of the process-wide sequence (the first is 1).
std::uint64_t next_sequence_number();

// prefix + milliseconds since the epoch + "_" + the next sequence number; the
// number is taken before the clock is read.
std::string new_sequence_id(std::string_view prefix);
std::string new_log_id();        // "log_..."
std::string new_operation_id();  // "op_..."
std::string new_usage_id();      // "usage_..."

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

}  // namespace folionest::shell
