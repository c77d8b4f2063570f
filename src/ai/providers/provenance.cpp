/*
 * Stamps a caller's record with a fresh id and creation time and appends it to the project's
 * provenance log as one line of JSON. Ids come from a process-wide atomic holding the last one
 * issued, so threads share it without a lock.
 */
#include "ai/providers/provenance.hpp"

#include <atomic>

#include "ai/providers/http.hpp"
#include "ai/providers/jsonl.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::providers {

namespace {
std::atomic<std::uint64_t> g_last_provenance_millis{0};
}

std::string new_provenance_id() {
    const std::uint64_t now = epoch_millis_now();
    std::uint64_t last = g_last_provenance_millis.load();
    std::uint64_t next;
    do {
        // With `last` at 1000, a clock at 1000 or 990 gives 1001, and a clock at 1005 gives 1005.
        // A failed exchange reloads `last`, so the next round counts on from the id another thread
        // just took.
        next = now > last ? now : last + 1;
    } while (!g_last_provenance_millis.compare_exchange_weak(last, next));
    return "ai_" + std::to_string(next);
}

std::expected<std::string, std::string> append_provenance_record(const std::filesystem::path& projectFolder,
                                                                 Json record) {
    // Anything but an object is dropped for an empty one, so the fields below can be set by key.
    if (!record.is_object()) record = Json::object();
    std::string id = new_provenance_id();
    record["id"] = id;
    record["createdAt"] = core::utc_timestamp_now();
    std::string line = core::to_compact_json(record);
    line += '\n';
    auto appended = project::append_metadata_log_line(projectFolder, "ai/provenance.jsonl", line);
    if (!appended) return std::unexpected(std::move(appended.error()));
    return id;
}

}  // namespace folionest::providers
