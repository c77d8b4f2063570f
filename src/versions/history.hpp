#pragma once
// The book history: an ordinary git repository whose working tree is the book
// folder, kept through libgit2. These are the primitives the snapshot commands,
// book creation and the migration scan are built on; none talks to a remote.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>

#include "core/json.hpp"
#include "project/asset_files.hpp"

namespace folionest::versions {

namespace fs = std::filesystem;

inline constexpr std::string_view SNAPSHOT_IGNORE_START = "# Folionest snapshot ignores";
inline constexpr std::string_view SNAPSHOT_IGNORE_END = "# End Folionest snapshot ignores";
// The managed block of `.gitignore`, every line ending with a line feed.
std::string_view snapshot_ignore_block();

// Commit identity when the configuration names none.
inline constexpr std::string_view kSnapshotAuthorName = "Folionest";
inline constexpr std::string_view kSnapshotAuthorEmail = "snapshots@folionest.localhost";
// Boolean key set in a repository only when this program created it.
inline constexpr const char* kManagedConfigKey = "folionest.snapshots.managed";

struct RepositoryDeleter {
    void operator()(git_repository* repo) const { git_repository_free(repo); }
};
// An open history; freed when it goes out of scope.
using BookHistory = std::unique_ptr<git_repository, RepositoryDeleter>;
struct TreeDeleter {
    void operator()(git_tree* t) const { git_tree_free(t); }
};
struct ReferenceDeleter {
    void operator()(git_reference* r) const { git_reference_free(r); }
};

struct BookSnapshotChange {
    std::string path;
    std::optional<std::string> previousPath;
    std::string status;  // "added", "changed", "deleted", "renamed"
    std::string label;   // the same word, capitalised
};
FOLIONEST_RESULT(BookSnapshotChange, path, previousPath, status, label)

// Initialises libgit2 once for the process; every operation here calls it.
void ensure_libgit2();

// libgit2's message for the failure that returned `code`, then
// "; class={Name} ({n})" unless it has no class and "; code={Name} ({n})"
// unless the code is the generic error.
std::string history_error_text(int code);

// The writer-facing sentence for a failed history step (staging, committing,
// restoring): a held lock, files changing meanwhile, a damaged store, a full
// disk; libgit2's own text only in the last resort.
std::string history_failure_sentence(
    int code, std::string_view fallback_prefix = "Folionest could not update this book's snapshot history: ");

inline constexpr std::string_view kHistoryDamagedPrefix = "This book's snapshot history is damaged: ";
inline constexpr std::string_view kHistoryOtherOwner =
    "This book's snapshot history belongs to another user, so Folionest can only read it.";
inline constexpr std::string_view kHistoryBusy =
    "Another program is changing this book's snapshot history; try again when it has finished.";
inline constexpr std::string_view kHistoryChangedMeanwhile = "Files changed while the snapshot was taken; try again.";
inline constexpr std::string_view kHistoryDiskFull =
    "There is not enough free disk space to update this book's snapshot history.";

// None when the book root has no `.git` entry. A history owned by another
// user is refused with kHistoryOtherOwner, unless `read_only` is given: it is
// then opened for reading and `*read_only` set.
std::expected<std::optional<BookHistory>, std::string> open_book_history(const fs::path& book_root,
                                                                         bool* read_only = nullptr);
// A `.git` folder that never became a history: a first snapshot killed while
// the folder was being made leaves it without its HEAD, objects or refs, and
// with nothing stored in it. It is removed (nothing of the writer's is in
// it); true when there was one.
bool remove_unfinished_history(const fs::path& book_root);
inline constexpr std::string_view kUnfinishedHistoryRemoved =
    "The first snapshot of this book was interrupted before its history was complete, so Folionest removed that "
    "unfinished history. Create a snapshot to start it again.";

// Why the history cannot be trusted (HEAD unreadable, the latest snapshot or
// its folders missing, the index cut short), as a sentence; none when sound.
std::optional<std::string> history_damage(git_repository* repo);

// Held by every history command for its duration. The first one on a book
// removes the lock files a killed run left in `.git`: a lock counts as stale
// when it is older than kStaleHistoryLockAge and no git process works in the
// book (this program is one instance, so no other command of its own holds it).
inline constexpr std::chrono::seconds kStaleHistoryLockAge{10};
class HistoryOperation {
public:
    explicit HistoryOperation(const fs::path& book_root);
    ~HistoryOperation();
    HistoryOperation(const HistoryOperation&) = delete;
    HistoryOperation& operator=(const HistoryOperation&) = delete;

private:
    std::string key_;
};
// The stale locks of the book's `.git` folder (older than `age`), removed;
// answers their paths.
std::vector<fs::path> remove_stale_history_locks(const fs::path& book_root,
                                                 std::chrono::seconds age = kStaleHistoryLockAge);
// Opens the history, or creates one carrying the managed marker.
std::expected<BookHistory, std::string> open_or_init_book_history(const fs::path& book_root);
// Writes user.name / user.email into the repository when the configuration
// (repository, global, system) has no usable value.
std::expected<void, std::string> ensure_snapshot_signature_config(git_repository* repo);
// Replaces the managed block of the book's `.gitignore` (or appends one),
// keeping every line of the writer's outside it.
std::expected<void, std::string> ensure_snapshot_gitignore(const fs::path& book_root);
// The text ensure_snapshot_gitignore writes for a given old text.
std::string updated_gitignore_text(std::string_view old_text);

// Stages every working-tree change except the ignored paths.
std::expected<void, std::string> stage_book_snapshot_files(git_repository* repo);
// The staged files' tree, written to the history, and whether it differs
// from HEAD's (from nothing, before the first snapshot); no file of the book
// is looked at.
struct StagedTree {
    git_oid id{};
    bool differs = false;
};
std::expected<StagedTree, std::string> write_staged_tree(git_repository* repo);
// Commits the staged tree (the index's, written here when none is given) on
// HEAD; the message is used exactly as given.
std::expected<std::string, std::string> commit_book_snapshot(git_repository* repo, const std::string& message,
                                                             const git_oid* staged_tree = nullptr);
// The changed files (HEAD, index and working tree), sorted by path bytes.
std::expected<std::vector<BookSnapshotChange>, std::string> read_book_snapshot_changes(git_repository* repo);
std::optional<std::string> head_snapshot_id(git_repository* repo);
bool is_book_history_managed(git_repository* repo);

// The program's build output, logs, project snapshots, wastebasket, SQLite
// stores with their journals, the book's lock and work journal under
// `.folionest`, the generated `exports/`, and
// the leftovers of unfinished writes anywhere: never staged, listed or restored.
bool snapshot_ignore_matches(std::string_view relative);
bool is_snapshot_ignored_path(const fs::path& relative);
using project::is_skipped_scan_entry;  // the walks' entry filter
std::string snapshot_path_text(const char* path);

// A name an unfinished write uses: the hidden `.{name}.tmp-{suffix}` of the
// atomic writer and the archive export, and the import's
// `.folionest-import-{uuid}` folder.
bool is_unfinished_write_name(std::string_view name);
// The narrower form that is safe to delete: `.{name}.tmp-` followed by the
// atomic writer's 12 letters and digits or a 36-character UUID.
bool is_temporary_write_file_name(std::string_view name);
// Removes the temporary write files older than `age` in the folders a book's
// walks visit (hidden folders other than `.folionest`, `.git` and
// `node_modules` are left alone); answers the paths removed.
std::vector<fs::path> remove_stale_temporary_files(const fs::path& book_root, std::chrono::seconds age);
inline constexpr std::chrono::minutes kStaleTemporaryFileAge{5};

}  // namespace folionest::versions
