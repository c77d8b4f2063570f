/*
 * Tests the SQLite store inside a book's .folionest folder, and the prose annotations and note
 * links kept there. Both are saved with offsets and searched for again when the manuscript has
 * changed. An annotation's offsets count from the body after the front matter, a link's from the
 * start of the file, so the same word has two different numbers in these tests. Listing
 * annotations reports new places without saving them, while resolving a link writes the result
 * back.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "../manuscript/book_fixture.hpp"
#include "notes/affordances_store.hpp"
#include "notes/annotations.hpp"
#include "notes/source_links.hpp"

namespace folionest::notes {
namespace {

using testing::BookFixture;

// The front matter takes 21 characters and the body starts with the blank line. The second "fog"
// is therefore at 24 in the body and at 45 in the file. A change to this text invalidates the
// offsets used throughout the tests.
const std::string kChapter = "---\ntitle: \"One\"\n---\n\nThe fog rolled in. The fog lifted at noon.\n";

// Fills a request for chapter-1 with a padded comment, to show the trimming, and with empty
// strings for the last two fields, so repeated passages have no context to tell them apart.
CreateProseAnnotationRequest annotation(const BookFixture& book, std::string mark, std::string passage,
                                        std::int64_t start, std::int64_t end) {
    return {book.path(), "manuscript/chapter-1.md", std::move(mark), std::nullopt, "  a thought  ",
            std::move(passage), start, end, "", ""};
}

// Changes the store behind the library's back, through a connection of its own that is closed
// before the library opens the file again. The error text belongs to SQLite and has to be released
// with sqlite3_free, which accepts null.
void exec(const std::filesystem::path& store, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

TEST(NotesStore, OpensTwiceAndUpgradesAnOlderStore) {
    BookFixture book;
    const auto store = book.root() / ".folionest" / "affordances.sqlite";
    std::filesystem::create_directories(store.parent_path());
    // This older table lacks the viewport_anchor_offset column. The row in it shows whether an
    // upgrade keeps existing data.
    exec(store,
         "CREATE TABLE document_positions (document_path TEXT PRIMARY KEY, mode TEXT NOT NULL DEFAULT 'preview', "
         "cursor_offset INTEGER NOT NULL DEFAULT 0, selection_anchor_offset INTEGER NOT NULL DEFAULT 0, "
         "selection_head_offset INTEGER NOT NULL DEFAULT 0, scroll_top REAL NOT NULL DEFAULT 0, "
         "updated_at TEXT NOT NULL);"
         "INSERT INTO document_positions (document_path, cursor_offset, updated_at) VALUES ('a.md', 7, 'now');");
    // The first round upgrades the store, the second opens one already upgraded. Adding the column
    // again without a check would fail there, as SQLite refuses a duplicate column name.
    for (int round = 0; round < 2; ++round) {
        auto db = open_affordances_store(book.root());
        ASSERT_TRUE(db) << db.error();
        // Names starting with "sqlite_" are left out of the count, because SQLite creates such
        // indexes itself, for instance for a text primary key.
        auto s = prepare_statement(db->get(),
                                   "SELECT cursor_offset, viewport_anchor_offset, "
                                   "(SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table', 'index') "
                                   "AND name NOT LIKE 'sqlite_%') FROM document_positions");
        ASSERT_TRUE(s) << s.error();
        ASSERT_EQ(sqlite3_step(s->get()), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(s->get(), 0), 7);
        // The old row gets 0 in the new column and keeps its cursor at 7.
        EXPECT_EQ(sqlite3_column_int64(s->get(), 1), 0);
        EXPECT_EQ(sqlite3_column_int64(s->get(), 2), 9);  // four tables, five indexes
    }
    // Text in place of a database must give an error when the store is opened, not a fresh store
    // over the user's file.
    book.put(".folionest/affordances.sqlite", "not a database at all, just some text that is long enough");
    EXPECT_FALSE(open_affordances_store(book.root()));
}

TEST(NotesAnnotations, CreateListReanchorAndSummarise) {
    BookFixture book;
    book.put("manuscript/chapter-1.md", kChapter);
    // "fog" of "The fog lifted": body offsets 24..27.
    auto created = create_prose_annotation(annotation(book, "  @@POV ", "fog", 24, 27));
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->mark, "pov");
    EXPECT_EQ(created->label, "Point-of-view slip");
    EXPECT_EQ(created->comment, "a thought");
    EXPECT_EQ(created->status, "active");
    // The length of a UUID written with hyphens.
    EXPECT_EQ(created->id.size(), 36u);
    auto other = create_prose_annotation(annotation(book, "plot-hole", "noon", 38, 42));
    ASSERT_TRUE(other) << other.error();
    // "pov" has a label of its own; a code without one gets its words split at the dash and
    // capitalised.
    EXPECT_EQ(other->label, "Plot Hole");

    // The front matter grows and words come before the passages.
    book.put("manuscript/chapter-1.md",
             "---\ntitle: \"One\"\nstatus: draft\n---\n\nAt dawn. The fog rolled in. The fog lifted at noon.\n");
    // The backslash path has to be normalized, or it would not match the rows stored under the
    // slash form.
    auto listed = list_prose_annotations({book.path(), "manuscript\\chapter-1.md"});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    // "fog" now occurs twice and the stored offsets miss it: unresolved, old offsets.
    EXPECT_EQ((*listed)[0].status, "unresolved");
    EXPECT_EQ((*listed)[0].anchorStart, 24);
    EXPECT_EQ((*listed)[1].status, "active");
    // "At dawn. " adds 9 characters ahead of "noon", so 38 becomes 47. The added front matter line
    // does not count, since offsets start at the body.
    EXPECT_EQ((*listed)[1].anchorStart, 47);
    EXPECT_EQ((*listed)[1].anchorEnd, 51);

    auto summaries = list_prose_annotation_summaries({book.path()});
    ASSERT_TRUE(summaries) << summaries.error();
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ((*summaries)[0].documentPath, "manuscript/chapter-1.md");
    // Unresolved annotations are counted too, so this number says nothing about how many can still
    // be placed.
    EXPECT_EQ((*summaries)[0].count, 2);

    auto updated = update_prose_annotation({book.path(), other->id, "  fixed  "});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->comment, "fixed");
    // The listing above reported 47, yet the stored row still has 38: the place found there was
    // not saved.
    EXPECT_EQ(updated->anchorStart, 38);  // as stored, not searched again
    EXPECT_EQ(update_prose_annotation({book.path(), "missing", ""}).error(), "Annotation was not found.");
    // Deleting an unknown id succeeds, so a repeated delete does no harm, while updating one is an
    // error.
    EXPECT_TRUE(delete_prose_annotation({book.path(), "missing"}));
    ASSERT_TRUE(delete_prose_annotation({book.path(), other->id}));
    ASSERT_TRUE(delete_prose_annotation({book.path(), created->id}));
    EXPECT_TRUE(list_prose_annotation_summaries({book.path()})->empty());
}

TEST(NotesAnnotations, RefusalsStoreNothing) {
    BookFixture book;
    book.put("manuscript/chapter-1.md", kChapter);
    struct Case {
        CreateProseAnnotationRequest request;
        std::string error;
    };
    const std::string code_error =
        "Annotation code must start with a letter and use 2-24 letters, numbers, dashes, or underscores.";
    // The code is checked before the passage: the second row has both wrong and gets the code
    // error. One character is too short and 25 are too long. The range from -5 to -1 is refused as
    // empty although its end lies above its start.
    const Case cases[] = {
        {annotation(book, "p", "fog", 0, 3), code_error},
        {annotation(book, "1pov", "   ", 0, 3), code_error},
        {annotation(book, std::string(25, 'a'), "fog", 0, 3), code_error},
        {annotation(book, "pov", "   ", 0, 3), "Choose prose before adding an annotation."},
        {annotation(book, "pov", "fog", 4, 4), "Annotation range must not be empty."},
        {annotation(book, "pov", "fog", -5, -1), "Annotation range must not be empty."},
    };
    for (const auto& c : cases) {
        auto result = create_prose_annotation(c.request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    auto outside = annotation(book, "pov", "fog", 0, 3);
    outside.documentPath = "../elsewhere.md";
    EXPECT_EQ(create_prose_annotation(outside).error(), "Document path must stay inside the project.");
    // A document that cannot be read fails before anything is stored, so a
    // retry after restoring it makes no duplicate.
    auto missing = annotation(book, "pov", "fog", 0, 3);
    missing.documentPath = "manuscript/gone.md";
    auto failed = create_prose_annotation(missing);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Could not read annotated document: ")) << failed.error();
    // The empty summary covers the whole test: none of the refused requests left a row.
    EXPECT_TRUE(list_prose_annotation_summaries({book.path()})->empty());
}

TEST(NotesAnnotations, AnUnreadableRowFailsTheWholeListing) {
    BookFixture book;
    book.put("manuscript/chapter-1.md", kChapter);
    ASSERT_TRUE(create_prose_annotation(annotation(book, "pov", "fog", 4, 7)));
    // SQLite lets text into an ordinary integer column when it does not look like a number, so
    // this update succeeds and the trouble appears first on reading.
    exec(book.root() / ".folionest" / "affordances.sqlite",
         "UPDATE prose_annotations SET anchor_start = 'soon'");
    auto listed = list_prose_annotations({book.path(), "manuscript/chapter-1.md"});
    // One bad row turns the listing into an error that names the column. Skipping the row would
    // hide an annotation from the user without a word.
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().find("anchor_start"), std::string::npos) << listed.error();
}

TEST(NotesLinks, InsertListAndResolve) {
    BookFixture book;
    book.put("manuscript/chapter-1.md", kChapter);
    const std::vector<NoteLocationMarker> markers = {{"fog lifted", "explicit", 12}, {"the storm", "inferred", 3}};
    // Returns how many links were added. The marker whose passage is not in the chapter is stored
    // as well, as unresolved.
    auto first = insert_note_source_link(book.root(), "notes\\n.md", "manuscript/chapter-1.md", markers, "legacy");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 2u);
    // The same note, chapter and markers add nothing the second time, also when the path is
    // spelled with a slash. A different last argument makes them new links, which is why the next
    // call adds 2 again.
    EXPECT_EQ(*insert_note_source_link(book.root(), "notes/n.md", "manuscript/chapter-1.md", markers, "legacy"), 0u);
    EXPECT_EQ(*insert_note_source_link(book.root(), "notes/n.md", "manuscript/chapter-1.md", markers, "captured"),
              2u);
    // With no markers to store the answer is a plain 0, even though the note path leaves the
    // project.
    EXPECT_EQ(*insert_note_source_link(book.root(), "../n.md", "x.md", {}, "legacy"), 0u);
    EXPECT_EQ(insert_note_source_link(book.root(), "n.md", "manuscript/gone.md", markers, "legacy")
                  .error()
                  .rfind("Could not read linked manuscript: ", 0),
              0u);

    auto links = list_note_source_links({book.path(), "notes\\n.md"});
    ASSERT_TRUE(links) << links.error();
    // Links come sorted by their anchor in the note, not by insertion: the two for the storm at 3,
    // then the two for the fog at 12. The indexes 0 and 2 below rely on that.
    ASSERT_EQ(links->size(), 4u);
    const NoteSourceLink& storm = (*links)[0];
    EXPECT_EQ(storm.noteAnchorOffset, 3);
    EXPECT_EQ(storm.status, "unresolved");
    EXPECT_EQ(storm.targetStartOffset, 0);
    EXPECT_EQ(storm.targetPrefixText, "");
    const NoteSourceLink& fog = (*links)[2];
    EXPECT_EQ(fog.status, "active");
    EXPECT_EQ(fog.targetStartOffset, 45);  // whole file text, front matter included
    EXPECT_EQ(fog.targetEndOffset, 55);
    // Only 45 characters precede the passage, less than the 80 a context window holds, so the
    // prefix is everything before it.
    EXPECT_EQ(fog.targetPrefixText, kChapter.substr(0, 45));
    EXPECT_EQ(fog.source, "explicit");

    // The new first line has 22 characters with its break, so the passage moves from 45 to 67.
    book.put("manuscript/chapter-1.md", "Some new words first.\n" + kChapter);
    auto moved = resolve_note_source_link({book.path(), fog.id});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(moved->resolved);
    EXPECT_EQ(moved->startOffset, 67);
    EXPECT_EQ(moved->endOffset, 77);
    // The link in the answer already carries the new offsets.
    EXPECT_EQ(moved->link.targetStartOffset, 67);
    EXPECT_EQ(moved->message, "");
    EXPECT_EQ(resolve_note_source_link({book.path(), fog.id})->startOffset, 67);

    book.put("manuscript/chapter-1.md", "All gone.\n");
    auto lost = resolve_note_source_link({book.path(), fog.id});
    ASSERT_TRUE(lost) << lost.error();
    EXPECT_FALSE(lost->resolved);
    // An unresolved answer has no offset at all, so a caller cannot jump to an old place by
    // mistake.
    EXPECT_FALSE(lost->startOffset);
    EXPECT_EQ(lost->message, "Folionest could not confidently find this passage in the linked manuscript.");
    auto after = list_note_source_links({book.path(), "notes/n.md"});
    EXPECT_EQ((*after)[2].status, "unresolved");
    // The failed search marks the stored link unresolved but keeps its last known offset of 67
    // instead of resetting it to 0.
    EXPECT_EQ((*after)[2].targetStartOffset, 67);
    EXPECT_EQ(resolve_note_source_link({book.path(), "nope"}).error(), "Source link not found.");
}

}  // namespace
}  // namespace folionest::notes
