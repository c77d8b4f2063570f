/*
 * Builds one JSON line about a provider request and its reply, moves a full log aside, then
 * appends the line to the live log. The line is complete before any file is touched. Failures
 * along the way, thrown or returned, end as an empty result, so logging cannot break the request
 * it describes.
 */
#include "ai/providers/request_log.hpp"

#include <filesystem>
#include <mutex>

#include "ai/providers/jsonl.hpp"
#include "ai/providers/traces.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/sequence_ids.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::providers {

namespace {

namespace fs = std::filesystem;

// One rotation at a time: two writers never shift the same files.
std::mutex g_rotation;

fs::path numbered_log(const fs::path& file, int n) {
    return file.parent_path() / ("ai-provider-requests." + std::to_string(n) + ".jsonl");
}

// A full log moves aside as ".1", the older ones one number up; the oldest
// kept is replaced.
void rotate_when_full(const fs::path& file) {
    // The size is read under the lock: a writer that waited here sees the log as the previous
    // rotation left it and does not shift the files a second time.
    std::lock_guard lock(g_rotation);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // A log that does not exist yet reports an error here, which simply means there is nothing to
    // rotate. A log of exactly the limit is rotated.
    if (ec || size < kRequestLogRotateBytes) return;
    // The highest number goes first so that each target is already vacated: with three kept, ".2"
    // becomes ".3", ".1" becomes ".2", and the live log becomes ".1". Counting upwards would
    // overwrite files not yet moved.
    for (int n = kKeptOldRequestLogs; n >= 1; --n) {
        const fs::path from = n == 1 ? file : numbered_log(file, n - 1);
        // symlink_status looks at the entry itself, not at what a link points to. Gaps in the
        // numbering are skipped, and a failed rename only sets `ec`, so the loop goes on.
        if (fs::exists(fs::symlink_status(from, ec))) fs::rename(from, numbered_log(file, n), ec);
    }
}

}  // namespace

std::optional<std::string> append_provider_request_log(const std::optional<std::string>& projectFolder,
                                                       const std::string& operationId, const std::string& feature,
                                                       const std::string& stage, const std::string& url,
                                                       const Json& envelope,
                                                       std::optional<std::uint16_t> responseStatus,
                                                       const ReplyBody* reply,
                                                       const std::optional<std::string>& error,
                                                       std::uint64_t durationMs) {
    if (!projectFolder) return std::nullopt;
    try {
        const std::filesystem::path project(*projectFolder);
        const std::string id = core::new_log_id();
        Json line = Json::object();
        line["createdAt"] = core::utc_timestamp_now();
        line["durationMs"] = durationMs;
        line["error"] = error ? Json(*error) : Json(nullptr);
        line["event"] = "ai.provider_request";
        line["feature"] = feature;
        line["id"] = id;
        line["method"] = "POST";
        line["operationId"] = operationId;
        // The limit applies to the compact text of the envelope. Past it, requestBody becomes a
        // string instead of an object, and the marker is added after the cut, so the stored text
        // can exceed the limit by the marker's length.
        if (std::string sent = core::to_compact_json(envelope); sent.size() > kLoggedReplyBytes) {
            std::string excerpt(core::utf8_cut_bytes(sent, kLoggedReplyBytes));
            excerpt += "\n... [truncated]";
            line["requestBody"] = std::move(excerpt);
        } else {
            line["requestBody"] = envelope;
        }
        line["requestHeaders"] = Json::array({kJsonContentTypeHeader, kRedactedAuthorizationHeader});
        if (!reply) {
            // Null stands for no reply at all; an empty reply without a JSON value is logged as ""
            // instead.
            line["responseBody"] = nullptr;
        } else if (reply->text.size() > kLoggedReplyBytes) {
            std::string excerpt(core::utf8_cut_bytes(reply->text, kLoggedReplyBytes));
            excerpt += "\n... [truncated]";
            line["responseBody"] = std::move(excerpt);
        } else {
            line["responseBody"] = reply->json ? *reply->json : Json(reply->text);
        }
        line["responseStatus"] = responseStatus ? Json(*responseStatus) : Json(nullptr);
        line["stage"] = stage;
        line["url"] = url;
        std::string text = core::to_compact_json(line);
        text += '\n';
        // The log's place is checked before it is rotated: a link out is never followed.
        const auto file = project::metadata_file_path(project, "logs/ai-provider-requests.jsonl");
        if (!file) return std::nullopt;
        // Rotation comes before the append, so the new line starts the fresh log. A log one byte
        // under the limit still takes a whole line and moves aside on the next call.
        rotate_when_full(*file);
        if (!project::append_metadata_log_line(project, "logs/ai-provider-requests.jsonl", text))
            return std::nullopt;
        return id;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace folionest::providers
