/*
 * Checks the image layouts that a book keeps in its own SQLite database: writing, listing,
 * deleting, and moving a layout to another image source. A row is found by its document path and
 * image source, both brought to one spelling first, so most tests pass a path in two spellings and
 * expect a single row. Requests go through the public functions; row_count and the trigger test
 * open the same database file directly, which needs an earlier successful upsert to have created
 * the table.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "layout/image_layouts.hpp"
#include "manuscript/book_fixture.hpp"

namespace folionest::layout {
namespace {

using testing::BookFixture;

// The backslash in the document path and the spaces round the alt text are there on purpose, so
// each request made here also relies on normalising.
UpsertImageLayoutRequest upsert(const BookFixture& book, std::string src, std::string preset, std::string alignment,
                                std::optional<std::string> caption = std::nullopt) {
    return {book.path(), "manuscript\\chapter-1.md", std::move(src), " Alt ", std::move(preset), std::move(alignment),
            std::move(caption)};
}

// Counts rows over all documents, so a stray row under a wrongly spelled path shows up too. Call
// it only after an upsert has succeeded, since the table must exist. The statement is finalized
// before the close because sqlite3_close refuses a connection that still has one open.
int row_count(const BookFixture& book) {
    sqlite3* db = nullptr;
    sqlite3_open((book.root() / ".folionest/affordances.sqlite").c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM image_layouts", -1, &s, nullptr);
    sqlite3_step(s);
    const int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

TEST(ImageLayoutsTest, UpsertNormalisesAndKeepsIdentityOnRewrite) {
    BookFixture book;
    // A caption of nothing but spaces is stored as no caption, not as an empty string.
    auto first = upsert_image_layout(upsert(book, " assets\\images\\a.png ", " Medium ", "CENTER", "  "));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->documentPath, "manuscript/chapter-1.md");
    EXPECT_EQ(first->imageSrc, "assets/images/a.png");
    EXPECT_EQ(first->imageAlt, "Alt");
    EXPECT_EQ(first->sizePreset, "medium");
    EXPECT_EQ(first->widthPercent, 60);
    EXPECT_EQ(first->alignment, "center");
    EXPECT_FALSE(first->caption);
    // The length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first->id.size(), 36u);
    EXPECT_EQ(first->createdAt, first->updatedAt);

    // This source is the clean spelling of the first one. It can hit the same row only if the
    // first call stored the normalised path; otherwise there would be a second row with a new id.
    auto second = upsert_image_layout(upsert(book, "assets/images/a.png", "FULL", "right", " A caption "));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->createdAt, first->createdAt);
    EXPECT_EQ(second->widthPercent, 100);
    EXPECT_EQ(second->caption, "A caption");
    EXPECT_EQ(row_count(book), 1);

    const OrderedJson encoded = *second;
    EXPECT_EQ(encoded.begin().key(), "id");
    // Checks that the two keys are neighbours, so the caption keeps its place in the written
    // order.
    EXPECT_EQ(encoded.dump().find("\"caption\":\"A caption\",\"createdAt\"") != std::string::npos, true);
}

TEST(ImageLayoutsTest, BadRequestsFailBeforeAnythingIsWritten) {
    BookFixture book;
    struct Case {
        UpsertImageLayoutRequest request;
        const char* message;
    };
    // The order of the checks shows where a request has two faults: "Small!" with "middle" reports
    // the size, and a missing project folder is reported before the "../x" path. The explicit
    // length 7 keeps the null byte and what follows it, which a plain literal would cut to "a". A
    // null message marks the case whose text ends in a path, so only its beginning is compared.
    const Case cases[] = {
        {upsert(book, "a.png", "huge", "left"), "Image size must be small, medium, large, or full."},
        {upsert(book, "a.png", "", "left"), "Image size must be small, medium, large, or full."},
        {upsert(book, "a.png", "Small!", "middle"), "Image size must be small, medium, large, or full."},
        {upsert(book, "a.png", "small", "middle"), "Image alignment must be left, center, or right."},
        {upsert(book, "  ", "small", "left"), "Image source is required."},
        {upsert(book, std::string("a\0b.png", 7), "small", "left"), "Image source cannot contain null bytes."},
        {upsert(book, "../a.png", "small", "left"), "Image source must stay inside the project."},
        {{book.path(), "/abs.md", "a.png", "", "small", "left", std::nullopt},
         "Document path must stay inside the project."},
        {{book.path() + "/missing", "../x", "", "", "", "", std::nullopt},
         nullptr},
    };
    for (const auto& c : cases) {
        auto result = upsert_image_layout(c.request);
        ASSERT_FALSE(result);
        if (c.message) EXPECT_EQ(result.error(), c.message);
        else EXPECT_TRUE(result.error().starts_with("Project path is not a directory: ")) << result.error();
    }
    // Requests are checked before the database is opened, so a refused one does not even create
    // the file.
    EXPECT_FALSE(book.has(".folionest/affordances.sqlite"));
}

TEST(ImageLayoutsTest, ListOrdersByBytesAndDeleteAnswersNullAlways) {
    BookFixture book;
    ASSERT_TRUE(upsert_image_layout(upsert(book, "a.png", "small", "left")));
    ASSERT_TRUE(upsert_image_layout(upsert(book, "B.png", "large", "right")));
    auto listed = list_image_layouts({book.path(), "manuscript/chapter-1.md"});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    // "B" is 0x42 and "a" is 0x61, so B.png comes first although it was added second.
    EXPECT_EQ((*listed)[0].imageSrc, "B.png");
    EXPECT_TRUE(list_image_layouts({book.path(), "manuscript/other.md"})->empty());

    EXPECT_TRUE(delete_image_layout({book.path(), "manuscript\\chapter-1.md", "B.png"}));
    // The row is already gone after the call above, and deleting it again still succeeds.
    EXPECT_TRUE(delete_image_layout({book.path(), "manuscript/chapter-1.md", "B.png"}));
    EXPECT_EQ(list_image_layouts({book.path(), "manuscript/chapter-1.md"})->size(), 1u);
}

TEST(ImageLayoutsTest, ReplaceMovesMergesOrOnlyRetitles) {
    BookFixture book;
    const std::string doc = "manuscript/chapter-1.md";
    auto old_row = upsert_image_layout(upsert(book, "old.png", "small", "left", "Old caption"));
    ASSERT_TRUE(old_row);

    // Onto a fresh source: the layout moves and keeps its id.
    auto moved = replace_image_layout_src({book.path(), doc, "old.png", "new.png", " New alt "});
    ASSERT_TRUE(moved) << moved.error();
    // There are two layers here: the outer result tells whether the call worked, the inner
    // optional whether the old source had a row.
    ASSERT_TRUE(*moved);
    EXPECT_EQ((*moved)->id, old_row->id);
    EXPECT_EQ((*moved)->imageAlt, "New alt");
    EXPECT_EQ((*moved)->caption, "Old caption");
    EXPECT_EQ(row_count(book), 1);

    // Onto a source with a row of its own: that row keeps its identity and
    // takes over the layout.
    auto target = upsert_image_layout(upsert(book, "target.png", "full", "center"));
    ASSERT_TRUE(target);
    // The old layout travelled from old.png to new.png and now to target.png, so "small" and
    // "left" replace that row's "full" and "center". The blank alt text is trimmed to empty and
    // stored as such; it does not keep the former one.
    auto merged = replace_image_layout_src({book.path(), doc, "new.png", "target.png", "  "});
    ASSERT_TRUE(merged && *merged);
    EXPECT_EQ((*merged)->id, target->id);
    EXPECT_EQ((*merged)->createdAt, target->createdAt);
    EXPECT_EQ((*merged)->sizePreset, "small");
    EXPECT_EQ((*merged)->alignment, "left");
    EXPECT_EQ((*merged)->imageAlt, "");
    EXPECT_EQ(row_count(book), 1);

    // Same source in another spelling: nothing deleted.
    ASSERT_TRUE(upsert_image_layout(upsert(book, "dir/x.png", "large", "right")));
    // Both spellings normalise to dir/x.png, so old and new are the same row. Removing the old
    // source after writing the new one would delete the layout just saved.
    auto same = replace_image_layout_src({book.path(), doc, "dir\\x.png", "dir/x.png", "Alt two"});
    ASSERT_TRUE(same && *same);
    EXPECT_EQ((*same)->imageAlt, "Alt two");
    EXPECT_EQ(row_count(book), 2);

    // No row for the old source: nothing changes.
    auto nothing = replace_image_layout_src({book.path(), doc, "ghost.png", "nobody.png", "x"});
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(row_count(book), 2);
}

TEST(ImageLayoutsTest, ReplaceKeepsTheOldRowWhenTheInsertFails) {
    BookFixture book;
    const std::string doc = "manuscript/chapter-1.md";
    ASSERT_TRUE(upsert_image_layout(upsert(book, "old.png", "small", "left")));
    // A trigger makes the insert of the moved row fail.
    sqlite3* db = nullptr;
    sqlite3_open((book.root() / ".folionest/affordances.sqlite").c_str(), &db);
    // The trigger belongs to the database schema, so it still applies after this connection
    // closes. It refuses only new.png, and its text "refused" comes back as the error. ABORT
    // undoes just the failing statement, so a delete made earlier in the same transaction would
    // need a rollback for old.png to survive.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON image_layouts WHEN NEW.image_src = 'new.png' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto failed = replace_image_layout_src({book.path(), doc, "old.png", "new.png", "x"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "refused");
    auto listed = list_image_layouts({book.path(), doc});
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].imageSrc, "old.png");
}

}  // namespace
}  // namespace folionest::layout
