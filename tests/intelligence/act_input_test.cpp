// Act summary input read from a real book folder.
#include <gtest/gtest.h>

#include "ai/intelligence/act_input.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::intelligence {
namespace {

using folionest::testing::TempDir;
using folionest::testing::write_file;

// The extra text lands inside the front matter, so it must end with a newline or the closing "---"
// would join its last line.
std::string chapter(const std::string& title, const std::string& body, const std::string& extra = "") {
    return "---\ntitle: " + title + "\nunit_type: chapter\ninclude_in_manuscript: true\n" + extra + "---\n" + body;
}

// Gives each test its own temporary book with one act file. Its folder manuscript/act-1 is left
// for the tests to create, so they can fill it, leave it without chapters or make it a link.
struct ActInput : ::testing::Test {
    TempDir project;
    void SetUp() override {
        write_file(project.path() / "manuscript/act-1.md", "---\ntitle: The Start\nunit_type: act\n---\nAct text.");
    }
    std::expected<ActSummaryInputResult, std::string> build(const std::string& relative) {
        return build_act_summary_input_for_manuscript_unit({project.path().string(), relative});
    }
};

TEST_F(ActInput, ChaptersFilteredOrderedAndLaidOut) {
    const auto act = project.path() / "manuscript/act-1";
    write_file(act / "b.md", chapter("Bee", "  Bee body.  ", "order: 2\n"));
    write_file(act / "chapter-10.md", chapter("Ten", "Ten body."));
    // Named to sort before chapter-10.md by number, where plain text order would put it after. Its
    // empty body must not drop it from the result.
    write_file(act / "chapter-2.md", chapter("Two", ""));
    write_file(act / "a.md", chapter("Ay", "# Ay\nAy body.", "order: 1\n"));
    write_file(act / "off.md", "---\ntitle: Off\nunit_type: chapter\n---\nNo flag.");
    write_file(act / "scene.md", "---\ntitle: S\nunit_type: scene\ninclude_in_manuscript: true\n---\nScene.");
    // From here to notes/, the files have valid chapter front matter, so their folder or file name
    // is the sole reason to leave them out.
    write_file(act / ".hidden/chapter-1.md", chapter("Hidden", "x"));
    write_file(act / "node_modules/chapter-1.md", chapter("Mod", "x"));
    write_file(act / "state/chapter-1.md", chapter("State", "x"));
    write_file(act / "x.state.md", chapter("State2", "x"));
    write_file(act / "notes/chapter-1.md", chapter("Note", "x"));
    write_file(act / "deep/er/z.md", chapter("Deep", "Deep body."));

    // The backslash is deliberate: the path is accepted, and the resulting chapter paths use
    // forward slashes.
    auto result = build("manuscript\\act-1.md");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->actTitle, "The Start");
    // Files without their own order take the first unit prefix of their path
    // ("act-1" gives 1), so they tie with a.md; the deeper one follows them,
    // and b.md's 2 comes last, as the tree lists them.
    EXPECT_EQ(result->chapterPaths,
              (std::vector<std::string>{"manuscript/act-1/a.md", "manuscript/act-1/chapter-2.md",
                                        "manuscript/act-1/chapter-10.md", "manuscript/act-1/deep/er/z.md",
                                        "manuscript/act-1/b.md"}));
    EXPECT_EQ(result->chapterCount, 5U);
    // 96 characters reach just into the second block, which covers the heading, path, body and
    // separator of the first. The headings count 1 and 2 although both chapters tie on order 1, so
    // they number positions in the list.
    EXPECT_EQ(result->chapterContext.substr(0, 96),
              "## Chapter 1: Ay\npath: manuscript/act-1/a.md\n\n# Ay\nAy body.\n\n---\n\n## Chapter 2: Two\npath: manusc");
    // Of the four newlines, two end the path line and leave a blank one, and two open the
    // separator; the empty body lies between them.
    EXPECT_NE(result->chapterContext.find("## Chapter 2: Two\npath: manuscript/act-1/chapter-2.md\n\n\n\n---\n\n"),
              std::string::npos);
    EXPECT_FALSE(result->chapterContext.ends_with("---\n\n"));
}

TEST_F(ActInput, IndexActsTakeTheirOwnFolder) {
    // An index.md act covers the folder it lies in, whereas act-1.md covers the sibling folder
    // act-1.
    write_file(project.path() / "manuscript/two/index.md", "---\ntitle: Two\nunit_type: act\n---\n");
    write_file(project.path() / "manuscript/two/chapter-1.md", chapter("One", "Body."));
    auto result = build("manuscript/two/index.md");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->chapterPaths, (std::vector<std::string>{"manuscript/two/chapter-1.md"}));
}

TEST_F(ActInput, RefusalsInOrder) {
    write_file(project.path() / "manuscript/act-1/act.md", "---\nunit_type: act\n---\n");
    write_file(project.path() / "manuscript/ch.md", chapter("C", "x"));
    struct Case { const char* path; const char* error; };
    // The rows follow the order of the checks. The first four paths name files that were not
    // created, yet get their own messages, so those checks come before the one for existence. In
    // the last row the act's folder exists, but it holds just act.md, which is not a chapter.
    for (const auto& c : {Case{"../x.md", "Act path must stay inside the project."},
                          Case{"notes/act-1.md", "Act summaries can only be generated from manuscript act files."},
                          Case{"manuscript/beat-sheet.md", "Select the act manuscript file before drafting an act summary."},
                          Case{"manuscript/act-1.txt", "Not a Markdown source file: manuscript/act-1.txt"},
                          Case{"manuscript/gone.md", "Markdown file not found: manuscript/gone.md"},
                          Case{"manuscript/ch.md", "Select an act file before drafting an act summary."},
                          Case{"manuscript/act-1/act.md", "No included child chapters were found under this act."},
                          Case{"manuscript/act-1.md", "No included child chapters were found under this act."}}) {
        auto result = build(c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), c.error) << c.path;
    }
}

// The act and the chapter outside are both valid, and the requested paths look ordinary, so the
// refusal has to come from where the links lead. The different messages show that the act file and
// its folder are checked separately.
TEST_F(ActInput, LinksOutOfTheBookAreRefused) {
    TempDir outside;
    write_file(outside / "act.md", "---\ntitle: Elsewhere\nunit_type: act\n---\nSecret act.");
    write_file(outside / "chapters/chapter-1.md", chapter("Keys", "id_rsa: BEGIN PRIVATE KEY"));
    std::filesystem::create_symlink(outside / "act.md", project / "manuscript/act-2.md");
    // Works because SetUp has already created manuscript/ but not act-1, whose name must still be
    // free for the link.
    std::filesystem::create_directory_symlink(outside / "chapters", project / "manuscript/act-1");
    auto linkedAct = build("manuscript/act-2.md");
    ASSERT_FALSE(linkedAct);
    EXPECT_EQ(linkedAct.error(), "Act path must stay inside the project.");
    auto linkedFolder = build("manuscript/act-1.md");
    ASSERT_FALSE(linkedFolder);
    EXPECT_EQ(linkedFolder.error(), "Act folder must stay inside the project.");
}

TEST(ActChapterOrder, InconsistentAcrossFoldersStillPlacesEachOnce) {
    // Orders within folders disagree with names across them: no total order.
    std::vector<ActChapter> chapters;
    // The number 40 - i makes all 40 paths distinct, while orders repeat every 13 steps: i = 0 and
    // i = 13 both get order 0, in folders m/0 and m/1.
    for (int i = 0; i < 40; ++i)
        chapters.push_back({(i * 7) % 13, "m/" + std::to_string(i % 3) + "/c-" + std::to_string(40 - i) + ".md", "", ""});
    auto sorted = chapters;
    // Sorts in place, hence the copy. With a comparison that is not a strict weak ordering,
    // std::sort has undefined behaviour and may lose or repeat elements.
    sort_act_chapters(sorted);
    ASSERT_EQ(sorted.size(), chapters.size());
    std::vector<std::string> a, b;
    for (auto& c : chapters) a.push_back(c.relativePath);
    for (auto& c : sorted) b.push_back(c.relativePath);
    // Sorting both path lists as plain text removes the order from the comparison, so the test
    // requires the same chapters, none lost or doubled, without fixing their sequence.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace folionest::ai::intelligence
