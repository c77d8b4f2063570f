// A writer's folder of chapters with a book.md opens as a book: the
// manifest and metadata are added, none of the writer's files changes, and
// the chapters without an include flag are then offered as one repair.
#include <gtest/gtest.h>

#include "health/repairs.hpp"
#include "project/library_fixture.hpp"
#include "project/folders.hpp"
#include "project/project_open.hpp"

namespace folionest::health {
namespace {

namespace fs = std::filesystem;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::write_file;

TEST(HealthFolderMadeABook, ABookFileAndChaptersOpenAfterOneRepairAndNothingOfTheirsChanges) {
    LibraryHome home;
    const fs::path folder = home.home.path() / "Writing" / "salt";
    // Path to text for each file the writer owns, kept so the same map can both create the files
    // and check them later.
    std::map<std::string, std::string> theirs{{"book.md", "# Salt\n\nA novel.\n"}};
    for (int i = 1; i <= 13; ++i)
        theirs["manuscript/chapter-" + std::to_string(i) + ".md"] = "# Chapter " + std::to_string(i) + "\n\nWords.\n";
    for (const auto& [path, text] : theirs) write_file(folder / path, text);

    // With book.md present, validation complains only of the missing manifest. The test below gets
    // a different text because its folder has no book.md.
    EXPECT_EQ(call_command("validate_folionest_book_project", {{"projectPath", folder.string()}}).error(),
              std::string(project::kNoManifestText));
    auto made = call_command("make_folder_a_book", {{"projectPath", folder.string()}});
    ASSERT_TRUE(made.ok) << made.text;
    // The title matches the heading in book.md; the folder's own name is lowercase.
    EXPECT_EQ(made.json()["title"], "Salt");
    EXPECT_TRUE(fs::is_regular_file(folder / std::string(project::kManifestFile)));
    for (const auto& [path, text] : theirs) EXPECT_EQ(read_file(folder / path), text) << path;
    ASSERT_TRUE(call_command("validate_folionest_book_project", {{"projectPath", folder.string()}}).ok);
    // Once more changes nothing.
    const std::string manifest = read_file(folder / std::string(project::kManifestFile));
    // The manifest was read after the first run, so an equal text here shows that a second run
    // does not rewrite it with new content.
    ASSERT_TRUE(call_command("make_folder_a_book", {{"projectPath", folder.string()}}).ok);
    EXPECT_EQ(read_file(folder / std::string(project::kManifestFile)), manifest);

    // The chapters lack the include flag: thirteen findings with one repair, taken at once.
    auto report = run_project_health_check(folder.string());
    ASSERT_TRUE(report) << report.error();
    // The report may hold other findings, so only those offering this repair are collected, and
    // their ids are what the repair call takes.
    std::vector<std::string> ids;
    for (const auto& issue : report->issues)
        if (issue.repairAction == "addIncludeInManuscript") ids.push_back(issue.id);
    ASSERT_EQ(ids.size(), 13u);
    auto repaired = repair_project_issues({folder.string(), ids, {}});
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->repaired.size(), 13u);
    // One chapter stands for all thirteen. The repair does write to the writer's file, so the
    // check is that the flag is in it and that the original text still closes it unbroken.
    const std::string chapter = read_file(folder / "manuscript/chapter-7.md");
    EXPECT_NE(chapter.find("include_in_manuscript: true"), std::string::npos) << chapter;
    EXPECT_TRUE(chapter.ends_with("# Chapter 7\n\nWords.\n")) << chapter;
}

TEST(HealthFolderMadeABook, AFolderWithoutABookFileIsToldWhatItNeeds) {
    LibraryHome home;
    const fs::path folder = home.home.path() / "Writing" / "loose";
    write_file(folder / "chapter-1.md", "# One\n");
    // Both commands must give the same answer, since a chapter alone does not make a folder a
    // book.
    for (const char* command : {"validate_folionest_book_project", "make_folder_a_book"})
        EXPECT_EQ(call_command(command, {{"projectPath", folder.string()}}).error(), std::string(project::kNoBookFileText))
            << command;
    // The refused make_folder_a_book call must leave nothing behind, neither a manifest nor a
    // .folionest folder.
    EXPECT_FALSE(fs::exists(folder / std::string(project::kManifestFile)));
    EXPECT_FALSE(fs::exists(folder / ".folionest"));
}

}  // namespace
}  // namespace folionest::health
