/*
 * Checks how files of a book become rows of its tree: which kind a unit has, which files get a
 * row, and how rows are ordered, titled and counted. The kind comes from path and front matter
 * alone and is tested without a disk; the other tests write a small book and list one section of
 * it. Manuscript rows follow order numbers with an act's contents behind the act, while the
 * character section sorts by title. Damaged or unreadable files must never cost the reader the
 * rest of the tree, so two tests mix them with good ones.
 */
#include <gtest/gtest.h>

#include "book_fixture.hpp"
#include "core/json.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/unit_kinds.hpp"
#include "support/child_process.hpp"

using namespace folionest;
using folionest::testing::BookFixture;
using folionest::testing::unit_text;

TEST(ManuscriptKinds, PathAndFrontMatterRules) {
    // Front matter outranks the path: scene-2.md under chapter-3 is a chapter by its path and a
    // scene once unit_type says so. Values are case-sensitive, so "Chapter" falls back to note,
    // whereas folder names such as Front-Matter match in either case. Appendix and section count
    // as folders but not as file names. An empty unit_type does not hide a filled unitType.
    struct Case {
        const char* path;
        const char* front;
        const char* kind;
    } cases[] = {
        {"manuscript/act-1.md", "", "act"},
        {"manuscript/part-2.md", "", "part"},
        {"manuscript/act-1/chapter-1.md", "", "chapter"},
        {"manuscript/act-1/chapter-3/scene-2.md", "", "chapter"},
        {"manuscript/act-1/chapter-3/scene-2.md", "unit_type: scene\n", "scene"},
        {"manuscript/Front-Matter/x.md", "", "front_matter"},
        {"manuscript/appendix/a.md", "", "appendix"},
        {"manuscript/appendix.md", "", "note"},
        {"manuscript/section-2/intro.md", "", "section"},
        {"manuscript/section-2.md", "", "note"},
        {"manuscript/copyrights.md", "", "copyright_page"},
        {"manuscript/page7.md", "", "note"},
        {"manuscript/x.md", "unit_type: Chapter\n", "note"},
        {"manuscript/x.md", "unit_type:\nunitType: scene\n", "scene"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("---\n") + c.front + "---\n";
        // A case without front matter is parsed from an empty text, not from an empty block
        // between two rules.
        auto entries = project::parse_front_matter(c.front[0] ? text : "").entries;
        EXPECT_EQ(manuscript::manuscript_unit_kind(c.path, entries), c.kind) << c.path << " " << c.front;
    }
    // Case is ignored, but the whole file name has to match: with "-2" added, the file is a unit
    // again.
    EXPECT_TRUE(manuscript::is_non_unit_manuscript_file("manuscript/Back-Cover.md"));
    EXPECT_FALSE(manuscript::is_non_unit_manuscript_file("manuscript/back-cover-2.md"));
    EXPECT_EQ(manuscript::structural_unit_level("section"), "scene");
}

TEST(ManuscriptTree, OrderNumberingAndWordCounts) {
    BookFixture book;
    book.put("manuscript/act-1.md", unit_text("act", "Act One", 1000, false));
    book.put("manuscript/act-1/chapter-1.md", unit_text("chapter", "", 1100));
    book.put("manuscript/act-1/chapter-2.md",
             "---\nunit_type: chapter\norder: 1200\ninclude_in_manuscript: true\n---\n\n# The Storm\n\nOne two three.\n");
    book.put("manuscript/act-1/chapter-1.beat-sheet.md", "---\ntype: beat_sheet\n---\n");
    // 1050 is below the 1100 of act-1's first chapter, so a flat sort by number would wrongly put
    // act-2 between act-1 and its chapters.
    book.put("manuscript/act-2.md", unit_text("act", "Act Two", 1050, false));
    book.put("manuscript/act-2/chapter-9.md", unit_text("chapter", "Excluded", 2100, false));

    auto rows = manuscript::list_tree_entries(book.path(), "Manuscript");
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> paths;
    for (const auto& r : *rows) paths.push_back(r.relativePath);
    // Folders with a same-named file get no row; act-1's chapters follow act-1.
    EXPECT_EQ(paths, (std::vector<std::string>{"manuscript/act-1.md", "manuscript/act-1/chapter-1.md",
                                               "manuscript/act-1/chapter-2.md", "manuscript/act-2.md",
                                               "manuscript/act-2/chapter-9.md"}));
    // With no title and no heading, the chapter's running number is its whole title. In the next
    // row the heading serves as the title and follows the number.
    EXPECT_EQ((*rows)[1].title, "Chapter 1");
    EXPECT_EQ((*rows)[2].title, "2: The Storm");
    EXPECT_EQ((*rows)[2].wordCount, 3u);  // the repeated heading is not counted
    EXPECT_EQ((*rows)[1].depth, 2u);
    // A chapter left out of the manuscript shows its bare title, without a running number, and has
    // no word count.
    EXPECT_EQ((*rows)[4].title, "Excluded");
    EXPECT_FALSE((*rows)[4].wordCount);
    EXPECT_FALSE((*rows)[0].wordCount);  // acts carry no include flag

    // Pins the exact text sent out, key order included. A missing word count is written as null
    // and the key is kept.
    const auto json = core::to_compact_json(core::encode((*rows)[0]));
    EXPECT_EQ(json,
              R"({"title":"Act One","relativePath":"manuscript/act-1.md","kind":"act","depth":1,"isDocument":true,)"
              R"("orderIndex":1000,"wordCount":null})");
}

TEST(ManuscriptTree, InvalidUtf8FileIsListedNotFatal) {
    BookFixture book;
    book.put("manuscript/chapter-1.md", "---\nunit_type: chapter\norder: 1000\n---\n\nBad \xff\xfe bytes.\n");
    auto rows = manuscript::list_tree_entries(book.path(), "Manuscript");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].relativePath, "manuscript/chapter-1.md");
}

// Chapters from Windows editors and with a byte-order mark keep their titles,
// order and word counts; a file or folder that cannot be read is listed by
// its name, and the rest of the tree as ever.
TEST(ManuscriptTree, WindowsLineBreaksByteOrderMarkAndUnreadableEntries) {
    BookFixture book;
    book.put("manuscript/chapter-1.md",
             "---\r\nunit_type: chapter\r\ntitle: \"Rain\"\r\norder: 2000\r\ninclude_in_manuscript: true\r\n---\r\n\r\n"
             "Wet streets tonight.\r\n");
    // The orders run against the file names, 1000 here and 2000 in chapter-1. If the byte-order
    // mark hid the front matter, the expected order and titles below would not come out.
    book.put("manuscript/chapter-2.md",
             "\xEF\xBB\xBF---\nunit_type: chapter\ntitle: Dawn\norder: 1000\ninclude_in_manuscript: true\n---\n\nLight.\n");
    book.put("manuscript/chapter-3.md", unit_text("chapter", "Locked", 3000));
    book.put("manuscript/act-9/chapter-1.md", unit_text("chapter", "Sealed", 9000));
    // The heading differs from the name on purpose: the title Mara can come only from front matter
    // that was read despite the mark and the Windows line breaks.
    book.put("codex/characters/mara.md", "\xEF\xBB\xBF---\r\nname: Mara\r\n---\r\n\r\n# Someone\r\n");
    folionest::testing::give_to_nobody(book.root());
    std::filesystem::permissions(book.root() / "manuscript/chapter-3.md", std::filesystem::perms::none);
    std::filesystem::permissions(book.root() / "manuscript/act-9", std::filesystem::perms::none);
    // Permission bits do not stop a superuser, so the listing runs under another user. Its whole
    // outcome, an error included, comes back as one string to compare.
    auto answer = folionest::testing::run_as_nobody([&] {
        std::string out;
        for (const char* section : {"Manuscript", "Characters"}) {
            auto rows = manuscript::list_tree_entries(book.path(), section);
            if (!rows) return "failed: " + rows.error();
            for (const auto& r : *rows)
                out += r.relativePath + " | " + r.title + " | " + std::to_string(r.wordCount.value_or(0)) + "\n";
        }
        return out;
    });
    // Opens the folder again so that it can be cleaned up. This has to happen before the skip
    // below, which leaves the test at once.
    std::filesystem::permissions(book.root() / "manuscript/act-9", std::filesystem::perms::owner_all);
    if (!answer) GTEST_SKIP() << "cannot run as another user";
    // The two unreadable entries come first and take no chapter number, so Dawn is still 1 and
    // Rain 2. The closed folder gets a row of its own, because its contents cannot be listed in
    // its place.
    EXPECT_EQ(*answer,
              "manuscript/chapter-3.md | Chapter | 0\n"  // no order and no title to read
              "manuscript/act-9 | Act 9 | 0\n"
              "manuscript/chapter-2.md | 1: Dawn | 1\n"
              "manuscript/chapter-1.md | 2: Rain | 3\n"
              "codex/characters/mara.md | Mara | 0\n");
}

TEST(ManuscriptTree, OtherSectionsSortByTitle) {
    BookFixture book;
    book.put("codex/characters/b.md", "---\nname: beta\n---\n");
    book.put("codex/characters/minor/a.md", "---\nname: Alpha\n---\n\n## Description\n\nTall.\n");
    book.put("codex/characters/c.md", "---\nname: alpha\n---\n");
    // The section's compilation file gets no row: four files are written and three rows are
    // expected.
    book.put("codex/characters/characters-compilation.md", "# All\n");
    auto rows = manuscript::list_tree_entries(book.path(), "Characters");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    // Case does not count in the sort, so "Alpha" and "alpha" tie ahead of "beta". Which of the
    // two leads is left open, and the loop below therefore finds the row by its path.
    EXPECT_EQ((*rows)[2].title, "beta");
    EXPECT_EQ((*rows)[0].depth, 0u);
    for (const auto& r : *rows) {
        // The short description is the text under the "## Description" heading; a file without one
        // gets a fixed reminder instead of an empty field.
        if (r.relativePath == "codex/characters/minor/a.md") EXPECT_EQ(r.shortDescription, "Tall.");
        else EXPECT_EQ(r.shortDescription, "Needs a description.");
    }
    // With nothing to show, the call still succeeds and gives an empty list.
    auto none = manuscript::list_tree_entries(book.path(), "notes");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}
