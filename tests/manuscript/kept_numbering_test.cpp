/*
 * Checks that chapter numbers, once worked out for a book, are kept between calls and still follow
 * later changes to its files. The tests read a chapter's title or list the tree first, so that the
 * numbers exist, then change files directly or through a save and look at the titles that come
 * back. The last two tests also compare the work counters before and after, as differences, to
 * show that a save or a listing reads just the files it has to. The helpers build books whose
 * chapter numbers match their file names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "book_fixture.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/kept_numbering.hpp"
#include "manuscript/tree.hpp"

using namespace folionest;
using folionest::testing::BookFixture;
using folionest::testing::unit_text;

namespace {

namespace fs = std::filesystem;

std::string chapter(int i) { return "manuscript/chapter-" + std::to_string(i) + ".md"; }

// Orders run 1000, 2000, 3000 and so on, so chapter-4.md starts as Chapter 4. The gaps leave room
// for a case to slip a chapter in front, as order 500 does.
void fill(const BookFixture& book, int chapters) {
    for (int i = 1; i <= chapters; ++i) book.put(chapter(i), unit_text("chapter", "", i * 1000));
}

// A failed read comes back as text starting with "error: ", so it shows up in the title comparison
// instead of needing a check of its own.
std::string title_of(const BookFixture& book, const std::string& relative) {
    auto doc = manuscript::read_markdown_document(book.path(), relative);
    return doc ? doc->title.value_or("") : "error: " + doc.error();
}

// What another program does: writes in place, so no rename tells of it.
void overwrite_in_place(const BookFixture& book, const std::string& relative, const std::string& from,
                        const std::string& to) {
    // The text to replace must be in the file: if find returns npos, replace throws. Both strings
    // must also have the same length, because the file is opened without truncation and a shorter
    // text would leave old bytes at its end.
    std::string text = book.get(relative);
    text.replace(text.find(from), from.size(), to);
    std::fstream file(book.root() / relative, std::ios::in | std::ios::out | std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

// Once a book's numbers are kept, every kind of change another program makes
// to the manuscript still renumbers what it should.
TEST(KeptNumbering, ChangesMadeAfterTheNumbersAreKeptAreSeen) {
    // After the change, path is the file whose title is read and title is what it must be. In the
    // first case chapter 2 goes from 2000 to 9000, the order becomes 1, 3, 4, 5, 6, 2, and
    // chapter-4.md is now third.
    struct Case {
        const char* name;
        std::function<void(const BookFixture&)> change;
        const char* path;
        const char* title;
    } cases[] = {
        {"an order edited in place, same size",
         [](const BookFixture& b) { overwrite_in_place(b, chapter(2), "order: 2000", "order: 9000"); }, "manuscript/chapter-4.md",
         "Chapter 3"},
        {"a chapter left out in place",
         [](const BookFixture& b) {
             std::ofstream(b.root() / chapter(1), std::ios::trunc) << unit_text("chapter", "", 1000, false);
         },
         "manuscript/chapter-4.md", "Chapter 3"},
        {"a new chapter in front",
         [](const BookFixture& b) { b.put("manuscript/chapter-0.md", unit_text("chapter", "", 500)); },
         "manuscript/chapter-4.md", "Chapter 5"},
        {"a chapter deleted", [](const BookFixture& b) { fs::remove(b.root() / chapter(1)); },
         "manuscript/chapter-4.md", "Chapter 3"},
        {"a chapter renamed",
         [](const BookFixture& b) { fs::rename(b.root() / chapter(3), b.root() / "manuscript/chapter-3b.md"); },
         "manuscript/chapter-3b.md", "Chapter 3"},
        {"an editor's save by rename",
         [](const BookFixture& b) {
             // The new text is written under another name and then renamed over the chapter. Its
             // order of 9000 puts it behind the chapter at 6000, so it becomes the last of six.
             b.put("manuscript/chapter-2.md.swp", unit_text("chapter", "", 9000));
             fs::rename(b.root() / "manuscript/chapter-2.md.swp", b.root() / chapter(2));
         },
         "manuscript/chapter-2.md", "Chapter 6"},
        {"a folder of chapters moved in",
         [](const BookFixture& b) {
             // The folder is filled outside the manuscript and arrives by a single rename, so its
             // chapter is never written at its final path. With order 100 it comes first and
             // pushes chapter-1.md to second place.
             const fs::path outside = b.root() / "drafts";
             fs::create_directories(outside);
             std::ofstream(outside / "chapter-7.md") << unit_text("chapter", "", 100);
             fs::rename(outside, b.root() / "manuscript/act-0");
         },
         "manuscript/chapter-1.md", "Chapter 2"},
        {"a hidden file is passed over as the walks pass it",
         [](const BookFixture& b) { b.put("manuscript/.chapter-0.md", unit_text("chapter", "", 1)); },
         "manuscript/chapter-1.md", "Chapter 1"},
        {"the manuscript folder replaced",
         [](const BookFixture& b) {
             // The path stays the same but the folder behind it is a new one. The six old chapters
             // now lie in "old" and must no longer count, which leaves chapter-9.md as the only
             // chapter.
             fs::rename(b.root() / "manuscript", b.root() / "old");
             fs::create_directories(b.root() / "manuscript");
             b.put(chapter(9), unit_text("chapter", "", 1));
         },
         "manuscript/chapter-9.md", "Chapter 1"},
    };
    for (const auto& c : cases) {
        // A new book for each case keeps one change from shifting the numbers the next case
        // expects.
        BookFixture book;
        fill(book, 6);
        // Without this read the change would come before the first numbering, and the case would
        // not test whether a kept one is brought up to date.
        ASSERT_EQ(title_of(book, chapter(4)), "Chapter 4") << c.name;  // the numbers are now kept
        c.change(book);
        EXPECT_EQ(title_of(book, c.path), c.title) << c.name;
    }
}

// A save of one chapter of a long book reads that chapter again and no
// other, and orders the book again only when the chapter's place changed.
TEST(KeptNumbering, ASaveReadsOnlyItsOwnChapter) {
    BookFixture book;
    fill(book, 400);
    ASSERT_EQ(title_of(book, chapter(7)), "Chapter 7");
    // Taken after the first title read, so the walk that numbers the book is not counted against
    // the saves.
    const auto before = manuscript::kept_numbering_work();
    // The order stays 5000 in all five saves and only the body differs, so nothing may be
    // renumbered. At most one file read is allowed for each save.
    for (int round = 0; round < 5; ++round) {
        auto saved = manuscript::save_markdown_document(
            {book.path(), chapter(5), unit_text("chapter", "", 5000) + "Round " + std::to_string(round) + ".\n"});
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->document.title, "Chapter 5");
    }
    auto after = manuscript::kept_numbering_work();
    EXPECT_EQ(after.books_walked, before.books_walked);
    EXPECT_EQ(after.renumbered, before.renumbered);
    EXPECT_LE(after.files_read - before.files_read, 5u);

    // 999999 lies beyond the last chapter's 400000, so chapter 5 becomes the 400th. That takes one
    // renumbering but still no walk of the book.
    auto moved = manuscript::save_markdown_document({book.path(), chapter(5), unit_text("chapter", "", 999999)});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->document.title, "Chapter 400");
    after = manuscript::kept_numbering_work();
    EXPECT_EQ(after.books_walked, before.books_walked);
    EXPECT_EQ(after.renumbered, before.renumbered + 1);
}

// The tree listing after a save reads the saved chapter again and no other,
// and another program's change to a chapter's words shows in the next one.
TEST(KeptNumbering, AListingAfterASaveReadsOnlyTheChangedChapters) {
    BookFixture book;
    fill(book, 300);
    auto first = manuscript::list_tree_entries(book.path(), "Manuscript");
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->size(), 300u);
    auto second = manuscript::list_tree_entries(book.path(), "Manuscript");
    ASSERT_TRUE(second) << second.error();
    const auto before = manuscript::kept_numbering_work();
    auto saved = manuscript::save_markdown_document(
        {book.path(), chapter(5), unit_text("chapter", "", 5000) + "Four more words here.\n"});
    ASSERT_TRUE(saved) << saved.error();
    // Both strings are 16 characters, so the file keeps its size while its three words become one.
    overwrite_in_place(book, chapter(9), "Some words here.", "Somewordshere...");
    auto rows = manuscript::list_tree_entries(book.path(), "Manuscript");
    ASSERT_TRUE(rows) << rows.error();
    const auto after = manuscript::kept_numbering_work();
    EXPECT_EQ(after.books_walked, before.books_walked);
    // One read for the saved chapter 5 and one for the overwritten chapter 9.
    EXPECT_EQ(after.listed_reads - before.listed_reads, 2u);
    ASSERT_EQ(rows->size(), 300u);
    // Row 4 is the fifth by order number; sorted by name, chapter-10.md would come before
    // chapter-2.md. Its word count is the three words of the standard body plus the four added.
    EXPECT_EQ((*rows)[4].relativePath, chapter(5));
    EXPECT_EQ((*rows)[4].wordCount, 7u);
    EXPECT_EQ((*rows)[8].wordCount, 1u);
    EXPECT_EQ((*rows)[8].title, "Chapter 9");
}
