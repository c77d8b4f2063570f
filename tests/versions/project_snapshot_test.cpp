/*
 * Checks how a project snapshot copies listed files into its own folder under .folionest/snapshots
 * and describes them in a snapshot.json beside the copies. The tests go in either through
 * call_command, where request and answer are JSON, or straight through take_project_snapshot,
 * which hands back a value or an error text. Paths in the answer are then followed to the files on
 * disk, so answer, manifest and copies have to agree. The last test turns to git and checks the
 * history a new book starts with, before its first commit.
 */
#include <gtest/gtest.h>

#include <regex>

#include "project/library_fixture.hpp"
#include "versions/git_fixture.hpp"
#include "versions/project_snapshot.hpp"

namespace folionest::versions {
namespace {

namespace fs = std::filesystem;
using folionest::testing::call_command;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

TEST(VersionsProjectSnapshot, CopiesListedFilesWithTheirManifest) {
    TempDir project;
    write_file(project / "folionest.project.json", "{\"app\":\"Folionest\"}\n");
    write_file(project / "manuscript/chapter-1.md", "one\n");
    write_file(project / "notes/a.md", "note\n");

    // Four paths go in and four entries come out, though not the same four: the backslash path
    // comes back with forward slashes, missing.md is dropped without an error, and
    // folionest.project.json is added at the end.
    auto answer = call_command(
        "create_project_snapshot",
        {{"request",
          {{"projectPath", project.path().string()},
           {"files", {"manuscript\\chapter-1.md", "missing.md", "notes/a.md", "./folionest.project.json"}},
           {"reason", "migration"}}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json result = answer.json();
    const std::string id = result["snapshotId"];
    // A version 4 UUID: the third group starts with 4, the fourth with 8, 9, a or b. This is an
    // ASSERT because the id is pasted into another pattern below, where hex digits and hyphens
    // stand for themselves.
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The raw text is matched because looking keys up in the parsed JSON would not show the order
    // they were written in.
    EXPECT_TRUE(answer.text.starts_with("{\"snapshotId\":\"" + id + "\",\"createdAt\":\""));
    EXPECT_NE(answer.text.find("\",\"snapshotPath\":\""), std::string::npos);
    EXPECT_EQ(result.size(), 4u);  // the reason stays in snapshot.json

    const fs::path folder = result["snapshotPath"].get<std::string>();
    EXPECT_EQ(folder.parent_path(), project.path() / ".folionest" / "snapshots");
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("[1-9][0-9]*-" + id)));
    EXPECT_TRUE(fs::is_directory(project / ".folionest/logs"));

    // The missing entry is left out; the manifest under another spelling is
    // listed too, and the exact name is appended.
    const std::string c1 = (folder / "manuscript/chapter-1.md").string();
    const std::string na = (folder / "notes/a.md").string();
    // m1 keeps the "./" in its text, so it differs from m2 as a string while both lead to the same
    // file in the folder.
    const std::string m1 = (folder / "./folionest.project.json").string();
    const std::string m2 = (folder / "folionest.project.json").string();
    // The whole file is compared byte for byte: keys in alphabetical order, two spaces of indent,
    // a newline at the end. The time and id come from the answer, so the two must match.
    const std::string expected = "{\n  \"createdAt\": \"" + result["createdAt"].get<std::string>() +
                                 "\",\n  \"files\": [\n    {\n      \"originalPath\": \"manuscript/chapter-1.md\",\n"
                                 "      \"snapshotPath\": \"" + c1 + "\"\n    },\n"
                                 "    {\n      \"originalPath\": \"notes/a.md\",\n      \"snapshotPath\": \"" + na +
                                 "\"\n    },\n    {\n      \"originalPath\": \"./folionest.project.json\",\n"
                                 "      \"snapshotPath\": \"" + m1 + "\"\n    },\n"
                                 "    {\n      \"originalPath\": \"folionest.project.json\",\n"
                                 "      \"snapshotPath\": \"" + m2 + "\"\n    }\n  ],\n"
                                 "  \"reason\": \"migration\",\n  \"snapshotId\": \"" + id + "\"\n}\n";
    EXPECT_EQ(read_file(folder / "snapshot.json"), expected);
    EXPECT_EQ(read_file(c1), "one\n");
    EXPECT_EQ(read_file(m2), "{\"app\":\"Folionest\"}\n");
    // Stops here on a wrong count, since indexing a const Json array past its end is undefined.
    ASSERT_EQ(result["files"].size(), 4u);
    EXPECT_EQ(result["files"][0]["originalPath"], "manuscript/chapter-1.md");
    EXPECT_EQ(result["files"][0]["snapshotPath"], c1);
}

TEST(VersionsProjectSnapshot, EmptyListWithoutManifest) {
    TempDir project;
    // No manifest exists in this project, so none is appended and the list stays empty; the call
    // still succeeds.
    auto snapshot = take_project_snapshot(project.path(), {}, "");
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_TRUE(snapshot->files.empty());
    const fs::path folder = snapshot->snapshotPath;
    EXPECT_EQ(read_file(folder / "snapshot.json"),
              "{\n  \"createdAt\": \"" + snapshot->createdAt + "\",\n  \"files\": [],\n  \"reason\": \"\",\n"
              "  \"snapshotId\": \"" + snapshot->snapshotId + "\"\n}\n");
    // Counts top-level entries only; the single one is snapshot.json.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u);
    // Two snapshots never share a folder.
    auto other = take_project_snapshot(project.path(), {}, "");
    ASSERT_TRUE(other);
    EXPECT_NE(other->snapshotPath, snapshot->snapshotPath);
}

TEST(VersionsProjectSnapshot, PathsLeavingTheProjectAreRefused) {
    TempDir project;
    write_file(project / "a.md", "a\n");
    // With its backslashes read as separators the last path is a/../../x.md: the first ".."
    // cancels "a" and the second climbs out of the project. The valid a.md comes first in the
    // list, so copying file by file while checking would leave a folder behind.
    for (const std::string bad : {"../outside.md", "/etc/passwd", "a\\..\\..\\x.md"}) {
        auto snapshot = take_project_snapshot(project.path(), {"a.md", bad}, "r");
        ASSERT_FALSE(snapshot) << bad;
        EXPECT_EQ(snapshot.error(), "Snapshot path must stay inside the project.");
    }
    // Refused before anything is made: no half snapshot stays behind.
    EXPECT_FALSE(fs::exists(project / ".folionest"));

    // The request may also be an array, its fields taken by position: path, files, reason. Two
    // elements instead of three are refused below.
    auto not_a_folder = call_command("create_project_snapshot",
                                     {{"request", {(project / "a.md").string(), Json::array(), ""}}});
    EXPECT_EQ(not_a_folder.error(), "Project path is not a directory: " + (project / "a.md").string());
    auto short_array = call_command("create_project_snapshot", {{"request", {project.path().string(), Json::array()}}});
    EXPECT_NE(short_array.error().find("struct CreateProjectSnapshotRequest with 3 elements"), std::string::npos)
        << short_array.error();
}

TEST(VersionsBookCreation, NewBookHasAManagedHistoryWithoutCommit) {
    folionest::testing::GitSandbox sandbox;
    folionest::testing::LibraryHome home;
    auto created = home.create_book("fresh", "Fresh");
    ASSERT_TRUE(created.ok) << created.text;
    const fs::path book = home.library() / "fresh";
    EXPECT_EQ(read_file(book / ".gitignore"), std::string(snapshot_ignore_block()));
    using folionest::testing::run_git;
    // This marker, set at creation, is what the snapshot message test also looks for. With --local
    // the name below must come from the book's own config, not from the user's.
    EXPECT_EQ(run_git(book, {"config", "--get", "folionest.snapshots.managed"}).out, "true\n");
    EXPECT_EQ(run_git(book, {"config", "--local", "user.name"}).out, "Folionest\n");
    // HEAD names a branch with no commit yet, so it can't be resolved. The status below must still
    // report the history as enabled, with an empty snapshot list.
    EXPECT_FALSE(run_git(book, {"rev-parse", "--verify", "-q", "HEAD"}).ok());
    // The history lists neither itself nor the stores among the created files.
    const Json result = created.json();
    for (const auto& f : result["createdFiles"]) EXPECT_NE(f, ".gitignore");

    auto status = call_command("get_book_version_control_status", {{"request", {{"projectPath", book.string()}}}});
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_TRUE(status.json()["enabled"]);
    EXPECT_TRUE(status.json()["canRemoveHistory"]);
    EXPECT_TRUE(status.json()["snapshots"].empty());
}

}  // namespace
}  // namespace folionest::versions
