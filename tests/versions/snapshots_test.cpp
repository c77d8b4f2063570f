/*
 * Drives the book snapshot commands end to end: a test builds its own temporary GitBook, sends
 * JSON requests through the command dispatch, then checks both the answer and what is left on
 * disk. The stock git program serves as an independent witness, making histories the commands did
 * not create and reading back the ones they did. Small helpers turn a status answer, the state of
 * .git or the files opened into values that compare directly. Steps inside one test build on each
 * other, so their order matters, while separate tests share no book.
 */
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <random>
#include <set>

#include <functional>

#include "project/library_fixture.hpp"
#include "support/child_process.hpp"
#include "support/opened_files.hpp"
#include "versions/git_fixture.hpp"
#include "versions/history.hpp"
#include "versions/snapshots.hpp"

namespace folionest::versions {
namespace {

using folionest::testing::call_command;
using folionest::testing::GitBook;
using folionest::testing::OpenedFiles;
using folionest::testing::read_file;
using folionest::testing::run_program;

// Runs a history command through the real dispatch.
folionest::testing::Answer history_command(const std::string& name, const GitBook& book,
                                           const Json& extra = Json::object()) {
    // The root of the book is filled in first and extra is merged over it, so a test passes just
    // the fields it cares about, and a projectPath in extra would replace the default.
    Json request = {{"projectPath", book.root().string()}};
    request.update(extra);
    return call_command(name, {{"request", request}});
}

// Flattens the changed files to "path status", such as "book.md added", in the order the answer
// gives them. Comparing the result with a vector therefore checks the order too, while
// previousPath and label are dropped.
std::vector<std::string> change_lines(const Json& status) {
    std::vector<std::string> out;
    for (const auto& c : status["changedFiles"])
        out.push_back(c["path"].get<std::string>() + " " + c["status"].get<std::string>());
    return out;
}

// Asking for the status must be free of side effects: a book that never had a history gets a full
// answer, and neither .git nor .gitignore appears.
TEST(VersionsSnapshots, StatusWithoutHistoryCreatesNothing) {
    GitBook book;
    auto answer = history_command("get_book_version_control_status", book);
    ASSERT_TRUE(answer.ok) << answer.text;
    // The raw text is compared rather than parsed JSON, which also pins the order of the keys and
    // that currentSnapshotId is sent as null instead of being left out.
    EXPECT_EQ(answer.text,
              R"({"gitAvailable":true,"enabled":false,"canRemoveHistory":false,"clean":true,"changedFiles":[],)"
              R"("snapshots":[],"currentSnapshotId":null,"message":"No snapshots yet. Create one when you're ready."})");
    EXPECT_FALSE(std::filesystem::exists(book.root() / ".git"));
    EXPECT_FALSE(std::filesystem::exists(book.root() / ".gitignore"));

    // A path inside the book finds its root; a folder outside any book does not.
    std::filesystem::create_directories(book.root() / "manuscript");
    // The request names a folder below the root, so success depends on the command looking upwards
    // for the book.
    auto nested = call_command("get_book_version_control_status",
                          {{"request", {{"projectPath", (book.root() / "manuscript").string()}}}});
    EXPECT_TRUE(nested.ok) << nested.text;
    // The parent of the book folder is not a book itself, and having a book inside it does not
    // help, because the search does not go downwards.
    auto outside = call_command("get_book_version_control_status",
                                {{"request", {{"projectPath", book.dir.path().string()}}}});
    EXPECT_EQ(outside.error(), "Not a book project: " + book.dir.path().string());
}

// A repository with no commit yet counts as enabled, but there is nothing to compare with, so each
// file is reported as added and the book is not clean. It was set up by git rather than by the
// enable command, so removal is not offered.
TEST(VersionsSnapshots, UncommittedHistoryListsEveryFileAsAdded) {
    GitBook book;
    book.git({"init", "-q"});
    book.write("notes/idea.md", "x\n");
    auto answer = history_command("get_book_version_control_status", book);
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json status = answer.json();
    EXPECT_TRUE(status["enabled"]);
    EXPECT_FALSE(status["clean"]);
    EXPECT_FALSE(status["canRemoveHistory"]);
    EXPECT_EQ(change_lines(status), (std::vector<std::string>{"book.md added", "notes/idea.md added"}));
    // change_lines leaves out previousPath and label, so the whole entry is looked up in the raw
    // answer, including the null for a file that was not renamed.
    EXPECT_NE(answer.text.find(R"({"path":"book.md","previousPath":null,"status":"added","label":"Added"})"),
              std::string::npos);
    EXPECT_TRUE(status["snapshots"].empty());
    EXPECT_TRUE(status["currentSnapshotId"].is_null());
    EXPECT_EQ(status["message"], "No snapshots yet. Create one when you're ready.");
}

TEST(VersionsSnapshots, EnableStartsAManagedHistoryOnce) {
    GitBook book;
    book.write(".gitignore", "node_modules/\n");
    // This store lies in the book when the first snapshot is taken but must stay out of it, which
    // the count of 2 changed files below confirms.
    book.write(".folionest/index.sqlite", "live");
    auto answer = history_command("enable_book_version_control", book);
    ASSERT_TRUE(answer.ok) << answer.text;
    Json status = answer.json();
    EXPECT_TRUE(status["enabled"]);
    EXPECT_TRUE(status["canRemoveHistory"]);
    EXPECT_TRUE(status["clean"]);
    EXPECT_EQ(status["message"], "Everything is captured in the latest snapshot.");
    ASSERT_EQ(status["snapshots"].size(), 1u);
    EXPECT_EQ(status["snapshots"][0]["message"], "Start book snapshot history");
    EXPECT_EQ(status["snapshots"][0]["authorName"], "Folionest");
    EXPECT_EQ(status["snapshots"][0]["changedFileCount"], 2);  // book.md and .gitignore
    EXPECT_EQ(status["currentSnapshotId"], status["snapshots"][0]["id"]);
    // The rule the writer already had is kept, and the app's block follows after a blank line:
    // "node_modules/\n", then "\n", then the block.
    EXPECT_EQ(read_file(book.root() / ".gitignore"), "node_modules/\n\n" + std::string(snapshot_ignore_block()));

    // The mark lives in the repository's own config, so it travels with the .git folder. Histories
    // made by plain git in the other tests lack it and are not offered for removal.
    EXPECT_EQ(book.git({"config", "--get", "folionest.snapshots.managed"}).out, "true\n");
    // Empty porcelain output means git itself sees index, working files and HEAD in agreement, so
    // the clean flag above does not rest on the app's own word.
    EXPECT_EQ(book.git({"status", "--porcelain"}).out, "");
    EXPECT_TRUE(book.git({"fsck", "--strict"}).ok());

    // Again with nothing changed: no commit. With a change: one more.
    ASSERT_TRUE(history_command("enable_book_version_control", book).ok);
    EXPECT_EQ(book.git({"rev-list", "--count", "HEAD"}).out, "1\n");
    book.write("chapter.md", "new\n");
    status = history_command("enable_book_version_control", book).json();
    EXPECT_EQ(book.git({"rev-list", "--count", "HEAD"}).out, "2\n");
    // Just chapter.md is counted. Had enabling a second time appended the ignore block again,
    // .gitignore would have made it 2.
    EXPECT_EQ(status["snapshots"][0]["changedFileCount"], 1);
    EXPECT_TRUE(status["clean"]);
}

// Walks through the message rules and the "nothing to capture" refusal, then the two request
// forms. The pending files pile up from step to step, and the numbers in the status messages
// depend on that.
TEST(VersionsSnapshots, CreateSnapshotTrimsAndRefuses) {
    GitBook book;
    // A blank message refuses before anything is touched.
    auto blank = history_command("create_book_snapshot", book, {{"message", "   "}});
    EXPECT_EQ(blank.error(), "Add a snapshot message before creating a snapshot.");
    EXPECT_FALSE(std::filesystem::exists(book.root() / ".git"));

    auto first = history_command("create_book_snapshot", book, {{"message", "  Chapter two done \n"}});
    ASSERT_TRUE(first.ok) << first.text;
    // Spaces and the line break around the message are gone from the commit itself, not merely
    // from the answer.
    EXPECT_EQ(book.git({"log", "-1", "--format=%B"}).out, "Chapter two done\n");
    EXPECT_TRUE(first.json()["canRemoveHistory"]);  // a book without history gets a managed one

    auto again = history_command("create_book_snapshot", book, {{"message", "again"}});
    EXPECT_EQ(again.error(), "There are no new changes to capture.");
    // Files the ignore block covers do not count as changes, so a new log alone is not enough for
    // a snapshot.
    book.write(".folionest/logs/app.jsonl", "{}\n");
    EXPECT_EQ(history_command("create_book_snapshot", book, {{"message", "logs"}}).error(),
              "There are no new changes to capture.");

    book.write("a.md", "a\n");
    // One pending file checks the singular wording; the plural is checked below with three.
    EXPECT_EQ(history_command("get_book_version_control_status", book).json()["message"],
              "1 file changed since the last snapshot.");
    // a.md is still pending from above, so b.md and the edited book.md bring the count to 3.
    book.write("b.md", "b\n");
    book.write("book.md", "changed\n");
    EXPECT_EQ(history_command("get_book_version_control_status", book).json()["message"],
              "3 files changed since the last snapshot.");

    // The array form of the request, and its length refusal.
    auto array_form = call_command("create_book_snapshot", {{"request", {book.root().string(), "Three files"}}});
    // In the array form the fields go by position, the project path first and the message second.
    ASSERT_TRUE(array_form.ok) << array_form.text;
    EXPECT_EQ(array_form.json()["snapshots"][0]["message"], "Three files");
    // One element leaves the message without a value. The request is refused while it is being
    // decoded, and the error names the struct and the number of elements it expects.
    auto short_array = call_command("create_book_snapshot", {{"request", {book.root().string()}}});
    EXPECT_FALSE(short_array.ok);
    EXPECT_NE(short_array.error().find("struct CreateBookSnapshotRequest with 2 elements"), std::string::npos)
        << short_array.error();
}

// Covers a history written entirely by git: the list stops at 30 entries, shows the first line of
// each message, and gives times in UTC whatever offset the commit carries.
TEST(VersionsSnapshots, HistoryByStockGitListsTheThirtyNewestInUtc) {
    GitBook book;
    book.git({"init", "-q"});
    const std::vector<std::string> who = {"GIT_AUTHOR_NAME=Ann", "GIT_AUTHOR_EMAIL=ann@example.com",
                                          "GIT_COMMITTER_NAME=Ann", "GIT_COMMITTER_EMAIL=ann@example.com"};
    for (int i = 1; i <= 35; ++i) {
        book.write("chapter-" + std::to_string(i) + ".md", "text\n");
        // Seconds 951,827,696 + i, stored with a +02:00 offset that the list ignores.
        auto env = who;
        // The commits are one second apart and the last falls exactly on the base: i = 35 gives
        // 951827696, i = 1 gives 951827662. Order by time and order by parent therefore agree
        // here; equal times have a test of their own.
        const std::string date = "@" + std::to_string(951827696 + i - 35) + " +0200";
        env.push_back("GIT_AUTHOR_DATE=" + date);
        env.push_back("GIT_COMMITTER_DATE=" + date);
        book.git({"add", "-A"}, env);
        // The message has a body after a blank line, so the check for plain "Chapter 35" below
        // shows that the list takes the subject alone.
        ASSERT_TRUE(book.git({"commit", "-q", "-m", "Chapter " + std::to_string(i) + "\n\nbody"}, env).ok());
    }
    auto answer = history_command("get_book_version_control_status", book);
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json status = answer.json();
    ASSERT_EQ(status["snapshots"].size(), 30u);
    const Json& newest = status["snapshots"][0];
    EXPECT_EQ(newest["message"], "Chapter 35");
    EXPECT_EQ(newest["authorName"], "Ann");
    // At the stored +02:00 offset the clock would read 14:34:56, so this value proves the offset
    // is not applied.
    EXPECT_EQ(newest["timestamp"], "2000-02-29T12:34:56Z");
    EXPECT_EQ(newest["shortId"], newest["id"].get<std::string>().substr(0, 7));
    // rev-parse prints a 40-digit id and a newline; the cut drops the newline.
    EXPECT_EQ(newest["id"], book.git({"rev-parse", "HEAD"}).out.substr(0, 40));
    EXPECT_EQ(newest["changedFileCount"], 1);
    // Index 29 is the thirtieth entry: counting back from 35 gives 35 - 29 = 6, and chapters 1 to
    // 5 fall off the end.
    EXPECT_EQ(status["snapshots"][29]["message"], "Chapter 6");
    EXPECT_EQ(status["message"], "Everything is captured in the latest snapshot.");
    EXPECT_FALSE(status["canRemoveHistory"]);
}

// All five commits carry the same second, so sorting by time alone leaves their order open. The
// list has to follow the parent links to put a commit before the one it was built on.
TEST(VersionsSnapshots, SnapshotsOfOneSecondListNewestFirst) {
    GitBook book;
    book.git({"init", "-q"});
    std::vector<std::string> env = {"GIT_AUTHOR_NAME=Ann", "GIT_AUTHOR_EMAIL=ann@example.com",
                                    "GIT_COMMITTER_NAME=Ann", "GIT_COMMITTER_EMAIL=ann@example.com",
                                    "GIT_AUTHOR_DATE=@951827696 +0000", "GIT_COMMITTER_DATE=@951827696 +0000"};
    const std::vector<std::string> messages = {"The lights go out", "Opening chapters drafted", "A stray note",
                                               "Fourth", "Fifth"};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        book.write("chapter-" + std::to_string(i) + ".md", "text\n");
        book.git({"add", "-A"}, env);
        ASSERT_TRUE(book.git({"commit", "-q", "-m", messages[i]}, env).ok());
    }
    const Json status = history_command("get_book_version_control_status", book).json();
    std::vector<std::string> listed;
    for (const auto& s : status["snapshots"]) listed.push_back(s["message"].get<std::string>());
    // The reverse iterators turn the order of committing into newest first.
    EXPECT_EQ(listed, std::vector<std::string>(messages.rbegin(), messages.rend()));
}

TEST(VersionsSnapshots, TimeTextAndRootCommitCount) {
    EXPECT_EQ(snapshot_time_text(0), "1970-01-01T00:00:00Z");
    // Times before 1970 are clamped to the epoch instead of producing an earlier date.
    EXPECT_EQ(snapshot_time_text(-86400), "1970-01-01T00:00:00Z");
    // A leap day in a century year that is divisible by 400, where a simplified calendar rule
    // would go wrong.
    EXPECT_EQ(snapshot_time_text(951827696), "2000-02-29T12:34:56Z");

    GitBook book;
    book.write("a.md", "a\n");
    book.write("b/c.md", "c\n");
    book.git({"init", "-q"});
    book.git({"add", "-A"});
    book.git({"-c", "user.name=X", "-c", "user.email=x@example.com", "commit", "-q", "-m", "root"});
    auto status = history_command("get_book_version_control_status", book).json();
    // The root commit has no parent to compare with, so its whole tree counts: book.md, a.md and
    // b/c.md make 3.
    EXPECT_EQ(status["snapshots"][0]["changedFileCount"], 3);
}

TEST(VersionsSnapshots, RemoveOnlyAManagedRealFolder) {
    GitBook foreign;
    foreign.foreign_history();
    EXPECT_EQ(history_command("remove_book_version_control", foreign).error(),
              "This book already has its own snapshot history, so Folionest will not remove it.");
    EXPECT_TRUE(std::filesystem::is_directory(foreign.root() / ".git"));

    GitBook none;
    // Removing a history that does not exist succeeds and reports the book as not enabled, so the
    // command can be repeated without an error.
    auto bare = history_command("remove_book_version_control", none);
    ASSERT_TRUE(bare.ok) << bare.text;
    EXPECT_FALSE(bare.json()["enabled"]);

    GitBook book;
    ASSERT_TRUE(history_command("enable_book_version_control", book).ok);
    auto removed = history_command("remove_book_version_control", book);
    ASSERT_TRUE(removed.ok) << removed.text;
    EXPECT_FALSE(removed.json()["enabled"]);
    EXPECT_FALSE(std::filesystem::exists(book.root() / ".git"));
    // Only .git goes. The book's files stay, and so does the .gitignore that enabling created.
    EXPECT_TRUE(std::filesystem::exists(book.root() / ".gitignore"));
    EXPECT_TRUE(std::filesystem::exists(book.root() / "book.md"));

    // A managed history reached through a link or a git file stays where it is.
    GitBook linked;
    ASSERT_TRUE(history_command("enable_book_version_control", linked).ok);
    const auto elsewhere = linked.dir.path() / "elsewhere.git";
    // Moving the whole folder keeps the mark in its config, so the refusals that follow come from
    // how .git is reached and not from a missing mark.
    std::filesystem::rename(linked.root() / ".git", elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, linked.root() / ".git");
    // The status offers removal only where removal would go ahead.
    auto status = history_command("get_book_version_control_status", linked);
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_TRUE(status.json()["enabled"]);
    EXPECT_FALSE(status.json()["canRemoveHistory"]);
    EXPECT_EQ(history_command("remove_book_version_control", linked).error(),
              "This book's .git is a link to another place, so Folionest will not remove it.");
    // HEAD at the far end shows that the link was not followed and its target emptied.
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "HEAD"));
    // Removing a symbolic link takes away the link alone; the repository it points to is still
    // needed for the next case.
    std::filesystem::remove(linked.root() / ".git");
    // A .git file with a gitdir line is git's other way to keep a repository elsewhere. The
    // history still opens, so the book is enabled, yet removal is not offered.
    linked.write(".git", "gitdir: " + elsewhere.string() + "\n");
    status = history_command("get_book_version_control_status", linked);
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_TRUE(status.json()["enabled"]);
    EXPECT_FALSE(status.json()["canRemoveHistory"]);
    EXPECT_EQ(history_command("remove_book_version_control", linked).error(),
              "This book uses a Git file instead of a local .git folder, so Folionest will not remove it.");
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "HEAD"));
}

// The refusals come first, in the order the command meets them, then a restore of the current
// snapshot and one of an older snapshot. A restore changes the working files and leaves HEAD
// alone.
TEST(VersionsSnapshots, RestoreOlderSnapshotKeepsHeadAndRefuses) {
    GitBook book;
    // The book has no history yet, but the blank id is reported first. With a non-blank id the
    // missing history becomes the reason.
    EXPECT_EQ(history_command("restore_book_snapshot", book, {{"snapshotId", "  "}}).error(),
              "Choose a snapshot to restore.");
    EXPECT_EQ(history_command("restore_book_snapshot", book, {{"snapshotId", "abc"}}).error(),
              "Create a first snapshot before restoring.");

    book.write("chapter.md", "first\n");
    ASSERT_TRUE(history_command("create_book_snapshot", book, {{"message", "one"}}).ok);
    const std::string first = book.git({"rev-parse", "HEAD"}).out.substr(0, 40);
    book.write("chapter.md", "second\n");
    book.write("added.md", "later\n");
    ASSERT_TRUE(history_command("create_book_snapshot", book, {{"message", "two"}}).ok);
    const std::string second = book.git({"rev-parse", "HEAD"}).out.substr(0, 40);

    // The unsaved edit would be lost if the older chapter were written over it, so the restore
    // asks for a snapshot first.
    book.write("chapter.md", "dirty\n");
    EXPECT_EQ(history_command("restore_book_snapshot", book, {{"snapshotId", first}}).error(),
              "Create a snapshot before restoring an older one.");
    // Putting the old text back makes the book clean again, so the refusals below are about the id
    // and not about pending changes.
    book.write("chapter.md", "second\n");

    // A tree id names an object that does exist in the repository but is not a commit, which is a
    // different failure from the unknown "zzz".
    const std::string tree = book.git({"rev-parse", "HEAD^{tree}"}).out.substr(0, 40);
    for (const std::string& bad : {std::string("zzz"), tree})
        EXPECT_EQ(history_command("restore_book_snapshot", book, {{"snapshotId", bad}}).error(),
                  "Choose a valid snapshot to restore.")
            << bad;

    auto same = history_command("restore_book_snapshot", book, {{"snapshotId", second}});
    ASSERT_TRUE(same.ok) << same.text;
    EXPECT_TRUE(same.json()["clean"]);

    // The id may be shortened to the 7 digits the list shows as shortId, and spaces around it are
    // trimmed.
    auto restored = history_command("restore_book_snapshot", book, {{"snapshotId", " " + first.substr(0, 7) + " "}});
    ASSERT_TRUE(restored.ok) << restored.text;
    const Json status = restored.json();
    EXPECT_FALSE(status["clean"]);
    // HEAD is still the second snapshot, so the restored files show up as pending changes against
    // it: the file that came later counts as deleted, the older chapter text as changed.
    EXPECT_EQ(change_lines(status), (std::vector<std::string>{"added.md deleted", "chapter.md changed"}));
    EXPECT_EQ(status["currentSnapshotId"], second);
    EXPECT_EQ(read_file(book.root() / "chapter.md"), "first\n");
    EXPECT_FALSE(std::filesystem::exists(book.root() / "added.md"));
    EXPECT_EQ(book.git({"rev-parse", "HEAD"}).out.substr(0, 40), second);
}

// The live database files under .folionest must come through a restore untouched, even when the
// snapshots contain other versions of them. The setup gives each store file a different mix of
// committed and live state.
TEST(VersionsSnapshots, RestoreNeverTouchesTheLiveStores) {
    GitBook book;
    // Another tool committed the stores in both snapshots.
    book.write("chapter.md", "first\n");
    book.write(".folionest/index.sqlite", "old store");
    book.write(".folionest/ai/usage.sqlite-wal", "old wal");
    book.write(".folionest/research.sqlite-journal", "committed journal");
    book.foreign_history();
    const std::string first = book.git({"rev-parse", "HEAD"}).out.substr(0, 40);
    book.write("chapter.md", "second\n");
    book.write(".folionest/index.sqlite", "newer store");
    book.write(".folionest/ai/usage.sqlite-journal", "journal of two");
    // commit -a picks up changes to tracked files only, so this new journal has to be added by
    // name to get into the second commit.
    book.git({"add", ".folionest/ai/usage.sqlite-journal"});
    book.git({"-c", "user.name=O", "-c", "user.email=o@example.com", "commit", "-q", "-am", "two"});
    // A write under way: its hot journals are the live ones.
    book.write(".folionest/research.sqlite-journal", "live journal");
    // Tracked in the second commit and absent from the first, so a plain checkout of the first
    // would delete it.
    book.write(".folionest/ai/usage.sqlite-journal", "live usage journal");
    book.write(".folionest/index.sqlite", "live store");
    // The first commit has this file and the live book no longer does, so a plain checkout would
    // bring it back with old contents.
    std::filesystem::remove(book.root() / ".folionest/ai/usage.sqlite-wal");
    // This file is in neither commit, so the restore has no version of it to put in its place.
    book.write(".folionest/fresh.sqlite-shm", "live shm");

    // The stores differ from HEAD at this point, and the restore is accepted all the same: they do
    // not count as changes that need a snapshot first.
    auto restored = history_command("restore_book_snapshot", book, {{"snapshotId", first}});
    ASSERT_TRUE(restored.ok) << restored.text;
    EXPECT_EQ(read_file(book.root() / "chapter.md"), "first\n");
    EXPECT_EQ(read_file(book.root() / ".folionest/index.sqlite"), "live store");
    EXPECT_FALSE(std::filesystem::exists(book.root() / ".folionest/ai/usage.sqlite-wal"));
    EXPECT_EQ(read_file(book.root() / ".folionest/fresh.sqlite-shm"), "live shm");
    // Neither rolled back to the committed journal nor deleted for lacking one.
    EXPECT_EQ(read_file(book.root() / ".folionest/research.sqlite-journal"), "live journal");
    EXPECT_EQ(read_file(book.root() / ".folionest/ai/usage.sqlite-journal"), "live usage journal");
}

// Every file under .git that a commit, a ref move or an index write changes.
std::string git_state(const GitBook& book) {
    std::vector<std::string> lines;
    const std::filesystem::path git = book.root() / ".git";
    for (const auto& e : std::filesystem::recursive_directory_iterator(git)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = e.path().lexically_relative(git).string();
        // An object's file name comes from its content, so a new object shows up as a new name and
        // the bytes need not be read. HEAD, the index and the refs keep their names when they
        // change, so those are recorded with their contents.
        if (rel.starts_with("objects/")) lines.push_back(rel);
        else if (rel == "HEAD" || rel == "index" || rel.starts_with("refs/"))
            lines.push_back(rel + "=" + read_file(e.path()));
    }
    // Directory iteration has no fixed order; without sorting, two equal states could compare as
    // different.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Finds the file of a loose object: the first two digits of the id are the folder and the other 38
// the file name. Any revision rev-parse understands will do, such as HEAD:manuscript for a
// folder's tree. It does not look into packs, so it suits small, freshly made histories.
std::string object_file(const GitBook& book, const std::string& revision) {
    const std::string id = book.git({"rev-parse", revision}).out.substr(0, 40);
    return (book.root() / ".git/objects" / id.substr(0, 2) / id.substr(2)).string();
}

// What older versions committed, and what crashes leave beside the book, goes
// from the index at the next snapshot and never comes in again; the files stay.
TEST(VersionsSnapshots, JournalsExportsAndLeftoversLeaveTheHistory) {
    GitBook book;
    const std::string uuid = "0b0f4c7e-93a4-4d8e-9a6b-3f2d1c0e9a8b";
    // Two groups are needed because they take different routes: these are already tracked and must
    // be dropped from the index, while those in left_since are untracked and must not be added.
    const std::vector<std::string> committed = {
        ".folionest/research.sqlite-journal", "exports/interior.pdf", ".folionest/build/book-preview/interior.pdf",
        "manuscript/.one.md.tmp-abcdefghij12", ".night.folionest-book.tmp-" + uuid,
        ".folionest-import-" + uuid + "/night/book.md"};
    const std::vector<std::string> left_since = {".folionest/ai/usage.sqlite-journal", "exports/cover.pdf",
                                                 "manuscript/.two.md.tmp-0123456789ab"};
    book.write("manuscript/one.md", "one\n");
    for (const std::string& p : committed) book.write(p, "committed " + p);
    book.foreign_history();
    // Makes sure the foreign commit really holds the export; otherwise its absence later would
    // prove nothing.
    ASSERT_NE(book.git({"ls-files"}).out.find("exports/interior.pdf"), std::string::npos);
    for (const std::string& p : left_since) book.write(p, "new " + p);
    book.write("manuscript/one.md", "two\n");

    auto status = history_command("get_book_version_control_status", book);
    ASSERT_TRUE(status.ok) << status.text;
    // Neither group is listed, though the tracked ones are about to leave the index. The writer
    // sees just the chapter that was edited.
    EXPECT_EQ(change_lines(status.json()), std::vector<std::string>{"manuscript/one.md changed"});

    auto snapshot = history_command("create_book_snapshot", book, {{"message", "two"}});
    ASSERT_TRUE(snapshot.ok) << snapshot.text;
    EXPECT_EQ(book.git({"ls-files"}).out, ".gitignore\nbook.md\nmanuscript/one.md\n");
    // ls-files above reads the index and this reads the committed tree; both have to have lost the
    // files.
    EXPECT_EQ(book.git({"ls-tree", "-r", "--name-only", "HEAD"}).out, ".gitignore\nbook.md\nmanuscript/one.md\n");
    // With all untracked files listed one by one, empty output shows that the ignore rules cover
    // both groups from now on.
    EXPECT_EQ(book.git({"status", "--porcelain", "--untracked-files=all"}).out, "");
    // Dropping a file from the history must not delete it from the book, so the contents are read
    // back from disk.
    for (const std::string& p : committed) EXPECT_EQ(read_file(book.root() / p), "committed " + p) << p;
    for (const std::string& p : left_since) EXPECT_EQ(read_file(book.root() / p), "new " + p) << p;
    EXPECT_TRUE(snapshot.json()["clean"]);
}

// A process named git whose working folder is `folder`, until it goes out of
// scope: what a `git commit` waiting for its editor looks like from outside.
class StandInGit {
public:
    explicit StandInGit(const std::filesystem::path& folder) {
        // Two pipes tie the processes together: ready carries one byte from the child once its
        // folder and name are set, and hold keeps the child alive for as long as the parent has
        // the write end open.
        int ready[2], hold[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(hold), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            // Folder and name are what make the child look like git from outside, so both must be
            // in place before it reports ready. If either fails it exits without writing, and the
            // parent notices.
            if (::chdir(folder.c_str()) != 0 || ::prctl(PR_SET_NAME, "git", 0, 0, 0) != 0) ::_exit(1);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            // Nobody writes to this pipe, so the read blocks until the parent closes its end and
            // then returns 0. That works because the child closed its own copy of the write end;
            // with that copy open the end of file would never come.
            while (::read(hold[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char c = 0;
        // Waits until the child is set up, so a test cannot look for it too early. The parent has
        // closed its own write end, so if the child dies first this returns 0 and the check fails
        // instead of hanging.
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
    }
    // Closing the pipe comes first because it is what lets the child exit; waiting before that
    // would block forever. The wait then reaps the child so that no zombie named git is left
    // behind.
    ~StandInGit() {
        ::close(hold_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The object owns a process and a descriptor, and a copy would close and wait for them a
    // second time.
    StandInGit(const StandInGit&) = delete;
    StandInGit& operator=(const StandInGit&) = delete;

private:
    pid_t pid_ = -1;
    int hold_ = -1;
};

// A snapshot killed mid-commit leaves git's lock files behind.
TEST(VersionsSnapshots, StaleLocksAreClearedAndLiveOnesNamed) {
    GitBook book;
    book.write("chapter.md", "one\n");
    ASSERT_TRUE(history_command("create_book_snapshot", book, {{"message", "one"}}).ok);
    // Gives the full name of the branch, such as refs/heads/ and its name, with a newline that has
    // to go before ".lock" is added to build the path.
    std::string branch = book.git({"symbolic-ref", "HEAD"}).out;
    branch.pop_back();
    const std::filesystem::path index_lock = book.root() / ".git/index.lock";
    const std::filesystem::path ref_lock = book.root() / ".git" / (branch + ".lock");
    // The age of a lock is read from its modification time, so moving that back an hour stands in
    // for a crash long ago.
    const auto make_old = [](const std::filesystem::path& p) {
        std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    };
    const auto commits = [&] { return book.git({"rev-list", "--count", "HEAD"}).out; };

    folionest::testing::write_file(index_lock, "");
    folionest::testing::write_file(ref_lock, "");
    make_old(index_lock);
    make_old(ref_lock);
    book.write("chapter.md", "two\n");
    // Both locks are old and nothing else is at work, so the command clears them itself and
    // commits without bothering the writer.
    auto second = history_command("create_book_snapshot", book, {{"message", "two"}});
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_FALSE(std::filesystem::exists(index_lock));
    EXPECT_FALSE(std::filesystem::exists(ref_lock));
    EXPECT_EQ(commits(), "2\n");
    EXPECT_EQ(book.git({"status", "--porcelain"}).out, "");

    // A fresh lock, or an old one while another history command of this
    // program runs, belongs to live work: refused in the app's words, kept.
    book.write("chapter.md", "three\n");
    folionest::testing::write_file(index_lock, "");
    // The lock was written just now, so its age alone is enough for the refusal.
    EXPECT_EQ(history_command("create_book_snapshot", book, {{"message", "three"}}).error(), kHistoryBusy);
    {
        // The other operation lasts until the end of this block. The lock is made old inside it,
        // so what is left to explain the refusal is the running operation.
        HistoryOperation running(book.root());
        make_old(index_lock);
        EXPECT_EQ(history_command("create_book_snapshot", book, {{"message", "three"}}).error(), kHistoryBusy);
    }
    EXPECT_TRUE(std::filesystem::exists(index_lock));
    EXPECT_EQ(commits(), "2\n");
    {
        // A git program of the writer's, working in the book, holds it too.
        StandInGit git(book.root());
        // The lock is still the old one from the block above, so here the process working in the
        // book is the reason for the refusal.
        EXPECT_EQ(history_command("create_book_snapshot", book, {{"message", "three"}}).error(), kHistoryBusy);
    }
    EXPECT_TRUE(std::filesystem::exists(index_lock));
    // Same lock, same age, but nobody is working in the book any more: now it is cleared and the
    // snapshot that was refused three times goes through.
    ASSERT_TRUE(history_command("create_book_snapshot", book, {{"message", "three"}}).ok);
    EXPECT_EQ(commits(), "3\n");
    EXPECT_TRUE(book.git({"fsck", "--strict"}).ok());
}

TEST(VersionsSnapshots, DamagedHistoryIsNamedAndNothingIsCommittedOverIt) {
    // Each entry breaks a different part of a healthy repository: objects that HEAD needs, the ref
    // it points to, the index cut to 30 bytes, or the config. The name is printed with a failure
    // to tell the cases apart.
    const std::pair<const char*, std::function<void(const GitBook&)>> cases[] = {
        {"missing tree", [](const GitBook& b) { std::filesystem::remove(object_file(b, "HEAD^{tree}")); }},
        {"missing folder", [](const GitBook& b) { std::filesystem::remove(object_file(b, "HEAD:manuscript")); }},
        {"missing commit", [](const GitBook& b) { std::filesystem::remove(object_file(b, "HEAD")); }},
        {"garbage ref",
         [](const GitBook& b) {
             // The ref name ends in a newline, which the substr below leaves out of the path.
             const std::string ref = b.git({"symbolic-ref", "HEAD"}).out;
             folionest::testing::write_file(b.root() / ".git" / ref.substr(0, ref.size() - 1), "garbage\n");
         }},
        {"cut index", [](const GitBook& b) { std::filesystem::resize_file(b.root() / ".git/index", 30); }},
        {"broken config",
         [](const GitBook& b) {
             // Adds a section header that is never closed, so the settings already there stay but
             // the file no longer parses.
             folionest::testing::write_file(b.root() / ".git/config",
                                            read_file(b.root() / ".git/config") + "[core\n");
         }},
    };
    for (const auto& [name, damage] : cases) {
        GitBook book;
        book.write("manuscript/one.md", "one\n");
        ASSERT_TRUE(history_command("create_book_snapshot", book, {{"message", "one"}}).ok) << name;
        // The edits give the commands something to commit, so an unchanged repository below is due
        // to the refusal and not to a lack of work.
        book.write("manuscript/one.md", "two\n");
        book.write("manuscript/new.md", "new\n");
        damage(book);
        // Taken after the damage and read straight from the files, without running git, which
        // might fail on a broken repository.
        const std::string before = git_state(book);
        const std::string gitignore = read_file(book.root() / ".gitignore");

        auto status = history_command("get_book_version_control_status", book);
        EXPECT_TRUE(status.error().starts_with(kHistoryDamagedPrefix)) << name << ": " << status.text;
        for (const auto& [command, extra] :
             {std::pair<const char*, Json>{"create_book_snapshot", {{"message", "two"}}},
              {"enable_book_version_control", Json::object()},
              {"restore_book_snapshot", {{"snapshotId", "HEAD"}}}})
            EXPECT_TRUE(history_command(command, book, extra).error().starts_with(kHistoryDamagedPrefix))
                << name << " " << command;
        EXPECT_EQ(git_state(book), before) << name;
        // The ignore file is compared as well, because it lies outside .git and git_state would
        // miss a change to it.
        EXPECT_EQ(read_file(book.root() / ".gitignore"), gitignore) << name;
    }
}

// A full disk while the snapshot is written is said as such.
TEST(VersionsSnapshots, AFullDiskIsSaidInTheAppsWords) {
    GitBook book;
    // The small disk is mounted on this folder, and the book is created inside it, so book and
    // history compete for the same space.
    std::filesystem::create_directories(book.dir.path() / "small");
    auto answer = folionest::testing::run_on_small_tmpfs(book.dir.path() / "small", 512 * 1024, [&] {
        const std::filesystem::path root = book.dir.path() / "small/book";
        folionest::testing::write_file(root / "book.md", "# Book\n");
        auto first = call_command("create_book_snapshot", {{"request", {{"projectPath", root.string()}, {"message", "one"}}}});
        // A failure here would mean the disk was too small from the start. Returning the text with
        // a prefix makes the final comparison show it.
        if (!first.ok) return "first: " + first.text;
        // Random bytes do not compress: the chapter fits, its stored copy does not.
        std::mt19937 random(7);
        struct statvfs disk {};
        ::statvfs(root.c_str(), &disk);
        // Six tenths of the free space: of 400 KiB the chapter takes 240 and leaves 160, too
        // little for a stored copy of about 240.
        std::string bytes(disk.f_bavail * disk.f_frsize * 6 / 10, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        folionest::testing::write_file(root / "chapter.md", bytes);
        return call_command("create_book_snapshot", {{"request", {{"projectPath", root.string()}, {"message", "two"}}}})
            .error();
    });
    // An empty result means the small disk could not be set up, so there is nothing to judge and
    // the test is skipped.
    if (!answer) GTEST_SKIP() << "no mount namespace for a small disk";
    EXPECT_EQ(*answer, "There is not enough free disk space to update this book's snapshot history.");
}

// libgit2 refuses a history whose folder another user owns; the writer hears
// that, the history is read, and nothing is written into it.
TEST(VersionsSnapshots, AnotherUsersHistoryCanOnlyBeRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing the book to another user needs root";
    GitBook book;
    book.write("chapter.md", "one\n");
    // The snapshot is made while the book still belongs to the caller, so there is a marked
    // history to read after the owner changes.
    ASSERT_TRUE(history_command("create_book_snapshot", book, {{"message", "one"}}).ok);
    book.write("chapter.md", "two\n");
    // Numeric ids work without an account of that number on the machine.
    ASSERT_EQ(run_program({"chown", "-R", "12345:12345", book.root().string()}).status, 0);
    const std::string before = git_state(book);

    auto status = history_command("get_book_version_control_status", book);
    ASSERT_TRUE(status.ok) << status.text;
    const Json seen = status.json();
    // The status command itself succeeds and uses its message to explain the limit, while the
    // commands that write turn the same text into an error.
    EXPECT_EQ(seen["message"], std::string(kHistoryOtherOwner));
    EXPECT_TRUE(seen["enabled"]);
    EXPECT_FALSE(seen["canRemoveHistory"]);
    EXPECT_EQ(seen["snapshots"].size(), 1u);
    EXPECT_EQ(change_lines(seen), std::vector<std::string>{"chapter.md changed"});
    EXPECT_EQ(history_command("create_book_snapshot", book, {{"message", "two"}}).error(), kHistoryOtherOwner);
    // This history carries the app's mark, so it is the owner and not a missing mark that prevents
    // removal.
    EXPECT_EQ(history_command("remove_book_version_control", book).error(), kHistoryOtherOwner);
    EXPECT_EQ(history_command("restore_book_snapshot", book, {{"snapshotId", seen["currentSnapshotId"]}}).error(),
              kHistoryOtherOwner);
    EXPECT_EQ(git_state(book), before);
    EXPECT_TRUE(std::filesystem::exists(book.root() / ".git"));
}

// What a snapshot of one changed chapter opens in a book of `chapters`
// chapters last written a minute ago: chapter files, objects the history
// held before it, and the rest (the objects it writes aside: they land in
// folders the watch may or may not have seen).
struct SnapshotOpens {
    // The last field counts opens of the manuscript folder itself, one for each pass over the
    // chapters.
    std::size_t chapters = 0, stored = 0, other = 0, walks = 0;
};

// Needs at least 5 chapters: chapter 5 is the one revised, and in a shorter book it would be a new
// file instead of a change.
SnapshotOpens one_chapter_snapshot_opens(int chapters) {
    namespace fs = std::filesystem;
    GitBook book;
    const auto then = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (int i = 1; i <= chapters; ++i) {
        const std::string path = "manuscript/chapter-" + std::to_string(i) + ".md";
        book.write(path, "Chapter " + std::to_string(i) + ".\n");
        fs::last_write_time(book.root() / path, then);
    }
    // Enabling takes the first snapshot, which records size and time of the chapters in the index;
    // the measured snapshot can then skip those that still match.
    EXPECT_TRUE(history_command("enable_book_version_control", book).ok);
    book.write("manuscript/chapter-5.md", "Chapter 5, revised.\n");
    // Older than the index the snapshot writes (its size tells the change): never racily clean, so
    // how often it is read does not hang on where the clock's second falls.
    fs::last_write_time(book.root() / "manuscript/chapter-5.md", then + std::chrono::seconds(30));
    // Named as the watch names them: folder and file.
    const auto objects_now = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(book.root() / ".git" / "objects"))
            if (entry.is_regular_file())
                names.insert(entry.path().parent_path().filename().string() + "/" + entry.path().filename().string());
        return names;
    };
    // Has to be taken before the snapshot runs, since it is how an object that was already stored
    // is told from one the snapshot writes.
    const std::set<std::string> before = objects_now();
    OpenedFiles opened(book.root());
    // Emptying the list here keeps the opens made while setting up the watch out of the count.
    opened.take();  // the watch's own walk of the folders
    auto done = history_command("create_book_snapshot", book, {{"message", "Chapter 5 revised"}});
    EXPECT_TRUE(done.ok) << done.text;
    if (done.ok) {
        EXPECT_EQ(done.json()["snapshots"][0]["changedFileCount"], 1);
        EXPECT_TRUE(done.json()["clean"]);
    }
    const std::vector<std::string> seen = opened.take();
    const std::set<std::string> after = objects_now();
    SnapshotOpens opens;
    for (const std::string& file : seen) {
        // The folder has to be matched first, since its name also begins with "manuscript/" and
        // would otherwise count as a chapter. Objects that are new in after, and git's temporary
        // object files, are left uncounted because they are the snapshot's own output.
        if (file == "manuscript/") ++opens.walks;  // the folder itself: a walk of the chapters
        else if (file.starts_with("manuscript/")) ++opens.chapters;
        else if (before.contains(file)) ++opens.stored;
        else if (!after.contains(file) && !file.starts_with("objects/tmp_object")) ++opens.other;
    }
    // Confirms that the commit holds the revised chapter and nothing else, so a low count cannot
    // come from work left undone.
    EXPECT_EQ(book.git({"diff", "--name-only", "HEAD~1", "HEAD"}).out, "manuscript/chapter-5.md\n");
    return opens;
}

// Only the changed chapter is read and only HEAD's commit and trees of the
// history: the other chapters answer from the index's stamps and HEAD's tree.
TEST(VersionsSnapshotCost, OneChangedChapterOpensAsManyFilesInALongBook) {
    // The two books differ only in length, so equal counts show that the cost follows the size of
    // the change and not the size of the book. Exact numbers are left open apart from the two
    // limits at the end.
    const SnapshotOpens small = one_chapter_snapshot_opens(20);
    const SnapshotOpens large = one_chapter_snapshot_opens(400);
    EXPECT_EQ(small.chapters, large.chapters);
    EXPECT_EQ(small.stored, large.stored);
    EXPECT_EQ(small.other, large.other);
    EXPECT_LT(large.stored, 20u);  // far fewer than the 400 chapters
    // One look at the files, as `git add -A && git commit` takes: the status it answers with
    // comes from that look, not from a second walk of the book.
    EXPECT_EQ(large.walks, 1u);
}

}  // namespace
}  // namespace folionest::versions
