#pragma once
// The history commands: turn a book's history on and off, take snapshots,
// show the status with the latest snapshots, restore an older snapshot. Every
// command answers the same status record so the panel can redraw from it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "versions/history.hpp"
#include "versions/requests.hpp"

namespace folionest::versions {

struct BookSnapshotSummary {
    std::string id;
    std::string shortId;
    std::string message;
    std::string authorName;
    std::string timestamp;
    std::optional<std::uint64_t> changedFileCount;
};
FOLIONEST_RESULT(BookSnapshotSummary, id, shortId, message, authorName, timestamp, changedFileCount)

struct BookVersionControlStatus {
    bool gitAvailable = true;
    bool enabled = false;
    bool canRemoveHistory = false;
    bool clean = true;
    std::vector<BookSnapshotChange> changedFiles;
    std::vector<BookSnapshotSummary> snapshots;
    std::optional<std::string> currentSnapshotId;
    std::string message;
};
FOLIONEST_RESULT(BookVersionControlStatus, gitAvailable, enabled, canRemoveHistory, clean, changedFiles, snapshots,
                 currentSnapshotId, message)

// At most this many snapshots are listed, newest first.
inline constexpr std::size_t kListedSnapshots = 30;

// YYYY-MM-DDTHH:MM:SSZ of a commit time; times before 1970 read as 1970.
std::string snapshot_time_text(std::int64_t seconds);

std::expected<BookVersionControlStatus, std::string> book_version_control_status(const std::filesystem::path& book_root);

std::expected<BookVersionControlStatus, std::string> get_book_version_control_status(BookVersionControlRequest request);
std::expected<BookVersionControlStatus, std::string> enable_book_version_control(BookVersionControlRequest request);
std::expected<BookVersionControlStatus, std::string> remove_book_version_control(BookVersionControlRequest request);
std::expected<BookVersionControlStatus, std::string> create_book_snapshot(CreateBookSnapshotRequest request);
std::expected<BookVersionControlStatus, std::string> restore_book_snapshot(RestoreBookSnapshotRequest request);

// A restore writes every file whole and keeps a journal while it runs; one
// killed half way is finished from it: each file still as the restore found
// it is brought to the snapshot, one that reads as neither (changed since by
// another hand) is left as it is. Nothing to do when no restore was killed.
std::expected<void, std::string> finish_interrupted_restore(const std::filesystem::path& book_root);

}  // namespace folionest::versions
