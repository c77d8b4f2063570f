/*
 * Runs the book archive commands end to end: a real book is exported, or a tar.gz is built entry
 * by entry, then previewed and imported into a scratch folder, where files, error sentences and
 * progress events are compared with exact values. Tests that need a failing rename or a pretended
 * amount of free space call import_book_archive_blocking with altered hooks, or
 * replace_with_imported_book directly. The fixture's helpers share one recorder, so its event list
 * grows through a test. Many checks list the destination folder, hidden names included, to show
 * that a failed import left nothing there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "core/free_names.hpp"
#include "project/manifest.hpp"
#include "support/app_calls.hpp"
#include "support/child_process.hpp"
#include "versions/archive_export.hpp"
#include "versions/archive_fixture.hpp"
#include "versions/archive_import.hpp"

namespace folionest::versions {
namespace {

using namespace folionest::testing;

// GoogleTest builds a new fixture for each test, so the book, the recorded events and the
// destination start afresh and no test depends on the names another one used up.
class ArchiveImport : public ::testing::Test {
protected:
    GitSandbox git;
    LibraryHome home;
    EventRecorder recorder;
    TempDir work;
    fs::path book;
    // SetUp names this folder but does not create it, so a test can check that an operation made
    // it or left it alone. Tests that need it beforehand create it or write a file below it.
    fs::path parent;

    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a book
    // that was not created. The accented file name checks that non-ASCII paths survive the round
    // trip.
    void SetUp() override {
        auto made = home.create_book("Night Book", "Night");
        ASSERT_TRUE(made.ok) << made.text;
        book = home.library() / "Night Book";
        write_file(book / "manuscript/one.md", "Chapter one.");
        write_file(book / "manuscript/\u00e9t\u00e9.md", "Summer.");
        parent = work / "shelf";
    }
    // The destination is passed without an extension and the returned path has one, so the helper
    // also relies on the export appending ".folionest-book". Top-level keys in `extra` replace
    // those of the request. A failed export is recorded with EXPECT, so the caller goes on and
    // still gets a path.
    fs::path export_book(const std::string& name, Json extra = Json::object()) {
        Json request = {{"projectPath", book.string()}, {"destinationPath", (work / name).string()}};
        request.update(extra);
        auto answer = call_with_app(*recorder.handle(), "export_book_archive", {{"request", request}});
        EXPECT_TRUE(answer.ok) << answer.text;
        return work / (name + ".folionest-book");
    }
    // The spaces around the archive path are deliberate: these imports succeed only if the command
    // trims it. `extra` adds or replaces top-level keys, such as importMode or passphrase.
    Answer import(const fs::path& archive, Json extra = Json::object()) {
        Json request = {{"archivePath", "  " + archive.string() + " "}, {"destinationParentPath", parent.string()}};
        request.update(extra);
        return call_with_app(*recorder.handle(), "import_book_archive", {{"request", request}});
    }
    // Sends the archive path without padding, but the same destination as import(), so the paths a
    // preview reports can be compared with where the import then puts the book.
    Answer preview(const fs::path& archive, Json extra = Json::object()) {
        Json request = {{"archivePath", archive.string()}, {"destinationParentPath", parent.string()}};
        request.update(extra);
        return call_with_app(*recorder.handle(), "preview_book_archive_import", {{"request", request}});
    }
    // names_starting() gives an empty list for a folder it cannot open, so this also passes when
    // `parent` was not created.
    void expect_no_import_folders() const {
        EXPECT_EQ(names_starting(parent, ".folionest-import-"), std::vector<std::string>{});
    }
};

// The archive root comes from the book's folder, "Night Book", and not from the archive's file
// name: night.folionest-book unpacks to night-book.
TEST_F(ArchiveImport, CopiesUnderFreeNamesAndOverwritesInPlace) {
    const fs::path archive = export_book("night");
    auto seen = preview(archive);
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_EQ(seen.json(), Json({{"archiveRoot", "night-book"},
                                 {"destinationParentPath", parent.string()},
                                 {"preferredDestinationPath", (parent / "night-book").string()},
                                 {"copyDestinationPath", (parent / "night-book").string()},
                                 {"existingDestination", false}}));
    EXPECT_FALSE(fs::exists(parent));  // the preview creates nothing

    // The operation id is padded here and expected as "op-1" in the events below, so it has to be
    // trimmed on the way.
    auto first = import(archive, {{"operationId", " op-1 "}});
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.json()["projectPath"], (parent / "night-book").string());
    EXPECT_EQ(first.json()["project"]["title"], "Night");
    EXPECT_EQ(read_file(parent / "night-book/manuscript/one.md"), "Chapter one.");
    EXPECT_EQ(read_file(parent / "night-book/manuscript/\u00e9t\u00e9.md"), "Summer.");
    // Entries under .git are refused on import, so a copied history folder would make a real
    // export impossible to bring back.
    EXPECT_FALSE(fs::exists(parent / "night-book/.git"));

    // A copy next to an existing book takes the next free name and touches nothing.
    write_file(parent / "night-book/mine.md", "kept");
    // Naming createCopy and leaving the mode out must act alike: this import gets the suffix -2
    // and the next one, without a mode, gets -3.
    auto second = import(archive, {{"importMode", "createCopy"}});
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(second.json()["projectPath"], (parent / "night-book-2").string());
    auto third = import(archive);
    ASSERT_TRUE(third.ok) << third.text;
    EXPECT_EQ(third.json()["projectPath"], (parent / "night-book-3").string());
    EXPECT_EQ(read_file(parent / "night-book/mine.md"), "kept");
    // With night-book, -2 and -3 taken, the copy destination moves on to -4, while
    // existingDestination tells of the preferred name, night-book.
    seen = preview(archive);
    EXPECT_EQ(seen.json()["copyDestinationPath"], (parent / "night-book-4").string());
    EXPECT_EQ(seen.json()["existingDestination"], true);

    // Overwrite replaces the folder; "Overwrite" is not a mode.
    EXPECT_EQ(import(archive, {{"importMode", "Overwrite"}}).error(), "Unsupported book import mode: Overwrite");
    auto replaced = import(archive, {{"importMode", "overwrite"}});
    ASSERT_TRUE(replaced.ok) << replaced.text;
    EXPECT_EQ(replaced.json()["projectPath"], (parent / "night-book").string());
    // mine.md was never in the archive, so its absence shows that the old folder was replaced as a
    // whole and not merged with the new files.
    EXPECT_FALSE(fs::exists(parent / "night-book/mine.md"));
    expect_no_import_folders();

    // The events of the first import.
    auto events = events_named(recorder, kBookImportProgressEvent);
    std::vector<std::string> stages;
    for (const Json& e : events) {
        EXPECT_EQ(e["operationId"], "op-1");
        stages.push_back(e["stage"].get<std::string>() + ":" + e["message"].get<std::string>());
    }
    // Guards the indexing below: size() - 3 would wrap around on a shorter list. With exactly four
    // events, the third from the end is the opening "extracting" event.
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(stages.front(), "reading:Reading book archive...");
    EXPECT_EQ(stages[1], "extracting:Extracting book files...");
    EXPECT_EQ(events.back()["stage"], "done");
    EXPECT_EQ(events[events.size() - 2]["stage"], "finalizing");
    // The event just before "finalizing" must show the finished totals, so throttling may drop
    // events in between but not the last one.
    const Json& last_file = events[events.size() - 3];
    EXPECT_EQ(last_file["filesDone"], last_file["totalFiles"]);
    EXPECT_EQ(last_file["bytesDone"], last_file["totalBytes"]);
    // The reading stage counts in bytes of the compressed file on disk.
    EXPECT_EQ(events.front()["totalBytes"], fs::file_size(archive));
}

TEST_F(ArchiveImport, OverwriteRefusesAFileAndFollowsNoLink) {
    const fs::path archive = export_book("night");
    // A plain file at the destination must stop the overwrite before it is moved or removed, which
    // the read after the import confirms.
    write_file(parent / "night-book", "a file");
    EXPECT_EQ(import(archive, {{"importMode", "overwrite"}}).error(),
              "Cannot overwrite " + (parent / "night-book").string() + " because it is not a folder.");
    EXPECT_EQ(read_file(parent / "night-book"), "a file");
    expect_no_import_folders();

    // A link to another book is moved aside and removed; its target stays.
    fs::remove(parent / "night-book");
    write_file(work / "elsewhere/keep.md", "kept");
    // If the import followed this link when it cleared the old destination, keep.md in the linked
    // folder would be deleted. Instead the link itself gives way to a real folder.
    fs::create_directory_symlink(work / "elsewhere", parent / "night-book");
    auto answer = import(archive, {{"importMode", "overwrite"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_FALSE(fs::is_symlink(parent / "night-book"));
    EXPECT_EQ(read_file(work / "elsewhere/keep.md"), "kept");
    expect_no_import_folders();
}

TEST_F(ArchiveImport, AFailedMoveIntoPlacePutsTheOldBookBack) {
    TempDir t;
    write_file(t / "temp/night-book/book.md", "new");
    write_file(t / "night-book/book.md", "old");
    // The count shows which moves pass through the callback: the failed move of the new book into
    // place and the move of the old one back. Setting the old book aside does not use it, so the
    // total is 2 and not 3.
    int calls = 0;
    auto failing = [&](const fs::path& from, const fs::path& to) -> std::error_code {
        ++calls;
        // EXDEV is what a rename across file systems returns, and its number on Linux is 18, as
        // the message below must show. Other moves really happen, so the old book can return.
        if (from == t / "temp/night-book") return {EXDEV, std::system_category()};
        return core::rename_no_replace(from, to);
    };
    auto placed = replace_with_imported_book(t / "temp/night-book", t / "night-book", t / "temp", failing);
    ASSERT_FALSE(placed);
    EXPECT_NE(placed.error().find("os error 18"), std::string::npos) << placed.error();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(read_file(t / "night-book/book.md"), "old");
    EXPECT_EQ(read_file(t / "temp/night-book/book.md"), "new");
    // The prefix also matches night-book-before-import, so a leftover from setting the old book
    // aside would appear as a second name.
    EXPECT_EQ(names_starting(t.path(), "night-book"), std::vector<std::string>{"night-book"});
}

// An overwrite killed between its two moves: the state at that moment is
// what a kill leaves, and the old book must be a book of the library then.
TEST_F(ArchiveImport, AnOverwriteKilledBetweenItsMovesLeavesTheOldBookInTheLibrary) {
    const fs::path archive = export_book("night");
    ASSERT_TRUE(import(archive).ok);
    // A marker that the archive does not hold, so the old book can be told from the new one under
    // whatever name it has at a given moment.
    write_file(parent / "night-book/mine.md", "kept");
    std::vector<std::string> at_the_swap;
    BookImportHooks hooks = default_book_import_hooks();
    // The import calls this in the middle of the swap, which makes it a window on the disk state a
    // kill would leave. The library is listed before the real rename is carried out.
    hooks.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
        // Matches the move of the new book into place. By then the old one has been set aside, so
        // the listing must find it under another name.
        if (to == parent / "night-book") {
            auto listed = call_command("list_library_projects", {{"parentPath", parent.string()}});
            EXPECT_TRUE(listed.ok) << listed.text;
            for (const Json& card : listed.json())
                if (fs::exists(fs::path(card["path"].get<std::string>()) / "mine.md"))
                    at_the_swap.push_back(fs::path(card["path"].get<std::string>()).filename().string());
        }
        return core::rename_no_replace(from, to);
    };
    // Fields are filled by position: archive, destination folder, two left empty, then the import
    // mode. Calling the blocking function directly allows hooks to be passed, which the command
    // helpers do not offer.
    ImportBookArchiveRequest request{archive.string(), parent.string(), {}, {}, "overwrite"};
    auto replaced = import_book_archive_blocking(*recorder.handle(), request, hooks);
    ASSERT_TRUE(replaced) << replaced.error();
    // One entry means one move into place took place, and that the old book was listed once, under
    // a visible name. Keeping it in a hidden folder would leave this list empty.
    EXPECT_EQ(at_the_swap, std::vector<std::string>{"night-book-before-import"});
    // Once the new book is in, the old one goes, and nothing is left beside it.
    EXPECT_FALSE(fs::exists(parent / "night-book/mine.md"));
    EXPECT_EQ(read_file(parent / "night-book/manuscript/one.md"), "Chapter one.");
    EXPECT_EQ(names_starting(parent, "night-book"), std::vector<std::string>{"night-book"});
    expect_no_import_folders();
}

// A copy import of the same archive takes the name between the two moves:
// the old book can go neither in nor back, and stays where it waited.
TEST_F(ArchiveImport, AnOverwriteThatCannotPutTheOldBookBackKeepsItUnderAFreeName) {
    TempDir t;
    write_file(t / "temp/night-book/book.md", "new");
    write_file(t / "night-book/book.md", "old");
    // Takes the first choice of name for the old book, so that it has to be set aside as
    // night-book-before-import-2 and this unrelated folder stays as it is.
    write_file(t / "night-book-before-import/book.md", "another");
    auto racing = [&](const fs::path& from, const fs::path& to) -> std::error_code {
        // Creates the rival folder after the old book has left and just before the new one
        // arrives. Because core::rename_no_replace does not overwrite, the move in fails with
        // EEXIST, 17 on Linux, and the move back then meets the same obstacle.
        if (from == t / "temp/night-book") write_file(t / "night-book/book.md", "copy");
        return core::rename_no_replace(from, to);
    };
    auto placed = replace_with_imported_book(t / "temp/night-book", t / "night-book", t / "temp", racing);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), "The imported book could not be moved into place (File exists (os error 17)); the "
                              "previous book is kept at " + (t / "night-book-before-import-2").string() + ".");
    EXPECT_EQ(read_file(t / "night-book-before-import-2/book.md"), "old");
    EXPECT_EQ(read_file(t / "night-book/book.md"), "copy");
    EXPECT_EQ(read_file(t / "night-book-before-import/book.md"), "another");

    // No move at all: the old book stays visible beside its place.
    const fs::path archive = export_book("night");
    write_file(parent / "night-book/mine.md", "kept");
    BookImportHooks hooks = default_book_import_hooks();
    // Both the move in and the move back now fail, with EACCES, number 13. The old book still ends
    // up at night-book-before-import, since setting it aside does not go through this hook.
    hooks.rename = [&](const fs::path&, const fs::path&) -> std::error_code { return {EACCES, std::system_category()}; };
    ImportBookArchiveRequest request{archive.string(), parent.string(), {}, {}, "overwrite"};
    auto failed = import_book_archive_blocking(*recorder.handle(), request, hooks);
    ASSERT_FALSE(failed);
    const fs::path kept = parent / "night-book-before-import";
    EXPECT_EQ(failed.error(), "The imported book could not be moved into place (Permission denied (os error 13)); "
                              "the previous book is kept at " + kept.string() + ".");
    // The message promises where the previous book is kept, so its content is checked at that very
    // path. The unpacked new book, by contrast, must be gone along with its hidden folder.
    EXPECT_EQ(read_file(kept / "mine.md"), "kept");
    expect_no_import_folders();
}

// A plain archive's gzip trailer holds the CRC-32 and length of the tar
// stream: any changed or missing byte fails the preview and the import with
// one sentence, and nothing on disk changes.
TEST_F(ArchiveImport, ADamagedCopyOfARealExportIsRefusedBeforeAnythingIsWritten) {
    const std::string good = read_file(export_book("night"));
    // The XOR flips one bit, so the byte is sure to differ. A gzip member ends with four bytes of
    // CRC-32 and then four of length: size - 6 falls in the checksum and size - 2 in the length.
    const auto changed = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        return bytes;
    };
    // Bytes in the data change what the tar reader sees (a garbled header
    // or garbled text) before the checksum is met; the damage is reported.
    const std::pair<const char*, std::string> damaged[] = {
        {"a byte early in the data", changed(40)},
        {"a byte of the data", changed(good.size() / 2)},
        {"a byte late in the data", changed(good.size() - 40)},
        {"the checksum", changed(good.size() - 6)},
        {"the length", changed(good.size() - 2)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"half the archive", good.substr(0, good.size() / 2)},
        {"something after it", good + "trailing"},
    };
    fs::create_directories(parent);
    // Puts a good book in place first, so the overwrite attempts below have something to lose and
    // a wrongly accepted copy would show up as night-book-2.
    ASSERT_TRUE(import(work / "night.folionest-book").ok);
    const std::string before = read_file(parent / "night-book/manuscript/one.md");
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        const fs::path archive = work / "damaged.folionest-book";
        write_bytes(archive, bytes);
        EXPECT_EQ(preview(archive).error(), "Book archive is damaged and cannot be read.");
        EXPECT_EQ(import(archive).error(), "Book archive is damaged and cannot be read.");
        EXPECT_EQ(import(archive, {{"importMode", "overwrite"}}).error(), "Book archive is damaged and cannot be read.");
        // The empty prefix matches each name, dot names too, so this catches both a stray copy and
        // a leftover .folionest-import- folder.
        EXPECT_EQ(names_starting(parent, ""), std::vector<std::string>{"night-book"});
        EXPECT_EQ(read_file(parent / "night-book/manuscript/one.md"), before);
    }
    // Zero bytes after the last member are padding, as gzip reads them.
    write_bytes(work / "padded.folionest-book", good + std::string(512, '\0'));
    EXPECT_TRUE(preview(work / "padded.folionest-book").ok);
}

// A small archive may unpack to far more than the disk holds: the import
// stops before it starts when the total passes the free space less a margin.
TEST_F(ArchiveImport, ExtractionStaysWithinTheFreeSpace) {
    const std::string manifest = read_file(book / "folionest.project.json");
    const fs::path archive = work / "zeros.folionest-book";
    write_bytes(archive, make_tar_gz({{"r/book.md", AE_IFREG, "---\ntitle: R\n---\n"},
                                      {"r/folionest.project.json", AE_IFREG, manifest},
                                      {"r/zeros.bin", AE_IFREG, std::string(8 << 20, '\0')}}));
    // The packed file is tiny, so the refusal below can only come from the unpacked total and not
    // from the size of the archive.
    EXPECT_LT(fs::file_size(archive), 100000u);
    BookImportHooks hooks = default_book_import_hooks();
    // The import may use the free space less the margin, here 4,000,000 bytes. The zeros alone are
    // 8 << 20 = 8,388,608 bytes, shown as 8.4 MB in decimal units, so the import is refused.
    hooks.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(kExtractionMarginBytes + 4000000); };
    ImportBookArchiveRequest request{archive.string(), parent.string(), {}, {}, {}};
    auto refused = import_book_archive_blocking(*recorder.handle(), request, hooks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "There is not enough free space in " + parent.string() +
                                   " to import this book: it needs 8.4 MB plus the 67.1 MB Folionest leaves free, "
                                   "and 71.1 MB are free.");
    EXPECT_EQ(names_starting(parent, ""), std::vector<std::string>{});

    // Leaves 9,000,000 bytes above the margin, more than the roughly 8.4 million needed, so the
    // same archive now goes in. Together the two cases fix the limit between 4 and 9 million.
    hooks.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(kExtractionMarginBytes + 9000000); };
    auto room = import_book_archive_blocking(*recorder.handle(), request, hooks);
    ASSERT_TRUE(room) << room.error();
    EXPECT_EQ(fs::file_size(parent / "r/zeros.bin"), 8u << 20);
}

// A folder the book cannot be unpacked into is said as such, whatever space
// it shows.
TEST_F(ArchiveImport, AReadOnlyFolderIsNotTakenForALackOfSpace) {
    const fs::path archive = export_book("night");
    // The folder has to exist before it can be made read-only. The error must name that cause and
    // not a shortage of space.
    fs::create_directories(parent);
    auto answer = run_on_read_only_folder(parent, [&] {
        ImportBookArchiveRequest request{archive.string(), parent.string(), {}, {}, {}};
        auto imported = import_book_archive_blocking(*recorder.handle(), request);
        return imported ? std::string("imported") : imported.error();
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "The folder " + parent.string() +
                           " is read-only, so the book was not imported. Choose a folder you can write to and try "
                           "again.");
}

// A book made by hand or by another tool has no manifest: its archive
// carries the one the health check's repair would write, so its own import
// takes it; the book on disk is left as it is.
TEST_F(ArchiveImport, ABookWithoutAManifestExportsAnArchiveItsImportTakes) {
    const fs::path made = work / "Handmade";
    write_file(made / "book.md", "---\ntitle: Handmade\n---\n");
    write_file(made / ".folionest/settings.json", "{}\n");
    write_file(made / "manuscript/chapter-1.md", "---\ntitle: One\n---\nFirst.\n");
    write_file(made / "manuscript/chapter-2.md", "Second.\n");
    // Called twice, first without a manifest and then with an unreadable one. Its destination lies
    // in work/out, which does not exist yet, so the export also has to create the folder.
    const auto export_made = [&] {
        return call_with_app(*recorder.handle(), "export_book_archive",
                             {{"request", {{"projectPath", made.string()}, {"destinationPath", (work / "out/made").string()}}}});
    };
    auto exported = export_made();
    ASSERT_TRUE(exported.ok) << exported.text;
    // The manifest goes into the archive alone; exporting must not add files to the book being
    // exported.
    EXPECT_FALSE(fs::exists(made / "folionest.project.json"));

    auto imported = import(work / "out/made.folionest-book");
    ASSERT_TRUE(imported.ok) << imported.text;
    EXPECT_EQ(imported.json()["project"]["title"], "Handmade");
    const fs::path back = parent / "handmade";
    EXPECT_EQ(read_file(back / "manuscript/chapter-2.md"), "Second.\n");
    auto manifest = project::read_project_manifest(back);
    ASSERT_TRUE(manifest) << manifest.error();
    std::vector<std::string> listed;
    for (const auto& document : manifest->documents) listed.push_back(document.path);
    // The generated manifest must list both chapters, including chapter-2, which has no front
    // matter. The order of the list is not checked.
    EXPECT_NE(std::find(listed.begin(), listed.end(), "manuscript/chapter-1.md"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "manuscript/chapter-2.md"), listed.end());

    // A manifest that cannot be read would make an archive no import takes:
    // the export stops before it writes anything.
    write_file(made / "folionest.project.json", "{");
    // Clears the result of the first export, so that the check at the end proves the refused one
    // did not even create its output folder.
    fs::remove_all(work / "out");
    auto refused = export_made();
    ASSERT_FALSE(refused.ok);
    // Just the start and end of the sentence are compared; the middle carries the reader's own
    // error text.
    EXPECT_TRUE(refused.error().starts_with("This book's folionest.project.json cannot be read (")) << refused.error();
    EXPECT_TRUE(refused.error().ends_with("), so the book was not exported: its archive could not be imported."))
        << refused.error();
    EXPECT_FALSE(fs::exists(work / "out"));
}

// What a killed import left beside the books goes with the library's next
// load, once it is a day old; a newer one may be an import under way.
TEST_F(ArchiveImport, TheLibraryRemovesWhatAKilledImportLeft) {
    const fs::path library = home.library();
    const fs::path old = library / ".folionest-import-0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8";
    const fs::path fresh = library / ".folionest-import-1b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8";
    write_file(old / "night-book/book.md", "---\ntitle: Half\n---\n");
    write_file(fresh / "night-book/book.md", "---\ntitle: Half\n---\n");
    write_file(work / "outside/keep.md", "kept");
    // The link bears the import prefix but leads outside the library. Cleaning up must not go
    // through it and delete keep.md; whether the link itself stays is not checked.
    fs::create_directory_symlink(work / "outside", library / ".folionest-import-link");
    const auto day_and_more = fs::file_time_type::clock::now() - std::chrono::hours(25);
    // Set after the files were written, because creating an entry inside a folder renews its
    // modification time. At 25 hours it is past the one-day limit, while `fresh` keeps the current
    // time.
    fs::last_write_time(old, day_and_more);
    auto listed = call_command("list_library_projects", Json::object());
    ASSERT_TRUE(listed.ok) << listed.text;
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh / "night-book/book.md"));
    EXPECT_EQ(read_file(work / "outside/keep.md"), "kept");
    // The fresh import folder is still there with a book.md inside it, so a count of one also
    // shows that unfinished imports are not listed as books.
    EXPECT_EQ(listed.json().size(), 1u);  // the Night Book only
}

TEST_F(ArchiveImport, UnsafeAndBrokenArchivesFailBeforeAnythingIsWritten) {
    const std::string manifest = read_file(book / "folionest.project.json");
    const TarEntry bookmd{"r/book.md", AE_IFREG, "---\ntitle: R\n---\n"};
    const TarEntry json{"r/folionest.project.json", AE_IFREG, manifest};
    // One malformed archive and the exact sentence that both the preview and the import must give
    // for it.
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        std::string error;
    };
    const std::string unsafe = "Book archive contains an unsafe path.";
    // Entries are filled by position: path, type, data, mode, link target, hard link flag.
    // "r/a/../../escape.md" climbs from r/a to r and then to the top, so it would land beside the
    // book. In "r/./.git" the dot must not hide the history folder. The bytes \xff\xfe cannot
    // occur in UTF-8, so that folder name is invalid.
    const std::vector<Case> cases = {
        {"symlink", {bookmd, json, {"r/link", AE_IFLNK, "", 0777, "/etc/passwd"}}, unsafe},
        {"hard link", {bookmd, json, {"r/hard", AE_IFREG, "", 0644, "r/book.md", true}}, unsafe},
        {"fifo", {bookmd, json, {"r/pipe", AE_IFIFO}}, unsafe},
        {"history", {bookmd, json, {"r/.git/config", AE_IFREG, "[core]\n"}}, unsafe},
        {"history folder", {{"r/./.git", AE_IFDIR, "", 0755}, bookmd}, unsafe},
        {"dot first", {{"./r/book.md", AE_IFREG, "x"}}, unsafe},
        {"dot dot", {bookmd, {"r/a/../../escape.md", AE_IFREG, "x"}}, unsafe},
        {"absolute", {{"/r/book.md", AE_IFREG, "x"}}, unsafe},
        {"backslash dot dot", {bookmd, {"r\\..\\..\\escape.md", AE_IFREG, "x"}}, unsafe},
        {"drive", {{"C:\\r\\book.md", AE_IFREG, "x"}}, unsafe},
        {"two tops", {bookmd, {"b/book.md", AE_IFREG, "x"}}, "Book archive must contain one top-level book folder."},
        {"no entries", {}, "Book archive did not contain any project files."},
        {"invalid name", {{"\xff\xfe/book.md", AE_IFREG, "x"}}, "Book archive contains an invalid folder name."},
    };
    // With the folder in place, an empty listing below means that nothing was written, and not
    // merely that the folder could not be opened.
    fs::create_directories(parent);
    for (const Case& c : cases) {
        const fs::path archive = work / "bad.folionest-book";
        write_bytes(archive, make_tar_gz(c.entries));
        EXPECT_EQ(preview(archive).error(), c.error) << c.name;
        EXPECT_EQ(import(archive).error(), c.error) << c.name;
        EXPECT_EQ(names_starting(parent, ""), std::vector<std::string>{}) << c.name;
    }
    // Not gzip at all, or a folder, or nothing.
    write_file(work / "short.folionest-book", "ten letter");
    // The text is ten bytes, as long as gzip's fixed header, but lacks its opening signature. A
    // file that is not gzip gets this message and not the one for damaged archives.
    EXPECT_EQ(import(work / "short.folionest-book").error(), "invalid gzip header");
    EXPECT_EQ(import(work.path()).error(), "Choose an existing .folionest-book archive.");
    EXPECT_EQ(preview(work / "missing").error(), "Choose an existing .folionest-book archive.");
}

TEST_F(ArchiveImport, WritesOnlyPermissionBitsAndChecksTheBook) {
    const std::string manifest = read_file(book / "folionest.project.json");
    const fs::path archive = work / "modes.folionest-book";
    // Modes from another machine: the owner can always open, change and
    // remove what was imported.
    write_bytes(archive, make_tar_gz({{"r", AE_IFDIR, "", 0555},
                                      {"r/book.md", AE_IFREG, "---\ntitle: R\n---\n", 04755},
                                      {"r/folionest.project.json", AE_IFREG, manifest, 0444},
                                      {"r/notes", AE_IFDIR, "", 0644},
                                      {"r/notes/locked.md", AE_IFREG, "x", 0}}));
    // The mask is set for the whole process, so it is fixed during the import to make the
    // resulting modes predictable, then restored before the first ASSERT that could leave the test
    // early.
    const mode_t mask = ::umask(022);
    auto answer = import(archive);
    ::umask(mask);
    ASSERT_TRUE(answer.ok) << answer.text;
    // Special bits are dropped and the owner's are added: read and write for files, and also
    // search for folders. So 04755 becomes 0755, 0444 becomes 0644 and 0 becomes 0600, while the
    // folders go from 0555 to 0755 and from 0644 to 0744.
    const std::pair<const char*, unsigned> modes[] = {
        {"r/book.md", 0755}, {"r", 0755}, {"r/folionest.project.json", 0644}, {"r/notes", 0744},
        {"r/notes/locked.md", 0600}};
    for (const auto& [path, mode] : modes) {
        struct stat st {};
        ASSERT_EQ(::stat((parent / path).c_str(), &st), 0) << path;
        // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison; with 0777 a
        // surviving setuid bit on book.md would go unnoticed.
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }

    // A lone top-level file counts as the archive's root, so "book.md" by itself has no book.md
    // inside that root. The empty message in the last case means that just the failure is checked,
    // not its wording.
    const std::vector<std::pair<std::vector<TarEntry>, std::string>> broken = {
        {{{"book.md", AE_IFREG, "x"}}, "Book archive is missing book.md."},
        {{{"r", AE_IFDIR, "", 0755}, {"r/sub", AE_IFDIR, "", 0755}}, "Book archive is missing book.md."},
        {{{"r/book.md", AE_IFREG, "x"}}, "Book archive is missing folionest.project.json."},
        {{{"r/book.md", AE_IFREG, "x"}, {"r/folionest.project.json", AE_IFREG, "{"}}, ""},
    };
    for (const auto& [entries, error] : broken) {
        write_bytes(archive, make_tar_gz(entries));
        auto failed = import(archive);
        ASSERT_FALSE(failed.ok);
        if (!error.empty()) {
            EXPECT_EQ(failed.error(), error);
        }
        expect_no_import_folders();
    }
    write_bytes(archive, make_tar_gz({{"book.md", AE_IFREG, "x"}}));
    // The preview reports the root without requiring a complete book: it accepts the very archive
    // that the import refused above for lacking book.md.
    EXPECT_EQ(preview(archive).json()["archiveRoot"], "book.md");
}

TEST_F(ArchiveImport, ExtractingEventsAreThrottled) {
    std::vector<TarEntry> entries = {{"r/book.md", AE_IFREG, "---\ntitle: R\n---\n"},
                                     {"r/folionest.project.json", AE_IFREG, read_file(book / "folionest.project.json")}};
    // With book.md and the manifest this makes 1002 files, the total the last event must report.
    for (int i = 0; i < 1000; ++i) entries.push_back({"r/notes/n" + std::to_string(i) + ".md", AE_IFREG, "note"});
    const fs::path archive = work / "many.folionest-book";
    write_bytes(archive, make_tar_gz(entries));
    const auto started = std::chrono::steady_clock::now();
    auto answer = import(archive, {{"operationId", "many"}});
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(answer.ok) << answer.text;
    std::vector<Json> per_file;
    // The opening "extracting" event has filesDone at 0 and is left out, so what remains are the
    // per-file events that the throttle governs.
    for (const Json& e : events_named(recorder, kBookImportProgressEvent))
        if (e["stage"] == "extracting" && e["filesDone"] != 0) per_file.push_back(e);
    ASSERT_FALSE(per_file.empty());
    // Allows one event per full 75 ms plus the final one: a run of 200 ms may send at most 1 + 2 =
    // 3. The time covers the whole import, so a slow machine raises the bound along with the
    // number of events.
    EXPECT_LE(static_cast<long>(per_file.size()), 1 + elapsed / 75) << elapsed;
    EXPECT_EQ(per_file.back()["filesDone"], 1002);
    EXPECT_EQ(per_file.back()["totalFiles"], 1002);
    EXPECT_EQ(per_file.back()["bytesDone"], per_file.back()["totalBytes"]);
    EXPECT_EQ(per_file.back()["message"], "Extracting 1002 of 1002 files...");
}

TEST_F(ArchiveImport, SealedArchivesNeedTheRightPassphrase) {
    const fs::path archive =
        export_book("sealed", {{"encryption", {{"passphrase", "open sesame"}}}, {"operationId", "exp"}});
    ASSERT_TRUE(is_encrypted_book_archive(read_file(archive)));
    std::vector<std::string> stages;
    // Repeats of the same stage in a row are folded into one, since how often a stage reports may
    // vary. What is fixed is the order of the stages.
    for (const Json& e : events_named(recorder, kBookExportProgressEvent))
        if (stages.empty() || stages.back() != e["stage"]) stages.push_back(e["stage"]);
    EXPECT_EQ(stages, (std::vector<std::string>{"preparing", "archiving", "encrypting", "writing", "done"}));
    // A hidden file starting with ".sealed" beside the archive would be a leftover of writing it.
    EXPECT_EQ(names_starting(work.path(), ".sealed"), std::vector<std::string>{});
    const std::size_t before = events_named(recorder, kBookImportProgressEvent).size();
    EXPECT_EQ(import(archive, {{"operationId", "op"}}).error(), "FOLIONEST_ENCRYPTED_EXPORT_REQUIRES_PASSPHRASE");
    auto events = events_named(recorder, kBookImportProgressEvent);
    // Without a passphrase the import stops at "decrypting", so no extracting event may follow.
    ASSERT_EQ(events.size() - before, 2u);
    EXPECT_EQ(events.back()["stage"], "decrypting");
    // An empty passphrase counts as none at all and gives the request for one, not the message for
    // a wrong one.
    EXPECT_EQ(import(archive, {{"passphrase", ""}}).error(), "FOLIONEST_ENCRYPTED_EXPORT_REQUIRES_PASSPHRASE");
    const std::string refused = "Unable to decrypt this export. The passphrase may be wrong, or the file may be damaged.";
    // The trailing space makes this a different passphrase: unlike the archive path and the
    // operation id, it must not be trimmed.
    EXPECT_EQ(import(archive, {{"passphrase", "open sesame "}}).error(), refused);
    EXPECT_EQ(preview(archive, {{"passphrase", "wrong"}}).error(), refused);
    auto answer = import(archive, {{"passphrase", "open sesame"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(read_file(parent / "night-book/manuscript/one.md"), "Chapter one.");
    expect_no_import_folders();

    // A plain archive ignores a passphrase.
    EXPECT_TRUE(import(export_book("plain"), {{"passphrase", "anything"}}).ok);
}

// A sealed archive is unpacked before its tag, at its end, can be checked:
// whatever fails to open, however far it got, leaves nothing behind and
// replaces nothing.
TEST_F(ArchiveImport, ASealedArchiveThatDoesNotOpenLeavesNothing) {
    const fs::path archive = export_book("sealed", {{"encryption", {{"passphrase", "open sesame"}}}});
    // Puts a real book in place, so the overwrites below have something to destroy if they act
    // before the archive has been checked to its end.
    ASSERT_TRUE(import(archive, {{"passphrase", "open sesame"}}).ok);
    write_file(parent / "night-book/mine.md", "kept");
    const std::string good = read_file(archive);
    const auto changed = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        return bytes;
    };
    // The first offset is halfway between byte 81 and the end: for an archive of 1,081 bytes it
    // would be 81 + 500 = 581. The last byte of the file belongs to the tag, so changing it leaves
    // the sealed data itself intact.
    const std::pair<const char*, std::string> unopened[] = {
        {"a byte of the sealed data", changed(81 + (good.size() - 81) / 2)},
        {"the tag, read after every entry", changed(good.size() - 1)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"something after it", good + "trailing"},
    };
    const std::string refused = "Unable to decrypt this export. The passphrase may be wrong, or the file may be damaged.";
    // The exact listing rules out a second copy, a set-aside book and a hidden import folder at
    // once; mine.md shows that the folder is still the old one.
    const auto expect_untouched = [&] {
        EXPECT_EQ(names_starting(parent, ""), std::vector<std::string>{"night-book"});
        EXPECT_EQ(read_file(parent / "night-book/mine.md"), "kept");
    };
    for (const auto& [name, bytes] : unopened) {
        SCOPED_TRACE(name);
        const fs::path damaged = work / "damaged.folionest-book";
        write_bytes(damaged, bytes);
        EXPECT_EQ(import(damaged, {{"passphrase", "open sesame"}, {"importMode", "overwrite"}}).error(), refused);
        expect_untouched();
    }
    // Every entry of this one reads well before its tag fails.
    write_bytes(work / "damaged.folionest-book", changed(good.size() - 1));
    // The preview needs little more than the entry names, yet it too must read through to the tag
    // before it reports anything.
    EXPECT_EQ(preview(work / "damaged.folionest-book", {{"passphrase", "open sesame"}}).error(), refused);
    EXPECT_EQ(import(work / "damaged.folionest-book", {{"passphrase", "open sesame"}}).error(), refused);
    expect_untouched();
    // Here the archive is intact and the passphrase is wrong, and the message must be the same as
    // for damage.
    EXPECT_EQ(import(archive, {{"passphrase", "open sesame!"}, {"importMode", "overwrite"}}).error(), refused);
    expect_untouched();
}

// Entries far larger than any piece the import reads, inflates or writes
// come back byte for byte, plain and sealed.
TEST_F(ArchiveImport, AnEntryLargerThanTheReadBufferRoundTrips) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. The odd 123
    // bytes beyond 3 MiB make the last piece a partial one.
    std::mt19937 random(11);
    std::string noise(3 * 1024 * 1024 + 123, '\0');
    for (char& c : noise) c = static_cast<char>(random());  // random bytes do not compress
    write_bytes(book / "assets/noise.bin", noise);
    // The opposite case to the noise: repeated text packs very small, so a little compressed input
    // expands to over 2 MiB of output.
    std::string text;
    while (text.size() < 2 * 1024 * 1024) text += "It was a bright cold day in April. ";
    write_file(book / "manuscript/long.md", text);
    const std::pair<const char*, Json> kinds[] = {
        {"plain", Json::object()},
        {"sealed", {{"encryption", {{"passphrase", "open sesame"}}}}},
    };
    for (const auto& [name, extra] : kinds) {
        SCOPED_TRACE(name);
        const fs::path archive = export_book(name, extra);
        // Both kinds get the passphrase, as a plain archive ignores it.
        auto answer = import(archive, {{"passphrase", "open sesame"}});
        ASSERT_TRUE(answer.ok) << answer.text;
        // The folder is taken from the answer because the sealed round lands beside the plain one,
        // under the next free name.
        const fs::path back(answer.json()["projectPath"].get<std::string>());
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data,
        // as EXPECT_EQ would.
        EXPECT_TRUE(read_file(back / "assets/noise.bin") == noise);
        EXPECT_TRUE(read_file(back / "manuscript/long.md") == text);
    }
    expect_no_import_folders();
}

// The import holds a few pieces of the archive at a time, never the whole:
// an archive larger than the memory the child may take in still comes in.
TEST_F(ArchiveImport, AnArchiveLargerThanTheMemoryAllowedImports) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory counts against the limit";
#endif
    constexpr std::size_t kNoise = 48u << 20;
    {
        // The enclosing block frees this 48 MiB buffer before the limited run starts, so it does
        // not blur what the import itself needs.
        std::mt19937_64 random(5);
        std::string noise(kNoise, '\0');
        // Fills eight bytes per step, and the condition keeps memcpy inside the string. 48 MiB is
        // a multiple of eight, so no zero bytes remain at the end.
        for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
            const std::uint64_t r = random();
            std::memcpy(noise.data() + i, &r, 8);
        }
        write_bytes(book / "assets/noise.bin", noise);
    }
    // Plain only: a sealed archive's key derivation alone takes 64 MiB.
    const fs::path archive = export_book("big");
    // Confirms that the noise did not compress: the archive itself must exceed 48 MiB, twice the
    // 24 MiB allowed below, or the test would prove nothing.
    ASSERT_GT(fs::file_size(archive), kNoise);
    fs::create_directories(parent);
    auto answer = run_with_memory_limit(24u << 20, [&] {
        try {
            ImportBookArchiveRequest request{archive.string(), parent.string(), {}, {}, {}};
            auto imported = import_book_archive_blocking(*recorder.handle(), request);
            return imported ? std::string("imported") : imported.error();
        } catch (const std::bad_alloc&) {
            // Turning the exception into text makes running out of memory show up as a readable
            // mismatch with "imported".
            return std::string("out of memory");
        }
    });
    if (!answer) GTEST_SKIP() << "no child with a memory limit";
    EXPECT_EQ(*answer, "imported");
    EXPECT_EQ(fs::file_size(parent / "night-book/assets/noise.bin"), kNoise);
}

// A good path yields its top-level folder and a bad one its error, so one expected string serves
// both. Empty and "." parts are skipped, so "r//./a.md" gives "r", and a backslash separates like
// a slash. "c:r" is refused for its drive prefix, and "r/../x" for its "..", although it would
// stay inside the archive.
TEST(ArchiveEntryPath, Components) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"r/a.md", "r"}, {"r//./a.md", "r"}, {"r\\a.md", "r"}, {"r/", "r"},
        {"", "Book archive contains an empty path."},
        {"/r", "Book archive contains an unsafe path."}, {"\\\\server\\share\\r", "Book archive contains an unsafe path."},
        {"c:r", "Book archive contains an unsafe path."}, {"..", "Book archive contains an unsafe path."},
        {"r/../x", "Book archive contains an unsafe path."},
    };
    for (const auto& [path, expected] : cases) {
        auto got = check_archive_entry_path(path);
        EXPECT_EQ(got ? *got : got.error(), expected) << path;
    }
}

}  // namespace
}  // namespace folionest::versions
