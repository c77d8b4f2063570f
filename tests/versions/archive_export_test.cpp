/*
 * Exports a book folder as a gzip-compressed tar archive and judges the result from outside, with
 * the tar and sqlite3 programs. Some tests send a request through the export_book_archive command
 * and read its answer and the recorded progress events; others call the collecting, writing or
 * blocking export functions directly, to step in between or to run them in a special setting. The
 * book lives in a temporary library and archives usually go to a separate folder, where leftovers
 * can be listed. SQLite stores must arrive in their committed state although their side files stay
 * out.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <set>

#include "health/index_store.hpp"
#include "support/app_calls.hpp"
#include "support/child_process.hpp"
#include "support/forked_work.hpp"
#include "versions/archive_export.hpp"
#include "versions/archive_fixture.hpp"

namespace folionest::versions {
namespace {

using namespace folionest::testing;

class ArchiveExport : public ::testing::Test {
protected:
    GitSandbox git;
    LibraryHome home;
    EventRecorder recorder;
    fs::path book;
    TempDir out;

    void SetUp() override {
        // The book's folder name and its title differ, and the archive's top folder is taken from
        // the former: the-long-night-book-2.
        auto made = home.create_book("The Long Night (Book 2)", "The Long Night");
        ASSERT_TRUE(made.ok) << made.text;
        book = home.library() / "The Long Night (Book 2)";
    }
    Answer run(Json request) {
        return call_with_app(*recorder.handle(), "export_book_archive", {{"request", std::move(request)}});
    }
    Answer run_to(const fs::path& destination, Json extra = Json::object()) {
        Json request = {{"projectPath", book.string()}, {"destinationPath", destination.string()}};
        request.update(extra);
        return run(request);
    }
};

std::vector<std::string> tar_lines(const fs::path& archive) {
    // --numeric-owner prints owners as 0/0 and --utc prints times without the machine's zone, so
    // the lines compare the same everywhere.
    ProgramRun listed = run_program({"tar", "--numeric-owner", "--utc", "-tvzf", archive.string()});
    EXPECT_EQ(listed.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(ArchiveExport, PacksTheBookWithoutExcludedPathsAndReadsBackWithTar) {
    // 190 characters, 212 with the top folder: longer than the 100 bytes of tar's name field, so
    // the writer has to store it another way.
    const std::string long_name = "notes/" + std::string(120, 'n') + "/" + std::string(60, 'f') + ".md";
    // Three of these must be kept: exports counts at the top of the book only, so
    // notes/exports/kept.md stays, as do settings.json and UPPER.SQLITE. The others must not
    // appear in the archive.
    for (const char* rel : {"exports/book.pdf", "notes/exports/kept.md", ".colophon/store.sqlite",
                            ".folionest/build/x.txt", ".folionest/logs/app.log", ".folionest/snapshots/s/a.md",
                            ".folionest/wastebasket/old.md", "notes/.DS_Store", "notes/cache.sqlite-wal",
                            "notes/cache.sqlite-shm", ".folionest/settings.json", "notes/UPPER.SQLITE",
                            "notes/cache.sqlite-journal", "manuscript/.one.md.tmp-abcdefghij12",
                            ".novel.folionest-book.tmp-0b0f4c7e-93a4-4d8e-9a6b-3f2d1c0e9a8b",
                            ".folionest-import-0b0f4c7e-93a4-4d8e-9a6b-3f2d1c0e9a8b/night/book.md"})
        write_file(book / rel, "x");
    write_file(book / long_name, "long");
    write_file(book / "notes/locked.md", "read only");
    fs::permissions(book / "notes/locked.md", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink("../book.md", book / "notes/link.md");
    // Opening a pipe for reading waits for a writer, so an export that tried to read this one
    // would hang.
    ASSERT_EQ(::mkfifo((book / "notes/pipe").c_str(), 0644), 0);
    const ::timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, (book / "book.md").c_str(), times, 0);

    // A store with a row still in its write-ahead log.
    sqlite3* db = nullptr;
    // The connection stays open until the export is done: closing the last one would fold the log
    // into the store and delete it, and the test would no longer have a row waiting there.
    ASSERT_EQ(sqlite3_open((book / ".folionest/pending.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(v); INSERT INTO t VALUES('in the log');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(fs::exists(book / ".folionest/pending.sqlite-wal"));

    auto answer = run_to(out / "novel.tar");
    sqlite3_close(db);
    ASSERT_TRUE(answer.ok) << answer.text;
    const fs::path archive = out / "novel.folionest-book";
    // The link and the pipe are not carried, and the answer says so.
    EXPECT_EQ(answer.json(), Json({{"archivePath", archive.string()},
                                   {"fileName", "novel.folionest-book"},
                                   {"leftOut", {"notes/link.md", "notes/pipe"}}}));

    const std::string bytes = read_file(archive);
    // gzip: deflate, no flags, time 0, extra flags 0, OS 255.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

    std::map<std::string, std::string> listed;  // name -> "mode owner"
    for (const std::string& line : tar_lines(archive)) {
        std::istringstream in(line);
        // Five fields are split at blanks and the rest of the line is the name, so names with
        // blanks stay whole. The final slash of folders is cut so that files and folders are
        // looked up alike.
        std::string mode, owner, size, date, time, name;
        in >> mode >> owner >> size >> date >> time;
        std::getline(in >> std::ws, name);
        if (name.ends_with('/')) name.pop_back();
        listed[name] = mode + " " + owner;
        if (name == "the-long-night-book-2/book.md") {
            EXPECT_EQ(date + " " + time, "2023-11-14 22:13");
        }
    }
    const std::string top = "the-long-night-book-2/";
    EXPECT_EQ(listed[top + "book.md"], "-rw-r--r-- 0/0");
    EXPECT_EQ(listed[top + "notes"], "drwxr-xr-x 0/0");
    EXPECT_EQ(listed[top + "notes/locked.md"], "-r--r--r-- 0/0");
    for (const std::string kept : {"folionest.project.json", ".gitignore", ".folionest/settings.json",
                                   ".folionest/pending.sqlite", "notes/exports/kept.md", "notes/UPPER.SQLITE"})
        EXPECT_TRUE(listed.contains(top + kept)) << kept;
    EXPECT_TRUE(listed.contains(top + long_name));
    // Checks the reverse, that nothing unwanted came along. Since the slash of folders was cut, an
    // entry for the top folder itself would fail starts_with, so the archive must hold none.
    for (const auto& [name, mode] : listed) {
        EXPECT_TRUE(name.starts_with(top)) << name;
        const std::string rel = name.substr(top.size());
        EXPECT_FALSE(rel.starts_with(".git/") || rel == ".git" || rel.starts_with("exports") ||
                     rel.starts_with(".colophon") || rel.starts_with(".folionest/build") ||
                     rel.starts_with(".folionest/logs") || rel.starts_with(".folionest/snapshots") ||
                     rel.starts_with(".folionest/wastebasket") || rel.ends_with(".DS_Store") ||
                     rel.ends_with("-wal") || rel.ends_with("-shm") || rel.ends_with("-journal") ||
                     rel.find(".tmp-") != std::string::npos || rel.starts_with(".folionest-import-") ||
                     rel == "notes/link.md" || rel == "notes/pipe")
            << name;
        // The first mode letter is - for a file and d for a folder; a link would show l and a pipe
        // p.
        EXPECT_TRUE(mode[0] == '-' || mode[0] == 'd') << name;
    }

    // The pending row was checkpointed into the archived store.
    TempDir unpacked;
    ASSERT_EQ(run_program({"tar", "-xzf", archive.string(), "-C", unpacked.path().string()}).status, 0);
    EXPECT_EQ(read_file(unpacked / (top + long_name)), "long");
    ProgramRun row = run_program({"sqlite3", (unpacked / (top + ".folionest/pending.sqlite")).string(), "SELECT v FROM t"});
    EXPECT_EQ(row.out, "in the log\n");
    EXPECT_TRUE(names_starting(out.path(), ".novel").empty());
}

// A write killed mid-transaction leaves the store's pages half changed and
// the old ones in its journal: the archive, which leaves journals out, gets
// the store rolled back to its last committed state.
TEST_F(ArchiveExport, AStoreWithAHotJournalIsArchivedRolledBack) {
    TempDir live;
    const fs::path db_path = live / "extra.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    // DELETE mode keeps the old pages in a journal file. A cache of 2 pages is far too small for
    // the update, so SQLite writes changed pages to the store before any commit, which is what
    // makes it half changed.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE; PRAGMA cache_size=2; CREATE TABLE t(k INTEGER PRIMARY KEY, v);"
                           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 400)"
                           "INSERT INTO t(v) SELECT hex(randomblob(900)) FROM n;"
                           "BEGIN; UPDATE t SET v = hex(randomblob(1200)) WHERE k % 2 = 0;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The state a kill leaves: half the rows rewritten in the store, their
    // old pages in the journal beside it.
    ASSERT_TRUE(fs::exists(live / "extra.sqlite-journal"));
    // Both files are copied while the transaction is open, since closing the connection rolls it
    // back and removes the journal. SQLite finds a journal by the store's name plus -journal, so
    // the copies must keep matching names.
    fs::copy_file(db_path, book / ".folionest/extra.sqlite");
    fs::copy_file(live / "extra.sqlite-journal", book / ".folionest/extra.sqlite-journal");
    sqlite3_close(db);

    auto answer = run_to(out / "novel");
    ASSERT_TRUE(answer.ok) << answer.text;
    TempDir unpacked;
    ASSERT_EQ(run_program({"tar", "-xzf", (out / "novel.folionest-book").string(), "-C", unpacked.path().string()})
                  .status,
              0);
    const fs::path store = unpacked / "the-long-night-book-2/.folionest/extra.sqlite";
    EXPECT_FALSE(fs::exists(unpacked / "the-long-night-book-2/.folionest/extra.sqlite-journal"));
    // 900 random bytes are 1800 hex digits, and 400 rows give 720000. Had the update of the 200
    // even rows counted, the sum would be 200 * 1800 + 200 * 2400 = 840000.
    EXPECT_EQ(run_program({"sqlite3", store.string(), "PRAGMA integrity_check; SELECT count(*), sum(length(v)) FROM t"})
                  .out,
              "ok\n400|720000\n");
}

TEST_F(ArchiveExport, EventsAreThrottledAndCarryTheCutId) {
    for (int i = 0; i < 1000; ++i) write_file(book / "notes" / ("n" + std::to_string(i) + ".md"), "note");
    // The id is trimmed before it is cut to 128: cutting first would spend two places on blanks
    // and leave 126 letters.
    const std::string id = "  " + std::string(200, 'i') + "  ";
    // The time taken bounds the event count further down: 300 ms, for instance, allow 4 + 300 / 75
    // = 8 events. A steady clock does not jump when the system time is set.
    const auto started = std::chrono::steady_clock::now();
    auto answer = run_to(out / "book", {{"operationId", id}});
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(answer.ok) << answer.text;
    auto events = events_named(recorder, kBookExportProgressEvent);
    // Four are sure to come: preparing, the start of archiving, its last file and done. The
    // indexing below, such as size() - 2, relies on it.
    ASSERT_GE(events.size(), 4u);
    for (const Json& e : events) EXPECT_EQ(e["operationId"], std::string(128, 'i'));
    EXPECT_EQ(events.front(), Json({{"operationId", std::string(128, 'i')}, {"stage", "preparing"},
                                    {"message", "Preparing book export..."}, {"filesDone", 0}, {"totalFiles", 0},
                                    {"bytesDone", 0}, {"totalBytes", 0}}));
    EXPECT_EQ(events[1]["message"], "Archiving book files...");
    EXPECT_EQ(events[1]["filesDone"], 0);
    const Json& last_archiving = events[events.size() - 2];
    EXPECT_GT(last_archiving["totalFiles"].get<int>(), 1000);
    EXPECT_EQ(last_archiving["filesDone"], last_archiving["totalFiles"]);
    EXPECT_EQ(last_archiving["bytesDone"], last_archiving["totalBytes"]);
    EXPECT_EQ(last_archiving["message"], "Archiving " + last_archiving["totalFiles"].dump() + " of " +
                                             last_archiving["totalFiles"].dump() + " files...");
    // At most one per 75 ms after the first, plus the last file's.
    EXPECT_LE(static_cast<long>(events.size()), 4 + elapsed / 75) << elapsed;
    EXPECT_EQ(events.back()["stage"], "done");
    EXPECT_EQ(events.back()["message"], "Book export complete.");

    // Without an id, or with blanks only, nothing is sent.
    const std::size_t before = recorder.events().size();
    ASSERT_TRUE(run_to(out / "quiet", {{"operationId", "   "}}).ok);
    ASSERT_TRUE(run_to(out / "quiet2").ok);
    EXPECT_EQ(recorder.events().size(), before);
}

TEST_F(ArchiveExport, Refusals) {
    write_file(out / "series/series.md", "---\ntitle: S\n---\n");
    struct Case {
        Json request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"projectPath", (out / "series").string()}, {"destinationPath", (out / "a").string()}},
         "Choose a Folionest book folder to export."},
        {{{"projectPath", (book / "notes").string()}, {"destinationPath", (out / "a").string()}},
         "Choose a Folionest book folder to export."},
        {{{"projectPath", book.string()}, {"destinationPath", "  "}}, "Choose where to save the book archive."},
        {{{"projectPath", book.string()}, {"destinationPath", "novel"}}, "Choose a valid folder for the book archive."},
        {{{"projectPath", book.string()}, {"destinationPath", (out / "e").string()}, {"operationId", "op"},
          {"encryption", {{"passphrase", ""}}}},
         "Enter a passphrase for the encrypted export."},
    };
    fs::create_directories(book / "notes");
    for (const Case& c : cases) {
        auto answer = run(c.request);
        ASSERT_FALSE(answer.ok) << c.request.dump();
        EXPECT_EQ(answer.error(), c.error) << c.request.dump();
    }
    // The last case carries an operationId, yet no event was sent: requests are checked before the
    // first progress event.
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_FALSE(fs::exists(out / "e.folionest-book"));
    EXPECT_EQ(run({{"projectPath", book.string()}}).error().find("destinationPath") != std::string::npos, true);
}

TEST_F(ArchiveExport, ReplacesAnEarlierArchiveInsideTheBookWithoutPackingIt) {
    const fs::path inside = book / "Backup.folionest-book";
    write_file(inside, "earlier archive");
    auto answer = run_to(inside);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_NE(read_file(inside), "earlier archive");
    // Besides the old archive, this search would also find a temporary one, whose name contains
    // the destination's name.
    for (const std::string& line : tar_lines(inside)) EXPECT_EQ(line.find("Backup"), std::string::npos) << line;
}

TEST_F(ArchiveExport, AFileVanishingHalfWayLeavesTheDestination) {
    const fs::path destination = out / "novel.folionest-book";
    write_file(destination, "earlier archive");
    // Collecting and writing are called as two steps so that a file can vanish in between. The
    // list still names book.md, and the writer fails on it with os error 2, no such file.
    auto files = collect_book_archive_files(book, destination);
    ASSERT_TRUE(files);
    fs::remove(book / "book.md");
    auto written = stream_book_archive_tar_gz(book, *files, destination, nullptr, std::nullopt, 2, 10);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("os error 2"), std::string::npos) << written.error();
    // A failed write must neither touch the earlier archive nor leave a hidden temporary one,
    // which the next line looks for.
    EXPECT_EQ(read_file(destination), "earlier archive");
    EXPECT_EQ(names_starting(out.path(), "."), std::vector<std::string>{});
}

// An archive that cannot be written says where and why, and leaves nothing
// behind; a read-only book still exports, since nothing in it can change.
TEST_F(ArchiveExport, AFullOrReadOnlyDiskIsToldAsSuch) {
    std::mt19937 random(3);
    // 300 KiB of noise stay larger than the 128 KiB disk below even after gzip, so the disk is
    // sure to fill.
    std::string noise(300 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    write_file(book / "assets/noise.bin", noise);  // random bytes do not compress
    // Outcome and leftovers are joined into one string, so each comparison below also proves that
    // nothing unexpected stayed in the folder.
    const auto export_to = [&](const fs::path& folder) {
        ExportBookArchiveRequest request;
        request.projectPath = book.string();
        request.destinationPath = (folder / "novel").string();
        auto written = export_book_archive_blocking(*recorder.handle(), request);
        std::string answer = written ? "written" : written.error();
        for (const auto& name : names_starting(folder, "")) answer += " (left " + name + ")";
        return answer;
    };

    fs::create_directories(out / "small");
    auto full = run_on_small_tmpfs(out / "small", 128 * 1024, [&] { return export_to(out / "small"); });
    // Where the small disk cannot be mounted the test is skipped; once that has worked, a later
    // failure to set up a folder counts as real, hence the ASSERT calls below.
    if (!full) GTEST_SKIP() << "no mount namespace for a small disk";
    EXPECT_EQ(*full, "The disk holding " + (out / "small").string() +
                         " is full, so the archive was not written. Free some space and try again.");

    fs::create_directories(out / "locked");
    auto locked = run_on_read_only_folder(out / "locked", [&] { return export_to(out / "locked"); });
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked, "The folder " + (out / "locked").string() +
                           " is read-only, so the archive was not written. Choose a folder you can write to and "
                           "try again.");

    fs::create_directories(out / "shelf");
    auto from_read_only = run_on_read_only_folder(book, [&] { return export_to(out / "shelf"); });
    ASSERT_TRUE(from_read_only);
    EXPECT_EQ(*from_read_only, "written (left novel.folionest-book)");
}

// An export killed while it writes leaves its hidden temporary archive, and
// the archive already there stays whole. The next export to that folder
// removes leftovers older than a day, and only those.
TEST_F(ArchiveExport, AKilledExportsLeftoverGoesAtALaterExport) {
    std::mt19937 random(7);
    // Three MiB of noise make the export long enough for a kill to land in the middle of it.
    std::string noise(3 * 1024 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    write_file(book / "assets/noise.bin", noise);
    const fs::path archive = out / "novel.folionest-book";
    const auto export_now = [&] {
        ExportBookArchiveRequest request;
        request.projectPath = book.string();
        request.destinationPath = (out / "novel").string();
        return export_book_archive_blocking(*recorder.handle(), request);
    };
    ASSERT_TRUE(export_now());
    // tar has to unpack the whole stream to list it, so a cut or damaged archive gives a failing
    // status.
    const auto whole = [&] { return run_program({"tar", "-tzf", archive.string()}).ok(); };
    // Another program's file and a leftover of an export still running.
    const std::string fresh = ".novel.folionest-book.tmp-0b0f4c7e-93a4-4d8e-9a6b-3f2d1c0e9a8b";
    // Written now, so it is far younger than a day and must survive each export, though its name
    // is that of a leftover.
    write_file(out / fresh, "being written");
    write_file(out / ".notes.tmp-0b0f4c7e-93a4-4d8e-9a6b-3f2d1c0e9a8b", "someone else's");

    const auto run = [&] { (void)export_now(); };
    const auto whole_run = time_in_child(run);
    const auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& name : names_starting(out.path(), ".novel.folionest-book.tmp-"))
            if (name != fresh) names.push_back(name);
        return names;
    };
    const int wanted = 8 / kKillRoundDivisor;
    int left = 0;
    // A round counts only when the kill left something behind. With a divisor of 1 that means 8
    // such rounds in at most 80 tries, so an unlucky run still ends.
    for (int round = 0; left < wanted && round < 10 * wanted; ++round) {
        // Also shows that the export closing the previous round removed the aged leftovers;
        // whatever is found after the kill then comes from this round.
        ASSERT_TRUE(leftovers().empty());
        if (!kill_during(run, random_delay(random, whole_run))) continue;
        // The archive in place is the earlier one, whole.
        ASSERT_TRUE(whole()) << "round " << round;
        const auto names = leftovers();
        if (names.empty()) continue;
        ++left;
        // A day later than it was left, the next export takes it away.
        for (const auto& name : names) {
            // 25 hours is just past the one-day limit; setting the times back spares the wait.
            const ::timespec times[2] = {{::time(nullptr) - 25 * 3600, 0}, {::time(nullptr) - 25 * 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (out / name).c_str(), times, 0), 0);
        }
        auto again = export_now();
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(whole());
    }
    EXPECT_GE(left, wanted);
    EXPECT_EQ(read_file(out / fresh), "being written");
    EXPECT_EQ(read_file(out / ".notes.tmp-0b0f4c7e-93a4-4d8e-9a6b-3f2d1c0e9a8b"), "someone else's");
}

TEST(ArchiveExportNames, TopFolderAndDestination) {
    // The name is lower-cased, with each run of other characters turned into one hyphen and none
    // at the ends: the blank and bracket before Book give a single hyphen. When nothing is left,
    // as in the next line, a fixed name is used.
    EXPECT_EQ(book_archive_top_folder("/x/The Long Night (Book 2)"), "the-long-night-book-2");
    EXPECT_EQ(book_archive_top_folder("/x/((( )))"), "folionest-book");
    // An ending is replaced, or put in lower case if it is the right one already. The leading dot
    // of .hidden does not start an ending, and a final slash is dropped before the new one is
    // added.
    const std::vector<std::pair<std::string, std::string>> destinations = {
        {"/o/novel.tar", "/o/novel.folionest-book"},
        {"/o/My Book", "/o/My Book.folionest-book"},
        {"/o/a.FOLIONEST-BOOK", "/o/a.folionest-book"},
        {"/o/a.folionest-book", "/o/a.folionest-book"},
        {"/o/.hidden", "/o/.hidden.folionest-book"},
        {"/o/folder/", "/o/folder.folionest-book"},
    };
    for (const auto& [given, expected] : destinations)
        EXPECT_EQ(book_archive_destination(given).string(), expected) << given;
    // Excluded names are compared as whole path parts, so .gitignore and exports-old do not match
    // .git and exports.
    EXPECT_TRUE(is_excluded_archive_path(".git"));
    EXPECT_FALSE(is_excluded_archive_path(".gitignore"));
    EXPECT_FALSE(is_excluded_archive_path("exports-old/a.md"));
}

// The index is derived from the book's files: the archive leaves it and its
// side files out, and keeps every other store of the book's own folder.
TEST_F(ArchiveExport, LeavesTheDerivedIndexOutAndKeepsTheOtherStores) {
    write_file(book / "manuscript/chapter-1.md", "---\ntitle: One\ninclude_in_manuscript: true\n---\nThe tide.\n");
    ASSERT_TRUE(health::rebuild_project_index(book.string()));
    ASSERT_TRUE(fs::exists(book / ".folionest/index.sqlite"));
    for (const char* rel : {".folionest/index.sqlite-wal", ".folionest/index.sqlite-shm"}) write_file(book / rel, "x");
    // The last entry begins with index.sqlite but is an ordinary note, so the exclusion cannot be
    // a plain prefix test. It must stay last: the final check exempts stores.back().
    const std::vector<std::string> stores = {".folionest/chat/sessions.sqlite", ".folionest/notes-store.sqlite",
                                             ".folionest/layout.json", ".folionest/index.sqlite.notes.md"};
    for (const auto& rel : stores) {
        // write_file makes the parent folders, which SQLite would not do; for a store the file is
        // then removed and SQLite creates a real one in its place.
        write_file(book / rel, "");
        if (!rel.ends_with(".sqlite")) continue;
        fs::remove(book / rel);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((book / rel).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(v);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    auto answer = run_to(out / "novel");
    ASSERT_TRUE(answer.ok) << answer.text;
    std::set<std::string> listed;
    for (const std::string& line : tar_lines(out / "novel.folionest-book")) {
        std::istringstream in(line);
        std::string mode, owner, size, date, time, name;
        in >> mode >> owner >> size >> date >> time;
        std::getline(in >> std::ws, name);
        listed.insert(name.substr(name.find('/') + 1));
    }
    for (const auto& rel : stores) EXPECT_TRUE(listed.contains(rel)) << rel;
    EXPECT_TRUE(listed.contains("manuscript/chapter-1.md"));
    for (const auto& name : listed) EXPECT_FALSE(name.starts_with(".folionest/index.sqlite") && name != stores.back()) << name;
}

}  // namespace
}  // namespace folionest::versions
