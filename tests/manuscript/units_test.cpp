/*
 * Runs the creation, renaming and reading of manuscript units against a scratch book on disk. A
 * test puts files in place, sends a request, then checks both the returned entry and the text or
 * sequence read back. The order numbers in the front matter are the state these calls share:
 * inserting a unit takes a step of 1000 above its predecessor and pushes later units up. For that
 * reason the refusal tests compare neighbouring files before and after, as a half-done insert
 * would show there first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "book_fixture.hpp"
#include "health/index_store.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/units.hpp"

using namespace folionest;
using folionest::testing::BookFixture;
using folionest::testing::unit_text;

namespace {

// Reads the book's units back in sequence as pairs of path and order, with -1 for a unit that has
// no order. ASSERT_TRUE cannot be used in a function that returns a value, so a failure is
// recorded with EXPECT_TRUE and an empty list is returned.
std::vector<std::pair<std::string, std::int64_t>> sequence(const BookFixture& book) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    auto units = manuscript::collect_manuscript_sequence(book.root());
    EXPECT_TRUE(units) << units.error();
    if (!units) return out;
    for (const auto& u : *units) out.emplace_back(u.relativePath, u.orderIndex.value_or(-1));
    return out;
}

}  // namespace

TEST(ManuscriptUnitFiles, ExactText) {
    // The title is trimmed first. Quotes and backslashes are then escaped for the quoted front
    // matter value, while the heading takes the trimmed text as it is.
    EXPECT_EQ(manuscript::render_manuscript_unit_file("chapter", "  A \"B\" \\ c ", 3000, "manuscript.x"),
              "---\nid: manuscript.x\ntype: manuscript_unit\nunit_type: chapter\ntitle: \"A \\\"B\\\" \\\\ c\"\n"
              "order: 3000\ninclude_in_manuscript: true\n---\n\n# A \"B\" \\ c\n\n");
    // An empty title drops both the title line and the heading. Acts also go without
    // include_in_manuscript, and a negative order is written unchanged.
    EXPECT_EQ(manuscript::render_manuscript_unit_file("act", "", -4, "i"),
              "---\nid: i\ntype: manuscript_unit\nunit_type: act\norder: -4\n---\n\n");
    EXPECT_EQ(manuscript::render_manuscript_unit_file("note", "Note 2", 2, "i"),
              "---\nid: i\ntype: manuscript_unit\nunit_type: note\ntitle: \"Note 2\"\norder: 2\n---\n\n");
    folionest::testing::TempDir dir;
    // The name comes from the first eight characters of the id after "manuscript.". When these are
    // all digits, a "c" and the first seven are used: 12345678 becomes c1234567.
    EXPECT_EQ(manuscript::unique_unit_file_path(dir.path(), "act", "manuscript.12345678-aaaa").filename(), "act-c1234567.md");
    folionest::testing::write_file(dir / "chapter-1a2b3c4d.md", "");
    EXPECT_EQ(manuscript::unique_unit_file_path(dir.path(), "chapter", "manuscript.1a2b3c4d-0000").filename(),
              "chapter-1a2b3c4d-2.md");
    folionest::testing::write_file(dir / "note-2.md", "");
    folionest::testing::write_file(dir / "note-7-draft.md", "");
    folionest::testing::write_file(dir / "Note-9.md", "");
    // The result is one above the largest number found, not a count or the first gap.
    // "note-7-draft.md" counts as 7, "Note-9.md" is skipped for its capital, and 7 + 1 gives 8.
    EXPECT_EQ(*manuscript::next_prefixed_number_in_folder(dir.path(), "note-"), 8u);
}

TEST(ManuscriptCreate, AppendAndInsertAfter) {
    BookFixture book;
    book.put("manuscript/act-1.md", unit_text("act", "Act 1", 1000, false));
    book.put("manuscript/act-1/chapter-1.md", unit_text("chapter", "", 1100));
    book.put("manuscript/act-2.md", unit_text("act", "Act 2", 2000, false));
    book.put("manuscript/act-2/chapter-2.md", unit_text("chapter", "", 2100));
    book.put("manuscript/act-3.md", unit_text("act", "Act 3", 3000, false));
    book.put("manuscript/act-3/chapter-3.md", unit_text("chapter", "", 3100));
    const std::string story = book.get("story.yml");

    // The new act has to land behind everything in act-2, not right behind the act's own file at
    // 2000. The last unit there is chapter-2 at 2100, and one step more gives 3100. The title
    // continues from the three existing acts, although the new one stands third in the book.
    auto act = manuscript::create_manuscript_unit({book.path(), std::nullopt, "act", "manuscript/act-2.md"});
    ASSERT_TRUE(act) << act.error();
    EXPECT_EQ(act->entry.title, "Act 4");
    EXPECT_EQ(act->entry.orderIndex, 3100);  // after act-2's chapter
    EXPECT_TRUE(std::regex_match(act->entry.relativePath, std::regex("manuscript/act-[0-9a-f]{8}\\.md|manuscript/act-c[0-9]{7}\\.md")))
        << act->entry.relativePath;
    // Act-3 moves from 3000 to 4000 to make room. Index 5 is its place after two acts with a
    // chapter each and the new act; its own chapter moves by the same 1000, from 3100 to 4100.
    EXPECT_EQ(sequence(book)[5], (std::pair<std::string, std::int64_t>{"manuscript/act-3.md", 4000}));
    EXPECT_NE(book.get("manuscript/act-3/chapter-3.md").find("order: 4100"), std::string::npos);
    // Units ahead of the insertion point keep their numbers.
    EXPECT_NE(book.get("manuscript/act-2/chapter-2.md").find("order: 2100"), std::string::npos);
    EXPECT_EQ(book.get("story.yml"), story);  // creation leaves the order file alone

    // A blank after path counts as none, so the chapter is appended to the whole sequence: the
    // highest order is now 4100, giving 5100. The parent act decides just the folder and the
    // number in the title.
    auto chapter = manuscript::create_manuscript_unit({book.path(), "manuscript/act-1.md", "chapter", "   "});
    ASSERT_TRUE(chapter) << chapter.error();
    EXPECT_TRUE(chapter->entry.relativePath.starts_with("manuscript/act-1/chapter-"));
    EXPECT_EQ(chapter->entry.orderIndex, 5100);
    EXPECT_EQ(chapter->entry.title, "Chapter 2");  // second in its act
    EXPECT_EQ(chapter->entry.wordCount, 0u);
    const std::string text = book.get(chapter->entry.relativePath);
    // "Chapter 2" is worked out for the entry and is not stored. Writing it to the file would
    // freeze a number that has to change when chapters are inserted earlier.
    EXPECT_EQ(text.find("title:"), std::string::npos);
    EXPECT_TRUE(text.ends_with("order: 5100\ninclude_in_manuscript: true\n---\n\n"));

    // With no parent given, the folder is taken from the unit to follow, and the order is that
    // unit's 2100 plus 1000.
    auto after_chapter = manuscript::create_manuscript_unit({book.path(), std::nullopt, "chapter", "manuscript/act-2/chapter-2.md"});
    ASSERT_TRUE(after_chapter);
    EXPECT_TRUE(after_chapter->entry.relativePath.starts_with("manuscript/act-2/chapter-"));
    EXPECT_EQ(after_chapter->entry.orderIndex, 3100);
}

// "Add chapter" from an act's menu puts the chapter last in that act; from a
// chapter's menu right after that chapter, also where the next chapter's
// order lies less than a step above it. The chapters written keep their
// numbers.
TEST(ManuscriptCreate, AddedChaptersLandWhereTheMenuWasOpened) {
    // The files are named with letters, so the numbers seen in the titles below can come only from
    // position. Chapter-b at 2500 is half a step above chapter-a at 2000, which leaves no room for
    // a full step between them.
    BookFixture book;
    book.put("manuscript/act-1.md", unit_text("act", "Act 1", 1000, false));
    book.put("manuscript/act-1/chapter-a.md", unit_text("chapter", "Written", 2000));
    book.put("manuscript/act-1/chapter-b.md", unit_text("chapter", "Second", 2500));
    book.put("manuscript/act-2.md", unit_text("act", "Act 2", 4000, false));
    book.put("manuscript/act-2/chapter-c.md", unit_text("chapter", "Later", 5000));
    // Returns the rows' titles in tree order. A chapter with a written title shows as "1:
    // Written", an untitled one as "Chapter 3", and both count through the whole book rather than
    // per act.
    auto tree = [&] {
        std::vector<std::string> titles;
        auto rows = manuscript::list_tree_entries(book.path(), "Manuscript");
        EXPECT_TRUE(rows) << rows.error();
        if (rows)
            for (const auto& row : *rows) titles.push_back(row.title);
        return titles;
    };
    // Passes the same path as parent and as unit to follow. On failure it returns an empty entry,
    // so the caller's title checks fail instead of reading a result that is not there.
    auto add = [&](const std::string& from) {
        auto made = manuscript::create_manuscript_unit({book.path(), from, "chapter", from});
        EXPECT_TRUE(made) << made.error();
        return made ? made->entry : manuscript::TreeEntry{};
    };
    const auto last = add("manuscript/act-1.md");
    EXPECT_TRUE(last.relativePath.starts_with("manuscript/act-1/chapter-")) << last.relativePath;
    EXPECT_EQ(last.title, "Chapter 3");
    EXPECT_EQ(tree(), (std::vector<std::string>{"Act 1", "1: Written", "2: Second", "Chapter 3", "Act 2", "4: Later"}));
    // The chapter added before is now the act's last, so this one goes behind it and still ahead
    // of Act 2.
    const auto again = add("manuscript/act-1.md");
    EXPECT_EQ(again.title, "Chapter 4");
    // A step above 2000 is 3000, past chapter-b at 2500, so the later units have to move up for
    // the new chapter to come second.
    const auto after = add("manuscript/act-1/chapter-a.md");
    EXPECT_EQ(after.title, "Chapter 2");
    // The insert renumbers what follows: "Second" goes from 2 to 3, and the two untitled chapters
    // made earlier now read 4 and 5, although they were returned as 3 and 4.
    EXPECT_EQ(tree(), (std::vector<std::string>{"Act 1", "1: Written", "Chapter 2", "3: Second", "Chapter 4",
                                                "Chapter 5", "Act 2", "6: Later"}));
}

TEST(ManuscriptCreate, PagesSectionsNotesAndRefusals) {
    BookFixture book;
    // The first page has no number in its file name but has one in its title. In a book without
    // units the sequence starts at one step, 1000.
    auto page = manuscript::create_manuscript_unit({book.path(), std::nullopt, "page", std::nullopt});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->entry.relativePath, "manuscript/page.md");
    EXPECT_EQ(page->entry.title, "Page 1");
    EXPECT_EQ(page->entry.orderIndex, 1000);
    auto page2 = manuscript::create_manuscript_unit({book.path(), std::nullopt, "page", std::nullopt});
    EXPECT_EQ(page2->entry.relativePath, "manuscript/page-2.md");
    EXPECT_EQ(page2->entry.title, "Page 2");
    // The underscore of the kind becomes a dash in the file name and stays in unit_type. The title
    // is fixed and carries no number.
    auto copyright = manuscript::create_manuscript_unit({book.path(), std::nullopt, "copyright_page", std::nullopt});
    EXPECT_EQ(copyright->entry.relativePath, "manuscript/copyright-page.md");
    EXPECT_EQ(copyright->entry.title, "Copyright");
    EXPECT_NE(book.get("manuscript/copyright-page.md").find("unit_type: copyright_page\ntitle: \"Copyright\""),
              std::string::npos);

    // A section gets a folder of its own with an index.md, placed under manuscript/sections even
    // though the unit it follows lies directly in manuscript.
    auto section = manuscript::create_manuscript_unit({book.path(), std::nullopt, "section", "manuscript/page.md"});
    ASSERT_TRUE(section);
    EXPECT_EQ(section->entry.relativePath, "manuscript/sections/section-1/index.md");
    EXPECT_EQ(section->entry.title, "Section 1");

    book.put("manuscript/ch/note-2.md", "");
    // The parent is a file here, so its folder is used. A note takes its order from its number in
    // that folder (2 + 1 = 3) instead of from the sequence, and it reports no word count.
    auto note = manuscript::create_manuscript_unit({book.path(), "manuscript/ch/note-2.md", "note", "manuscript/page.md"});
    ASSERT_TRUE(note);
    EXPECT_EQ(note->entry.relativePath, "manuscript/ch/note-3.md");
    EXPECT_EQ(note->entry.orderIndex, 3);
    EXPECT_FALSE(note->entry.wordCount);

    // A scene has an order like the others but is not a unit that something can be added after;
    // the last case below depends on it.
    book.put("manuscript/scene-1.md", "---\nunit_type: scene\norder: 1500\n---\n");
    const std::string before = book.get("manuscript/page-2.md");
    // Kinds are matched with their case, so "Chapter" is refused. The second case has two bad
    // paths and shows that the after path is checked before the parent.
    struct Case {
        manuscript::CreateManuscriptUnitRequest request;
        std::string error;
    } cases[] = {
        {{book.path(), std::nullopt, "Chapter", std::nullopt},
         "Manuscript unit type must be act, chapter, section, note, prologue, quotation, dedication, copyright_page, or page."},
        {{book.path(), "../x", "page", "../y"}, "After path must stay inside the project."},
        {{book.path(), "../x", "page", std::nullopt}, "Parent path must stay inside the project."},
        {{book.path(), std::nullopt, "page", "manuscript/none.md"}, "The selected manuscript unit could not be found."},
        {{book.path(), std::nullopt, "page", "manuscript/scene-1.md"}, "Add after can only target a major manuscript unit."},
    };
    for (const auto& c : cases) {
        auto r = manuscript::create_manuscript_unit(c.request);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // Page-2 carries an order of its own, so a refused request that had already begun to shift
    // units could show here.
    EXPECT_EQ(book.get("manuscript/page-2.md"), before);
}

TEST(ManuscriptCreate, RefusedCreateLeavesUnitsAsTheyWere) {
    BookFixture book;
    book.put("manuscript/page.md", unit_text("page", "Page 1", 1000));
    book.put("manuscript/page-2.md", unit_text("page", "Page 2", 2000));
    // The page number is held at its largest value, whose name is taken.
    book.put("manuscript/page-18446744073709551615.md", "");
    const std::string page2 = book.get("manuscript/page-2.md");
    // The next page number cannot go above 18446744073709551615, the largest 64-bit value, and
    // that name exists. Page-2 stands behind the target and would have to move up from 2000 on
    // success, so the text compared below shows that the refused call left no shifted order
    // behind.
    auto r = manuscript::create_manuscript_unit({book.path(), std::nullopt, "page", "manuscript/page.md"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Refusing to overwrite existing manuscript unit: ")) << r.error();
    EXPECT_EQ(book.get("manuscript/page-2.md"), page2);
}

TEST(ManuscriptCreate, UnreadableManifestIsRefusedBeforeAnyWrite) {
    BookFixture book;
    book.put("manuscript/chapter-1.md", unit_text("chapter", "", 1000));
    book.put("manuscript/chapter-2.md", unit_text("chapter", "", 2000));
    book.put("folionest.project.json", "not json");
    const auto before = sequence(book);
    // The second attempt shows that the first left nothing behind: an extra chapter file or a
    // shifted order would make the sequence differ from the one read before the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = manuscript::create_manuscript_unit({book.path(), std::nullopt, "chapter", "manuscript/chapter-1.md"});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Could not parse folionest.project.json: ")) << r.error();
        EXPECT_EQ(sequence(book), before);
    }
}

TEST(ManuscriptSectionItems, NumberedItemsAndNotes) {
    BookFixture book;
    // An existing people folder is enough for Characters to be created there. The text file in it
    // does not affect the numbering, which starts at 1.
    book.put("people/x.txt", "");
    auto character = manuscript::create_section_item({book.path(), "Characters", std::nullopt});
    ASSERT_TRUE(character) << character.error();
    EXPECT_EQ(character->entry.relativePath, "people/character-1.md");
    book.put("codex/events/event-1.md", "");
    // With 1 and 3 taken the next number is 4; the gap at 2 is not filled.
    book.put("codex/events/event-3.md", "");
    auto event = manuscript::create_section_item({book.path(), "Events", ""});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->entry.relativePath, "codex/events/event-4.md");
    EXPECT_EQ(event->entry.title, "Event 4");
    // The file says "order: 4", yet the returned entry has no order index. Code that needs the
    // number has to read it from the file.
    EXPECT_FALSE(event->entry.orderIndex);
    const std::string text = book.get("codex/events/event-4.md");
    // The id has a generated part after "event.", so the text is checked from both ends around it.
    EXPECT_TRUE(text.starts_with("---\nid: event."));
    EXPECT_TRUE(text.ends_with("\ntype: event\ntitle: \"Event 4\"\norder: 4\n---\n\n# Event 4\n\n"));
    auto note = manuscript::create_section_item({book.path(), "Notes", std::nullopt});
    ASSERT_TRUE(note);
    EXPECT_NE(book.get("notes/note-1.md").find("type: note"), std::string::npos);
    // A section without an item creator is an error, not an empty result.
    auto none = manuscript::create_section_item({book.path(), "Exports", "exports"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No item creator is configured for Exports.");
}

TEST(ManuscriptRename, TitlesFilesAndFolders) {
    BookFixture book;
    book.put("manuscript/chapter-1.md", "---\nunit_type: chapter\ntitle: \"Old\"\norder: 1000\n---\n\n# Old\n\nText.\n");
    // The new title is trimmed, then written escaped in the front matter and plain in the heading
    // that held the old one. The file keeps its path, and the missing "type: manuscript_unit" line
    // is added on the way.
    auto renamed = manuscript::rename_manuscript_entry({book.path(), "manuscript/chapter-1.md", "  New \"One\"  "});
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->entry.title, "New \"One\"");
    const std::string text = book.get("manuscript/chapter-1.md");
    EXPECT_NE(text.find("title: \"New \\\"One\\\"\""), std::string::npos) << text;
    EXPECT_NE(text.find("unit_type: chapter"), std::string::npos);
    EXPECT_NE(text.find("type: manuscript_unit"), std::string::npos);
    EXPECT_NE(text.find("\n# New \"One\"\n"), std::string::npos);

    // A bare folder has no front matter to hold a title, so the rename leaves the folder in place
    // and writes a prose.md into it. That file's order is the chapter number times 1000, so 4000,
    // while the entry's own index is 2, the act number that comes first in the path.
    std::filesystem::create_directories(book.root() / "manuscript/act-2/chapter-4");
    auto folder = manuscript::rename_manuscript_entry({book.path(), "manuscript/act-2/chapter-4", "Storm"});
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_FALSE(folder->entry.isDocument);
    EXPECT_EQ(folder->entry.kind, "chapter");
    EXPECT_EQ(folder->entry.orderIndex, 2);
    EXPECT_NE(book.get("manuscript/act-2/chapter-4/prose.md").find("order: 4000"), std::string::npos);

    book.put("folionest.project.json", "{\"documents\": []}\n");
    // The first case is wrong twice, with a blank title and a missing file: the title is checked
    // first. The last case names a file that exists, so it reaches the check for Markdown.
    struct Case {
        const char* path;
        const char* title;
        std::string error;
    } cases[] = {
        {"manuscript/missing.md", "   ", "Title is required."},
        {"../x.md", "T", "Manuscript path must stay inside the project."},
        {"manuscript/missing.md", "T", "Manuscript item does not exist: " + (book.root() / "manuscript/missing.md").string()},
        {"folionest.project.json", "T", "Only Markdown manuscript files can be renamed."},
    };
    for (const auto& c : cases) {
        auto r = manuscript::rename_manuscript_entry({book.path(), c.path, c.title});
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error);
    }
    // The refusal has to come before the write, or front matter would end up in the project's JSON
    // file.
    EXPECT_EQ(book.get("folionest.project.json"), "{\"documents\": []}\n");
}

// A reader that reads the kept rows for their front matter facts alone must
// never answer a question for more from them: it reads the file, and the row
// it keeps is whole for the next reader.
TEST(UnitFactsReader, TheFrontMatterReaderReadsTheFileForMore) {
    BookFixture book;
    const std::string relative = "manuscript/chapter-1.md";
    book.put(relative, unit_text("chapter", "Arrival", 1000));
    // The modification time is set back an hour so that the file does not look freshly written
    // when the index is built.
    std::filesystem::last_write_time(book.root() / relative,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a row is kept once the change time settles
    ASSERT_TRUE(health::rebuild_project_index(book.path()));
    const auto stamp = project::file_stamp(book.root() / relative).value();
    // Builds a new reader for each question, so its count of files read starts at zero. The flag
    // lean turns off the reader's second constructor argument, and whole asks for facts beyond
    // kind and order, here the title.
    auto ask = [&](bool lean, bool whole) {
        manuscript::UnitFactsReader reader(book.root(), !lean);
        const auto facts = reader.facts(relative, stamp, whole);
        return facts.kind + " " + std::to_string(facts.order.value_or(-1)) + " " + facts.title + " read " +
               std::to_string(reader.files_read());
    };
    EXPECT_EQ(ask(false, true), "chapter 1000 Arrival read 0");  // the rebuild kept the whole row
    // The title is empty, hence the two spaces: a lean question is answered from the row without
    // opening the file.
    EXPECT_EQ(ask(true, false), "chapter 1000  read 0");
    // The same kind of reader asked for the title must open the file once. Answering from its
    // partial row would report the chapter as untitled.
    EXPECT_EQ(ask(true, true), "chapter 1000 Arrival read 1");
    // The title comes back with no file read, so the lean reader's visit did not replace the kept
    // row with a partial one.
    EXPECT_EQ(ask(false, true), "chapter 1000 Arrival read 0");
}
