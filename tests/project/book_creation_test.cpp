/*
 * Tests how a new book project is laid out on disk and how its settings file is later rebuilt from
 * the front matter of book.md. Most tests send a request through call_command and then compare the
 * answer with the files written, in places byte for byte, so a change to a template has to be made
 * here as well. Since ids and times differ on each run, stable_text turns them into UUID and T
 * before a comparison. The last test calls sync_book_settings directly and shows which values come
 * from the text, which from the old file and which from defaults.
 */
#include <gtest/gtest.h>

#include "project/book_creation.hpp"
#include "project/book_settings.hpp"
#include "project/library_fixture.hpp"

namespace folionest::project {
namespace {

using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::stable_text;
using folionest::testing::write_file;

// The expected story.yml. Its manuscript_order is empty even for the book below that starts with
// six units.
const char* kStoryYml =
    "schema_version: 1\nmanuscript_order: []\nchat_entrypoints:\n  primary: character-dossier\n  secondary:\n"
    "    - manuscript-unit\n    - timeline-position\nsources:\n  characters:\n    - codex/characters\n"
    "    - characters\n  manuscript:\n    - manuscript\n    - books\n    - scenes\n";

TEST(BookCreation, ThreeActBookFilesByteForByte) {
    LibraryHome home;
    const auto book = home.library() / "silence";
    // The request mixes clean and awkward values. Title, genre and book number have outer spaces
    // that must be trimmed, the title holds quotes that must be escaped, and the two audience
    // values are ones the command does not keep: older-adult ends up empty and nonbinary ends up
    // as any.
    auto answer = call_command(
        "create_book_project",
        {{"request",
          {{"title", "  The \"Long\" Silence  "}, {"bookType", "fiction"}, {"projectFlavor", "worldbuilding"},
           {"genre", " Mystery "}, {"authorName", "Ann Lee"}, {"seriesName", "Quiet"}, {"bookNumber", " 2 "},
           {"description", "Line one\nline two"}, {"audienceAgeGroup", "older-adult"},
           {"audienceSexGender", "nonbinary"}, {"pointOfView", "first_person"}, {"structure", "three_act"},
           {"projectPath", book.string()}}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json result = answer.json();
    EXPECT_EQ(result["projectPath"], book.string());
    // The order is part of the check: the book file, the settings, each act followed by its
    // chapter, the style files and story.yml. The manifest and the index are also written but are
    // not listed here.
    EXPECT_EQ(result["createdFiles"],
              Json::parse(R"(["book.md",".folionest/settings.json","manuscript/act-1.md",
                "manuscript/act-1/chapter-1.md","manuscript/act-2.md","manuscript/act-2/chapter-1.md",
                "manuscript/act-3.md","manuscript/act-3/chapter-1.md","codex/style/series-style-guide.md",
                "codex/style/dialogue-rules.md","story.yml"])"));
    EXPECT_EQ(result["createdFolders"].size(), 16u);
    EXPECT_EQ(result["createdFolders"].front(), ".folionest");
    EXPECT_EQ(result["createdFolders"].back(), "codex/style");
    EXPECT_EQ(result["databasePath"], (book / ".folionest" / "index.sqlite").string());
    // The new book is indexed at once: every Markdown file, the book file first.
    const Json& inspection = result["inspection"];
    EXPECT_EQ(inspection["projectKind"], "book");
    EXPECT_EQ(inspection["databasePath"], result["databasePath"]);
    EXPECT_EQ(inspection["markdownFiles"], 9u);
    EXPECT_EQ(inspection["indexedFiles"], 9u);
    EXPECT_EQ(inspection["sampleFiles"][0]["path"], "book.md");
    EXPECT_EQ(inspection["sampleFiles"][0]["kind"], "book");
    EXPECT_TRUE(std::filesystem::is_regular_file(book / ".folionest" / "index.sqlite"));

    // Line breaks in a front matter value become one space; the body keeps them.
    EXPECT_EQ(stable_text(read_file(book / "book.md")),
              "---\nid: book.UUID\ntype: book\ntitle: \"The \\\"Long\\\" Silence\"\nproject_flavor: worldbuilding\n"
              "description: \"Line one line two\"\nauthor_name: \"Ann Lee\"\nbook_number_optional: \"2\"\n"
              "series_name_optional: \"Quiet\"\nbook_type: fiction\ngenre: \"Mystery\"\naudience_age_group: \n"
              "audience_sex_gender: any\npoint_of_view: first_person\ncreated_at: unix:T\n---\n\n"
              "# The \"Long\" Silence\n\n## Overview\n\nLine one\nline two\n\n## Point of View\n\nFirst person\n\n"
              "## Manuscript\n\nUse the Manuscript section for acts, chapters, scenes, sections, and notes.\n\n"
              "## Codex\n\nUse the Codex sections for characters, locations, organizations, items, concepts, "
              "events, and style.\n\n## Notes\n\nUse Notes for ideas, revision notes, dialogue options, fragments, "
              "research notes, AI outputs, and scratch material.\n\n");
    // Act n has order n times 1000, so act 2 gets 2000. An act has a title and a heading but no
    // include_in_manuscript line.
    EXPECT_EQ(stable_text(read_file(book / "manuscript/act-2.md")),
              "---\nid: manuscript.UUID\ntype: manuscript_unit\nunit_type: act\ntitle: \"Act 2\"\norder: 2000\n"
              "---\n\n# Act 2\n\n");
    // A chapter adds 100 for its place to the order of its act: 3000 + 100 = 3100. That sorts it
    // after act 3 itself. It has no title line and an empty body.
    EXPECT_EQ(stable_text(read_file(book / "manuscript/act-3/chapter-1.md")),
              "---\nid: manuscript.UUID\ntype: manuscript_unit\nunit_type: chapter\norder: 3100\n"
              "include_in_manuscript: true\n---\n\n");
    EXPECT_EQ(read_file(book / "story.yml"), kStoryYml);
    // Only the byte counts of the two style templates are fixed, so an edit that changes their
    // length fails here while one that keeps it does not.
    EXPECT_EQ(read_file(book / "codex/style/series-style-guide.md").size(), 783u);
    EXPECT_EQ(read_file(book / "codex/style/dialogue-rules.md").size(), 1220u);
    // One line of compact JSON with sorted keys and a final newline. Unlike the front matter, the
    // description keeps its line break, written as an escape.
    EXPECT_EQ(read_file(book / ".folionest/settings.json"),
              R"({"app":"folionest","audienceAgeGroup":"","audienceSexGender":"any","authorName":"Ann Lee",)"
              R"("bookNumber":"2","bookType":"fiction","description":"Line one\nline two","genre":"Mystery",)"
              R"("pointOfView":"first_person","projectFlavor":"worldbuilding","projectKind":"book",)"
              R"("seriesName":"Quiet","structure":"three_act","title":"The \"Long\" Silence"})"
              "\n");
    const Json manifest = Json::parse(read_file(book / "folionest.project.json"));
    EXPECT_EQ(manifest["title"], "The \"Long\" Silence");
    EXPECT_EQ(manifest["documents"].size(), 9u);  // book.md, six units, two style entries
}

TEST(BookCreation, SeedUnitsAndDefaultTitlesByStructure) {
    // Input values for one book, then the seed units, default title and stored structure they
    // should give.
    struct Case {
        const char* structure;
        const char* flavor;
        const char* bookType;
        std::vector<std::string> units;
        const char* title;
        const char* storedStructure;
    };
    // Matching is exact about letter case. In the fourth row Novel is not a known structure, so
    // blank is stored and no units are made, and Nonfiction is not taken as the nonfiction type,
    // so the title is the novel one. In the last row the title follows the book type, not the
    // fiction flavor.
    const std::vector<Case> cases = {
        {"novel", "", "fiction", {"manuscript/act-1.md", "manuscript/act-1/chapter-1.md"}, "Untitled Novel", "novel"},
        {"short_story", "short_story", "fiction", {"manuscript/story-draft.md"}, "Untitled Story", "short_story"},
        {"nonfiction", "", "nonfiction", {}, "Untitled Nonfiction Book", "nonfiction"},
        {"Novel", "", "Nonfiction", {}, "Untitled Novel", "blank"},
        {"blank", "fiction", "nonfiction", {}, "Untitled Nonfiction Book", "blank"},
    };
    LibraryHome home;
    int n = 0;
    for (const auto& c : cases) {
        // Each book needs its own folder, because a folder that already holds a book is refused.
        const auto book = home.library() / ("book-" + std::to_string(++n));
        auto answer = call_command("create_book_project",
                                   {{"request",
                                     {{"title", "   "}, {"bookType", c.bookType}, {"projectFlavor", c.flavor},
                                      {"structure", c.structure}, {"projectPath", book.string()}}}});
        ASSERT_TRUE(answer.ok) << answer.text;
        std::vector<std::string> files = answer.json()["createdFiles"];
        // Cuts off the book file and settings in front and the two style files and story.yml at
        // the end, which leaves the units. A novel lists seven files and so has two units; the
        // nonfiction rows list five and have none. With fewer than five files the range would be
        // invalid.
        std::vector<std::string> units(files.begin() + 2, files.end() - 3);
        EXPECT_EQ(units, c.units) << c.structure;
        const Json settings = Json::parse(read_file(book / ".folionest/settings.json"));
        EXPECT_EQ(settings["title"], c.title) << c.structure;
        EXPECT_EQ(settings["structure"], c.storedStructure) << c.structure;
    }
    // book-2 is the short story row, as n is raised before use; moving the rows means changing
    // this path. A single story draft is a chapter with a title and order 1000, not 1100, as no
    // act stands above it.
    EXPECT_EQ(stable_text(read_file(home.library() / "book-2/manuscript/story-draft.md")),
              "---\nid: manuscript.UUID\ntype: manuscript_unit\nunit_type: chapter\ntitle: \"Story Draft\"\n"
              "order: 1000\ninclude_in_manuscript: true\n---\n\n");
}

TEST(BookCreation, RefusesFoldersHoldingAnotherProject) {
    LibraryHome home;
    struct Case {
        const char* existing;
        // Makes the existing entry a directory instead of a file.
        bool folder;
    };
    // The name alone is enough for a refusal, whatever kind of entry it is: book.md is tried both
    // as a file and as a folder.
    for (const Case c : {Case{"book.md", false}, Case{"book.md", true}, Case{"series.md", false},
                         Case{"folionest.project.json", false}}) {
        folionest::testing::TempDir dir;
        const auto target = dir.path() / c.existing;
        if (c.folder) std::filesystem::create_directories(target);
        else write_file(target, "keep me");
        auto answer = call_command("create_book_project",
                                   {{"request", {{"title", "T"}, {"bookType", "fiction"}, {"structure", "novel"},
                                                 {"projectPath", dir.path().string()}}}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), "Refusing to overwrite existing " + std::string(c.existing) + ": " + target.string());
        // A folder has no text to read back.
        if (!c.folder) {
            EXPECT_EQ(read_file(target), "keep me");
        }
        // story.yml comes last in the list of created files, so this alone proves only that the
        // command did not run to its end.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "story.yml"));
    }
}

TEST(BookCreation, AFolderNameTooLongForTheDiskIsSaidSo) {
    LibraryHome home;
    folionest::testing::TempDir dir;
    for (const char* command : {"create_book_project", "create_series_project"}) {
        // Common file systems allow 255 bytes for one name, so 300 letters fail while the parent
        // folder is fine.
        const auto target = dir.path() / std::string(300, 'a');
        // One request serves both commands: it carries bookType for the book and seriesType for
        // the series.
        auto answer = call_command(command, {{"request", {{"title", "T"}, {"bookType", "fiction"},
                                                          {"seriesType", "fiction"}, {"structure", "novel"},
                                                          {"projectPath", target.string()}}}});
        ASSERT_FALSE(answer.ok) << command;
        EXPECT_NE(answer.error().find("longer than the disk allows"), std::string::npos) << answer.error();
    }
}

TEST(BookCreation, DecodingNeedsStructureAndProjectPath) {
    auto answer = call_command("create_book_project", {{"request", {{"title", "T"}, {"bookType", "fiction"}}}});
    EXPECT_FALSE(answer.ok);
    // Structure and projectPath are both absent, and the check stops before the field name, so it
    // does not depend on which one is reported first.
    EXPECT_NE(answer.error().find("missing field "), std::string::npos) << answer.error();
    // Here the request object itself is missing, since title stands at the top level. That gives a
    // different message, which names the command and the key.
    answer = call_command("create_book_project", {{"title", "T"}});
    EXPECT_EQ(answer.error(),
              "invalid args `request` for command `create_book_project`: command create_book_project missing "
              "required key request");
}

// The path is built from the source folder set at build time. The first call also shows that an
// unknown argument is ignored rather than refused.
TEST(BookCreation, SampleProjectPathIsStable) {
    auto first = call_command("default_sample_project_path", {{"anything", 1}});
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.json().get<std::string>(), std::string(FOLIONEST_SOURCE_DIR) + "/examples/the-long-silence");
    EXPECT_EQ(call_command("default_sample_project_path", Json::object()).text, first.text);
}

TEST(BookSettings, SyncFollowsFrontMatterAndKeepsStructure) {
    folionest::testing::TempDir dir;
    // structure has no counterpart in the front matter below, so it must survive from this file.
    // The extra key must not.
    write_file(dir.path() / ".folionest/settings.json", R"({"structure":"short_story","extra":"x"})");
    // The empty first title does not win over the second. Values are matched exactly: Nonfiction
    // and odd both fall back to fiction, and omniscient to third_person, while teen and female are
    // accepted. The body after the front matter does not become the description.
    ASSERT_TRUE(sync_book_settings(dir.path(),
                                   "---\ntitle:\ntitle: Second\nbook_type: Nonfiction\nproject_flavor: odd\n"
                                   "audience_age_group: teen\naudience_sex_gender: female\n"
                                   "point_of_view: omniscient\n---\nbody\n"));
    EXPECT_EQ(read_file(dir.path() / ".folionest/settings.json"),
              R"({"app":"folionest","audienceAgeGroup":"teen","audienceSexGender":"female","authorName":"",)"
              R"("bookNumber":"","bookType":"fiction","description":"","genre":"","pointOfView":"third_person",)"
              R"("projectFlavor":"fiction","projectKind":"book","seriesName":"","structure":"short_story",)"
              R"("title":"Second"})"
              "\n");
    // A structure that is not text counts as unknown and becomes blank.
    write_file(dir.path() / ".folionest/settings.json", R"({"structure":3})");
    // Text without front matter is not an error: the file is written with defaults.
    ASSERT_TRUE(sync_book_settings(dir.path(), "no front matter"));
    const Json settings = Json::parse(read_file(dir.path() / ".folionest/settings.json"));
    EXPECT_EQ(settings["structure"], "blank");
    EXPECT_EQ(settings["title"], "Untitled Book");
    // The same fourteen keys are written even when nothing was given, so readers find each field
    // present.
    EXPECT_EQ(settings.size(), 14u);
}

}  // namespace
}  // namespace folionest::project
