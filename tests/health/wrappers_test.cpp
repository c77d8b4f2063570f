// The health, index, search and migration commands through the command table.
#include <gtest/gtest.h>

#include "project/library_fixture.hpp"
#include "support/temp_dir.hpp"

using folionest::Json;
using folionest::testing::call_command;
using folionest::testing::TempDir;
using folionest::testing::write_file;

// The commands share one folder, so their order matters. Opening comes first, while there is no
// manifest yet. The copy comes last because it lands inside the same folder, where its Markdown
// files could add to the two counted before it.
TEST(HealthWrappers, CommandsAnswerThroughTheTable) {
    TempDir dir;
    const std::string path = dir.path().string();
    write_file(dir / "book.md", "# B\n");
    write_file(dir / "manuscript/chapter-1.md", "---\ninclude_in_manuscript: true\n---\nThe sea.\n");

    auto opened = call_command("open_folionest_project", {{"projectPath", path}});
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.json()["issues"][0]["code"], "MANIFEST_MISSING_FOLIONEST_SHAPED_PROJECT");

    for (const char* name : {"rebuild_project_index", "inspect_project"}) {
        auto answer = call_command(name, {{"projectPath", path}});
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.json()["markdownFiles"], 2u) << name;
    }
    auto checked = call_command("run_project_health_check", {{"projectPath", path}});
    ASSERT_TRUE(checked.ok) << checked.text;
    EXPECT_EQ(checked.json()["projectPath"], path);

    // The request is an array here, not an object: its fields are taken by position, the project
    // path first.
    auto repaired = call_command("repair_project_issues", {{"request", Json::array({path, Json::array()})}});
    ASSERT_TRUE(repaired.ok) << repaired.text;
    EXPECT_FALSE(repaired.json()["repaired"].empty());

    // The text has "sea" in small letters, so the match ignores case. A null limit is accepted
    // like one left out.
    auto found = call_command("search_project_documents",
                              {{"request", {{"projectPath", path}, {"query", "SEA"}, {"limit", nullptr}}}});
    ASSERT_TRUE(found.ok) << found.text;
    ASSERT_EQ(found.json()["results"].size(), 1u);
    EXPECT_EQ(found.json()["results"][0]["relativePath"], "manuscript/chapter-1.md");
    // Here query is absent, and the command must answer with a failure rather than search for
    // nothing.
    EXPECT_FALSE(call_command("search_project_documents", {{"request", {{"projectPath", path}}}}).ok);

    auto scan = call_command("scan_folder_for_migration", {{"request", {{"folderPath", path}}}});
    ASSERT_TRUE(scan.ok) << scan.text;
    EXPECT_EQ(scan.json()["markdownFiles"].size(), 2u);
    // By position: source, destination, mode and title, the last null.
    auto migrated = call_command("migrate_existing_folder",
                                 {{"request", Json::array({path, (dir / "copy").string(), "copy", nullptr})}});
    ASSERT_TRUE(migrated.ok) << migrated.text;
    // A copy takes no snapshot, and the answer shows that as null.
    EXPECT_TRUE(migrated.json()["snapshot"].is_null());
}
