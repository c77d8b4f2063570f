/*
 * Pins down which Markdown files become units of the book preview, in what order and under which
 * titles. Each test writes a throwaway book through BookFixture, runs collect_book_preview_units
 * on its root and compares the units, or the error, that come back. Inclusion depends on the front
 * matter flag as well as on the file's name and folder, so the fixtures vary one of these at a
 * time.
 */
#include <gtest/gtest.h>

#include "layout/collection.hpp"
#include "layout_support.hpp"
#include "manuscript/book_fixture.hpp"

namespace folionest::layout {
namespace {

using testing::BookFixture;
using testing::layout_unit;

TEST(LayoutCollectionTest, KeepsIncludedUnitsInBookOrder) {
    BookFixture book;
    book.put("manuscript/chapters/zeta.md", layout_unit("chapter", "Zeta", 1000, "Z.\n"));
    book.put("manuscript/chapters/alpha.md", layout_unit("chapter", "Alpha", 3000, "A.\n"));
    book.put("scenes/chapter-10.md", layout_unit("chapter", "Ten", 2000, "T.\n"));
    book.put("scenes/chapter-2.md", layout_unit("chapter", "Two", 2000, "T.\n"));
    // An upper-case TRUE counts as set, and a unit without an order goes after those that have
    // one.
    book.put("books/unordered.md",
             "---\nunit_type: scene\ninclude_in_manuscript: TRUE\n---\n\nNo order.\n");
    // Left out: no flag, flag false, compilations, notes, outside the manuscript.
    book.put("manuscript/no-flag.md", "---\nunit_type: chapter\norder: 1\n---\n\nx\n");
    book.put("manuscript/off.md", "---\nunit_type: chapter\norder: 1\ninclude_in_manuscript: false\n---\n\nx\n");
    // From here down layout_unit writes include_in_manuscript: true and a low order, so only the
    // file name or the folder can keep these units out. If one slipped in, its order of 1 would
    // put it at the front of the list.
    book.put("manuscript/characters-compilation.md", layout_unit("chapter", "C", 1, "x\n"));
    book.put("manuscript/chapters/notes/idea.md", layout_unit("chapter", "N", 1, "x\n"));
    book.put("codex/chapter-1.md", layout_unit("chapter", "Codex", 1, "x\n"));
    book.put("manuscript/.hidden/chapter-1.md", layout_unit("chapter", "Hidden", 1, "x\n"));

    auto units = collect_book_preview_units(book.root());
    ASSERT_TRUE(units) << units.error();
    std::vector<std::string> paths;
    for (const auto& u : *units) paths.push_back(u.relativePath);
    // The orders run 1000, 2000, 2000, 3000, then none. The tie at 2000 is settled by the number
    // in the file name, 2 before 10; comparing bytes or the titles "Ten" and "Two" would turn the
    // pair round.
    EXPECT_EQ(paths, (std::vector<std::string>{"manuscript/chapters/zeta.md", "scenes/chapter-2.md",
                                               "scenes/chapter-10.md", "manuscript/chapters/alpha.md",
                                               "books/unordered.md"}));
    EXPECT_EQ(units->front().unitType, "chapter");
    // The blank line that layout_unit puts after the front matter is not part of the body.
    EXPECT_EQ(units->front().body, "Z.\n");
}

// A title comes from the first of these that has something to give: title, name, then a heading
// that opens the body. After that a chapter stays untitled, while a scene takes its file name, as
// "Quiet Scene.md" shows; its heading "Later" follows a paragraph and so does not count.
TEST(LayoutCollectionTest, TitlesFollowFrontMatterHeadingsAndFileNames) {
    struct Case {
        const char* file;
        const char* text;
        const char* title;
    };
    // In c3 and c4 the titles differ in one character: c1a2b3c4 is all hex digits and is dropped
    // as if no title were set, while the z in c1a2b3z4 makes it a title to keep. In c7 the
    // emphasis marks and the trailing attribute block are removed from the heading.
    const Case cases[] = {
        {"manuscript/c1.md", "---\nunit_type: chapter\ntitle: The Storm\ninclude_in_manuscript: true\n---\nx\n",
         "The Storm"},
        {"manuscript/c2.md", "---\nunit_type: chapter\ninclude_in_manuscript: true\n---\nJust text.\n", ""},
        {"manuscript/c3.md", "---\nunit_type: chapter\ntitle: chapter-c1a2b3c4\ninclude_in_manuscript: true\n---\n",
         ""},
        {"manuscript/c4.md", "---\nunit_type: chapter\ntitle: chapter-c1a2b3z4\ninclude_in_manuscript: true\n---\n",
         "chapter-c1a2b3z4"},
        {"manuscript/c5.md",
         "---\nunit_type: chapter\ntitle: \"\"\nname: Named\ninclude_in_manuscript: true\n---\n# Heading\n", "Named"},
        {"manuscript/c6.md", "---\nunit_type: chapter\ntitle: \"\"\ninclude_in_manuscript: true\n---\n\n## Heading\n",
         "Heading"},
        {"manuscript/c7.md", "---\nunit_type: chapter\ninclude_in_manuscript: true\n---\n\n# *Pani* Anna {.unnumbered}\n",
         "Pani Anna"},
        {"manuscript/quiet-scene.md",
         "---\nunit_type: scene\ninclude_in_manuscript: true\n---\nA paragraph.\n\n# Later\n", "Quiet Scene.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        BookFixture book;
        book.put(c.file, c.text);
        auto units = collect_book_preview_units(book.root());
        ASSERT_TRUE(units) << units.error();
        ASSERT_EQ(units->size(), 1u);
        EXPECT_EQ(units->front().title, c.title);
    }
}

TEST(LayoutCollectionTest, InvalidUtf8FailsTheWholeCollectionAndNoFoldersGiveNothing) {
    BookFixture book;
    // Without the folder the answer is an empty list, not an error.
    std::filesystem::remove_all(book.root() / "manuscript");
    auto none = collect_book_preview_units(book.root());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The front matter itself is readable
    // and the flag is set, so it is the body that makes the collection fail.
    book.put("manuscript/bad.md", "---\nunit_type: chapter\ninclude_in_manuscript: true\n---\n\xff\xfe\n");
    auto bad = collect_book_preview_units(book.root());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "The file " + (book.root() / "manuscript/bad.md").string() + " is not UTF-8 text.");
}

// An act has no flag of its own: it goes into the book, before its units,
// when one of its units does; an act whose units all stay out stays out.
TEST(LayoutCollectionTest, AnActGoesInWithItsUnits) {
    // An act file owns the folder of the same name beside it. Act 1 has an included chapter, act 2
    // only an excluded one and act 3 no units, so only act 1 and its chapter remain.
    BookFixture book;
    book.put("manuscript/act-1.md", "---\nunit_type: act\ntitle: \"Out\"\norder: 1\n---\n");
    book.put("manuscript/act-1/chapter-1.md", layout_unit("chapter", "Harbour", 1, "H.\n"));
    book.put("manuscript/act-2.md", "---\nunit_type: act\ntitle: \"Home\"\norder: 2\n---\n");
    book.put("manuscript/act-2/chapter-2.md",
             "---\nunit_type: chapter\norder: 1\ninclude_in_manuscript: false\n---\n\nx\n");
    book.put("manuscript/act-3.md", "---\nunit_type: part\ntitle: \"Empty\"\norder: 3\n---\n");
    auto units = collect_book_preview_units(book.root());
    ASSERT_TRUE(units) << units.error();
    std::vector<std::string> paths;
    for (const auto& u : *units) paths.push_back(u.relativePath);
    EXPECT_EQ(paths, (std::vector<std::string>{"manuscript/act-1.md", "manuscript/act-1/chapter-1.md"}));
    EXPECT_EQ(units->front().title, "Out");
}

}  // namespace
}  // namespace folionest::layout
