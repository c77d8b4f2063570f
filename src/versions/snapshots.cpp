#include "versions/snapshots.hpp"

#include <set>
#include <system_error>

#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"

namespace folionest::versions {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoSnapshotsYet = "No snapshots yet. Create one when you're ready.";
constexpr std::string_view kListFailure = "Could not list this book's snapshots: ";

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Walk = Owned<git_revwalk, git_revwalk_free>;
using Object = Owned<git_object, git_object_free>;
using Reference = Owned<git_reference, git_reference_free>;
using IndexHandle = Owned<git_index, git_index_free>;

std::optional<std::uint64_t> changed_file_count(git_repository* repo, const git_oid* id) {
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, id) < 0) return std::nullopt;
    Commit commit(raw);
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit.get()) < 0) return std::nullopt;
    Tree tree(raw_tree);
    Tree parent_tree;
    if (git_commit_parentcount(commit.get()) > 0) {
        git_commit* raw_parent = nullptr;
        if (git_commit_parent(&raw_parent, commit.get(), 0) == 0) {
            Commit parent(raw_parent);
            git_tree* raw_parent_tree = nullptr;
            if (git_commit_tree(&raw_parent_tree, parent.get()) == 0) parent_tree.reset(raw_parent_tree);
        }
    }
    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_tree(&raw_diff, repo, parent_tree.get(), tree.get(), nullptr) < 0) return std::nullopt;
    Diff diff(raw_diff);
    return static_cast<std::uint64_t>(git_diff_num_deltas(diff.get()));
}

std::expected<std::vector<BookSnapshotSummary>, std::string> latest_snapshots(git_repository* repo) {
    std::vector<BookSnapshotSummary> snapshots;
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
        const git_signature* author = git_commit_author(commit.get());
        summary.authorName = author && author->name && core::is_valid_utf8(author->name)
                                 ? std::string(author->name)
                                 : std::string(kSnapshotAuthorName);
        const char* text = git_commit_summary(commit.get());
        summary.message = text && *text ? core::utf8_lossy(text) : std::string("Book snapshot");
        summary.timestamp = snapshot_time_text(git_commit_time(commit.get()));
        summary.changedFileCount = changed_file_count(repo, &id);
        git_error_clear();
        snapshots.push_back(std::move(summary));
    }
    return snapshots;
}

std::expected<std::string, std::string> resolved_book(const std::string& project_path) {
    auto root = project::resolve_book_root(project_path);
    if (!root) return std::unexpected(root.error());
    return root->string();
}

// The history's tracked paths that a restore may touch: those of the snapshot,
// of HEAD and of the index, less the app's live stores and generated folders.
// Empty when none of them is ignored, so the checkout runs unrestricted.
struct RestorePaths {
    std::set<std::string> kept;
    bool restricted = false;
};

int collect_tree_path(const char* root, const git_tree_entry* entry, void* payload) {
    if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) return 0;
    auto& paths = *static_cast<RestorePaths*>(payload);
    std::string path = std::string(root) + git_tree_entry_name(entry);
    if (snapshot_ignore_matches(path)) paths.restricted = true;
    else paths.kept.insert(std::move(path));
    return 0;
}

RestorePaths restore_paths(git_repository* repo, git_commit* target) {
    RestorePaths paths;
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, target) == 0) {
        Tree tree(raw_tree);
        git_tree_walk(tree.get(), GIT_TREEWALK_PRE, collect_tree_path, &paths);
    }
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repo) == 0) {
        Reference head(raw_head);
        git_object* raw_obj = nullptr;
        if (git_reference_peel(&raw_obj, head.get(), GIT_OBJECT_TREE) == 0) {
            Object obj(raw_obj);
            git_tree_walk(reinterpret_cast<git_tree*>(obj.get()), GIT_TREEWALK_PRE, collect_tree_path, &paths);
        }
    }
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo) == 0) {
        IndexHandle index(raw_index);
        const std::size_t count = git_index_entrycount(index.get());
        for (std::size_t i = 0; i < count; ++i) {
            const git_index_entry* entry = git_index_get_byindex(index.get(), i);
            if (!entry || !entry->path) continue;
            if (snapshot_ignore_matches(entry->path)) paths.restricted = true;
            else paths.kept.insert(entry->path);
        }
    }
    git_error_clear();
    return paths;
}

// Why removing the history would be refused, or nothing when it may go: the
// one rule for the status's canRemoveHistory and for the removal itself.
std::optional<std::string> history_removal_refusal(const fs::path& root, git_repository* repo) {
    if (repo && !is_book_history_managed(repo))
        return "This book already has its own snapshot history, so Folionest will not remove it.";
    std::error_code ec;
    // Never follow a link: only a real folder inside the book is removed.
    const fs::file_status entry = fs::symlink_status(fs::path(root) / ".git", ec);
    if (!ec && fs::is_symlink(entry))
        return "This book's .git is a link to another place, so Folionest will not remove it.";
    if (!ec && fs::exists(entry) && !fs::is_directory(entry))
        return "This book uses a Git file instead of a local .git folder, so Folionest will not remove it.";
    return std::nullopt;
}

}  // namespace

std::string snapshot_time_text(std::int64_t seconds) {
    return core::format_utc_timestamp(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

std::expected<BookVersionControlStatus, std::string> book_version_control_status(const fs::path& book_root) {
    BookVersionControlStatus status;
    bool read_only = false;
    auto opened = open_book_history(book_root, &read_only);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) {
        status.message = kNoSnapshotsYet;
        return status;
    }
    git_repository* repo = (*opened)->get();
    if (auto damage = history_damage(repo)) return std::unexpected(std::move(*damage));
    auto changes = read_book_snapshot_changes(repo);
    if (!changes) return std::unexpected(changes.error());
    status.currentSnapshotId = head_snapshot_id(repo);
    if (status.currentSnapshotId) {
        auto snapshots = latest_snapshots(repo);
        if (!snapshots) return std::unexpected(snapshots.error());
        status.snapshots = std::move(*snapshots);
    }
    const std::size_t n = changes->size();
    if (!status.currentSnapshotId) status.message = kNoSnapshotsYet;
    else if (n > 0)
        status.message = std::to_string(n) + " file" + (n == 1 ? "" : "s") + " changed since the last snapshot.";
    else status.message = "Everything is captured in the latest snapshot.";
    if (read_only) status.message = kHistoryOtherOwner;
    status.enabled = true;
    status.canRemoveHistory = !read_only && !history_removal_refusal(book_root, repo);
    status.clean = changes->empty();
    status.changedFiles = std::move(*changes);
    return status;
}

std::expected<BookVersionControlStatus, std::string> get_book_version_control_status(
    BookVersionControlRequest request) {
    auto root = resolved_book(request.projectPath);
    if (!root) return std::unexpected(root.error());
    HistoryOperation operation(*root);
    return book_version_control_status(*root);
}

namespace {

// Opens or creates the history and brings its signature and ignore block up
// to date, the common start of enabling and snapshotting.
std::expected<BookHistory, std::string> prepared_history(const fs::path& root) {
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
    {
        auto repo = prepared_history(*root);
        if (!repo) return std::unexpected(repo.error());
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
    HistoryOperation operation(*root);
    const std::string message(core::trim(request.message));
    if (message.empty()) return std::unexpected(std::string("Add a snapshot message before creating a snapshot."));
    {
        auto repo = prepared_history(*root);
        if (!repo) return std::unexpected(repo.error());
        auto changes = read_book_snapshot_changes(repo->get());
        if (!changes) return std::unexpected(changes.error());
        if (changes->empty()) return std::unexpected(std::string("There are no new changes to capture."));
        if (auto done = stage_and_commit(repo->get(), message); !done) return std::unexpected(done.error());
    }
    return book_version_control_status(*root);
}

std::expected<BookVersionControlStatus, std::string> remove_book_version_control(BookVersionControlRequest request) {
    auto root = resolved_book(request.projectPath);
    if (!root) return std::unexpected(root.error());
    HistoryOperation operation(*root);
    {
        auto opened = open_book_history(*root);
        if (!opened) return std::unexpected(opened.error());
        if (auto refusal = history_removal_refusal(*root, *opened ? (*opened)->get() : nullptr))
            return std::unexpected(std::move(*refusal));
    }
    const fs::path git = fs::path(*root) / ".git";
    std::error_code ec;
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
    {
        auto opened = open_book_history(*root);
        if (!opened) return std::unexpected(opened.error());
        if (!*opened) return std::unexpected(std::string("Create a first snapshot before restoring."));
        git_repository* repo = (*opened)->get();
        auto status = book_version_control_status(*root);
        if (!status) return std::unexpected(status.error());
        if (!status->clean) return std::unexpected(std::string("Create a snapshot before restoring an older one."));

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
        Object commit(raw_commit);

        // The app's live stores stay untouched even when another tool
        // committed them: the checkout is then limited to the other paths.
        const RestorePaths paths = restore_paths(repo, reinterpret_cast<git_commit*>(commit.get()));
        std::vector<const char*> listed;
        for (const auto& p : paths.kept) listed.push_back(p.c_str());
        git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
        options.checkout_strategy = GIT_CHECKOUT_FORCE;
        if (paths.restricted) {
            options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
            options.paths.strings = const_cast<char**>(listed.data());
            options.paths.count = listed.size();
        }
        if (!paths.restricted || !listed.empty())
            if (int rc = git_checkout_tree(repo, commit.get(), &options); rc < 0)
                return std::unexpected(history_failure_sentence(rc, "Could not restore this snapshot: "));
    }
    return book_version_control_status(*root);
}

}  // namespace folionest::versions
