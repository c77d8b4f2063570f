/*
 * Checks how the order of manuscript units is worked out, written to disk and kept through moves,
 * drag-and-drop reorders and trashing. A test seeds a temporary book with small Markdown files,
 * calls one operation, and then compares both the returned result and the files themselves,
 * because the order lives in several places: the units' front matter, the list in story.yml and
 * the sort orders of the project manifest. Two tests first pin the pure helpers that the disk
 * tests build on: replacing the list in story.yml and choosing new numbers. Failing calls are
 * checked for their exact message and for files left as they were. Within a test the steps build
 * on each other, so later cases depend on where earlier moves left the files.
 */
#include <gtest/gtest.h>


#include "book_fixture.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/units.hpp"
#include "project/manifest.hpp"
#include "project/manuscript_wastebasket.hpp"

using namespace folionest;
using folionest::testing::BookFixture;
using folionest::testing::unit_text;

namespace {

// Collects the sequence afresh from disk, so a test can tell that the saved numbers give the new
// order and not just the returned result. A failed collection comes out as an empty list, which
// then fails the comparison against the expected paths.
std::vector<std::string> order_paths(const BookFixture& book) {
    auto units = manuscript::collect_manuscript_sequence(book.root());
    std::vector<std::string> out;
    if (units)
        for (const auto& u : *units) out.push_back(u.relativePath);
    return out;
}

}  // namespace

TEST(ManuscriptOrder, StoryBlockReplacement) {
    // The old entries and the blank lines after them belong to the block being replaced: the two
    // empty lines before "sources:" vanish, and the keys on either side stay.
    EXPECT_EQ(manuscript::replace_manuscript_order_block("a: 1\nmanuscript_order:\n  - x\n\n\nsources:\n", {"p", "q"}),
              "a: 1\nmanuscript_order:\n  - p\n  - q\nsources:\n");
    // Windows line breaks come out as plain ones, and the inline "[]" goes with the old value.
    // Just the first of two equal keys is replaced; the second passes through as ordinary text.
    EXPECT_EQ(manuscript::replace_manuscript_order_block("a: 1\r\nmanuscript_order: []\r\nmanuscript_order: []\r\n", {}),
              "a: 1\nmanuscript_order:\nmanuscript_order: []\n");
    // Text without the key gets the block at its end, set off by one blank line.
    EXPECT_EQ(manuscript::replace_manuscript_order_block("schema_version: 1\n", {"p"}),
              "schema_version: 1\n\nmanuscript_order:\n  - p\n");
    // Empty text gets no leading blank line, and an empty list still writes the key.
    EXPECT_EQ(manuscript::replace_manuscript_order_block("", {}), "manuscript_order:\n");
}

// A drop renumbers only what must change: the longest run that already
// rises with room between its numbers keeps them.
TEST(ManuscriptOrder, RisingNumbersChangeAsFewUnitsAsTheyCan) {
    // Stands for a unit that has no number yet.
    constexpr auto none = std::nullopt;
    // Each case gives the numbers in the wanted reading order, then the numbers expected after. A
    // gap is shared out evenly: in the third case 1000 and 2000 stay and the front unit takes 500,
    // halfway between 0 and 1000. Past the last kept number the step is 1000, so 365 is followed
    // by 1365. With three fives just the last can stay, and the two before it fit below as 1 and
    // 2.
    const struct Case {
        std::vector<std::optional<std::int64_t>> now;
        std::vector<std::int64_t> after;
    } cases[] = {
        {{}, {}},
        {{1000, 2000, 3000}, {1000, 2000, 3000}},
        {{3000, 1000, 2000}, {500, 1000, 2000}},          // the last dragged to the front
        {{1000, 3000, 2000}, {1000, 1500, 2000}},
        {{365, 1, 2, 3}, {365, 1365, 2365, 3365}},          // no room below 1: the others move on
        {{5, 5, 5}, {1, 2, 5}},
        {{none, 2000, none}, {1000, 2000, 3000}},
        {{none, none}, {1000, 2000}},
        {{0, 5000}, {2500, 5000}},                          // numbers below 1 are never kept
    };
    for (const auto& c : cases) EXPECT_EQ(manuscript::rising_order_numbers(c.now), c.after);
}

// A full normalization numbers the units 1000, 2000, 3000 and so on by their place in the
// sequence, whatever gaps they had before, and writes the same sequence to story.yml.
TEST(ManuscriptOrder, NormalizeRenumbersAndRewritesStory) {
    BookFixture book;
    book.put("manuscript/act-1.md", unit_text("act", "One", 1000, false));
    book.put("manuscript/act-1/chapter-1.md", unit_text("chapter", "", 1100, false));
    // 1050 lies below the 1100 of act-1's chapter, yet act-2 must come after it: an act's contents
    // follow the act directly and are not sorted among the top-level units.
    book.put("manuscript/act-2.md", unit_text("act", "Two", 1050, false));
    book.put("manuscript/page-1.md", "---\nunit_type: page\norder_index: 9000\n---\nText\n");
    // With no front matter there is nowhere to put a number. The file must stay byte for byte as
    // it is and still take a place in the list.
    book.put("manuscript/prologue.md", "No front matter.\n");
    auto result = manuscript::normalize_manuscript_sequence({book.path()});
    ASSERT_TRUE(result) << result.error();
    const std::vector<std::string> expected{"manuscript/act-1.md", "manuscript/act-1/chapter-1.md",
                                            "manuscript/act-2.md", "manuscript/page-1.md", "manuscript/prologue.md"};
    EXPECT_EQ(result->manuscriptOrderPaths, expected);
    // Renumbering renames nothing, so there is no path for a caller to remap.
    EXPECT_TRUE(result->pathMappings.empty());
    // Act-2 is third in the sequence, and 3 * 1000 gives 3000.
    EXPECT_NE(book.get("manuscript/act-2.md").find("order: 3000\n"), std::string::npos);
    // The new "order" line goes in after the existing keys. The older "order_index" stays with its
    // own value of 9000 instead of being rewritten or removed.
    EXPECT_EQ(book.get("manuscript/page-1.md"), "---\nunit_type: page\norder_index: 9000\norder: 4000\n---\nText\n");
    EXPECT_EQ(book.get("manuscript/prologue.md"), "No front matter.\n");
    // The whole file is compared, so the test also fails if rewriting the list disturbs the keys
    // before or after it.
    EXPECT_EQ(book.get("story.yml"),
              "schema_version: 1\nmanuscript_order:\n  - manuscript/act-1.md\n  - manuscript/act-1/chapter-1.md\n"
              "  - manuscript/act-2.md\n  - manuscript/page-1.md\n  - manuscript/prologue.md\nchat_entrypoints:\n"
              "  primary: character-dossier\n  secondary:\n    - manuscript-unit\n    - timeline-position\nsources:\n"
              "  characters:\n    - codex/characters\n    - characters\n  manuscript:\n    - manuscript\n    - books\n"
              "    - scenes\n");

    // A missing story.yml is no error: it is made anew with a schema version, and the list is
    // appended after a blank line, as for a text that has no list yet.
    std::filesystem::remove(book.root() / "story.yml");
    ASSERT_TRUE(manuscript::normalize_manuscript_sequence({book.path()}));
    EXPECT_TRUE(book.get("story.yml").starts_with("schema_version: 1\n\nmanuscript_order:\n  - manuscript/act-1.md\n"));
}

TEST(ManuscriptOrder, UnreadableStoryIsReportedNotOverwritten) {
    BookFixture book;
    book.put("manuscript/act-1.md", unit_text("act", "One", 5, false));
    // A lone 0xE9 byte followed by a line break is not valid UTF-8, so the text cannot be decoded
    // and written back without loss.
    book.put("story.yml", "schema_version: 1\nnotes: caf\xe9\n");
    auto result = manuscript::normalize_manuscript_sequence({book.path()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The file " + (book.root() / "story.yml").string() + " is not UTF-8 text.");
    EXPECT_EQ(book.get("story.yml"), "schema_version: 1\nnotes: caf\xe9\n");
    // A completed run would have given this single act 1000. The 5 still standing shows that the
    // failure over story.yml left the unit files unwritten too.
    EXPECT_NE(book.get("manuscript/act-1.md").find("order: 5\n"), std::string::npos);
}

// The manifest repeats the order as a sort order for each document, and normalization has to bring
// it along with the front matter.
TEST(ManuscriptOrder, ManifestSortOrdersFollow) {
    BookFixture book;
    book.put("manuscript/act-1.md", unit_text("act", "One", 7, false));
    auto built = project::build_project_manifest(book.root());
    ASSERT_TRUE(built) << built.error();
    auto manifest = *built;
    // The entries the build found are swapped for two known ones, so that the starting sort orders
    // 1 and 5 and the placeholder time stamps "t" are certain.
    manifest.documents.clear();
    manifest.documents.push_back({"id1", "act", "manuscript/act-1.md", "One", "draft", 1, "t", "t"});
    manifest.documents.push_back({"id2", "note", "notes/n.md", "N", "draft", 5, "t", "t"});
    ASSERT_TRUE(project::write_project_manifest(book.root(), manifest));
    auto normalized = manuscript::normalize_manuscript_sequence({book.path()});
    ASSERT_TRUE(normalized) << normalized.error();
    auto read = project::read_project_manifest(book.root());
    ASSERT_TRUE(read) << read.error();
    // The act is the first unit, so its entry goes from 1 to 1000. Its changed time stamp marks it
    // as updated.
    EXPECT_EQ(read->documents[0].sortOrder, 1000);
    EXPECT_NE(read->documents[0].updatedAt, "t");
    // The note lies outside the manuscript sequence, so its sort order must not be touched.
    EXPECT_EQ(read->documents[1].sortOrder, 5);
}

// The plain move changes the folder a chapter lies in. Unlike the drag-and-drop reorder it takes
// no sidecars along.
TEST(ManuscriptMove, ChapterAloneIntoActAndBack) {
    BookFixture book;
    book.put("manuscript/act-2.md", unit_text("act", "Two", 1000, false));
    book.put("manuscript/chapter-2.md", "---\nunit_type: chapter\norder: 2000\n---\n\nText\n");
    book.put("manuscript/chapter-2.beat-sheet.md", "---\ntype: beat_sheet\n---\n");
    // The target is named by the act's own file. Act-2 has no folder yet, so the move has to make
    // one before the chapter can go in.
    auto moved = manuscript::move_manuscript_entry({book.path(), "manuscript/chapter-2.md", "manuscript/act-2.md"});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->oldPath, "manuscript/chapter-2.md");
    EXPECT_EQ(moved->newPath, "manuscript/act-2/chapter-2.md");
    // The front matter holds no title, so the entry answers with the file name without its
    // extension.
    EXPECT_EQ(moved->entry.title, "chapter-2");
    EXPECT_EQ(moved->entry.depth, 2u);
    // The front matter has no include_in_manuscript flag, and the entry then carries no word
    // count, not even zero.
    EXPECT_FALSE(moved->entry.wordCount);
    // The chapter's own move is told by oldPath and newPath; the normalization that follows it
    // moved nothing more.
    EXPECT_TRUE(moved->normalization.pathMappings.empty());
    EXPECT_TRUE(book.has("manuscript/chapter-2.beat-sheet.md"));  // the plain move leaves sidecars

    // These refusals run after the move above, so the chapter now lies in act-2. The first case
    // names the act by its folder instead of its file and is still recognised as the present
    // location. The root has to be spelled exactly: "Manuscript" and "manuscript/" are both
    // refused.
    struct Case {
        const char* source;
        const char* target;
        std::string error;
    } cases[] = {
        {"manuscript/act-2/chapter-2.md", "manuscript/act-2", "Chapter is already in that location."},
        {"manuscript/act-2/chapter-2.md", "Manuscript", "Move chapters to the Manuscript root or into an act."},
        {"manuscript/act-2/chapter-2.md", "manuscript/", "Move chapters to the Manuscript root or into an act."},
        {"manuscript/act-2.md", "manuscript", "Only chapters can be moved into or out of acts right now."},
        {"manuscript/act-2", "manuscript", "Only Markdown chapter files can be moved in this version."},
        {"../x.md", "manuscript", "Source path must stay inside the project."},
    };
    for (const auto& c : cases) {
        auto r = manuscript::move_manuscript_entry({book.path(), c.source, c.target});
        ASSERT_FALSE(r) << c.source << " -> " << c.target;
        EXPECT_EQ(r.error(), c.error);
    }
    // A taken name: the chapter takes the next free one, the other file stays as it was.
    book.put("manuscript/chapter-2.md", "taken");
    auto back = manuscript::move_manuscript_entry({book.path(), "manuscript/act-2/chapter-2.md", "manuscript"});
    ASSERT_TRUE(back) << back.error();
    // The free name is the file name with a counter that starts at 2, so chapter-2 becomes
    // chapter-2-2 and not chapter-3.
    EXPECT_EQ(back->newPath, "manuscript/chapter-2-2.md");
    EXPECT_EQ(back->entry.depth, 1u);
    EXPECT_EQ(book.get("manuscript/chapter-2.md"), "taken");
    EXPECT_FALSE(book.has("manuscript/act-2/chapter-2.md"));
}

// A chapter dropped next to one in another act changes folder. Its beat sheet and notes folder go
// with it, and mentions of the old path in the book's Markdown are rewritten to the new one.
TEST(ManuscriptReorder, ChapterCarriesSidecarsAndReferences) {
    BookFixture book;
    book.put("manuscript/act-1.md", unit_text("act", "One", 1000, false));
    book.put("manuscript/act-1/chapter-1.md", unit_text("chapter", "", 1100));
    book.put("manuscript/act-1/chapter-1.beat-sheet.md", "---\nfor: manuscript/act-1/chapter-1.md\n---\n");
    book.put("manuscript/act-1/chapter-1.notes/idea.md", "idea");
    book.put("manuscript/act-2.md", unit_text("act", "Two", 2000, false));
    book.put("manuscript/act-2/chapter-5.md", unit_text("chapter", "", 2100));
    // Three files outside the manuscript mention the old path. Just the Markdown note is to be
    // rewritten; the cache under .folionest and the CSV file must keep their text.
    book.put("notes/n.md", "See manuscript/act-1/chapter-1.md.\n");
    book.put(".folionest/cache.json", "manuscript/act-1/chapter-1.md");
    book.put("data.csv", "manuscript/act-1/chapter-1.md");
    auto r = manuscript::reorder_manuscript_unit(
        {book.path(), "manuscript/act-1/chapter-1.md", "manuscript/act-2/chapter-5.md", manuscript::ManuscriptDropPosition::after});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->newPath, "manuscript/act-2/chapter-1.md");
    // The chapter comes first, then its sidecars. The notes folder is a single mapping, so a
    // caller that follows paths must treat it as a prefix for what lies inside, such as idea.md.
    const std::vector<manuscript::ManuscriptPathMapping> mappings{
        {"manuscript/act-1/chapter-1.md", "manuscript/act-2/chapter-1.md"},
        {"manuscript/act-1/chapter-1.beat-sheet.md", "manuscript/act-2/chapter-1.beat-sheet.md"},
        {"manuscript/act-1/chapter-1.notes", "manuscript/act-2/chapter-1.notes"}};
    EXPECT_EQ(r->normalization.pathMappings, mappings);
    EXPECT_TRUE(book.has("manuscript/act-2/chapter-1.notes/idea.md"));
    // A moved sidecar is searched for the old path as well, or it would go on pointing at a
    // chapter that is gone.
    EXPECT_EQ(book.get("manuscript/act-2/chapter-1.beat-sheet.md"), "---\nfor: manuscript/act-2/chapter-1.md\n---\n");
    EXPECT_EQ(book.get("notes/n.md"), "See manuscript/act-2/chapter-1.md.\n");
    EXPECT_EQ(book.get(".folionest/cache.json"), "manuscript/act-1/chapter-1.md");
    EXPECT_EQ(book.get("data.csv"), "manuscript/act-1/chapter-1.md");
    EXPECT_EQ(order_paths(book), (std::vector<std::string>{"manuscript/act-1.md", "manuscript/act-2.md",
                                                           "manuscript/act-2/chapter-5.md",
                                                           "manuscript/act-2/chapter-1.md"}));
    // The number counts chapters in reading order and does not come from the file name:
    // chapter-1.md now follows chapter-5.md, which makes it the second chapter.
    EXPECT_EQ(r->entry.title, "Chapter 2");
    EXPECT_TRUE(r->entry.wordCount);
}

TEST(ManuscriptReorder, ATakenNameInTheOtherActTakesTheNextFreeOneWithItsSidecars) {
    // As the three-act starter seeds it: every act holds a chapter-1.md.
    BookFixture book;
    // Act 1 gets 1000 and its chapter 1100, act 2 gets 2000 and its chapter 2100.
    for (int act = 1; act <= 2; ++act) {
        const std::string n = std::to_string(act);
        book.put("manuscript/act-" + n + ".md", unit_text("act", "Act " + n, act * 1000, false));
        book.put("manuscript/act-" + n + "/chapter-1.md", unit_text("chapter", "", act * 1000 + 100));
    }
    book.put("manuscript/act-1/chapter-1.beat-sheet.md", "---\nfor: manuscript/act-1/chapter-1.md\n---\n");
    book.put("manuscript/act-1/chapter-1.notes/idea.md", "idea");
    // "-2" is free for the chapter but its notes folder would land on a stray one: "-3" it is.
    book.put("manuscript/act-2/chapter-1-2.notes/stray.md", "stray");
    // Writes act 2's chapter again with a line of its own, so that the check below can tell it
    // from the chapter that arrives.
    book.put("manuscript/act-2/chapter-1.md", unit_text("chapter", "", 2100) + "The second act begins.\n");
    auto r = manuscript::reorder_manuscript_unit(
        {book.path(), "manuscript/act-1/chapter-1.md", "manuscript/act-2/chapter-1.md", manuscript::ManuscriptDropPosition::after});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->oldPath, "manuscript/act-1/chapter-1.md");
    EXPECT_EQ(r->newPath, "manuscript/act-2/chapter-1-3.md");
    // The chapter and its sidecars must share one suffix, because they belong together by name. A
    // suffix is therefore usable only if it is free for all of them.
    const std::vector<manuscript::ManuscriptPathMapping> mappings{
        {"manuscript/act-1/chapter-1.md", "manuscript/act-2/chapter-1-3.md"},
        {"manuscript/act-1/chapter-1.beat-sheet.md", "manuscript/act-2/chapter-1-3.beat-sheet.md"},
        {"manuscript/act-1/chapter-1.notes", "manuscript/act-2/chapter-1-3.notes"}};
    EXPECT_EQ(r->normalization.pathMappings, mappings);
    // The reference takes the name finally chosen, suffix included, and not just the new folder.
    EXPECT_EQ(book.get("manuscript/act-2/chapter-1-3.beat-sheet.md"), "---\nfor: manuscript/act-2/chapter-1-3.md\n---\n");
    EXPECT_EQ(book.get("manuscript/act-2/chapter-1-3.notes/idea.md"), "idea");
    EXPECT_EQ(book.get("manuscript/act-2/chapter-1-2.notes/stray.md"), "stray");
    EXPECT_NE(book.get("manuscript/act-2/chapter-1.md").find("The second act begins."), std::string::npos);
    EXPECT_FALSE(book.has("manuscript/act-1/chapter-1.md"));
    EXPECT_EQ(order_paths(book), (std::vector<std::string>{"manuscript/act-1.md", "manuscript/act-2.md",
                                                           "manuscript/act-2/chapter-1.md",
                                                           "manuscript/act-2/chapter-1-3.md"}));
}

// An act is dragged as a block: its file and folder stay where they are on disk, and the numbers
// alone put it, with its contents, behind act-3 and that act's chapter.
TEST(ManuscriptReorder, ActsMoveWithTheirContents) {
    BookFixture book;
    book.put("manuscript/act-1.md", unit_text("act", "One", 1000, false));
    book.put("manuscript/act-1/chapter-1.md", unit_text("chapter", "", 1100));
    book.put("manuscript/act-1/chapter-2.md", unit_text("chapter", "", 1200));
    book.put("manuscript/act-2.md", unit_text("act", "Two", 2000, false));
    book.put("manuscript/act-3.md", unit_text("act", "Three", 3000, false));
    book.put("manuscript/act-3/chapter-3.md", unit_text("chapter", "", 3100));
    // Written near the end but numbered 500, so it comes first: the order numbers decide, not the
    // order of creation.
    book.put("manuscript/prologue.md", unit_text("prologue", "Prologue", 500));
    book.put("manuscript/act-1/scene-x.md", "---\nunit_type: scene\norder: 1300\n---\n");
    auto r = manuscript::reorder_manuscript_unit(
        {book.path(), "manuscript/act-1.md", "manuscript/act-3.md", manuscript::ManuscriptDropPosition::after});
    ASSERT_TRUE(r) << r.error();
    // Acts stay at the top level, so a reorder among them changes no path.
    EXPECT_EQ(r->oldPath, r->newPath);
    EXPECT_EQ(r->normalization.manuscriptOrderPaths,
              (std::vector<std::string>{"manuscript/prologue.md", "manuscript/act-2.md", "manuscript/act-3.md",
                                        "manuscript/act-3/chapter-3.md", "manuscript/act-1.md",
                                        "manuscript/act-1/chapter-1.md", "manuscript/act-1/chapter-2.md",
                                        "manuscript/act-1/scene-x.md"}));
    // Only what must change takes a new number: the act dropped after act-3
    // keeps its numbers with its contents, the three units now before it
    // take numbers below them, and the tree reads in the new order.
    EXPECT_EQ(order_paths(book), r->normalization.manuscriptOrderPaths);
    EXPECT_NE(book.get("manuscript/act-1/chapter-2.md").find("order: 1200\n"), std::string::npos);
    EXPECT_NE(book.get("manuscript/prologue.md").find("order: 500\n"), std::string::npos);
    // Three units have to fit between the prologue's 500 and act-1's 1000. The gap of 500 split
    // into four steps gives 125, hence 625 for act-2, 750 for act-3 and 875 for its chapter.
    EXPECT_NE(book.get("manuscript/act-2.md").find("order: 625\n"), std::string::npos);
    EXPECT_NE(book.get("manuscript/act-3/chapter-3.md").find("order: 875\n"), std::string::npos);

    // Refused drops, one for each rule. The first shows that backslashes are turned into slashes
    // before the paths are compared; otherwise the same unit would look like two different ones.
    struct Case {
        const char* source;
        const char* target;
        std::string error;
    } cases[] = {
        {"manuscript\\act-2.md", "manuscript/act-2.md", "Drop target must be a different manuscript unit."},
        {"manuscript/act-1/scene-x.md", "manuscript/act-2.md", "Only major manuscript units can be reordered by drag and drop."},
        {"manuscript/act-2.md", "manuscript/act-1/scene-x.md",
         "Drop manuscript units before or after chapters, acts, pages, prologues, or quotes."},
        {"manuscript/prologue.md", "manuscript/act-1/chapter-1.md",
         "Drop top-level manuscript units before or after other top-level manuscript units."},
        {"manuscript/missing.md", "manuscript/act-2.md", "Manuscript unit must be a Markdown file."},
    };
    for (const auto& c : cases) {
        auto e = manuscript::reorder_manuscript_unit({book.path(), c.source, c.target, manuscript::ManuscriptDropPosition::before});
        ASSERT_FALSE(e) << c.source;
        EXPECT_EQ(e.error(), c.error);
    }
    // An act inside act-1's folder belongs to the block being dragged, so it offers no place that
    // would remain once the block is lifted out.
    book.put("manuscript/act-1/act-9.md", unit_text("act", "Nested", 1400, false));
    auto own = manuscript::reorder_manuscript_unit(
        {book.path(), "manuscript/act-1.md", "manuscript/act-1/act-9.md", manuscript::ManuscriptDropPosition::before});
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), "Drop an act outside its own contents.");
}

namespace {

// Three acts with one chapter each; the second chapter is not valid UTF-8.
void three_acts_one_unreadable(const BookFixture& book) {
    for (int act = 1; act <= 3; ++act) {
        const std::string n = std::to_string(act);
        book.put("manuscript/act-" + n + ".md", unit_text("act", "Act " + n, act * 1000, false));
        book.put("manuscript/act-" + n + "/chapter-1.md", unit_text("chapter", "", act * 1000 + 100));
    }
    // Replaces the readable chapter from the loop. The byte 0xFF cannot occur in UTF-8, so no
    // order number can be read from this file or written to it.
    book.put("manuscript/act-2/chapter-1.md", "bad \377\n");
    // Gives act-1 the number 10 in place of 1000, so that a run has something to change and a test
    // can tell whether it took place.
    book.put("manuscript/act-1.md", unit_text("act", "Act 1", 10, false));
}

}  // namespace

TEST(ManuscriptOrder, UnreadableUnitKeepsItsBytesAndItsPlace) {
    BookFixture book;
    three_acts_one_unreadable(book);
    auto result = manuscript::normalize_manuscript_sequence({book.path()});
    ASSERT_TRUE(result) << result.error();
    // The unreadable chapter counts among the six units. This has to stop the test on failure,
    // because the loop below indexes six paths.
    ASSERT_EQ(result->manuscriptOrderPaths.size(), 6u);
    EXPECT_EQ(book.get("manuscript/act-2/chapter-1.md"), "bad \377\n");
    std::string listed;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& path = result->manuscriptOrderPaths[i];
        listed += "  - " + path + "\n";
        // The unreadable unit is skipped here but still uses up its place: the units behind it are
        // numbered as if it had taken its own multiple of 1000, up to 6000 for the sixth.
        if (path == "manuscript/act-2/chapter-1.md") continue;
        EXPECT_NE(book.get(path).find("order: " + std::to_string((i + 1) * 1000) + "\n"), std::string::npos) << path;
    }
    // The list in story.yml names the unreadable chapter too, at the same place as in the returned
    // sequence.
    EXPECT_NE(book.get("story.yml").find("manuscript_order:\n" + listed), std::string::npos) << book.get("story.yml");

    // Trashing a later chapter succeeds and renumbers around the unreadable one.
    auto trashed = project::trash_manuscript_entry({book.path(), "manuscript/act-3/chapter-1.md"});
    ASSERT_TRUE(trashed) << trashed.error();
    // The normalization is optional in the answer, so its presence must be certain before the next
    // line reads it.
    ASSERT_TRUE(trashed->normalization);
    EXPECT_EQ(trashed->normalization->manuscriptOrderPaths.size(), 5u);
    EXPECT_FALSE(book.has("manuscript/act-3/chapter-1.md"));
}

TEST(ManuscriptOrder, NothingIsRenumberedWhenTheManifestCannotBeRead) {
    BookFixture book;
    three_acts_one_unreadable(book);
    // An object that is never closed is not valid JSON, so reading the manifest fails.
    book.put("folionest.project.json", "{");
    auto result = manuscript::normalize_manuscript_sequence({book.path()});
    ASSERT_FALSE(result);
    // Just the start of the message is compared; what follows it is the detail of the parse
    // failure.
    EXPECT_TRUE(result.error().starts_with("Could not parse folionest.project.json: ")) << result.error();
    // A run would have turned act-1's 10 into 1000. Both acts still holding their old numbers
    // shows that the unreadable manifest stopped the run before it wrote to them.
    EXPECT_NE(book.get("manuscript/act-1.md").find("order: 10\n"), std::string::npos);
    EXPECT_NE(book.get("manuscript/act-3.md").find("order: 3000\n"), std::string::npos);

    // The chapter is in the wastebasket: that is answered as done.
    auto trashed = project::trash_manuscript_entry({book.path(), "manuscript/act-3/chapter-1.md"});
    ASSERT_TRUE(trashed) << trashed.error();
    // Trashing and renumbering are two steps. When the second fails after the first is done, the
    // answer is a success without a normalization, not an error that would suggest the chapter is
    // still there.
    EXPECT_FALSE(trashed->normalization);
    EXPECT_FALSE(book.has("manuscript/act-3/chapter-1.md"));
}

TEST(ManuscriptMove, FolderLinksNeverLeadOutOfTheBook) {
    BookFixture book;
    folionest::testing::TempDir outside;
    book.put("manuscript/act-1.md", unit_text("act", "One", 1000, false));
    book.put("manuscript/act-2.md", unit_text("act", "Two", 2000, false));
    book.put("manuscript/chapter-1.md", unit_text("chapter", "", 3000));
    book.put("manuscript/act-1/chapter-2.md", unit_text("chapter", "", 1100));
    // The folder that belongs to act-2 is a link to a directory outside the book. The path text
    // alone looks harmless, so it has to be resolved before it can be judged.
    std::filesystem::create_directory_symlink(outside.path(), book.root() / "manuscript/act-2");

    auto moved = manuscript::move_manuscript_entry({book.path(), "manuscript/chapter-1.md", "manuscript/act-2.md"});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Target parent path must stay inside the project.");
    // A drop next to a chapter seen through the link is refused the same way.
    folionest::testing::write_file(outside / "chapter-9.md", unit_text("chapter", "", 2100));
    auto reordered = manuscript::reorder_manuscript_unit({book.path(), "manuscript/act-1/chapter-2.md",
                                                          "manuscript/act-2/chapter-9.md",
                                                          manuscript::ManuscriptDropPosition::after});
    ASSERT_FALSE(reordered);
    EXPECT_EQ(reordered.error(), "Manuscript unit path must stay inside the project.");
    EXPECT_TRUE(book.has("manuscript/chapter-1.md"));
    EXPECT_TRUE(book.has("manuscript/act-1/chapter-2.md"));
    // The outside directory holds chapter-9.md and nothing else, so neither refused call put a
    // file there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), {}), 1);
}

// A drop on an act's own row puts the chapter into that act, first, an empty act too.
TEST(ManuscriptReorder, AChapterDroppedIntoAnActGoesFirstInIt) {
    BookFixture book;
    book.put("manuscript/act-1.md", unit_text("act", "One", 1000, false));
    book.put("manuscript/act-1/chapter-1.md", unit_text("chapter", "", 1100));
    book.put("manuscript/act-1/chapter-2.md", unit_text("chapter", "", 1200));
    book.put("manuscript/act-2.md", unit_text("act", "Two", 2000, false));
    book.put("manuscript/act-2/chapter-1.md", unit_text("chapter", "", 2100));
    book.put("manuscript/act-3.md", unit_text("act", "Three", 3000, false));
    // The target is the act's file and the position is "inside", which asks for the act's folder,
    // unlike "after", which would mean a place beside the act.
    auto r = manuscript::reorder_manuscript_unit(
        {book.path(), "manuscript/act-1/chapter-2.md", "manuscript/act-2.md", manuscript::ManuscriptDropPosition::inside});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->newPath, "manuscript/act-2/chapter-2.md");
    EXPECT_EQ(order_paths(book), (std::vector<std::string>{"manuscript/act-1.md", "manuscript/act-1/chapter-1.md",
                                                           "manuscript/act-2.md", "manuscript/act-2/chapter-2.md",
                                                           "manuscript/act-2/chapter-1.md", "manuscript/act-3.md"}));
    // The act with no folder yet takes one.
    auto empty = manuscript::reorder_manuscript_unit(
        {book.path(), "manuscript/act-1/chapter-1.md", "manuscript/act-3.md", manuscript::ManuscriptDropPosition::inside});
    ASSERT_TRUE(empty) << empty.error();
    // Act-3 had only its own file until now. The chapter keeps its name, since nothing in the new
    // folder can clash with it.
    EXPECT_EQ(empty->newPath, "manuscript/act-3/chapter-1.md");
    EXPECT_EQ(order_paths(book).back(), "manuscript/act-3/chapter-1.md");
    // Only a chapter goes into an act, and only into an act.
    auto act = manuscript::reorder_manuscript_unit(
        {book.path(), "manuscript/act-1.md", "manuscript/act-2.md", manuscript::ManuscriptDropPosition::inside});
    ASSERT_FALSE(act);
    EXPECT_EQ(act.error(), "Only a chapter can be dropped into an act.");
    auto chapter = manuscript::reorder_manuscript_unit({book.path(), "manuscript/act-3/chapter-1.md",
                                                        "manuscript/act-2/chapter-1.md",
                                                        manuscript::ManuscriptDropPosition::inside});
    // A chapter cannot hold another chapter, so the dragged file has to remain where the drop
    // before left it.
    ASSERT_FALSE(chapter);
    EXPECT_TRUE(book.has("manuscript/act-3/chapter-1.md"));
}
