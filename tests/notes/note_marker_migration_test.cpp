/*
 * Runs the migrate_note_source_links command on small books built on disk and checks what becomes
 * of notes that carry [[locate:...]] and [[locate-inferred:...]] markers. Each test writes its
 * notes through a MarkerBook, calls the command, then looks at the answer, the note texts, the
 * stored links or the number of snapshots. The order under test is snapshot first, then the notes
 * in path order, so a run that stops half way still leaves a snapshot behind. kNote and kCleaned
 * are the shared before and after texts.
 */
#include <gtest/gtest.h>

#include "project/library_fixture.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace folionest::notes {
namespace {

namespace fs = std::filesystem;
using folionest::testing::call_command;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

// A fresh book with one chapter. The chapter text decides the link status: it contains "fog rolled
// in" and "by the pier" but not "never written", so a marker quoting the last has no target.
struct MarkerBook {
    TempDir dir;
    fs::path root() const { return dir.path(); }
    MarkerBook() {
        write_file(root() / "book.md", "---\ntype: book\n---\n\n# Book\n");
        write_file(root() / "manuscript/chapter-1.md",
                   "---\ntype: manuscript_unit\n---\n\nThe fog rolled in. Ann waited by the pier.\n");
    }
    void put(const std::string& rel, const std::string& text) const { write_file(root() / rel, text); }
    folionest::testing::Answer migrate() const {
        return call_command("migrate_note_source_links", {{"request", {{"projectPath", root().string()}}}});
    }
    Json links(const std::string& note) const {
        return call_command("list_note_source_links",
                            {{"request", {{"projectPath", root().string()}, {"notePath", note}}}})
            .json();
    }
    // With the error_code overload a missing folder yields the end iterator, so a book without
    // snapshots counts 0 instead of throwing.
    std::size_t snapshot_count() const {
        std::size_t n = 0;
        std::error_code ec;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(root() / ".folionest/snapshots", ec)) ++n;
        return n;
    }
};

// One explicit marker with a space after its colon, one inferred marker, and one whose words are
// not in the chapter.
const std::string kNote =
    "---\ntype: note\nlinked_chapter: manuscript/chapter-1.md\n---\n\n"
    "Foggy [[locate: fog rolled in]] opening. Ann [[locate-inferred:by the pier]].\n"
    "Lost [[locate:never written]] line.\n";
// Removal takes the brackets and their content but not the spaces around them, hence two spaces
// after "Foggy" and "Lost" and one before the full stop after "Ann".
const std::string kCleaned =
    "---\ntype: note\nlinked_chapter: manuscript/chapter-1.md\n---\n\n"
    "Foggy  opening. Ann .\nLost  line.\n";

TEST(NotesMarkerMigration, MovesMarkersIntoLinksAfterASnapshotOnce) {
    MarkerBook book;
    book.put("notes/a.md", kNote);
    // A manuscript unit with no linked chapter: its marker is reported as skipped and its text
    // stays.
    book.put("manuscript/chapter-2.md", "---\ntype: manuscript_unit\n---\n\nSee [[locate:fog]].\n");
    // A linked chapter made of blanks counts as no chapter.
    book.put("notes/unlinked.md", "---\ntype: note\nlinked_chapter: \"  \"\n---\n\n[[locate:fog]]\n");
    // A marker with nothing to quote is not migrated, not removed and not listed as skipped.
    book.put("notes/empty-marker.md", "---\ntype: note\nlinked_chapter: manuscript/chapter-1.md\n---\n\n[[locate:]]\n");

    auto answer = book.migrate();
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json result = answer.json();
    EXPECT_EQ(result["migratedCount"], 3);
    EXPECT_EQ(result["modifiedFiles"], Json::parse(R"(["notes/a.md"])"));
    EXPECT_EQ(result["skippedMarkers"], Json::parse(R"(["manuscript/chapter-2.md","notes/unlinked.md"])"));
    // Checked on the raw text, because comparing parsed values would not show the order of the
    // keys.
    EXPECT_TRUE(answer.text.find(R"({"migratedCount":3,"modifiedFiles":)") == 0) << answer.text;

    // The snapshot holds the note as it was (and the manifest when there is one).
    const Json& snapshot = result["snapshot"];
    ASSERT_EQ(snapshot["files"].size(), 1u);
    EXPECT_EQ(snapshot["files"][0]["originalPath"], "notes/a.md");
    EXPECT_EQ(read_file(snapshot["files"][0]["snapshotPath"].get<std::string>()), kNote);
    EXPECT_NE(read_file(fs::path(snapshot["snapshotPath"].get<std::string>()) / "snapshot.json")
                  .find("\"reason\": \"Migrate note location markers into Folionest affordances\""),
              std::string::npos);

    EXPECT_EQ(read_file(book.root() / "notes/a.md"), kCleaned);
    EXPECT_EQ(read_file(book.root() / "notes/empty-marker.md"),
              "---\ntype: note\nlinked_chapter: manuscript/chapter-1.md\n---\n\n[[locate:]]\n");
    EXPECT_EQ(read_file(book.root() / "manuscript/chapter-2.md"),
              "---\ntype: manuscript_unit\n---\n\nSee [[locate:fog]].\n");

    const Json links = book.links("notes/a.md");
    ASSERT_EQ(links.size(), 3u);
    const std::string cleaned_head = kCleaned.substr(0, kCleaned.find("  opening"));
    // The offset counts the front matter and points at where the marker stood in the cleaned text:
    // 60 characters up to the body, 5 for "Foggy" and 1 for the kept space give 66.
    EXPECT_EQ(links[0]["noteAnchorOffset"], cleaned_head.size() + 1);
    EXPECT_EQ(links[0]["targetSelectedText"], "fog rolled in");
    EXPECT_EQ(links[0]["status"], "active");
    EXPECT_EQ(links[0]["source"], "explicit");
    EXPECT_EQ(links[1]["source"], "inferred");
    EXPECT_EQ(links[2]["targetSelectedText"], "never written");
    // Words missing from the chapter still become a link, so the quoted text survives although its
    // marker is gone from the note.
    EXPECT_EQ(links[2]["status"], "unresolved");

    // A second run finds nothing left to do and takes no snapshot.
    auto again = book.migrate();
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.json()["migratedCount"], 0);
    EXPECT_TRUE(again.json()["modifiedFiles"].empty());
    EXPECT_TRUE(again.json()["snapshot"].is_null());
    EXPECT_EQ(book.snapshot_count(), 1u);
    EXPECT_EQ(book.links("notes/a.md").size(), 3u);
}

TEST(NotesMarkerMigration, UnreadableNotesAndFoldersAreNamedAndLeftAlone) {
    MarkerBook book;
    book.put("notes/a.md", kNote);
    book.put("notes/locked.md", kNote);
    book.put("notes/sealed/b.md", kNote);
    // The migration runs as another user because root ignores permission bits and would read the
    // locked files anyway. That user needs the book for writing, so ownership changes before the
    // two entries are closed.
    folionest::testing::give_to_nobody(book.root());
    fs::permissions(book.root() / "notes/locked.md", fs::perms::none);
    fs::permissions(book.root() / "notes/sealed", fs::perms::none);
    auto answer = folionest::testing::run_as_nobody([&] {
        auto migrated = book.migrate();
        return migrated.ok ? migrated.json()["migratedCount"].dump() + " " + migrated.json()["skippedMarkers"].dump()
                           : "failed: " + migrated.text;
    });
    // Access comes back before the skip below, which returns from the test, and before the reads
    // that follow.
    fs::permissions(book.root() / "notes/locked.md", fs::perms::owner_all);
    fs::permissions(book.root() / "notes/sealed", fs::perms::owner_all);
    if (!answer) GTEST_SKIP() << "cannot run as another user";
    // The 3 comes from a.md alone. A closed folder is named itself, since the notes inside it
    // cannot be listed.
    EXPECT_EQ(*answer, R"(3 ["notes/locked.md","notes/sealed"])");
    EXPECT_EQ(read_file(book.root() / "notes/a.md"), kCleaned);
    EXPECT_EQ(read_file(book.root() / "notes/locked.md"), kNote);
    EXPECT_EQ(read_file(book.root() / "notes/sealed/b.md"), kNote);
}

TEST(NotesMarkerMigration, NoteWhoseLinksExistIsSnapshottedButNotRewritten) {
    MarkerBook book;
    book.put("notes/a.md", kNote);
    ASSERT_TRUE(book.migrate().ok);
    // As if the earlier rewrite had failed: the markers are back, the links exist.
    book.put("notes/a.md", kNote);
    auto answer = book.migrate();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["migratedCount"], 0);
    EXPECT_TRUE(answer.json()["modifiedFiles"].empty());
    // The snapshot is taken because the note has markers, before it turns out that their links are
    // already stored.
    EXPECT_FALSE(answer.json()["snapshot"].is_null());
    EXPECT_EQ(read_file(book.root() / "notes/a.md"), kNote);
    // Still three links: migrating the same markers twice adds no duplicates.
    EXPECT_EQ(book.links("notes/a.md").size(), 3u);
}

TEST(NotesMarkerMigration, NothingToMigrateWritesNoNoteAndNoSnapshot) {
    MarkerBook book;
    book.put("notes/plain.md", "---\ntype: note\nlinked_chapter: manuscript/chapter-1.md\n---\n\nNo markers.\n");
    auto answer = book.migrate();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"migratedCount":0,"modifiedFiles":[],"skippedMarkers":[],"snapshot":null})");
    EXPECT_EQ(book.snapshot_count(), 0u);
}

// The bad chapter path is met while the notes are being worked through, so the command ends in an
// error with the earlier note already changed and nothing rolled back.
TEST(NotesMarkerMigration, ChapterOutsideTheBookStopsAfterTheSnapshot) {
    MarkerBook book;
    book.put("notes/a.md", kNote);
    book.put("notes/b.md", "---\ntype: note\nlinked_chapter: ../outside.md\n---\n\n[[locate:fog]]\n");
    auto answer = book.migrate();
    EXPECT_EQ(answer.error(), "Target path must stay inside the project.");
    EXPECT_EQ(book.snapshot_count(), 1u);
    EXPECT_EQ(read_file(book.root() / "notes/a.md"), kCleaned);  // earlier in path order
    EXPECT_EQ(book.links("notes/b.md").size(), 0u);

    // A note that is not valid UTF-8 is named and never rewritten.
    MarkerBook bytes;
    // The byte e9 opens a three-byte UTF-8 sequence, but a space follows, so the text is not
    // valid. The space also ends the hex escape in the literal.
    const std::string raw = "---\ntype: note\nlinked_chapter: manuscript/chapter-1.md\n---\n\ncaf\xe9 [[locate:fog]]\n";
    bytes.put("notes/latin1.md", raw);
    auto skipped = bytes.migrate();
    ASSERT_TRUE(skipped.ok) << skipped.text;
    EXPECT_EQ(skipped.json()["skippedMarkers"], Json::parse(R"(["notes/latin1.md"])"));
    EXPECT_EQ(read_file(bytes.root() / "notes/latin1.md"), raw);

    auto not_a_book = call_command("migrate_note_source_links",
                                   {{"request", {(book.root() / "notes").string() + "-nowhere"}}});
    EXPECT_FALSE(not_a_book.ok);
}

}  // namespace
}  // namespace folionest::notes
