/*
 * Keeps a book folder's snapshots as git commits through libgit2, from opening or creating the
 * repository to committing on HEAD. A snapshot goes in steps: the files are staged into the index
 * and written to disk, the index becomes a tree, and the tree becomes a commit on the current tip,
 * so staging must come before the tree is written. libgit2 keeps its last error until a later call
 * replaces it, so the failure helpers read and clear it right after the call that failed. Two
 * process-wide locks guard shared state: one the owner check during an open, the other the count
 * of operations running on each book.
 */
#include "versions/history.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/book_lock.hpp"
#include "project/paths.hpp"

namespace folionest::versions {

namespace {

// The first and last lines are the markers by which updated_gitignore_text finds an older block
// and replaces it. The text must end in exactly one newline, as that function cuts one character
// off before joining the writer's lines after it. The .folionest, exports and temporary-name rules
// are repeated in snapshot_ignore_matches, and the two must change together; the .DS_Store,
// .obsidian and .trash rules stand only here.
constexpr std::string_view kIgnoreBlock =
    "# Folionest snapshot ignores\n"
    ".DS_Store\n"
    ".obsidian/workspace.json\n"
    ".obsidian/workspace-mobile.json\n"
    ".obsidian/cache/\n"
    ".obsidian/plugins/*/data.json\n"
    ".trash/\n"
    ".folionest/build/\n"
    ".folionest/logs/\n"
    ".folionest/snapshots/\n"
    ".folionest/wastebasket/\n"
    ".folionest/journal/\n"
    ".folionest/book.lock\n"
    ".folionest/*.sqlite\n"
    ".folionest/*.sqlite-shm\n"
    ".folionest/*.sqlite-wal\n"
    ".folionest/**/*.sqlite\n"
    ".folionest/**/*.sqlite-shm\n"
    ".folionest/**/*.sqlite-wal\n"
    ".folionest/*.sqlite-journal\n"
    ".folionest/**/*.sqlite-journal\n"
    "/exports/\n"
    ".*.tmp-*\n"
    ".folionest-import-*/\n"
    "# End Folionest snapshot ignores\n";

// The position in the table is libgit2's class number, so the order is part of the meaning: class
// 10 gives "Index". A number below 0 or from 36 up gives "Unknown" instead of reading past the
// table.
std::string_view error_class_name(int klass) {
    static constexpr std::array<std::string_view, 36> names = {
        "None",     "NoMemory",  "Os",       "Invalid",  "Reference",  "Zlib",      "Repository", "Config",
        "Regex",    "Odb",       "Index",    "Object",   "Net",        "Tag",       "Tree",       "Indexer",
        "Ssl",      "Submodule", "Thread",   "Stash",    "Checkout",   "FetchHead", "Merge",      "Ssh",
        "Filter",   "Revert",    "Callback", "CherryPick", "Describe", "Rebase",    "Filesystem", "Patch",
        "Worktree", "Sha",       "Http",     "Internal"};
    if (klass >= 0 && static_cast<std::size_t>(klass) < names.size()) return names[static_cast<std::size_t>(klass)];
    return "Unknown";
}

// libgit2's return codes are negative and have gaps between them, hence a switch and not a table
// like the one for classes. A code that is not listed gives "Unknown", and history_error_text
// still prints its number.
std::string_view error_code_name(int code) {
    switch (code) {
        case GIT_OK: return "Ok";
        case GIT_ERROR: return "GenericError";
        case GIT_ENOTFOUND: return "NotFound";
        case GIT_EEXISTS: return "Exists";
        case GIT_EAMBIGUOUS: return "Ambiguous";
        case GIT_EBUFS: return "BufferTooShort";
        case GIT_EUSER: return "User";
        case GIT_EBAREREPO: return "BareRepo";
        case GIT_EUNBORNBRANCH: return "UnbornBranch";
        case GIT_EUNMERGED: return "Unmerged";
        case GIT_ENONFASTFORWARD: return "NotFastForward";
        case GIT_EINVALIDSPEC: return "InvalidSpec";
        case GIT_ECONFLICT: return "Conflict";
        case GIT_ELOCKED: return "Locked";
        case GIT_EMODIFIED: return "Modified";
        case GIT_EAUTH: return "Auth";
        case GIT_ECERTIFICATE: return "Certificate";
        case GIT_EAPPLIED: return "Applied";
        case GIT_EPEEL: return "Peel";
        case GIT_EEOF: return "Eof";
        case GIT_EINVALID: return "Invalid";
        case GIT_EUNCOMMITTED: return "Uncommitted";
        case GIT_EDIRECTORY: return "Directory";
        case GIT_EMERGECONFLICT: return "MergeConflict";
        case GIT_PASSTHROUGH: return "PassThrough";
        case GIT_ITEROVER: return "IterOver";
        case GIT_RETRY: return "Retry";
        case GIT_EMISMATCH: return "HashsumMismatch";
        case GIT_EINDEXDIRTY: return "IndexDirty";
        case GIT_EAPPLYFAIL: return "ApplyFail";
        case GIT_EOWNER: return "Owner";
        default: return "Unknown";
    }
}

// libgit2 hands out raw pointers, and each kind has its own free function. These deleters tie that
// function to a unique_ptr, so an early return on an error releases what was already taken.
struct ConfigDeleter {
    void operator()(git_config* c) const { git_config_free(c); }
};
using Config = std::unique_ptr<git_config, ConfigDeleter>;
struct IndexDeleter {
    void operator()(git_index* i) const { git_index_free(i); }
};
using Index = std::unique_ptr<git_index, IndexDeleter>;
struct CommitDeleter {
    void operator()(git_commit* c) const { git_commit_free(c); }
};
struct SignatureDeleter {
    void operator()(git_signature* s) const { git_signature_free(s); }
};
struct StatusListDeleter {
    void operator()(git_status_list* s) const { git_status_list_free(s); }
};

// Disposes the text that libgit2 allocated into the git_buf. GIT_BUF_INIT makes an untouched
// buffer valid too, so a call that failed before filling it needs no special case.
struct Buffer {
    git_buf buf = GIT_BUF_INIT;
    ~Buffer() { git_buf_dispose(&buf); }
};

// The configuration libgit2 gives here joins the repository's own file with the user's and the
// system's. A value read through it may therefore come from outside the book, while a value set
// through it goes into the book's .git/config.
std::expected<Config, std::string> repository_config(git_repository* repo) {
    git_config* raw = nullptr;
    if (int rc = git_repository_config(&raw, repo); rc < 0) return std::unexpected(history_failure_sentence(rc));
    return Config(raw);
}

// A string value that reads and is not blank; none otherwise.
std::optional<std::string> usable_config_string(git_config* config, const char* key) {
    Buffer value;
    if (git_config_get_string_buf(&value.buf, config, key) < 0) {
        // A missing key is an ordinary answer here. Its error is cleared so that a later
        // history_error_text does not report it as the cause of something else.
        git_error_clear();
        return std::nullopt;
    }
    // The buffer's pointer may be null for an empty value, and a std::string must not be built
    // from null. The blank test uses a trimmed view, but the value goes back with its spaces as it
    // was.
    std::string text(value.buf.ptr ? value.buf.ptr : "", value.buf.size);
    if (core::trim(text).empty()) return std::nullopt;
    return text;
}

// The extra byte holds the terminating zero that git_oid_tostr writes after the hex digits, so the
// array can be returned as a plain C string.
std::string oid_text(const git_oid* oid) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, oid);
    return hex;
}

// True for the folder itself and for what lies under it, not for a name that merely begins alike:
// "exports" and "exports/book.pdf" match "exports", while "exports-old/a.md" fails because its
// next character is '-'. It works for a single file such as .folionest/book.lock as well.
bool starts_folder(std::string_view p, std::string_view folder) {
    return p == folder || (p.size() > folder.size() && p.starts_with(folder) && p[folder.size()] == '/');
}

// Called by git_index_add_all for each path it is about to stage: 0 stages it, a positive number
// passes over it and a negative one would stop the whole walk, so no answer here may be below 0.
int skip_ignored_paths(const char* path, const char*, void*) {
    return snapshot_ignore_matches(project::forward_slashes(path ? path : "")) ? 1 : 0;
}

// The opposite answer: an ignored path that the index still holds (committed
// before it was ignored, or by another tool) is dropped from it.
int drop_ignored_paths(const char* path, const char*, void*) {
    // For git_index_remove_all 0 means remove and a positive number means keep, which is why the
    // two values stand the other way round than in skip_ignored_paths.
    return snapshot_ignore_matches(project::forward_slashes(path ? path : "")) ? 0 : 1;
}

// The detail is the end of a sentence and must come without a full stop, as the one added here
// closes it.
std::string history_damage_sentence(std::string_view detail) {
    return std::string(kHistoryDamagedPrefix) + std::string(detail) +
           ". Nothing was changed, and no snapshot is taken over it.";
}

// Shared wordings, so the same damage reads the same whether history_damage finds it beforehand or
// history_failure_sentence meets it in the middle of an operation.
constexpr std::string_view kDamagedConfig = "its settings file (.git/config) cannot be read";
constexpr std::string_view kDamagedHead = "the record of the latest snapshot (HEAD) cannot be read";
constexpr std::string_view kDamagedIndex = "its list of staged files (.git/index) is cut short or unreadable";
constexpr std::string_view kDamagedObjects = "some of its stored files are missing or unreadable";

bool history_text_has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Opening turns the owner check off only while this lock is held, so no other
// open in the process runs without it.
std::mutex& history_open_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Looks at the book folder and its .git, as either may belong to someone else. A path that cannot
// be examined is passed over, so a book without .git is judged by its own folder alone. The
// effective user id is compared, the one that counts for file access.
bool owned_by_other_user(const fs::path& book_root) {
    const uid_t me = ::geteuid();
    for (const fs::path& p : {book_root, book_root / ".git"}) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && st.st_uid != me) return true;
    }
    return false;
}

// Opens with libgit2's owner check off: a history of another user's is read,
// never written.
int open_ignoring_owner(git_repository** out, const fs::path& book_root) {
    // The owner check is a setting of the whole process, not of one repository. The caller must
    // hold history_open_mutex, and the former value is put back before returning, whether or not
    // the open worked. Starting from 1 leaves the check on if the present value cannot be read.
    int enabled = 1;
    git_libgit2_opts(GIT_OPT_GET_OWNER_VALIDATION, &enabled);
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
    const int rc = git_repository_open(out, book_root.c_str());
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, enabled);
    return rc;
}

// Guards running_operations and is also held while HistoryOperation clears stale locks. A second
// operation on the same book thus waits until that clearing is over.
std::mutex& operations_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, int>& running_operations() {
    static std::map<std::string, int> running;
    return running;
}

// Resolves links, dots and relative parts so that two spellings of one book share a counter:
// "/books/novel" and "/books/x/../novel" give the same key. If the file system cannot resolve the
// path, the form tidied by text alone is used.
std::string operation_key(const fs::path& book_root) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(book_root, ec), ec);
    if (ec) key = book_root.lexically_normal();
    return key.string();
}

// Compares whole path components, not characters: "/books/novel/notes" lies inside "/books/novel",
// and so does the folder itself, but "/books/novel-2" does not, since "novel-2" differs from
// "novel". Both paths should already be resolved, because links and ".." are not looked into here.
bool path_inside_folder(const fs::path& path, const fs::path& folder) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Whether a git program (the writer's terminal, an editor's git integration)
// has its working folder in the book: its locks are live, whatever their age.
bool git_process_works_in(const fs::path& book_root) {
    // Reads Linux's /proc, where each process has a folder named by its number. A process counts
    // when its command name begins with "git" and its working folder lies in the resolved book
    // path. Processes may end during the walk, so one whose files no longer read is passed over
    // and the search goes on.
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(book_root, ec);
    if (ec) return false;
    const std::string self = std::to_string(::getpid());
    fs::directory_iterator it("/proc", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid == self ||
            !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || !name.starts_with("git")) continue;
        std::error_code link_ec;
        const fs::path cwd = fs::read_symlink(it->path() / "cwd", link_ec);
        if (!link_ec && path_inside_folder(cwd, root)) return true;
    }
    return false;
}

// is_regular_file follows a link and would accept a link to a regular file, so links are ruled out
// separately. An entry whose kind cannot be read is not taken for a lock.
bool is_lock_file(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.path().extension() == ".lock" && entry.is_regular_file(ec) && !entry.is_symlink(ec);
}

// Plain ASCII ranges, independent of the locale. An empty text passes, so the caller checks the
// length itself.
bool is_lower_alnum_text(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Tests the shape alone: 36 characters, dashes at positions 8, 13, 18 and 23, and lowercase hex
// digits elsewhere. Uppercase digits are refused.
bool is_uuid_v4_text(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view snapshot_ignore_block() { return kIgnoreBlock; }

// libgit2 must be initialised before any other call into it. call_once makes threads that open
// their first book together wait until both the start and the cache setting are done. The limit,
// 16 << 20, is 16 MiB for one tree.
void ensure_libgit2() {
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // A long book's folder of chapters is one tree of some hundred
        // kilobytes, read by several steps of one snapshot (the damage check,
        // the staged changes, the status, the count); libgit2 keeps no tree
        // above 4 KB unless told.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, static_cast<std::size_t>(16) << 20);
    });
}

// Call this straight after the failure, before anything else reaches libgit2. A busy repository
// could give "...; class=Os (2); code=Locked (-14)". The plain GIT_ERROR code and the None class
// say nothing more, so they are left out. The message is copied before the error is cleared, as
// clearing may invalidate it.
std::string history_error_text(int code) {
    const git_error* error = git_error_last();
    std::string text = error && error->message ? error->message : "Unknown history error";
    const int klass = error ? error->klass : GIT_ERROR_NONE;
    if (klass != GIT_ERROR_NONE)
        text += "; class=" + std::string(error_class_name(klass)) + " (" + std::to_string(klass) + ")";
    if (code != GIT_ERROR)
        text += "; code=" + std::string(error_code_name(code)) + " (" + std::to_string(code) + ")";
    git_error_clear();
    return text;
}

// Turns the last libgit2 error into a sentence for the writer. The tests run from the specific to
// the general: causes that pass (a lock, a file changed meanwhile, a full disk, missing rights)
// come before the error class. A full disk met while storing an object may carry the class Odb,
// and with the order reversed it would be reported as a damaged history.
std::string history_failure_sentence(int code, std::string_view fallback_prefix) {
    const git_error* error = git_error_last();
    const int klass = error ? error->klass : GIT_ERROR_NONE;
    const std::string message = error && error->message ? error->message : "";
    git_error_clear();
    if (code == GIT_ELOCKED || history_text_has(message, "is locked") || history_text_has(message, "failed to lock"))
        return std::string(kHistoryBusy);
    // GIT_ENOTFOUND counts as a change only together with the class Os, where a file on disk
    // vanished between being listed and being read. With the class Reference or Odb the same code
    // falls through to the damage sentences below.
    if (code == GIT_EMODIFIED || history_text_has(message, "changed before we could read it") ||
        (klass == GIT_ERROR_OS && code == GIT_ENOTFOUND))
        return std::string(kHistoryChangedMeanwhile);
    if (history_text_has(message, "No space left on device") || history_text_has(message, "Disk quota exceeded"))
        return std::string(kHistoryDiskFull);
    if (history_text_has(message, "Permission denied") || history_text_has(message, "Read-only file system"))
        return "Folionest may not write into this book's .git folder (permission denied).";
    switch (klass) {
        case GIT_ERROR_ODB:
        case GIT_ERROR_OBJECT:
        case GIT_ERROR_ZLIB:
        case GIT_ERROR_TREE: return history_damage_sentence(kDamagedObjects);
        case GIT_ERROR_INDEX: return history_damage_sentence(kDamagedIndex);
        case GIT_ERROR_REFERENCE: return history_damage_sentence(kDamagedHead);
        case GIT_ERROR_CONFIG: return history_damage_sentence(kDamagedConfig);
        default: break;
    }
    // The remaining classes keep libgit2's own words between the caller's prefix and a full stop.
    // With the prefix "Could not create snapshot history: " and no message, this gives "Could not
    // create snapshot history: unknown history error."
    return std::string(fallback_prefix) + (message.empty() ? std::string("unknown history error") : message) + ".";
}

namespace {
// Tells a .git left half made from one that may hold snapshots. With HEAD, objects and refs all in
// place it is a whole repository and is left to libgit2. Otherwise it counts as unfinished only if
// there is no packed-refs and the walk meets nothing but folders under objects and refs. A single
// file there may be a stored snapshot, so it is enough to answer false.
bool is_unfinished_history(const fs::path& git) {
    std::error_code ec;
    if (fs::is_regular_file(git / "HEAD", ec) && fs::is_directory(git / "objects", ec) &&
        fs::is_directory(git / "refs", ec))
        return false;
    if (fs::exists(fs::symlink_status(git / "packed-refs", ec))) return false;
    for (const char* folder : {"objects", "refs"}) {
        std::error_code walk_ec;
        for (fs::recursive_directory_iterator it(git / folder, fs::directory_options::none, walk_ec);
             !walk_ec && it != fs::recursive_directory_iterator(); it.increment(walk_ec))
            if (!it->is_directory(walk_ec)) return false;
    }
    return true;
}
}  // namespace

// Answers true only when the whole folder is gone, which open_book_history then treats as a book
// without history. symlink_status does not follow links, so a .git that is a link or a plain file
// is left alone, as is one in a book owned by another user.
bool remove_unfinished_history(const fs::path& book_root) {
    const fs::path git = book_root / ".git";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(git, ec)) || owned_by_other_user(book_root)) return false;
    if (!is_unfinished_history(git)) return false;
    // A first snapshot of another program's may be making it right now: it
    // holds the book's lock until its history is whole.
    auto lock = project::BookLock::take(book_root);
    // The state is tested a second time because it may have changed before the lock was obtained.
    // The lock object lives until the function returns, so the removal happens under it as well.
    if (!lock || !is_unfinished_history(git)) return false;
    fs::remove_all(git, ec);
    return !ec;
}

// Has three outcomes: an open repository, an empty optional when the book has no history, or an
// error sentence. A caller that passes read_only accepts another user's history and must not write
// when it comes back true; a caller that passes null gets such a history as an error.
std::expected<std::optional<BookHistory>, std::string> open_book_history(const fs::path& book_root,
                                                                         bool* read_only) {
    ensure_libgit2();
    if (read_only) *read_only = false;
    std::error_code ec;
    const fs::file_status entry = fs::symlink_status(book_root / ".git", ec);
    if (ec || !fs::exists(entry)) return std::optional<BookHistory>();
    // Held for every open, not only the one without the owner check, because that check is
    // switched for the whole process. remove_unfinished_history takes the book's lock while this
    // mutex is held, so the order is this one first and the book's lock second.
    std::lock_guard lock(history_open_mutex());
    git_repository* raw = nullptr;
    const int rc = git_repository_open(&raw, book_root.c_str());
    if (rc == 0) return std::optional<BookHistory>(BookHistory(raw));
    // libgit2 1.5 reports a refused owner as a missing safe.directory value:
    // the folder's owner, and an open without the check, tell.
    if (rc == GIT_EOWNER || owned_by_other_user(book_root)) {
        // The first failure is put into words now, since the second open replaces libgit2's last
        // error. If that open fails too, the first cause is the one reported.
        const std::string first = history_error_text(rc);
        git_repository* theirs = nullptr;
        if (open_ignoring_owner(&theirs, book_root) == 0) {
            BookHistory repo(theirs);
            if (!read_only) return std::unexpected(std::string(kHistoryOtherOwner));
            *read_only = true;
            return std::optional<BookHistory>(std::move(repo));
        }
        git_error_clear();
        return std::unexpected("Could not open this book's snapshot history: " + first);
    }
    // The folder exists but libgit2 finds no repository in it. If it was only a half-made one it
    // is now gone, and the empty answer lets open_or_init_book_history create the history anew.
    if (rc == GIT_ENOTFOUND && remove_unfinished_history(book_root)) {
        git_error_clear();
        return std::optional<BookHistory>();
    }
    const git_error* error = git_error_last();
    if (error && error->klass == GIT_ERROR_CONFIG) {
        git_error_clear();
        return std::unexpected(history_damage_sentence(kDamagedConfig));
    }
    return std::unexpected("Could not open this book's snapshot history: " + history_error_text(rc));
}

// Follows HEAD to its commit, the commit to its tree and the tree to its folders, then opens the
// index, and returns a sentence for the first link that fails. None means no damage was met on
// that way. The contents of files are not read, so a missing file object does not show here. A
// branch without commits is a new history and goes straight to the index.
std::optional<std::string> history_damage(git_repository* repo) {
    git_reference* raw_head = nullptr;
    const int rc = git_repository_head(&raw_head, repo);
    if (rc == 0) {
        std::unique_ptr<git_reference, ReferenceDeleter> head(raw_head);
        const git_oid* target = git_reference_target(head.get());
        git_commit* raw_commit = nullptr;
        if (!target || git_commit_lookup(&raw_commit, repo, target) < 0) {
            git_error_clear();
            return history_damage_sentence("the latest snapshot is missing from .git");
        }
        std::unique_ptr<git_commit, CommitDeleter> commit(raw_commit);
        git_tree* raw_tree = nullptr;
        if (git_commit_tree(&raw_tree, commit.get()) < 0) {
            git_error_clear();
            return history_damage_sentence("the list of files of the latest snapshot is missing from .git");
        }
        std::unique_ptr<git_tree, TreeDeleter> tree(raw_tree);
        // Every folder of the snapshot must read, or a later status would
        // list its files as new and a snapshot would commit over the gap.
        const auto visit = [](const char*, const git_tree_entry*, void*) { return 0; };
        // The callback has nothing to do and returns 0 to go on; the walk itself is the check, as
        // it must load each subtree to descend into it.
        if (git_tree_walk(tree.get(), GIT_TREEWALK_PRE, visit, nullptr) < 0) {
            git_error_clear();
            return history_damage_sentence("folders of the latest snapshot are missing from .git");
        }
    } else if (rc != GIT_EUNBORNBRANCH && rc != GIT_ENOTFOUND) {
        git_error_clear();
        return history_damage_sentence(kDamagedHead);
    }
    // An unborn branch leaves an error behind although nothing is wrong. It is cleared so that it
    // is not mistaken for the cause of a later failure.
    git_error_clear();
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo) < 0) {
        git_error_clear();
        return history_damage_sentence(kDamagedIndex);
    }
    git_index_free(raw_index);
    return std::nullopt;
}

// Collects locks directly in .git, such as index.lock, and at any depth under refs and logs, and
// returns those it really removed. A lock counts as stale when it was last written before now
// minus the age; with an age of one hour, one written 61 minutes ago goes and one written 59
// minutes ago stays. If its time cannot be read, it stays.
std::vector<fs::path> remove_stale_history_locks(const fs::path& book_root, std::chrono::seconds age) {
    const fs::path git = book_root / ".git";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(git, ec))) return {};
    std::vector<fs::path> stale;
    const auto cutoff = fs::file_time_type::clock::now() - age;
    const auto consider = [&](const fs::directory_entry& entry) {
        std::error_code time_ec;
        if (!is_lock_file(entry)) return;
        const auto written = entry.last_write_time(time_ec);
        if (!time_ec && written < cutoff) stale.push_back(entry.path());
    };
    for (fs::directory_iterator it(git, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) consider(*it);
    for (const char* folder : {"refs", "logs"}) {
        std::error_code walk_ec;
        for (fs::recursive_directory_iterator it(git / folder, fs::directory_options::none, walk_ec);
             !walk_ec && it != fs::recursive_directory_iterator(); it.increment(walk_ec))
            consider(*it);
    }
    // Processes are searched only when there is something to delete. One git program working in
    // the book keeps all the locks, since nothing tells which of them are its own.
    if (stale.empty() || git_process_works_in(book_root)) return {};
    std::vector<fs::path> removed;
    for (const fs::path& lock : stale) {
        std::error_code remove_ec;
        // remove answers false for a lock that has vanished by itself meanwhile, so such a lock is
        // not listed as removed.
        if (fs::remove(lock, remove_ec)) removed.push_back(lock);
    }
    return removed;
}

// Marks an operation as running on the book for as long as the object lives. Only the first of
// several overlapping ones clears stale locks: once the count is above 0, a lock may belong to
// this very process. Two overlapping operations take the count through 1, 2, 1 and 0, with one
// clearing at the start.
HistoryOperation::HistoryOperation(const fs::path& book_root) : key_(operation_key(book_root)) {
    std::lock_guard lock(operations_mutex());
    int& running = running_operations()[key_];
    if (running == 0) remove_stale_history_locks(book_root);
    ++running;
}

// The entry is erased at 0, so the map holds just the books in use and the next operation on this
// book clears stale locks again.
HistoryOperation::~HistoryOperation() {
    std::lock_guard lock(operations_mutex());
    auto found = running_operations().find(key_);
    if (found != running_operations().end() && --found->second <= 0) running_operations().erase(found);
}

// Passes no read_only flag, so another user's history is an error here: the result is meant for
// writing. An existing history is returned as it is, and only a missing one is created.
std::expected<BookHistory, std::string> open_or_init_book_history(const fs::path& book_root) {
    auto opened = open_book_history(book_root);
    if (!opened) return std::unexpected(opened.error());
    if (*opened) return std::move(**opened);

    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    // MKPATH creates missing folders on the way, and EXTERNAL_TEMPLATE lets the user's configured
    // git template fill the new .git.
    options.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
    git_repository* raw = nullptr;
    if (int rc = git_repository_init_ext(&raw, book_root.c_str(), &options); rc < 0)
        return std::unexpected(history_failure_sentence(rc, "Could not create snapshot history: "));
    BookHistory repo(raw);
    auto config = repository_config(repo.get());
    if (!config) return std::unexpected(config.error());
    // The key marks a history created here. One that was already in the book has been returned
    // above and does not receive it, which is how is_book_history_managed tells the two apart.
    if (int rc = git_config_set_bool(config->get(), kManagedConfigKey, 1); rc < 0)
        return std::unexpected(history_failure_sentence(rc));
    return repo;
}

// Fills in only what is missing or blank. As the user's global settings are read too, a writer
// with a name in their own git configuration keeps it, and the default goes into the book's
// .git/config for the other key at most.
std::expected<void, std::string> ensure_snapshot_signature_config(git_repository* repo) {
    auto config = repository_config(repo);
    if (!config) return std::unexpected(config.error());
    const std::pair<const char*, std::string_view> defaults[] = {{"user.name", kSnapshotAuthorName},
                                                                 {"user.email", kSnapshotAuthorEmail}};
    for (const auto& [key, fallback] : defaults) {
        if (usable_config_string(config->get(), key)) continue;
        if (int rc = git_config_set_string(config->get(), key, std::string(fallback).c_str()); rc < 0)
            return std::unexpected(history_failure_sentence(rc));
    }
    return {};
}

// Returns the text with the current block in it, replacing an older one where it stood or adding
// it at the end. Running it on its own result changes nothing, and ensure_snapshot_gitignore
// relies on that to leave the file alone: "*.bak" gains an empty line and the block, and a second
// run gives the same text.
std::string updated_gitignore_text(std::string_view text) {
    constexpr std::size_t npos = std::string_view::npos;
    // The block is the first end marker that has a start marker wholly before
    // it, paired with the nearest such start. A lone or reversed marker thus
    // never swallows the writer's lines on a later run; it stays where it is.
    std::size_t start = npos, end = npos;
    for (std::size_t e = text.find(SNAPSHOT_IGNORE_END); e != npos; e = text.find(SNAPSHOT_IGNORE_END, e + 1)) {
        // An end marker this near the beginning has no room for a start marker before it, and the
        // unsigned subtraction below would wrap to a huge position. Counting back by the start
        // marker's length makes rfind accept only one that ends at or before e.
        if (e < SNAPSHOT_IGNORE_START.size()) continue;
        const std::size_t s = text.rfind(SNAPSHOT_IGNORE_START, e - SNAPSHOT_IGNORE_START.size());
        if (s != npos) {
            start = s;
            end = e;
            break;
        }
    }
    std::string out;
    if (start != npos) {
        const std::string_view before = core::trim_end(text.substr(0, start));
        const std::string_view after = core::trim_start(text.substr(end + SNAPSHOT_IGNORE_END.size()));
        out.append(before);
        if (!before.empty()) out += "\n\n";
        // The block's own last newline is cut off, because the next line adds one newline at the
        // end of the file or two before the writer's remaining lines.
        out.append(kIgnoreBlock.substr(0, kIgnoreBlock.size() - 1));
        out += after.empty() ? "\n" : "\n\n";
        out.append(after);
        return out;
    }
    if (core::trim(text).empty()) return std::string(kIgnoreBlock);
    out.append(core::trim_end(text));
    out += "\n\n";
    out.append(kIgnoreBlock);
    return out;
}

std::expected<void, std::string> ensure_snapshot_gitignore(const fs::path& book_root) {
    const fs::path file = book_root / ".gitignore";
    std::string old_text;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    // A missing file is the usual first run: old_text stays empty and the block alone is written.
    // Another failure stops here, because going on would replace lines of the writer's that were
    // never read.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(core::io_error_text(ec));
    if (fs::exists(status)) {
        // Bytes, not text: a file that is not valid UTF-8 keeps every byte of
        // the writer's outside the block.
        auto bytes = core::read_file_bytes(file);
        if (!bytes) return std::unexpected(bytes.error());
        old_text = std::move(*bytes);
    }
    // Most snapshots find the block as it was: the file is left alone, so it
    // costs no sync and keeps its stamp in the index.
    std::string text = updated_gitignore_text(old_text);
    if (fs::is_regular_file(status) && text == old_text) return {};
    return core::replace_file_atomically(file, text);
}

namespace {

// libgit2 stops its whole walk at a folder nested too deep and names none:
// the first such folder of the book is found and named here.
std::optional<std::string> too_deep_folder_sentence(git_repository* repo) {
    // Works from libgit2's last error, so it must be asked before history_failure_sentence, which
    // clears it. When it answers none the error is left in place for the caller to word.
    const git_error* error = git_error_last();
    if (!error || !error->message || !history_text_has(error->message, "nesting too deep")) return std::nullopt;
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return std::nullopt;
    const fs::path root = fs::path(workdir).lexically_normal();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Folders inside .git are git's own and do not count towards the depth of the book.
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
        // "x" stands for a file in the folder: the depth is asked for what the folder would hold,
        // not for the folder itself.
        if (project::folder_depth_below(it->path() / "x", root) <= project::kMaxHistoryFolderDepth) continue;
        git_error_clear();
        return "The folder " + project::relative_text(it->path(), root) + " lies deeper than the book's snapshot "
               "history can keep (" + std::to_string(project::kMaxHistoryFolderDepth) +
               " folders), so no snapshot was taken. Move it nearer the top of the book.";
    }
    return std::nullopt;
}

}  // namespace

// Brings the index in line with the book folder: new and changed files are stored and entered,
// deleted ones leave, then the ignored ones are dropped. All of this happens to the index in
// memory, and only git_index_write puts it on disk, so a failure before that leaves .git/index as
// it was. The pattern "." covers the whole book.
std::expected<void, std::string> stage_book_snapshot_files(git_repository* repo) {
    git_index* raw = nullptr;
    if (int rc = git_repository_index(&raw, repo); rc < 0) return std::unexpected(history_failure_sentence(rc));
    Index index(raw);
    char dot[] = ".";
    char* patterns[] = {dot};
    const git_strarray pathspec = {patterns, 1};
    if (int rc = git_index_add_all(index.get(), &pathspec, GIT_INDEX_ADD_DEFAULT, skip_ignored_paths, nullptr);
        rc < 0) {
        // The order of the three answers matters. The deep-folder test needs the last error, and
        // history_failure_sentence then reads and clears it. The disk is asked after that, and its
        // answer replaces the sentence when the disk is full.
        if (auto deep = too_deep_folder_sentence(repo)) return std::unexpected(std::move(*deep));
        // A file that could not be stored for want of space may stop the
        // walk with no more than "index_apply_to_wd_diff callback returned -1".
        std::string sentence = history_failure_sentence(rc);
        if (core::folder_disk_problem(git_repository_path(repo)) == core::DiskProblem::full)
            return std::unexpected(std::string(kHistoryDiskFull));
        return std::unexpected(std::move(sentence));
    }
    // Takes entries out of the index only; the files stay in the book folder.
    if (int rc = git_index_remove_all(index.get(), &pathspec, drop_ignored_paths, nullptr); rc < 0)
        return std::unexpected(history_failure_sentence(rc));
    if (int rc = git_index_write(index.get()); rc < 0) return std::unexpected(history_failure_sentence(rc));
    return {};
}

namespace {

struct StagedChangesDeleter {
    void operator()(git_diff* d) const { git_diff_free(d); }
};
using StagedChanges = std::unique_ptr<git_diff, StagedChangesDeleter>;

// The index's changes to `tree`, a change of kind (file to link) as one.
std::expected<StagedChanges, int> tree_to_index(git_repository* repo, git_tree* tree, git_index* index) {
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    // Only paths, ids and modes of the changes are used, so libgit2 is spared looking into file
    // contents to tell text from binary.
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_SKIP_BINARY_CHECK;
    git_diff* raw = nullptr;
    // The bare code goes back and libgit2's last error stays set: write_staged_tree puts it into
    // words, while updated_head_tree clears it and falls back.
    if (int rc = git_diff_tree_to_index(&raw, repo, tree, index, &options); rc < 0) return std::unexpected(rc);
    return StagedChanges(raw);
}

// HEAD's tree with the staged changes applied. Writing the index's tree
// afresh checks every entry against the store, and each check opens a file's
// object in .git/objects: thousands for a long book of which one chapter
// changed. Here only the changed entries are checked. None when a change is
// of a kind this does not take (a file that became a folder) or the result
// does not read back as the index: the index's tree is then written whole.
std::optional<git_oid> updated_head_tree(git_repository* repo, git_tree* head, git_index* index, git_diff* changes) {
    // The updates hold pointers to paths inside the diff, not copies, so `changes` must stay alive
    // until the tree has been created.
    std::vector<git_tree_update> updates;
    const std::size_t count = git_diff_num_deltas(changes);
    updates.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(changes, i);
        git_tree_update update{};
        switch (delta->status) {
            case GIT_DELTA_ADDED:
            case GIT_DELTA_MODIFIED:
            case GIT_DELTA_TYPECHANGE:
                // UPSERT adds the entry or overwrites the one in its place, so an added file, a
                // changed one and a change of kind take the same path.
                update.action = GIT_TREE_UPDATE_UPSERT;
                update.id = delta->new_file.id;
                update.filemode = static_cast<git_filemode_t>(delta->new_file.mode);
                update.path = delta->new_file.path;
                break;
            case GIT_DELTA_DELETED:
                update.action = GIT_TREE_UPDATE_REMOVE;
                update.path = delta->old_file.path;
                break;
            default: return std::nullopt;
        }
        updates.push_back(update);
    }
    git_oid id;
    if (git_tree_create_updated(&id, repo, head, updates.size(), updates.data()) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo, &id) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    std::unique_ptr<git_tree, TreeDeleter> written(raw);
    // The proof of the shortcut: the tree just written is compared with the index, and one
    // remaining difference is enough to give it up.
    auto left = tree_to_index(repo, written.get(), index);
    if (!left || git_diff_num_deltas(left->get()) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    return id;
}

}  // namespace

// Returns the tree for the next commit and whether it differs from the latest snapshot's. There
// are three ways: without a first commit the whole index is written; with one, only the changes
// are applied to HEAD's tree; and if that cannot be done, the whole index is written after all. It
// reads the index, so the files must have been staged before.
std::expected<StagedTree, std::string> write_staged_tree(git_repository* repo) {
    git_index* raw_index = nullptr;
    if (int rc = git_repository_index(&raw_index, repo); rc < 0) return std::unexpected(history_failure_sentence(rc));
    Index index(raw_index);
    StagedTree staged;
    const auto whole = [&]() -> std::expected<void, std::string> {
        if (int rc = git_index_write_tree(&staged.id, index.get()); rc < 0)
            return std::unexpected(history_failure_sentence(rc));
        return {};
    };
    git_reference* raw_head = nullptr;
    if (int rc = git_repository_head(&raw_head, repo); rc != 0) {
        git_error_clear();
        if (rc != GIT_EUNBORNBRANCH && rc != GIT_ENOTFOUND) return std::unexpected(history_damage_sentence(kDamagedHead));
        if (auto written = whole(); !written) return std::unexpected(written.error());
        // There is no earlier tree to compare with, so having any entry at all counts as a
        // difference. A book without files to stage gives false.
        staged.differs = git_index_entrycount(index.get()) > 0;
        return staged;
    }
    std::unique_ptr<git_reference, ReferenceDeleter> head(raw_head);
    git_object* raw_tree = nullptr;
    if (git_reference_peel(&raw_tree, head.get(), GIT_OBJECT_TREE) < 0) {
        git_error_clear();
        return std::unexpected(history_damage_sentence("the latest snapshot is missing from .git"));
    }
    std::unique_ptr<git_tree, TreeDeleter> head_tree(reinterpret_cast<git_tree*>(raw_tree));
    // A conflicted index is refused by the whole write, in its own words.
    if (!git_index_has_conflicts(index.get())) {
        auto changes = tree_to_index(repo, head_tree.get(), index.get());
        if (!changes) return std::unexpected(history_failure_sentence(changes.error()));
        // Nothing is staged beyond the latest snapshot, so its own tree is the answer and no
        // object is written.
        if (git_diff_num_deltas(changes->get()) == 0) {
            staged.id = *git_tree_id(head_tree.get());
            return staged;
        }
        if (auto updated = updated_head_tree(repo, head_tree.get(), index.get(), changes->get())) {
            staged.id = *updated;
            staged.differs = true;
            return staged;
        }
    }
    // Reached with a conflicted index or when the changes could not be applied to HEAD's tree. The
    // ids are then compared, since equal trees have equal ids.
    if (auto written = whole(); !written) return std::unexpected(written.error());
    staged.differs = git_oid_equal(git_tree_id(head_tree.get()), &staged.id) == 0;
    return staged;
}

// Commits a tree and returns the commit's id in hex. A caller that already has the tree from
// write_staged_tree passes its id and saves writing it twice; with null it is made here. An
// unchanged tree is committed all the same, so whether a snapshot is worth taking is for the
// caller to decide from `differs`.
std::expected<std::string, std::string> commit_book_snapshot(git_repository* repo, const std::string& message,
                                                             const git_oid* staged_tree) {
    git_oid tree_id;
    if (staged_tree) {
        tree_id = *staged_tree;
    } else {
        auto staged = write_staged_tree(repo);
        if (!staged) return std::unexpected(staged.error());
        tree_id = staged->id;
    }
    git_tree* raw_tree = nullptr;
    if (int rc = git_tree_lookup(&raw_tree, repo, &tree_id); rc < 0) return std::unexpected(history_failure_sentence(rc));
    std::unique_ptr<git_tree, TreeDeleter> tree(raw_tree);

    auto config = repository_config(repo);
    if (!config) return std::unexpected(config.error());
    // The defaults apply here too, so a commit also works when ensure_snapshot_signature_config
    // has not run.
    const std::string name = usable_config_string(config->get(), "user.name").value_or(std::string(kSnapshotAuthorName));
    const std::string email =
        usable_config_string(config->get(), "user.email").value_or(std::string(kSnapshotAuthorEmail));
    git_signature* raw_sig = nullptr;
    if (int rc = git_signature_now(&raw_sig, name.c_str(), email.c_str()); rc < 0)
        return std::unexpected(history_failure_sentence(rc));
    std::unique_ptr<git_signature, SignatureDeleter> signature(raw_sig);

    // An unborn branch gives a root commit; a HEAD that names something
    // unreadable is damage, never a reason to start the history afresh.
    std::unique_ptr<git_commit, CommitDeleter> parent;
    git_reference* raw_head = nullptr;
    if (int rc = git_repository_head(&raw_head, repo); rc == 0) {
        std::unique_ptr<git_reference, ReferenceDeleter> head(raw_head);
        if (const git_oid* target = git_reference_target(head.get())) {
            git_commit* raw_parent = nullptr;
            if (git_commit_lookup(&raw_parent, repo, target) < 0) {
                git_error_clear();
                return std::unexpected(history_damage_sentence("the latest snapshot is missing from .git"));
            }
            parent.reset(raw_parent);
        }
    } else if (rc != GIT_EUNBORNBRANCH && rc != GIT_ENOTFOUND) {
        git_error_clear();
        return std::unexpected(history_damage_sentence(kDamagedHead));
    }
    git_error_clear();
    const git_commit* parents[] = {parent.get()};
    git_oid commit_id;
    // Naming "HEAD" moves the current branch to the new commit. libgit2 demands that the branch
    // still stands at the first parent. If another program committed since the lookup above, the
    // call fails, and that commit is not dropped from the branch.
    if (int rc = git_commit_create(&commit_id, repo, "HEAD", signature.get(), signature.get(), nullptr,
                                   message.c_str(), tree.get(), parent ? 1 : 0, parent ? parents : nullptr);
        rc < 0)
        return std::unexpected(history_failure_sentence(rc));
    return oid_text(&commit_id);
}

// Lists what differs between the latest snapshot, the index and the book folder, sorted by path,
// without staging anything. Untracked folders are entered, so their files appear one by one and
// not as a single folder.
std::expected<std::vector<BookSnapshotChange>, std::string> read_book_snapshot_changes(git_repository* repo) {
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                    GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
    git_status_list* raw = nullptr;
    if (int rc = git_status_list_new(&raw, repo, &options); rc < 0) {
        if (auto deep = too_deep_folder_sentence(repo)) return std::unexpected(std::move(*deep));
        return std::unexpected(history_failure_sentence(rc, "Could not read snapshot status: "));
    }
    std::unique_ptr<git_status_list, StatusListDeleter> list(raw);

    std::vector<BookSnapshotChange> changes;
    const std::size_t count = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (!entry) continue;
        const unsigned bits = entry->status;
        std::string status;
        // One entry can carry several bits, for the index and for the folder, and the first match
        // in this order names it. A file newly staged and then edited has both NEW and MODIFIED
        // and reads "added"; one newly staged and then deleted from the folder reads "deleted".
        if (bits & (GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED)) status = "renamed";
        else if (bits & (GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_DELETED)) status = "deleted";
        else if (bits & (GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_NEW)) status = "added";
        else status = "changed";

        const git_diff_delta* staged = entry->head_to_index;
        const git_diff_delta* unstaged = entry->index_to_workdir;
        BookSnapshotChange change;
        // The staged side goes first when both exist, and the previous path below follows the same
        // choice, so old and new name come from one comparison.
        change.path = snapshot_path_text(staged ? staged->new_file.path
                                                : unstaged ? unstaged->new_file.path : nullptr);
        if (status == "renamed") {
            std::string previous = snapshot_path_text(staged ? staged->old_file.path
                                                             : unstaged ? unstaged->old_file.path : nullptr);
            if (!previous.empty()) change.previousPath = std::move(previous);
        }
        // .gitignore has no effect on a file that is already tracked, so a path committed before
        // it was ignored would still be listed without this test.
        if (snapshot_ignore_matches(change.path)) continue;
        change.label = status;
        // The status words are lowercase ASCII, so shifting the first letter suffices: "renamed"
        // becomes "Renamed". The label is copied before the status is moved away.
        change.label[0] = static_cast<char>(change.label[0] - 'a' + 'A');
        change.status = std::move(status);
        changes.push_back(std::move(change));
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const BookSnapshotChange& a, const BookSnapshotChange& b) { return a.path < b.path; });
    return changes;
}

// None for a branch without commits and also for a HEAD that cannot be read; history_damage tells
// those two apart. The commit itself is not looked up, so an id is no proof that it can be read.
std::optional<std::string> head_snapshot_id(git_repository* repo) {
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repo) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    std::unique_ptr<git_reference, ReferenceDeleter> head(raw);
    const git_oid* target = git_reference_target(head.get());
    if (!target) return std::nullopt;
    return oid_text(target);
}

// A history without the key, or whose settings do not read, counts as not managed, so doubt falls
// on the side of a repository the writer made.
bool is_book_history_managed(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config(&raw, repo) < 0) {
        git_error_clear();
        return false;
    }
    Config config(raw);
    int value = 0;
    if (git_config_get_bool(&value, config.get(), kManagedConfigKey) < 0) {
        git_error_clear();
        return false;
    }
    return value != 0;
}

// Expects a path relative to the book with forward slashes. The folder rules hold from the top of
// the book only: "exports/a.pdf" matches, "drafts/exports/a.pdf" does not. The database endings
// count at any depth under .folionest, but not elsewhere in the book.
bool snapshot_ignore_matches(std::string_view p) {
    for (std::string_view folder :
         {".folionest/build", ".folionest/logs", ".folionest/snapshots", ".folionest/wastebasket",
          ".folionest/journal", ".folionest/book.lock", "exports"})
        if (starts_folder(p, folder)) return true;
    if (p.starts_with(".folionest/") && (p.ends_with(".sqlite") || p.ends_with(".sqlite-shm") ||
                                         p.ends_with(".sqlite-wal") || p.ends_with(".sqlite-journal")))
        return true;
    // Tests each part of the path in turn, as a temporary folder higher up rules out what it
    // holds: "notes/.folionest-import-1/ch1.md" is refused at its second part. For the last part
    // slash is npos, which makes substr run to the end.
    for (std::size_t start = 0;;) {
        const std::size_t slash = p.find('/', start);
        if (is_unfinished_write_name(p.substr(start, slash == std::string_view::npos ? slash : slash - start)))
            return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

bool is_snapshot_ignored_path(const fs::path& relative) {
    return snapshot_ignore_matches(project::forward_slashes(core::path_text(relative)));
}

// Null gives an empty text, which read_book_snapshot_changes takes as having no previous path to
// show.
std::string snapshot_path_text(const char* path) {
    return path ? project::forward_slashes(core::utf8_lossy(path)) : std::string();
}

// The broad test, for what to leave out of snapshots: ".ch1.md.tmp-x" matches, "ch1.md.tmp-x" does
// not. The search starts at 1 so that the leading dot is not itself taken as the start of ".tmp-";
// a file named just ".tmp-x" stays an ordinary one.
bool is_unfinished_write_name(std::string_view name) {
    if (name.starts_with(".folionest-import-")) return true;
    return name.starts_with('.') && name.find(".tmp-", 1) != std::string_view::npos;
}

// The narrow test, for what may be deleted, so it asks for the exact form of the ending. In
// ".ch1.md.tmp-a1b2c3d4e5f6" the last marker is at 7 and the 12 characters after it pass. A
// position below 2 would leave no file name between the leading dot and the marker. A writer's
// ".notes.tmp-old" fails on its ending and is kept.
bool is_temporary_write_file_name(std::string_view name) {
    if (!name.starts_with('.')) return false;
    const std::size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos || at < 2) return false;
    const std::string_view suffix = name.substr(at + 5);
    return (suffix.size() == 12 && is_lower_alnum_text(suffix)) || is_uuid_v4_text(suffix);
}

// Deletes leftover files of interrupted writes anywhere in the book except in the skipped folders,
// and returns those removed. If the walk itself fails it ends there, and the list holds what was
// removed until then.
std::vector<fs::path> remove_stale_temporary_files(const fs::path& book_root, std::chrono::seconds age) {
    std::vector<fs::path> removed;
    const auto cutoff = fs::file_time_type::clock::now() - age;
    std::error_code ec;
    fs::recursive_directory_iterator it(book_root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code kind;
        // Looks at the entry itself and not at a link's target, so a link is neither entered nor
        // deleted.
        const fs::file_status status = entry.symlink_status(kind);
        if (kind) continue;
        const std::string name = entry.path().filename().string();
        if (fs::is_directory(status)) {
            // An import's folder may hold a book on its way in: never here.
            if (is_skipped_scan_entry(entry.path(), book_root) || is_unfinished_write_name(name))
                it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status) || !is_temporary_write_file_name(name)) continue;
        std::error_code time_ec;
        const auto written = entry.last_write_time(time_ec);
        // A newer file may belong to a write still going on. One whose age cannot be read is kept
        // for the same reason.
        if (time_ec || written >= cutoff) continue;
        std::error_code remove_ec;
        if (fs::remove(entry.path(), remove_ec)) removed.push_back(entry.path());
    }
    return removed;
}

}  // namespace folionest::versions
