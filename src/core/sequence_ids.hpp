#pragma once
// The process-wide id sequence that log, operation and usage ids share.
#include <cstdint>
#include <string>
#include <string_view>

namespace folionest::core {

// Takes the next number of the process-wide sequence (the first is 1).
std::uint64_t next_sequence_number();

// prefix + milliseconds since the epoch + "_" + the next sequence number; the
// number is taken before the clock is read.
std::string new_sequence_id(std::string_view prefix);
std::string new_log_id();        // "log_..."
std::string new_operation_id();  // "op_..."
std::string new_usage_id();      // "usage_..."

}  // namespace folionest::core
