/*
 * Lists, takes, restores and removes a book's snapshots, which are Git commits in the .git folder
 * inside the book, handled through libgit2. Enabling, snapshotting, restoring and removing resolve
 * the project path, hold a HistoryOperation and the book's lock, do their work and answer with a
 * fresh status. A restore compares HEAD's tree with the snapshot's, records itself in a journal,
 * replaces the files, updates the index and then clears the journal. HEAD does not move, so
 * restored files stand as new changes until the next snapshot. A journal left by a killed run is
 * replayed by finish_interrupted_restore.
 */
#include "versions/snapshots.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/book_lock.hpp"
#include "project/journal.hpp"
#include "project/paths.hpp"

namespace folionest::versions {

namespace {

namespace fs = std::filesystem;

// Serves both a book without a history and a history that has no commit yet.
constexpr const char* kNoSnapshotsYet = "No snapshots yet. Create one when you're ready.";
constexpr std::string_view kListFailure = "Could not list this book's snapshots: ";

// The freeing function is part of the type, so the deleter holds no state and a handle cannot be
// paired with the wrong libgit2 free call.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
// Each handle below frees its object on every way out of a scope, early error returns included.
// The repository must outlive them all.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Walk = Owned<git_revwalk, git_revwalk_free>;
using Object = Owned<git_object, git_object_free>;
using Reference = Owned<git_reference, git_reference_free>;
using IndexHandle = Owned<git_index, git_index_free>;

// Compares the commit's tree with its first parent's. Gives none when a lookup or the diff fails;
// the libgit2 error is left for the caller to clear.
std::optional<std::uint64_t> changed_file_count(git_repository* repo, const git_oid* id) {
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, id) < 0) return std::nullopt;
    Commit commit(raw);
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit.get()) < 0) return std::nullopt;
    Tree tree(raw_tree);
    // Stays null for a commit without a parent. libgit2 takes a null tree as an empty one, so a
    // first snapshot of 12 files counts 12.
    Tree parent_tree;
    if (git_commit_parentcount(commit.get()) > 0) {
        git_commit* raw_parent = nullptr;
        // A merge commit is measured against its first parent alone.
        if (git_commit_parent(&raw_parent, commit.get(), 0) == 0) {
            Commit parent(raw_parent);
            git_tree* raw_parent_tree = nullptr;
            if (git_commit_tree(&raw_parent_tree, parent.get()) == 0) parent_tree.reset(raw_parent_tree);
        }
    }
    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_tree(&raw_diff, repo, parent_tree.get(), tree.get(), nullptr) < 0) return std::nullopt;
    Diff diff(raw_diff);
    // No rename detection is run on the diff, so a renamed file counts twice: once as deleted and
    // once as added.
    return static_cast<std::uint64_t>(git_diff_num_deltas(diff.get()));
}

// A snapshot's count of changed files never changes: the counts of the
// listed snapshots are kept in the history's own folder, so a listing diffs
// only the snapshots it has not counted before.
constexpr std::string_view kChangedCountsFile = "folionest-changed-files";

// Reads lines of a full snapshot id, one space and a decimal count. A file that cannot be read
// gives an empty map, which only means that the counts are worked out again.
std::map<std::string, std::uint64_t> read_changed_counts(const fs::path& file) {
    std::map<std::string, std::uint64_t> counts;
    auto text = core::read_file_bytes(file);
    if (!text) return counts;
    for (std::string_view line : core::split_on(*text, '\n')) {
        const auto space = line.find(' ');
        // The space must come right after the 40 hex digits. A line without a space gives npos and
        // is skipped too, as is the empty piece after the last newline.
        if (space != GIT_OID_HEXSZ) continue;
        // A count that does not parse drops its line, and that snapshot is diffed again. For a
        // repeated id, emplace keeps the first count.
        if (auto count = core::parse_u64_digits(line.substr(space + 1)))
            counts.emplace(std::string(line.substr(0, space)), *count);
    }
    return counts;
}

// Walks back from HEAD and describes at most kListedSnapshots commits, then fills in their file
// counts from the kept file or by diffing. HEAD must already point to a commit, or pushing it to
// the walk fails; history_status checks this first.
std::expected<std::vector<BookSnapshotSummary>, std::string> latest_snapshots(git_repository* repo) {
    std::vector<BookSnapshotSummary> snapshots;
    // Runs parallel to `snapshots`: ids[i] is the binary id of snapshots[i]. Both must be appended
    // to together.
    std::vector<git_oid> ids;
    git_revwalk* raw = nullptr;
    const auto failed = [](int rc) { return std::unexpected(history_failure_sentence(rc, kListFailure)); };
    if (int rc = git_revwalk_new(&raw, repo); rc < 0) return failed(rc);
    Walk walk(raw);
    if (int rc = git_revwalk_push_head(walk.get()); rc < 0) return failed(rc);
    // Children before parents: snapshots taken within one second keep their order.
    if (int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME); rc < 0) return failed(rc);
    git_oid id;
    while (snapshots.size() < kListedSnapshots) {
        const int step = git_revwalk_next(&id, walk.get());
        // The end of the history is reported as a negative code as well, so it has to be told
        // apart before the test for real failures.
        if (step == GIT_ITEROVER) break;
        if (step < 0) return failed(step);
        git_commit* raw_commit = nullptr;
        if (int rc = git_commit_lookup(&raw_commit, repo, &id); rc < 0) return failed(rc);
        Commit commit(raw_commit);
        BookSnapshotSummary summary;
        char hex[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(hex, sizeof hex, &id);
        summary.id = hex;
        summary.shortId = summary.id.substr(0, 7);
        // The signature belongs to the commit, so the name is copied into the summary before the
        // commit is freed at the end of this turn.
        const git_signature* author = git_commit_author(commit.get());
        summary.authorName = author && author->name && core::is_valid_utf8(author->name)
                                 ? std::string(author->name)
                                 : std::string(kSnapshotAuthorName);
        // Bytes that are not UTF-8 are treated differently here than in the author's name: the
        // message is kept in a repaired form, while the name is replaced whole by the app's own.
        const char* text = git_commit_summary(commit.get());
        summary.message = text && *text ? core::utf8_lossy(text) : std::string("Book snapshot");
        summary.timestamp = snapshot_time_text(git_commit_time(commit.get()));
        snapshots.push_back(std::move(summary));
        ids.push_back(id);
    }
    const fs::path counts_file = fs::path(git_repository_path(repo)) / std::string(kChangedCountsFile);
    const auto kept = read_changed_counts(counts_file);
    bool counted = false;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        // A known count is used without any check against the trees, since the id fixes the
        // commit's content and its parents.
        if (auto known = kept.find(snapshots[i].id); known != kept.end()) {
            snapshots[i].changedFileCount = known->second;
            continue;
        }
        // A failed count leaves this field empty and does not fail the listing. The libgit2 error
        // is cleared so that it does not linger after a failure nobody reports.
        snapshots[i].changedFileCount = changed_file_count(repo, &ids[i]);
        git_error_clear();
        // Only a fresh, successful count is a reason to rewrite the file; a listing answered
        // wholly from it writes nothing.
        counted = counted || snapshots[i].changedFileCount.has_value();
    }
    if (counted) {
        // Written anew from the listed snapshots alone, so entries that fell off the list are
        // dropped and the file never exceeds kListedSnapshots lines.
        std::string text;
        for (const auto& snapshot : snapshots)
            if (snapshot.changedFileCount) text += snapshot.id + " " + std::to_string(*snapshot.changedFileCount) + "\n";
        // A history this user cannot write is counted afresh each time.
        (void)core::replace_file_atomically(counts_file, text);
    }
    return snapshots;
}

std::expected<std::string, std::string> resolved_book(const std::string& project_path) {
    auto root = project::resolve_book_root(project_path);
    if (!root) return std::unexpected(root.error());
    return root->string();
}

// The journal's name for writing, reading and clearing alike; a run that used another name would
// not find the record of an interrupted one.
constexpr std::string_view kRestoreJournal = "restore";
using Blob = Owned<git_blob, git_blob_free>;

// One file a restore changes: what HEAD holds there and what the snapshot
// holds (none: the file goes).
struct RestoreStep {
    std::string path;
    // None when HEAD has no restorable file at this path.
    std::optional<git_oid> from;
    std::optional<git_oid> to;
    // Has meaning only when `to` is set; a step that removes a file leaves the default.
    git_filemode_t mode = GIT_FILEMODE_BLOB;
};

std::expected<Tree, std::string> commit_tree(git_commit* commit) {
    git_tree* raw = nullptr;
    if (int rc = git_commit_tree(&raw, commit); rc < 0)
        return std::unexpected(history_failure_sentence(rc, "Could not restore this snapshot: "));
    return Tree(raw);
}

// Leaves out submodule entries, whose id names a commit in another repository and not a blob that
// could be written here.
bool restorable_mode(unsigned mode) {
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK;
}

// Every file that differs between the two trees, less the app's live stores
// and generated folders (never restored, even when another tool committed
// them). Files that go come first, so a folder that becomes a file (or the
// other way round) is cleared before it is written.
std::expected<std::vector<RestoreStep>, std::string> restore_steps(git_repository* repo, git_tree* from,
                                                                   git_tree* to) {
    // A null `from` counts as an empty tree, so every file of `to` then comes out as added.
    git_diff* raw = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw, repo, from, to, nullptr); rc < 0)
        return std::unexpected(history_failure_sentence(rc, "Could not restore this snapshot: "));
    Diff diff(raw);
    std::vector<RestoreStep> gone, written;
    const std::size_t count = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        // `had` and `has` tell whether a restorable file stood on each side. A file replaced by a
        // submodule has only `had` and is removed; the reverse has only `has` and is written; a
        // submodule on both sides yields no step.
        const bool had = delta->status != GIT_DELTA_ADDED && restorable_mode(delta->old_file.mode);
        const bool has = delta->status != GIT_DELTA_DELETED && restorable_mode(delta->new_file.mode);
        const char* path = has ? delta->new_file.path : delta->old_file.path;
        if (!path || snapshot_ignore_matches(project::forward_slashes(path))) continue;
        RestoreStep step;
        step.path = path;
        if (had) step.from = delta->old_file.id;
        if (has) {
            step.to = delta->new_file.id;
            step.mode = static_cast<git_filemode_t>(delta->new_file.mode);
            written.push_back(std::move(step));
        } else if (had) {
            gone.push_back(std::move(step));
        }
    }
    // One path can be in both lists: by default libgit2 reports a file that became a link as a
    // deletion and an addition. Putting the removals first keeps the new entry from being deleted
    // again.
    gone.insert(gone.end(), std::make_move_iterator(written.begin()), std::make_move_iterator(written.end()));
    return gone;
}

// What stands at `full` as a blob would hold it: a file's bytes, a link's
// target; none when nothing stands there.
std::optional<std::string> entry_bytes(const fs::path& full, bool* is_link) {
    // lstat looks at the link itself and not at what it points to. When nothing stands there
    // `is_link` is left untouched, so the caller has to initialize it.
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return std::nullopt;
    *is_link = S_ISLNK(st.st_mode);
    if (*is_link) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(full, ec);
        if (ec) return std::nullopt;
        return target.native();
    }
    // A folder cannot be held as a blob, so it counts as none too.
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    auto bytes = core::read_file_bytes(full);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Hashes the bytes the way Git names a blob, without storing anything, so equal ids mean equal
// content. A failed hash answers false, which makes apply_restore leave the file alone.
bool bytes_are_blob(std::string_view bytes, const git_oid& id) {
    git_oid hashed;
    if (git_odb_hash(&hashed, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return false;
    }
    return git_oid_equal(&hashed, &id) != 0;
}

// Climbs from the removed file towards the book's root. rmdir refuses a folder that still holds
// something, and that ends the climb: after one/two/a.txt goes, `two` is removed if empty, then
// `one`. The length test ends the loop even if `root` is never met exactly, since the parent of
// "/" is "/" again.
void remove_empty_folders_above(const fs::path& file, const fs::path& root) {
    for (fs::path folder = file.parent_path(); folder != root && folder.native().size() > root.native().size();
         folder = folder.parent_path())
        if (::rmdir(folder.c_str()) != 0) break;
}

// Brings the files of `steps` to the snapshot, every one written whole, and
// the index with them. `resuming`: the files may already be restored, or
// changed by another hand since the run was killed; only those that still
// hold HEAD's version are touched.
std::expected<void, std::string> apply_restore(git_repository* repo, const fs::path& root,
                                               const std::vector<RestoreStep>& steps, bool resuming) {
    const auto failed = [](int rc) { return std::unexpected(history_failure_sentence(rc, "Could not restore this snapshot: ")); };
    // Removals happen at once inside the loop, while new contents are gathered here and written
    // together after it.
    std::vector<core::FileReplacement> writes;
    // Steps whose files are settled, by this run or by the killed one. A skipped file is not
    // listed and keeps its old index entry. The pointers lead into `steps`, which must not change
    // meanwhile.
    std::vector<const RestoreStep*> indexed;
    for (const RestoreStep& step : steps) {
        const fs::path full = root / step.path;
        bool is_link = false;
        // A first run does not read the files, because restore_book_snapshot has just refused any
        // book with changes. A resumed run compares each one: with `from` set, the file must still
        // hash to it; without `from`, nothing may stand there.
        const auto standing = resuming ? entry_bytes(full, &is_link) : std::nullopt;
        // Still as HEAD has it: the killed run had not come to it yet.
        const bool at_head =
            !resuming || (standing ? step.from && bytes_are_blob(*standing, *step.from) : !step.from);
        if (!step.to) {
            // The killed run had already removed this file, so only its index entry is left to
            // settle.
            if (resuming && !standing) {
                indexed.push_back(&step);
                continue;
            }
            if (!at_head) continue;
            std::error_code ec;
            // remove returns false without an error when the file is already missing, and that is
            // no failure here.
            if (!fs::remove(full, ec) && ec) return std::unexpected(core::io_error_text(ec));
            remove_empty_folders_above(full, root);
            indexed.push_back(&step);
            continue;
        }
        const bool link = step.mode == GIT_FILEMODE_LINK;
        // Already restored by the killed run. The kind is compared as well as the bytes, because a
        // link and a plain file holding the link's target as text have the same blob id.
        if (resuming && standing && is_link == link && bytes_are_blob(*standing, *step.to)) {
            indexed.push_back(&step);
            continue;
        }
        // Neither HEAD's version nor the snapshot's: someone edited the file after the run was
        // killed, and that work is kept.
        if (!at_head) continue;
        indexed.push_back(&step);
        git_blob* raw = nullptr;
        if (int rc = git_blob_lookup(&raw, repo, &*step.to); rc < 0) return failed(rc);
        Blob blob(raw);
        std::error_code ec;
        // The target's folder may be missing from the present book. A file that stood in the
        // folder's place is gone by now, as removals come first in `steps`.
        fs::create_directories(full.parent_path(), ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        core::FileReplacement write;
        write.target = full;
        // Copied out, because the blob is freed at the end of this turn and the writes happen only
        // after the loop.
        write.contents.assign(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                              static_cast<std::size_t>(git_blob_rawsize(blob.get())));
        write.link = link;
        if (step.mode == GIT_FILEMODE_BLOB_EXECUTABLE) write.mode = 0755;
        writes.push_back(std::move(write));
    }
    // The index is touched only once every file is written. On a failure here it still describes
    // HEAD, and the journal stays for another attempt.
    if (auto written = core::replace_files_atomically(writes, false); !written) return written;

    git_index* raw_index = nullptr;
    if (int rc = git_repository_index(&raw_index, repo); rc < 0) return failed(rc);
    IndexHandle index(raw_index);
    for (const RestoreStep* step : indexed) {
        struct stat st {};
        // A file that vanished again after the write has no times to record, so its entry is
        // dropped like that of a removed file.
        if (!step->to || ::lstat((root / step->path).c_str(), &st) != 0) {
            if (int rc = git_index_remove_bypath(index.get(), step->path.c_str()); rc < 0) return failed(rc);
            continue;
        }
        // The file holds the snapshot's blob byte for byte: its entry is made
        // from what is known, with the file's own times, instead of reading
        // and hashing it again.
        git_index_entry entry{};
        // The index stores times, device, inode and size in 32 bits, so wider values are cut to
        // their low 32 bits, as Git does itself.
        entry.ctime.seconds = static_cast<std::int32_t>(st.st_ctim.tv_sec);
        entry.ctime.nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
        entry.mtime.seconds = static_cast<std::int32_t>(st.st_mtim.tv_sec);
        entry.mtime.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
        entry.dev = static_cast<std::uint32_t>(st.st_dev);
        entry.ino = static_cast<std::uint32_t>(st.st_ino);
        entry.mode = step->mode;
        entry.uid = st.st_uid;
        entry.gid = st.st_gid;
        entry.file_size = static_cast<std::uint32_t>(st.st_size);
        entry.id = *step->to;
        // Only borrowed: libgit2 copies the entry and its path when adding it, so the step's
        // string need not outlive the call.
        entry.path = step->path.c_str();
        if (int rc = git_index_add(index.get(), &entry); rc < 0) return failed(rc);
    }
    // Up to this point the entries changed in memory only; an earlier return leaves the index on
    // disk as it was.
    if (int rc = git_index_write(index.get()); rc < 0) return failed(rc);
    return {};
}

// Accepts whatever Git's revision syntax can name, such as a full id, a unique short id or a tag.
// Peeling follows a tag to its commit; a tree or blob cannot be peeled to one and gets the same
// answer as an unknown id.
std::expected<Commit, std::string> snapshot_commit(git_repository* repo, const std::string& id) {
    git_object* raw_obj = nullptr;
    if (git_revparse_single(&raw_obj, repo, id.c_str()) < 0) {
        git_error_clear();
        return std::unexpected(std::string("Choose a valid snapshot to restore."));
    }
    Object obj(raw_obj);
    git_object* raw_commit = nullptr;
    if (git_object_peel(&raw_commit, obj.get(), GIT_OBJECT_COMMIT) < 0) {
        git_error_clear();
        return std::unexpected(std::string("Choose a valid snapshot to restore."));
    }
    // The peel asked for a commit, so the generic object is one, and freeing it as a commit is
    // right.
    return Commit(reinterpret_cast<git_commit*>(raw_commit));
}

// None for a history without a commit, and also when HEAD cannot be read. restore_steps_between
// takes none as an empty tree.
std::optional<Commit> head_commit(git_repository* repo) {
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repo) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    Reference head(raw_head);
    git_object* raw = nullptr;
    if (git_reference_peel(&raw, head.get(), GIT_OBJECT_COMMIT) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return Commit(reinterpret_cast<git_commit*>(raw));
}

// The steps from one commit's files (none: an empty history) to another's.
std::expected<std::vector<RestoreStep>, std::string> restore_steps_between(git_repository* repo,
                                                                           const std::optional<Commit>& from,
                                                                           git_commit* to) {
    auto to_tree = commit_tree(to);
    if (!to_tree) return std::unexpected(to_tree.error());
    Tree from_tree;
    if (from) {
        auto tree = commit_tree(from->get());
        if (!tree) return std::unexpected(tree.error());
        from_tree = std::move(*tree);
    }
    return restore_steps(repo, from_tree.get(), to_tree->get());
}

std::string commit_id_text(git_commit* commit) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, git_commit_id(commit));
    return hex;
}

// Why removing the history would be refused, or nothing when it may go: the
// one rule for the status's canRemoveHistory and for the removal itself.
std::optional<std::string> history_removal_refusal(const fs::path& root, git_repository* repo) {
    // `repo` is null when no history could be found to open; then only the kind of entry at .git
    // decides.
    if (repo && !is_book_history_managed(repo))
        return "This book already has its own snapshot history, so Folionest will not remove it.";
    std::error_code ec;
    // Never follow a link: only a real folder inside the book is removed.
    const fs::file_status entry = fs::symlink_status(fs::path(root) / ".git", ec);
    if (!ec && fs::is_symlink(entry))
        return "This book's .git is a link to another place, so Folionest will not remove it.";
    if (!ec && fs::exists(entry) && !fs::is_directory(entry))
        return "This book uses a Git file instead of a local .git folder, so Folionest will not remove it.";
    // A missing .git ends here as well: having nothing to remove is no reason to refuse.
    return std::nullopt;
}

// The status of a sound, open history; `known` holds its changes when the
// caller has just made them known (else the files are looked at).
std::expected<BookVersionControlStatus, std::string> history_status(
    const fs::path& book_root, git_repository* repo, bool read_only,
    std::optional<std::vector<BookSnapshotChange>> known = std::nullopt) {
    BookVersionControlStatus status;
    // Both sources are brought into one expected, so the code below handles changes handed in and
    // changes just read alike.
    auto changes = known ? std::expected<std::vector<BookSnapshotChange>, std::string>(std::move(*known))
                         : read_book_snapshot_changes(repo);
    if (!changes) return std::unexpected(changes.error());
    status.currentSnapshotId = head_snapshot_id(repo);
    // Without a commit there is nothing to walk, and latest_snapshots would fail on the missing
    // HEAD.
    if (status.currentSnapshotId) {
        auto snapshots = latest_snapshots(repo);
        if (!snapshots) return std::unexpected(snapshots.error());
        status.snapshots = std::move(*snapshots);
    }
    const std::size_t n = changes->size();
    // The first case that fits wins: no snapshot yet, then changed files, then nothing to capture.
    // One change reads "1 file changed", three read "3 files changed".
    if (!status.currentSnapshotId) status.message = kNoSnapshotsYet;
    else if (n > 0)
        status.message = std::to_string(n) + " file" + (n == 1 ? "" : "s") + " changed since the last snapshot.";
    else status.message = "Everything is captured in the latest snapshot.";
    // Replaces whichever sentence was chosen above: that the history is read-only matters more
    // than the number of changes.
    if (read_only) status.message = kHistoryOtherOwner;
    status.enabled = true;
    status.canRemoveHistory = !read_only && !history_removal_refusal(book_root, repo);
    status.clean = changes->empty();
    // Moved last, since the count and `clean` are taken from the same list before it.
    status.changedFiles = std::move(*changes);
    return status;
}

}  // namespace

// Times before 1970 are shown as the epoch itself: -5 becomes 0, where a plain cast to unsigned
// would give an enormous number of seconds.
std::string snapshot_time_text(std::int64_t seconds) {
    return core::format_utc_timestamp(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

std::expected<BookVersionControlStatus, std::string> book_version_control_status(const fs::path& book_root) {
    BookVersionControlStatus status;
    // Done before opening, so that a half-made history is not opened as a real one. The answer is
    // kept to tell the user about it below.
    const bool unfinished = remove_unfinished_history(book_root);
    bool read_only = false;
    auto opened = open_book_history(book_root, &read_only);
    if (!opened) return std::unexpected(opened.error());
    // Two layers: the outer one failed above, and an empty inner one means that the book has no
    // history. That is a normal status, with `enabled` left at its default.
    if (!*opened) {
        status.message = unfinished ? std::string(kUnfinishedHistoryRemoved) : std::string(kNoSnapshotsYet);
        return status;
    }
    git_repository* repo = (*opened)->get();
    if (auto damage = history_damage(repo)) return std::unexpected(std::move(*damage));
    return history_status(book_root, repo, read_only);
}

std::expected<BookVersionControlStatus, std::string> get_book_version_control_status(
    BookVersionControlRequest request) {
    auto root = resolved_book(request.projectPath);
    if (!root) return std::unexpected(root.error());
    // Named so that it lasts until the function returns; an unnamed temporary would end on this
    // same line.
    HistoryOperation operation(*root);
    return book_version_control_status(*root);
}

namespace {

// Opens or creates the history and brings its signature and ignore block up
// to date, the common start of enabling and snapshotting.
std::expected<BookHistory, std::string> prepared_history(const fs::path& root) {
    // Damage is looked for before the configuration and .gitignore are written, so a damaged
    // history stops here with neither changed. The ignore block is brought up to date before any
    // caller stages files.
    auto repo = open_or_init_book_history(root);
    if (!repo) return std::unexpected(repo.error());
    if (auto damage = history_damage(repo->get())) return std::unexpected(std::move(*damage));
    if (auto configured = ensure_snapshot_signature_config(repo->get()); !configured)
        return std::unexpected(configured.error());
    if (auto ignored = ensure_snapshot_gitignore(root); !ignored) return std::unexpected(ignored.error());
    return repo;
}

std::expected<void, std::string> stage_and_commit(git_repository* repo, const std::string& message) {
    if (auto staged = stage_book_snapshot_files(repo); !staged) return std::unexpected(staged.error());
    auto committed = commit_book_snapshot(repo, message);
    if (!committed) return std::unexpected(committed.error());
    return {};
}

}  // namespace

std::expected<BookVersionControlStatus, std::string> enable_book_version_control(BookVersionControlRequest request) {
    auto root = resolved_book(request.projectPath);
    if (!root) return std::unexpected(root.error());
    HistoryOperation operation(*root);
    auto lock = project::BookLock::take(*root);
    if (!lock) return std::unexpected(lock.error());
    {
        // The inner scope closes this handle before the status opens the history again.
        auto repo = prepared_history(*root);
        if (!repo) return std::unexpected(repo.error());
        // A history without a commit always gets its first one. One that has snapshots gets
        // another only if files changed, so enabling an unchanged book twice adds nothing.
        bool commit = true;
        if (head_snapshot_id(repo->get())) {
            auto changes = read_book_snapshot_changes(repo->get());
            if (!changes) return std::unexpected(changes.error());
            commit = !changes->empty();
        }
        if (commit)
            if (auto done = stage_and_commit(repo->get(), "Start book snapshot history"); !done)
                return std::unexpected(done.error());
    }
    return book_version_control_status(*root);
}

std::expected<BookVersionControlStatus, std::string> create_book_snapshot(CreateBookSnapshotRequest request) {
    auto root = resolved_book(request.projectPath);
    if (!root) return std::unexpected(root.error());
    // Pending work on the book is finished before the lock is taken, and a failure there stops the
    // snapshot before anything is staged.
    if (auto ready = project::finish_book_work_before_copy(*root, "no snapshot was taken"); !ready)
        return std::unexpected(ready.error());
    HistoryOperation operation(*root);
    auto lock = project::BookLock::take(*root);
    if (!lock) return std::unexpected(lock.error());
    const std::string message(core::trim(request.message));
    if (message.empty()) return std::unexpected(std::string("Add a snapshot message before creating a snapshot."));
    auto repo = prepared_history(*root);
    if (!repo) return std::unexpected(repo.error());
    // Staged first, then told from HEAD by the trees alone: the files are
    // looked at once, through the index's cached stamps, as git does.
    if (auto staged = stage_book_snapshot_files(repo->get()); !staged) return std::unexpected(staged.error());
    auto staged = write_staged_tree(repo->get());
    if (!staged) return std::unexpected(staged.error());
    // The files are already staged when this refuses; with trees that do not differ, no commit is
    // made.
    if (!staged->differs) return std::unexpected(std::string("There are no new changes to capture."));
    // Hands over the id of the tree just compared, so the commit records exactly what was found to
    // differ.
    if (auto committed = commit_book_snapshot(repo->get(), message, &staged->id); !committed)
        return std::unexpected(committed.error());
    // The history was found sound above and has just taken a commit of every
    // file the walk of the staging found changed: nothing is left to tell, and
    // a second walk of the book would cost a third of the snapshot.
    return history_status(*root, repo->get(), false, std::vector<BookSnapshotChange>{});
}

std::expected<BookVersionControlStatus, std::string> remove_book_version_control(BookVersionControlRequest request) {
    auto root = resolved_book(request.projectPath);
    if (!root) return std::unexpected(root.error());
    HistoryOperation operation(*root);
    auto lock = project::BookLock::take(*root);
    if (!lock) return std::unexpected(lock.error());
    {
        // Opened only to decide on a refusal; the scope closes the repository before its folder is
        // deleted.
        auto opened = open_book_history(*root);
        if (!opened) return std::unexpected(opened.error());
        if (auto refusal = history_removal_refusal(*root, *opened ? (*opened)->get() : nullptr))
            return std::unexpected(std::move(*refusal));
    }
    const fs::path git = fs::path(*root) / ".git";
    std::error_code ec;
    // Looks at .git itself once more, so a link never passes for a folder. When .git is missing
    // the step is skipped and the call still succeeds.
    if (fs::is_directory(fs::symlink_status(git, ec))) {
        fs::remove_all(git, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
    }
    return book_version_control_status(*root);
}

std::expected<BookVersionControlStatus, std::string> restore_book_snapshot(RestoreBookSnapshotRequest request) {
    auto root = resolved_book(request.projectPath);
    if (!root) return std::unexpected(root.error());
    HistoryOperation operation(*root);
    const std::string id(core::trim(request.snapshotId));
    if (id.empty()) return std::unexpected(std::string("Choose a snapshot to restore."));
    auto lock = project::BookLock::take(*root);
    if (!lock) return std::unexpected(lock.error());
    // A restore cut short earlier must be finished first: its mixed files would read as unsaved
    // changes below, and a new record would replace the one needed to finish it.
    if (auto finished = finish_interrupted_restore(*root); !finished) return std::unexpected(finished.error());
    {
        auto opened = open_book_history(*root);
        if (!opened) return std::unexpected(opened.error());
        if (!*opened) return std::unexpected(std::string("Create a first snapshot before restoring."));
        git_repository* repo = (*opened)->get();
        // Only a clean book is restored: the status's own checks, without its
        // list of snapshots.
        if (auto damage = history_damage(repo)) return std::unexpected(std::move(*damage));
        auto changes = read_book_snapshot_changes(repo);
        if (!changes) return std::unexpected(changes.error());
        // This check protects the user's edits: the first run of apply_restore replaces files
        // without comparing them with HEAD.
        if (!changes->empty()) return std::unexpected(std::string("Create a snapshot before restoring an older one."));
        auto commit = snapshot_commit(repo, id);
        if (!commit) return std::unexpected(commit.error());
        auto head = head_commit(repo);
        auto steps = restore_steps_between(repo, head, commit->get());
        if (!steps) return std::unexpected(steps.error());
        // A snapshot with the same files as HEAD needs neither a journal nor any writing.
        if (!steps->empty()) {
            // Each file is replaced whole, but not all of them at once: a run
            // killed among them is finished from this record the next time
            // the book opens.
            Json record = Json::object();
            // Records the resolved id and not the request's text, since a name such as a branch
            // could point to another commit by the time the record is read.
            record["snapshotId"] = commit_id_text(commit->get());
            if (head) record["from"] = commit_id_text(head->get());
            // Has to be on disk before the first file changes. If it cannot be written, nothing
            // has been touched and the restore stops.
            if (auto written = project::write_book_journal(*root, kRestoreJournal, record); !written)
                return std::unexpected(written.error());
            auto applied = apply_restore(repo, *root, *steps, false);
            if (!applied) {
                // What was written stays whole; the next opening finishes the rest.
                return std::unexpected(applied.error());
            }
            // Cleared only after the files and the index are both done; any earlier and a killed
            // run could no longer be finished.
            project::clear_book_journal(*root, kRestoreJournal);
        }
    }
    return book_version_control_status(*root);
}

// Replays the restore named in the journal, comparing each file before touching it. Without a
// record it does nothing and succeeds.
std::expected<void, std::string> finish_interrupted_restore(const fs::path& book_root) {
    auto record = project::read_book_journal(book_root, kRestoreJournal);
    if (!record) return {};
    auto lock = project::BookLock::take(book_root);
    if (!lock) return std::unexpected(lock.error());
    // Read again under the lock: whoever held it before may have finished the restore and cleared
    // the record. The first read spares books without a record from taking the lock.
    record = project::read_book_journal(book_root, kRestoreJournal);
    if (!record) return {};
    const auto text = [&](const char* key) {
        const auto it = record->find(key);
        return it != record->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto opened = open_book_history(book_root);
    if (!opened) return std::unexpected(opened.error());
    // Clearing the record keeps a restore that can no longer be completed from being tried again
    // at every opening.
    auto give_up = [&]() -> std::expected<void, std::string> {
        // The history that could finish it is gone: the files stay whole as they are.
        project::clear_book_journal(book_root, kRestoreJournal);
        return {};
    };
    if (!*opened) return give_up();
    git_repository* repo = (*opened)->get();
    auto target = snapshot_commit(repo, text("snapshotId"));
    if (!target) return give_up();
    std::optional<Commit> from;
    // The recorded start is preferred over the present HEAD, because the files still to be
    // replaced are recognized by the blobs of that commit.
    if (const std::string id = text("from"); !id.empty())
        if (auto found = snapshot_commit(repo, id)) from = std::move(*found);
    // Used when the record names no start or its commit can no longer be found.
    if (!from) from = head_commit(repo);
    auto steps = restore_steps_between(repo, from, target->get());
    if (!steps) return std::unexpected(steps.error());
    // The killed run may have left the index's lock; no program of the app
    // writes the history while the book's lock is held.
    remove_stale_history_locks(book_root, std::chrono::seconds(0));
    // A failure returns with the record still in place, so the next call tries again; files
    // already restored are then recognized and not written a second time.
    if (auto applied = apply_restore(repo, book_root, *steps, true); !applied) return applied;
    project::clear_book_journal(book_root, kRestoreJournal);
    return {};
}

}  // namespace folionest::versions
