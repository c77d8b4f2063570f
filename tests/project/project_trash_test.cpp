/*
 * Exercises the project trash through its two commands. The first moves files and folders to
 * .folionest/trash under a new id and writes trash.json next to them; the second takes that id,
 * reads the record and moves the entries back. The tests check that a refused or failed trash
 * leaves the book as it was, and that a restore neither overwrites a file in the book nor deletes
 * what the record does not name.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/child_process.hpp"

#include "project/library_fixture.hpp"

namespace folionest::project {
namespace {

namespace fs = std::filesystem;
using folionest::testing::Answer;
using folionest::testing::call_command;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

// The list is passed as Json so that a test can also send an empty array.
Answer trash(const fs::path& project, const Json& files) {
    return call_command("move_to_project_trash", {{"request", {{"projectPath", project.string()}, {"files", files}}}});
}
Answer restore(const fs::path& project, const std::string& id) {
    return call_command("restore_project_trash", {{"request", {{"projectPath", project.string()}, {"trashId", id}}}});
}

TEST(ProjectTrash, RoundTrip) {
    TempDir project;
    write_file(project / "manuscript/act-1/scene.md", "scene");
    write_file(project / "notes/idea.md", "idea");
    write_file(project / "notes/deep/a.md", "a");

    // Five paths go in and three are recorded: the repeated one and the missing one are passed
    // over without an error, and the others keep their order.
    auto moved = trash(project.path(), {"manuscript\\act-1\\scene.md", "notes/deep", "notes/idea.md", "notes/idea.md",
                                        "missing.md"});
    ASSERT_TRUE(moved.ok) << moved.text;
    const Json result = moved.json();
    const std::string id = result["trashId"];
    // The form of a random UUID: the third group starts with the version, 4, and the fourth with
    // 8, 9, a or b for the variant.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const fs::path entry = project / ".folionest" / "trash" / id;
    ASSERT_EQ(result["trashedFiles"].size(), 3u);
    // Sent with backslashes but recorded with forward slashes, unlike the wastebasket record,
    // which keeps the text as sent.
    EXPECT_EQ(result["trashedFiles"][0]["originalPath"], "manuscript/act-1/scene.md");
    EXPECT_EQ(result["trashedFiles"][0]["trashPath"], (entry / "manuscript/act-1/scene.md").string());
    EXPECT_FALSE(fs::exists(project / "notes/idea.md"));
    EXPECT_EQ(read_file(entry / "notes/deep/a.md"), "a");

    const std::string record = read_file(entry / "trash.json");
    // Checked as raw text to fix the two-space indent, the alphabetical keys and the final
    // newline.
    EXPECT_TRUE(record.starts_with("{\n  \"deletedAt\": \"")) << record;
    EXPECT_NE(record.find("\",\n  \"files\": [\n    {\n      \"originalPath\": \"manuscript/act-1/scene.md\",\n"
                          "      \"trashPath\": \""),
              std::string::npos);
    EXPECT_TRUE(record.ends_with("],\n  \"trashId\": \"" + id + "\"\n}\n")) << record;

    // The old places are taken again: a file comes back under a free name
    // that is still Markdown, a folder under its name with "-2".
    write_file(project / "notes/idea.md", "new idea");
    // A different file in the folder of the same name makes a merge visible: b.md has to stay
    // alone there while a.md comes back in "deep-2".
    write_file(project / "notes/deep/b.md", "b");
    auto back = restore(project.path(), id);
    ASSERT_TRUE(back.ok) << back.text;
    const Json restored = back.json();
    EXPECT_EQ(restored["trashedFiles"][1]["trashPath"], (project / "notes/deep-2").string());
    EXPECT_EQ(restored["trashedFiles"][2]["originalPath"], "notes/idea.md");
    EXPECT_EQ(restored["trashedFiles"][2]["trashPath"], (project / "notes/idea-2.md").string());
    EXPECT_EQ(read_file(project / "notes/idea.md"), "new idea");
    EXPECT_EQ(read_file(project / "notes/idea-2.md"), "idea");
    EXPECT_EQ(read_file(project / "manuscript/act-1/scene.md"), "scene");
    EXPECT_EQ(read_file(project / "notes/deep/b.md"), "b");
    EXPECT_EQ(read_file(project / "notes/deep-2/a.md"), "a");
    EXPECT_FALSE(fs::exists(entry));

    // The first restore removed the entry along with its record, so a second one fails on the
    // missing file and puts nothing back twice.
    auto twice = restore(project.path(), id);
    EXPECT_FALSE(twice.ok);
    EXPECT_NE(twice.error().find("No such file or directory"), std::string::npos) << twice.error();
}

TEST(ProjectTrash, EmptyListStillMakesAnEntry) {
    TempDir project;
    auto moved = trash(project.path(), Json::array());
    ASSERT_TRUE(moved.ok);
    const std::string id = moved.json()["trashId"];
    // An entry with nothing in it still gets an id and a record, with an empty list instead of a
    // missing key.
    EXPECT_EQ(moved.json()["trashedFiles"], Json::array());
    const std::string record = read_file(project / ".folionest/trash" / id / "trash.json");
    EXPECT_NE(record.find("\"files\": [],"), std::string::npos) << record;
}

TEST(ProjectTrash, EveryPathIsCheckedBeforeAnythingMoves) {
    TempDir project;
    write_file(project / "a.md", "a");
    // The good path stands first each time: a check made while moving would already have taken
    // a.md away before it met the bad one.
    for (const Json& bad : {Json::array({"a.md", "../outside.md"}), Json::array({"a.md", "/etc/passwd"}),
                            Json::array({"a.md", "."})}) {
        auto moved = trash(project.path(), bad);
        EXPECT_FALSE(moved.ok);
        // Only the shared start is compared, since "." gets a different message from the paths
        // that leave the project.
        EXPECT_TRUE(moved.error().starts_with("Trash file path must")) << moved.error();
        EXPECT_EQ(read_file(project / "a.md"), "a");
    }
}

TEST(ProjectTrash, AFailedMovePutsBackWhatMoved) {
    TempDir project;
    write_file(project / "a.md", "a");
    write_file(project / "b/c.md", "c");
    write_file(project / "b/d.md", "d");
    // "b/c.md" goes, then "b" meets the entry's own "b" folder and fails.
    auto moved = trash(project.path(), {"a.md", "b/c.md", "b"});
    ASSERT_FALSE(moved.ok);
    EXPECT_EQ(read_file(project / "a.md"), "a");
    EXPECT_EQ(read_file(project / "b/c.md"), "c");
    EXPECT_EQ(read_file(project / "b/d.md"), "d");
    // The undo removes the new entry folder too, not just its contents, so no entry without files
    // is left behind.
    EXPECT_TRUE(fs::is_empty(project / ".folionest/trash"));

    // A folder and a file inside it go together, as before.
    auto both = trash(project.path(), {"b", "b/c.md"});
    ASSERT_TRUE(both.ok) << both.text;
    // The folder goes first and takes c.md with it, so the second path is missing by then and is
    // passed over. In the reverse order, as above, the move fails.
    EXPECT_EQ(both.json()["trashedFiles"].size(), 1u);
    EXPECT_FALSE(fs::exists(project / "b"));
}

// On a full disk the record cannot be written: the trash is refused with the
// chapter still in the book, nothing half in the trash, and it works once
// there is room.
TEST(ProjectTrash, AFullDiskLeavesTheChapterInTheBook) {
    TempDir dir;
    fs::create_directories(dir / "small");
    auto answer = folionest::testing::run_on_small_tmpfs(dir / "small", 256 * 1024, [&] {
        const fs::path book = dir / "small";
        write_file(book / "manuscript/chapter-1.md", "Words.\n");
        // Made while there is still room; the loop that looks for leftovers below would throw if
        // this folder did not exist.
        fs::create_directories(book / ".folionest/trash");
        {
            std::ofstream filler(book / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            // Writes blocks of 4096 bytes until the stream fails. The inner scope then closes the
            // file, so the disk is full before the trash is tried.
            while (filler.write(block.data(), block.size())) {}
        }
        auto refused = trash(book, {"manuscript/chapter-1.md"});
        std::string out = refused.ok ? "trashed" : refused.error();
        out += "\n" + read_file(book / "manuscript/chapter-1.md");
        // Anything left in the trash adds its path to the text, so the expected string, which has
        // no "left", also proves that the trash is empty.
        for (const auto& e : fs::recursive_directory_iterator(book / ".folionest/trash")) out += "left " + e.path().string();
        fs::remove(book / "filler");
        auto moved = trash(book, {"manuscript/chapter-1.md"});
        if (!moved.ok) return out + moved.error();
        auto back = restore(book, moved.json()["trashId"]);
        return out + (back.ok ? "restored " : back.error()) + read_file(book / "manuscript/chapter-1.md");
    });
    if (!answer) GTEST_SKIP() << "cannot mount a small tmpfs here";
    EXPECT_EQ(*answer,
              "The disk holding this book is full, so nothing was moved to the trash. Free some space and try "
              "again.\nWords.\nrestored Words.\n");
}

// A trash cut short after its record and before a move: the restore passes
// over what never left the book.
TEST(ProjectTrash, RestorePassesOverWhatNeverMoved) {
    TempDir project;
    write_file(project / "a.md", "a");
    write_file(project / "b.md", "b");
    auto moved = trash(project.path(), {"a.md"});
    ASSERT_TRUE(moved.ok);
    const std::string id = moved.json()["trashId"];
    const fs::path record = project / ".folionest/trash" / id / "trash.json";
    // b.md is named in the record but was never moved. The entries have no trashPath either, so
    // the restore has to find each file in the entry by its originalPath.
    write_file(record, R"({"files":[{"originalPath":"a.md"},{"originalPath":"b.md"}]})");
    auto back = restore(project.path(), id);
    ASSERT_TRUE(back.ok) << back.text;
    EXPECT_EQ(back.json()["trashedFiles"].size(), 1u);
    EXPECT_EQ(read_file(project / "a.md"), "a");
    EXPECT_EQ(read_file(project / "b.md"), "b");
    // The b.md in the book is not taken for a clash, which would have produced a second copy under
    // this name.
    EXPECT_FALSE(fs::exists(project / "b-2.md"));
}

TEST(ProjectTrash, RestoreKeepsWhatItDidNotRestore) {
    TempDir project;
    write_file(project / "a.md", "a");
    auto moved = trash(project.path(), {"a.md"});
    ASSERT_TRUE(moved.ok);
    const std::string id = moved.json()["trashId"];
    const fs::path entry = project / ".folionest/trash" / id;
    write_file(entry / "stray/keep.md", "keep");  // not in the record
    ASSERT_TRUE(restore(project.path(), id).ok);
    // The record goes once its files are back, but the entry folder stays as long as it holds
    // something that the record does not list.
    EXPECT_FALSE(fs::exists(entry / "trash.json"));
    EXPECT_EQ(read_file(entry / "stray/keep.md"), "keep");
    EXPECT_EQ(read_file(project / "a.md"), "a");
}

TEST(ProjectTrash, RestoreRefusals) {
    TempDir project;
    // The id becomes a folder name under the trash: "" and "." would mean the trash itself, ".."
    // its parent, and a slash of either kind a deeper folder.
    for (const char* id : {"..", "a/b", "a\\b", "", "."}) {
        auto answer = restore(project.path(), id);
        EXPECT_FALSE(answer.ok) << id;
        EXPECT_TRUE(answer.error().starts_with("Trash id is not valid")) << answer.error();
    }
    write_file(project / ".folionest/trash/bad/trash.json", "{\n  not json");
    EXPECT_EQ(restore(project.path(), "bad").error(), "key must be a string at line 2 column 3");
    write_file(project / ".folionest/trash/escape/trash.json", R"({"files":[{"originalPath":"../x"}]})");
    // Paths read from a record are checked just as those in a request are, so an edited record
    // cannot put a file outside the project.
    EXPECT_EQ(restore(project.path(), "escape").error(), "Restore file path must stay inside the project.");
    // A number and an object without originalPath are passed over, so the restore succeeds with
    // nothing restored.
    write_file(project / ".folionest/trash/odd/trash.json", R"({"files":[1,{"trashPath":"x"}]})");
    auto odd = restore(project.path(), "odd");
    ASSERT_TRUE(odd.ok) << odd.text;
    EXPECT_EQ(odd.json()["trashedFiles"], Json::array());
}

}  // namespace
}  // namespace folionest::project
