/*
 * Writes log records as single lines of compact JSON. append_app_log_event builds and appends the
 * record and turns any failure into an empty answer; append_sidebar_timing_log checks its request,
 * composes message and metadata and passes them on. The command so has two outcomes besides an id:
 * an error text for an unusable project path, and null when no record was written.
 */
#include "project/app_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/sequence_ids.hpp"
#include "project/metadata_paths.hpp"
#include "project/paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {

// Absent values are written as null, so every record has the same keys.
OrderedJson optional_text(const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

std::string two_decimals(double value) {
    // Sized by a first pass: a huge value has hundreds of digits.
    const int size = std::snprintf(nullptr, 0, "%.2f", value);
    // A negative size means that formatting failed.
    if (size <= 0) return "0.00";
    std::string out(static_cast<std::size_t>(size), '\0');
    // For 1234.5 the size is 7 ("1234.50"); snprintf is given 8 because it also writes the
    // terminating zero, which lands on the string's own terminator.
    std::snprintf(out.data(), out.size() + 1, "%.2f", value);
    return out;
}

// Empty text counts as blank too, as the search then finds nothing.
bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

}  // namespace

std::optional<std::string> append_app_log_event(const std::optional<std::string>& projectPath,
                                                std::string_view level, std::string_view target,
                                                std::string_view event,
                                                const std::optional<std::string>& operationId,
                                                const std::optional<std::string>& feature,
                                                const std::optional<std::string>& stage,
                                                const std::optional<std::string>& message, Json metadata) {
    if (!projectPath) return std::nullopt;
    try {
        // Taken before the folder check, so a call for a missing folder still uses up a sequence
        // number.
        std::string id = core::new_log_id();
        std::string createdAt = core::utc_timestamp_now();

        const fs::path project(*projectPath);
        std::error_code ec;
        // With the error code, a file system error reads as "not a directory" instead of throwing.
        if (!fs::is_directory(project, ec)) return std::nullopt;

        // Ordered JSON keeps insertion order, so the assignments below fix the key order in the
        // file.
        OrderedJson record = OrderedJson::object();
        record["id"] = id;
        record["createdAt"] = std::move(createdAt);
        record["level"] = level;
        record["target"] = target;
        record["event"] = event;
        record["operationId"] = optional_text(operationId);
        record["feature"] = optional_text(feature);
        record["stage"] = optional_text(stage);
        record["message"] = optional_text(message);
        // Json objects are sorted maps, so metadata keeps byte order at every depth.
        record["metadata"] = OrderedJson(std::move(metadata));
        std::string line = core::to_compact_json(record);
        // Added before the write so that record and line end go out in one call.
        line += '\n';
        if (!append_metadata_log_line(project, "logs/app.jsonl", line)) return std::nullopt;
        return id;
    } catch (...) {
        // Logging never fails the work around it.
        return std::nullopt;
    }
}

std::expected<std::optional<std::string>, std::string> append_sidebar_timing_log(SidebarTimingLogRequest request) {
    static const std::string kRequired = "Project path is required for sidebar timing logs.";
    if (is_blank(request.projectPath)) return std::unexpected(kRequired);
    auto folder = resolve_project_path(request.projectPath);
    if (!folder) return std::unexpected(kRequired);

    // A totalMs of 12.5 reads "took 12.50ms" here, while the metadata keeps the unrounded number.
    std::string message = "Sidebar " + request.section + " " + request.action + " took " +
                          two_decimals(request.totalMs) + "ms";
    Json metadata = Json::object();
    metadata["section"] = request.section;
    metadata["action"] = request.action;
    metadata["clickId"] = request.clickId;
    metadata["totalMs"] = request.totalMs;
    // Marks and metadata are moved out and must not be read from the request afterwards; clickId
    // and action are copied because the call below needs them again.
    metadata["marks"] = std::move(request.marks);
    // Nested under its own key, so the caller's entries cannot overwrite the ones set above.
    metadata["metadata"] = std::move(request.metadata);
    return append_app_log_event(folder->string(), "debug", "ui.sidebar", "ui.sidebar_timing", request.clickId,
                                std::string("sidebar"), request.action, std::move(message), std::move(metadata));
}

}  // namespace folionest::project
