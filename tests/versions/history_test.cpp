/*
 * Checks the book history against the stock git: which paths it ignores, how it keeps .gitignore,
 * which temporary files it may delete, and what its commits and change lists hold. The tests that
 * commit start from a GitBook, open or create the history, settle the signature, stage, and then
 * commit, in that order. What the library wrote is then read back through the git command, so an
 * error shared by the library's own reader and writer can't hide. The name and path rules are
 * plain tables of cases that need no repository.
 */
#include <gtest/gtest.h>

#include <functional>

#include "versions/git_fixture.hpp"
#include "versions/history.hpp"
#include "project/project_open.hpp"

namespace folionest::versions {
namespace {

using folionest::testing::GitBook;
using folionest::testing::read_file;
using folionest::testing::write_file;

// Kept as std::string so that the expected texts below can be joined with +.
const std::string kBlock(snapshot_ignore_block());
const std::string kStart(SNAPSHOT_IGNORE_START);
const std::string kEnd(SNAPSHOT_IGNORE_END);

TEST(VersionsHistory, IgnoreBlockKeepsItsLinesAndAddsJournalsExportsAndLeftovers) {
    // Books carry the block's earlier lines: they stay, in order, and the new
    // ones follow them.
    EXPECT_TRUE(kBlock.starts_with(kStart + "\n.DS_Store\n.obsidian/workspace.json\n"));
    // One search for three lines in a row also proves their order: the new journal line comes
    // straight after the older -wal line.
    EXPECT_NE(kBlock.find(".folionest/**/*.sqlite-shm\n.folionest/**/*.sqlite-wal\n.folionest/*.sqlite-journal\n"),
              std::string::npos);
    EXPECT_TRUE(kBlock.ends_with(".folionest-import-*/\n" + kEnd + "\n"));
    // The lengths pin the markers. Files already on disk are searched for them, so a reworded
    // marker would leave the old block unrecognised and add a second one.
    EXPECT_EQ(kStart.size(), 28u);
    EXPECT_EQ(kEnd.size(), 32u);
}

// An old block is replaced where it stands, with one blank line between it and the writer's text.
// For example, "a", two blank lines, the old block, two blank lines and "b" becomes "a", one blank
// line, the new block, one blank line and "b". Without a complete block, the new one goes at the
// end.
TEST(VersionsHistory, GitignoreKeepsTheWritersLinesAndOneBlock) {
    const std::string old_block = kStart + "\nold-rule\n" + kEnd + "\n";
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"empty", "", kBlock},
        {"blank", " \n\n", kBlock},
        {"one user line", "node_modules/\n", "node_modules/\n\n" + kBlock},
        {"old block between user lines", "a\n\n\n" + old_block + "\n\nb\n", "a\n\n" + kBlock + "\nb\n"},
        {"block at the end", "a\n" + old_block, "a\n\n" + kBlock},
        // A lone start marker stays where it is, and a later run pairs the
        // block's own markers instead of swallowing the writer's lines.
        {"lone start", kStart + "\nmine\n", kStart + "\nmine\n\n" + kBlock},
        {"lone start then block", kStart + "\nmine\n\n" + old_block, kStart + "\nmine\n\n" + kBlock},
        // A reversed pair: the text between them is kept once.
        {"reversed pair", "a\n" + kEnd + "\nmine\n" + kStart + "\nz\n",
         "a\n" + kEnd + "\nmine\n" + kStart + "\nz\n\n" + kBlock},
        // Not UTF-8: every byte of the writer's stays.
        {"not utf-8", "caf\xe9\n", "caf\xe9\n\n" + kBlock},
    };
    // The result is fed back in because the file is updated again and again. A rule that added one
    // blank line per run would pass the first check and fail the second.
    for (const auto& c : cases) {
        const std::string once = updated_gitignore_text(c.before);
        EXPECT_EQ(once, c.after) << c.name;
        EXPECT_EQ(updated_gitignore_text(once), once) << c.name << " (second run)";
    }
}

TEST(VersionsHistory, GitignoreFileIsWrittenOrMadeFromTheBlock) {
    GitBook book;
    // A new GitBook holds only book.md, so this first call has to create the file; the next one
    // finds the writer's line and must keep it.
    ASSERT_TRUE(ensure_snapshot_gitignore(book.root()));
    EXPECT_EQ(read_file(book.root() / ".gitignore"), kBlock);
    book.write(".gitignore", "node_modules/\n");
    ASSERT_TRUE(ensure_snapshot_gitignore(book.root()));
    EXPECT_EQ(read_file(book.root() / ".gitignore"), "node_modules/\n\n" + kBlock);
    // A folder in the way is an error, never silently replaced.
    std::filesystem::remove(book.root() / ".gitignore");
    std::filesystem::create_directory(book.root() / ".gitignore");
    // The failure has to be reported to the caller, as the folder holds the name the file needs.
    EXPECT_FALSE(ensure_snapshot_gitignore(book.root()));
}

// Matches stand beside near misses. "logs" covers the folder and what lies in it but not
// "logsheet.md", so whole path parts are compared. "exports" counts only at the top of the book,
// the sqlite endings only under .folionest, and case matters.
TEST(VersionsHistory, IgnoredPaths) {
    const std::pair<const char*, bool> cases[] = {
        {".folionest/logs", true},          {".folionest/logs/app.jsonl", true},
        {".folionest/logsheet.md", false},  {".folionest/build/a.pdf", true},
        {".folionest/snapshots/1-x/a.md", true}, {".folionest/wastebasket", true},
        {".folionest/index.sqlite", true},  {".folionest/research.sqlite-wal", true},
        {".folionest/ai/x.sqlite-shm", true}, {"chapters/notes.sqlite", false},
        {".folionest/settings.json", false}, {".Folionest/logs/a", false},
        {".folionest/research.sqlite-journal", true}, {".folionest/ai/x.sqlite-journal", true},
        {"exports", true},                  {"exports/interior.pdf", true},
        {"exportsheet.md", false},          {"notes/exports/kept.md", false},
        {"manuscript/.one.md.tmp-abcdefghij12", true}, {".folionest-import-x/night/book.md", true},
        {"manuscript/one.tmp-1.md", false}, {"manuscript/.hidden.md", false},
    };
    for (const auto& [path, ignored] : cases) EXPECT_EQ(snapshot_ignore_matches(path), ignored) << path;
    // This entry point takes backslashes as separators too, so a path written the Windows way gets
    // the same answer.
    EXPECT_TRUE(is_snapshot_ignored_path(".folionest\\logs\\a.txt"));
}

// The block and the code agree, so the stock git sees the book as the
// snapshots do.
TEST(VersionsHistory, StockGitIgnoresWhatTheHistoryIgnores) {
    GitBook book;
    book.git({"init", "-q"});
    ASSERT_TRUE(ensure_snapshot_gitignore(book.root()));
    const std::string uuid = "0b0f4c7e-93a4-4d8e-9a6b-3f2d1c0e9a8b";
    const std::vector<std::string> paths = {
        ".folionest/research.sqlite-journal", ".folionest/ai/usage.sqlite-journal", ".folionest/index.sqlite",
        ".folionest/build/book-preview/interior.pdf", "exports/interior.pdf", "manuscript/.one.md.tmp-abcdefghij12",
        ".night.folionest-book.tmp-" + uuid, ".folionest-import-" + uuid + "/night/book.md",
        "notes/exports/kept.md", "exportsheet.md", "manuscript/one.md", ".folionest/settings.json"};
    // With --no-index, git judges the paths by the ignore rules alone, whether or not a file is
    // tracked.
    std::vector<std::string> args = {"check-ignore", "--no-index"};
    std::string expected;
    for (const std::string& p : paths) {
        book.write(p, "x");
        args.push_back(p);
        // check-ignore prints only the ignored paths, one to a line in the order given, so the
        // expected text is built up in the same loop as the arguments.
        if (snapshot_ignore_matches(p)) expected += p + "\n";
    }
    EXPECT_EQ(book.git(args).out, expected);
    // The first eight paths are ignored and the last four are kept. Without this count, a matcher
    // that ignored nothing and a block without rules would agree on an empty text.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 8);
}

// Deleting needs an exact form: a leading dot, a name, ".tmp-", then twelve lowercase letters or
// digits, or a UUID for an export. Capitals, a thirteenth character, a missing dot or an empty
// name each rule a file out, because it might be the writer's own.
TEST(VersionsHistory, OnlyTheWritersOwnTemporaryNamesMayBeDeleted) {
    const std::pair<const char*, bool> cases[] = {
        {".one.md.tmp-abcdefghij12", true},                               // the atomic writer
        {".night.folionest-book.tmp-0b0f4c7e-93a4-4d8e-9a6b-3f2d1c0e9a8b", true},  // the archive export
        {".plan.tmp-mine", false},        {".one.md.tmp-ABCDEFGHIJ12", false},
        {"one.md.tmp-abcdefghij12", false}, {"..tmp-abcdefghij12", false},
        {".one.md.tmp-abcdefghij123", false},
    };
    for (const auto& [name, deletable] : cases) {
        EXPECT_EQ(is_temporary_write_file_name(name), deletable) << name;
        // Checked one way only: whatever may be deleted must also count as unfinished, while the
        // table doesn't say whether the names that stay do.
        if (deletable) {
            EXPECT_TRUE(is_unfinished_write_name(name)) << name;
        }
    }
}

TEST(VersionsHistory, ScanSkipsHiddenFoldersBelowTheRoot) {
    // The root has a name that would be skipped further down, which shows that only the parts
    // below it are judged. A book kept in a hidden folder is still scanned.
    const std::filesystem::path root = "/books/.git";
    const std::pair<std::filesystem::path, bool> cases[] = {
        {root, false},
        {root / "node_modules", true},
        {root / ".git", true},
        {root / ".obsidian", true},
        {root / "a" / ".trash", true},
        {root / ".folionest", false},
        {root / "chapter.md", false},
        {root / "caf\xe9", false},
    };
    for (const auto& [path, skipped] : cases) EXPECT_EQ(is_skipped_scan_entry(path, root), skipped) << path;
}

// Opening a folder without a history is a success that holds a null handle, so the result and the
// handle are checked separately.
TEST(VersionsHistory, CreatedHistoryCarriesTheMarkerForeignOneDoesNot) {
    GitBook book;
    auto none = open_book_history(book.root());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto repo = open_or_init_book_history(book.root());
    ASSERT_TRUE(repo) << repo.error();
    EXPECT_TRUE(is_book_history_managed(repo->get()));
    EXPECT_EQ(book.git({"config", "--get", "folionest.snapshots.managed"}).out, "true\n");
    // A new history has no commit yet, so there is no snapshot id to return.
    EXPECT_FALSE(head_snapshot_id(repo->get()));

    // This repository exists before the library sees it. Opening it must not add the marker, which
    // is how a history made elsewhere stays distinguishable.
    GitBook other;
    other.git({"init", "-q"});
    auto foreign = open_or_init_book_history(other.root());
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(is_book_history_managed(foreign->get()));
    // git config --get exits with an error when the key is not set, so a failed run here means the
    // marker is absent.
    EXPECT_FALSE(other.git({"config", "--get", "folionest.snapshots.managed"}).ok());
}

TEST(VersionsHistory, OpeningABrokenGitEntryNamesTheHistory) {
    GitBook book;
    // A .git file that points nowhere is still an entry, so this must be an error and not the null
    // handle that stands for "no history".
    book.write(".git", "gitdir: /nowhere/at/all\n");
    auto opened = open_book_history(book.root());
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Could not open this book's snapshot history: ")) << opened.error();
    // The message also carries libgit2's error class after the readable part.
    EXPECT_NE(opened.error().find("; class="), std::string::npos) << opened.error();
}

TEST(VersionsHistory, SignatureFallbackOnlyWhereNothingUsableIsConfigured) {
    GitBook book;
    auto repo = open_or_init_book_history(book.root());
    ASSERT_TRUE(repo);
    // A name made only of spaces counts as unset, so the fallback replaces it in the book's own
    // configuration and adds the missing email.
    book.git({"config", "user.name", "   "});
    ASSERT_TRUE(ensure_snapshot_signature_config(repo->get()));
    EXPECT_EQ(book.git({"config", "--local", "user.name"}).out, "Folionest\n");
    EXPECT_EQ(book.git({"config", "--local", "user.email"}).out, std::string(kSnapshotAuthorEmail) + "\n");

    // A name in the writer's global file stays there and signs the commits.
    GitBook writer;
    // The sandbox made last sets libgit2's search path, so the library finds this file. The git
    // command doesn't, as its global configuration is /dev/null; the name it logs below can only
    // come from the commit.
    write_file(writer.sandbox.global() / ".gitconfig", "[user]\n\tname = Ann Lee\n\temail = ann@example.com\n");
    auto theirs = open_or_init_book_history(writer.root());
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(ensure_snapshot_signature_config(theirs->get()));
    // Nothing may be copied into the book's configuration, where it would override the writer's
    // global name from then on.
    EXPECT_FALSE(writer.git({"config", "--local", "user.name"}).ok());
    ASSERT_TRUE(stage_book_snapshot_files(theirs->get()));
    ASSERT_TRUE(commit_book_snapshot(theirs->get(), "first"));
    EXPECT_EQ(writer.git({"log", "--format=%an <%ae>"}).out, "Ann Lee <ann@example.com>\n");
}

TEST(VersionsHistory, CommitsAreOrdinaryGitHistory) {
    GitBook book;
    book.write("chapter.md", "one\n");
    book.write(".folionest/index.sqlite", "store");
    book.write(".folionest/logs/app.jsonl", "{}\n");
    auto repo = open_or_init_book_history(book.root());
    ASSERT_TRUE(repo);
    ASSERT_TRUE(ensure_snapshot_signature_config(repo->get()));
    ASSERT_TRUE(stage_book_snapshot_files(repo->get()));
    auto first = commit_book_snapshot(repo->get(), "Root\n\nwith body");
    ASSERT_TRUE(first) << first.error();
    // A full SHA-1 id in hexadecimal, which the rev-parse comparison below relies on.
    EXPECT_EQ(first->size(), 40u);
    EXPECT_EQ(head_snapshot_id(repo->get()), *first);

    // Even without the ignore block, the stores and logs are never staged.
    EXPECT_EQ(book.git({"ls-files"}).out, "book.md\nchapter.md\n");
    book.write("chapter.md", "two\n");
    // Staging has to record removals as well as changes; the later ls-files shows chapter.md
    // alone.
    std::filesystem::remove(book.root() / "book.md");
    ASSERT_TRUE(stage_book_snapshot_files(repo->get()));
    auto second = commit_book_snapshot(repo->get(), "Second");
    ASSERT_TRUE(second);
    EXPECT_EQ(book.git({"rev-parse", "HEAD^"}).out, *first + "\n");
    EXPECT_EQ(book.git({"log", "--format=%s"}).out, "Second\nRoot\n");
    // The message is stored exactly as given.
    EXPECT_TRUE(book.git({"cat-file", "commit", "HEAD^"}).out.ends_with("\n\nRoot\n\nwith body"));
    EXPECT_EQ(book.git({"ls-files"}).out, "chapter.md\n");
    EXPECT_TRUE(book.git({"fsck", "--strict"}).ok());
    // The .folionest folder is left out because this book has no .gitignore, and git would list
    // the store and the log as untracked.
    EXPECT_EQ(book.git({"status", "--porcelain", "--", ":!.folionest"}).out, "");
}

// Nothing is staged after the base commit, so the list has to come from the files as they are now.
// The moved file keeps its text and is reported once, under its new name, and the log is left out.
TEST(VersionsHistory, ChangeListStatusesRenamesAndOrder) {
    GitBook book;
    book.write("a.md", "alpha\n");
    book.write("old-name.md", "a long enough text to be recognised as the same file after a rename\n");
    book.write("gone.md", "bye\n");
    auto repo = open_or_init_book_history(book.root());
    ASSERT_TRUE(repo);
    ASSERT_TRUE(ensure_snapshot_signature_config(repo->get()));
    ASSERT_TRUE(stage_book_snapshot_files(repo->get()));
    ASSERT_TRUE(commit_book_snapshot(repo->get(), "base"));

    book.write("a.md", "alpha changed\n");
    book.write("B.md", "new\n");
    book.write("a.md.bak", "new\n");
    book.write(".folionest/logs/app.jsonl", "{}\n");
    std::filesystem::remove(book.root() / "gone.md");
    std::filesystem::rename(book.root() / "old-name.md", book.root() / "new-name.md");

    auto changes = read_book_snapshot_changes(repo->get());
    ASSERT_TRUE(changes) << changes.error();
    std::vector<std::string> seen;
    // One line per change, with "-" where there is no earlier path. The order is by bytes: "B.md"
    // comes before "a.md", since capitals sort first, and "a.md" before the longer "a.md.bak".
    for (const auto& c : *changes)
        seen.push_back(c.path + " " + c.status + " " + c.label + " " + c.previousPath.value_or("-"));
    EXPECT_EQ(seen, (std::vector<std::string>{"B.md added Added -", "a.md changed Changed -",
                                              "a.md.bak added Added -", "gone.md deleted Deleted -",
                                              "new-name.md renamed Renamed old-name.md"}));
}

// The log and the -wal file change whenever the program runs. If they counted, a book nobody had
// edited would show changes.
TEST(VersionsHistory, ChangesOnlyUnderLogsAreNoChanges) {
    GitBook book;
    auto repo = open_or_init_book_history(book.root());
    ASSERT_TRUE(repo);
    ASSERT_TRUE(ensure_snapshot_signature_config(repo->get()));
    ASSERT_TRUE(stage_book_snapshot_files(repo->get()));
    ASSERT_TRUE(commit_book_snapshot(repo->get(), "base"));
    book.write(".folionest/logs/app.jsonl", "{}\n");
    book.write(".folionest/research.sqlite-wal", "x");
    auto changes = read_book_snapshot_changes(repo->get());
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->empty());
}

// An hour is well past the few minutes for which a temporary file is left alone.
void make_old(const std::filesystem::path& p) {
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// A killed save or export leaves its hidden temporary file; opening the book
// removes those older than a few minutes, and only those.
TEST(VersionsHistory, OpeningABookRemovesStaleTemporaryFiles) {
    GitBook book;
    book.git({"init", "-q"});
    const std::string uuid = "0b0f4c7e-93a4-4d8e-9a6b-3f2d1c0e9a8b";
    const std::vector<std::string> gone = {"manuscript/.one.md.tmp-abcdefghij12",
                                           ".night.folionest-book.tmp-" + uuid, ".folionest/.settings.json.tmp-0123456789ab"};
    const std::vector<std::string> kept = {
        "manuscript/.two.md.tmp-abcdefghij12",                        // fresh: a save under way
        "manuscript/.plan.tmp-mine",                                  // the writer's own name
        ".folionest-import-" + uuid + "/night/.one.md.tmp-abcdefghij12",  // an import's book on its way in
        ".git/.config.tmp-abcdefghij12",                              // the history's own
        ".obsidian/.workspace.tmp-abcdefghij12",                      // another program's folder
    };
    for (const std::string& p : gone) book.write(p, "partial");
    for (const std::string& p : kept) book.write(p, "partial");
    // Ageing comes after all the writing, because writing a file sets its time to now.
    for (const std::string& p : gone) make_old(book.root() / p);
    // Only the .two file stays fresh, so its age alone protects it. The others are made old, so
    // that their name or folder has to be what saves them.
    for (const std::string& p : kept)
        if (!p.starts_with("manuscript/.two")) make_old(book.root() / p);

    auto opened = project::prepare_project_for_opening(book.root().string());
    ASSERT_TRUE(opened) << opened.error();
    for (const std::string& p : gone) EXPECT_FALSE(std::filesystem::exists(book.root() / p)) << p;
    for (const std::string& p : kept) EXPECT_EQ(read_file(book.root() / p), "partial") << p;
}

// A snapshot's tree is HEAD's with the staged changes written onto it; for
// every kind of change it is the tree stock git writes from the same index.
TEST(VersionsHistory, SnapshotTreeIsTheIndexsTreeForEveryKindOfChange) {
    namespace fs = std::filesystem;
    GitBook book;
    const fs::path root = book.root();
    // Thirty chapters give the one-chapter case 29 neighbours that must be carried over unchanged
    // into the new tree.
    for (int i = 1; i <= 30; ++i) book.write("manuscript/chapter-" + std::to_string(i) + ".md", std::to_string(i) + "\n");
    book.write("notes", "a file that becomes a folder\n");
    book.write("drafts/old.md", "a folder that becomes a file\n");
    book.write("lonely/only.md", "the one file of its folder\n");
    book.write("plain.md", "becomes a link\n");
    book.write("tool.sh", "echo\n");
    auto repo = open_or_init_book_history(root);
    ASSERT_TRUE(repo);
    ASSERT_TRUE(ensure_snapshot_signature_config(repo->get()));
    ASSERT_TRUE(stage_book_snapshot_files(repo->get()));
    ASSERT_TRUE(commit_book_snapshot(repo->get(), "base"));

    // The cases run in order on one book, each starting from the commit of the one before: the
    // last revises part-2/scenes/first.md, which the second created. Moving or dropping a case can
    // change what a later one tests.
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"one chapter changed", [&] { book.write("manuscript/chapter-7.md", "7, revised\n"); }},
        {"a file in new folders", [&] { book.write("part-2/scenes/first.md", "new\n"); }},
        {"the last file of a folder goes", [&] { fs::remove(root / "lonely/only.md"); }},
        {"a file becomes a folder",
         [&] {
             // The file has to go first, as a folder can't be made under a name in use. In the
             // index, the entry "notes" must give way to "notes/idea.md".
             fs::remove(root / "notes");
             book.write("notes/idea.md", "idea\n");
         }},
        {"a folder becomes a file",
         [&] {
             fs::remove_all(root / "drafts");
             book.write("drafts", "now a file\n");
         }},
        {"a file becomes executable",
         [&] { fs::permissions(root / "tool.sh", fs::perms::owner_exec, fs::perm_options::add); }},
        {"a file becomes a link",
         [&] {
             // create_symlink fails on an existing path, so the file is removed first. The entry
             // then changes its mode as well as its content.
             fs::remove(root / "plain.md");
             fs::create_symlink("book.md", root / "plain.md");
         }},
        {"changes in several folders at once",
         [&] {
             book.write("manuscript/chapter-1.md", "1, revised\n");
             fs::remove(root / "manuscript/chapter-30.md");
             book.write("manuscript/chapter-31.md", "31\n");
             book.write("part-2/scenes/first.md", "first, revised\n");
             book.write("part-2/a.md", "a\n");
             book.write("z.md", "z\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        ASSERT_TRUE(stage_book_snapshot_files(repo->get()));
        // The tree is written before the commit so that its id can be passed in. "differs"
        // compares it with HEAD's tree, which every case must have changed.
        auto staged = write_staged_tree(repo->get());
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_TRUE(staged->differs);
        ASSERT_TRUE(commit_book_snapshot(repo->get(), c.what, &staged->id));
        // write-tree builds a tree from the whole index and prints its id. Equal ids mean equal
        // names, modes and contents all the way down, so a single forgotten entry would show.
        EXPECT_EQ(book.git({"write-tree"}).out, book.git({"rev-parse", "HEAD^{tree}"}).out);
        EXPECT_EQ(book.git({"status", "--porcelain"}).out, "");
        // The index now matches the new HEAD, so writing the tree again must find no difference.
        auto again = write_staged_tree(repo->get());
        ASSERT_TRUE(again) << again.error();
        EXPECT_FALSE(again->differs);
    }
    // Looks over the objects of all nine commits, the base and one for each case, for badly formed
    // or wrongly sorted trees.
    EXPECT_TRUE(book.git({"fsck", "--strict"}).ok());
}

}  // namespace
}  // namespace folionest::versions
