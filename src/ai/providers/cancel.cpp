/*
 * Keeps a process-wide list of cancelled operation ids, filled by one function and polled by the
 * other, both under one mutex and both trimming the id so that equal ids match.
 */
#include "ai/providers/cancel.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "core/text.hpp"

namespace folionest::providers {

namespace {

// The newest last; a turn asks a few times a second, so a short list is enough.
std::mutex g_cancelled_mutex;
std::deque<std::string> g_cancelled;
constexpr std::size_t kRememberedCancels = 64;

}  // namespace

void cancel_client_operation(std::string operationId) {
    std::string id(core::trim(operationId));
    if (id.empty()) return;
    std::lock_guard lock(g_cancelled_mutex);
    if (std::find(g_cancelled.begin(), g_cancelled.end(), id) != g_cancelled.end()) return;
    g_cancelled.push_back(std::move(id));
    // The 65th id pushes out the oldest, which then reads as not cancelled. Repeating a cancel
    // does not renew an id's place.
    if (g_cancelled.size() > kRememberedCancels) g_cancelled.pop_front();
}

bool client_operation_cancelled(const std::optional<std::string>& operationId) {
    if (!operationId) return false;
    const std::string_view id = core::trim(*operationId);
    if (id.empty()) return false;
    std::lock_guard lock(g_cancelled_mutex);
    return std::find(g_cancelled.begin(), g_cancelled.end(), id) != g_cancelled.end();
}

}  // namespace folionest::providers
