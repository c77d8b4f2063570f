/*
 * Joins a prefix, the wall clock and one atomic counter, so ids made in the same millisecond still
 * differ by their number.
 */
#include "core/sequence_ids.hpp"

#include <atomic>
#include <chrono>

namespace folionest::core {

namespace {

// Only the increment itself must be atomic; no other data is published through it, so relaxed
// order is enough.
std::atomic<std::uint64_t> g_sequence{1};

std::uint64_t epoch_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 counts as 0 instead of wrapping to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::uint64_t next_sequence_number() { return g_sequence.fetch_add(1, std::memory_order_relaxed); }

std::string new_sequence_id(std::string_view prefix) {
    const std::uint64_t number = next_sequence_number();
    const std::uint64_t millis = epoch_millis();
    std::string id(prefix);
    id += std::to_string(millis);
    id += '_';
    id += std::to_string(number);
    return id;
}

std::string new_log_id() { return new_sequence_id("log_"); }
std::string new_operation_id() { return new_sequence_id("op_"); }
std::string new_usage_id() { return new_sequence_id("usage_"); }

}  // namespace folionest::core
