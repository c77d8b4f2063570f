// A journal left in a copied or synced book that names a place outside the
// book through a linked folder is set aside at the opening, never played.
#include <gtest/gtest.h>

#include <filesystem>

#include "project/library_fixture.hpp"
#include "support/temp_dir.hpp"

namespace folionest::manuscript {
namespace {

namespace fs = std::filesystem;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

// Each case plants one record in the journal folder of a new book, opens the book by command, and
// then checks four things: the book's chapter, the outside folder, where the record went, and what
// the report says.
TEST(JournalThroughLink, OrderJournalNamingALinkedFolderIsSetAsideAtTheOpening) {
    struct Case {
        const char* name;
        const char* journal;
        const char* record;
    };
    // The first three records cover a link path as the target of a move, as its source, and as a
    // file to be numbered. The last is an add record that names the real chapter as its temp file,
    // so the check that chapter-1.md is unchanged matters there as well.
    const Case cases[] = {
        {"a chapter moved out", "manuscript-order",
         R"({"moves":[["manuscript/chapter-1.md","manuscript/out-link/chapter-1.md"]],"mappings":[],"sequence":[]})"},
        {"an outside file moved in", "manuscript-order",
         R"({"moves":[["manuscript/out-link/theirs.md","manuscript/theirs.md"]],"mappings":[],"sequence":[]})"},
        {"an outside order line", "manuscript-order",
         R"({"moves":[],"mappings":[],"numbers":[["manuscript/out-link/theirs.md",7000]],)"
         R"("sequence":["manuscript/out-link/theirs.md"]})"},
        {"a unit added outside", "manuscript-add",
         R"({"file":"manuscript/out-link/new.md","temp":"manuscript/chapter-1.md","shifts":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryHome home;
        ASSERT_TRUE(home.create_book("tale", "Tale").ok);
        const fs::path book = home.library() / "tale";
        const std::string chapter = "---\ntitle: One\norder: 1000\n---\nThe sea.\n";
        write_file(book / "manuscript" / "chapter-1.md", chapter);
        TempDir outside;
        const std::string theirs = "---\norder: 3\n---\nNot the writer's.\n";
        write_file(outside / "theirs.md", theirs);
        // With this link, manuscript/out-link/theirs.md reads like a path inside the book but
        // resolves to the other temporary folder. The text of the path alone does not show that it
        // leaves the book.
        fs::create_symlink(outside.path(), book / "manuscript" / "out-link");
        write_file(book / ".folionest" / "journal" / (std::string(c.journal) + ".json"), c.record);

        auto opened = call_command("open_folionest_project", {{"projectPath", book.string()}});
        // A record that is set aside must not stop the book from opening.
        ASSERT_TRUE(opened.ok) << opened.text;

        EXPECT_EQ(read_file(book / "manuscript" / "chapter-1.md"), chapter);
        EXPECT_FALSE(fs::exists(book / "manuscript" / "theirs.md"));
        EXPECT_EQ(read_file(outside / "theirs.md"), theirs);
        // Only theirs.md may be there. A chapter-1.md or new.md written through the link would
        // make the count two, even with theirs.md itself unchanged.
        std::size_t outside_entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside.path())) ++outside_entries;
        EXPECT_EQ(outside_entries, 1u);
        // The record has to leave the journal folder, yet its text must survive unchanged under
        // journal-set-aside with the same file name.
        EXPECT_FALSE(fs::exists(book / ".folionest" / "journal" / (std::string(c.journal) + ".json")));
        const std::string kept = ".folionest/journal-set-aside/" + std::string(c.journal) + ".json";
        EXPECT_EQ(read_file(book / kept), c.record);
        // The loop checks only issues with the matching code and would pass on an empty list, so
        // this flag makes the report's mention of the record a requirement.
        bool said = false;
        const Json report = opened.json();
        for (const auto& issue : report["issues"])
            if (issue["code"] == "JOURNAL_SET_ASIDE") {
                said = true;
                EXPECT_EQ(issue["path"], kept);
                EXPECT_NE(issue["message"].get<std::string>().find("outside the book folder"), std::string::npos);
            }
        EXPECT_TRUE(said) << opened.text;
    }
}


// Here the record names only paths inside the book, and it is the journal folder itself that leads
// elsewhere. Playing it would rename chapter-1.md to moved.md, so both names are checked, along
// with the record in the outside folder.
TEST(JournalThroughLink, AJournalFolderThatIsALinkOutIsNeitherPlayedNorTouched) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    const fs::path book = home.library() / "tale";
    const std::string chapter = "---\ntitle: One\norder: 1000\n---\nThe sea.\n";
    write_file(book / "manuscript" / "chapter-1.md", chapter);
    TempDir outside;
    const std::string record =
        R"({"moves":[["manuscript/chapter-1.md","manuscript/moved.md"]],"mappings":[],"sequence":[]})";
    write_file(outside / "manuscript-order.json", record);
    // The folder has to go first, because a symlink cannot be created at a path that already
    // exists.
    fs::remove_all(book / ".folionest" / "journal");
    fs::create_symlink(outside.path(), book / ".folionest" / "journal");

    auto opened = call_command("open_folionest_project", {{"projectPath", book.string()}});
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(read_file(book / "manuscript" / "chapter-1.md"), chapter);
    EXPECT_FALSE(fs::exists(book / "manuscript" / "moved.md"));
    EXPECT_EQ(read_file(outside / "manuscript-order.json"), record);
    // A command that would write a record there is refused in words.
    auto moved = call_command("reorder_manuscript_unit",
                              {{"request", {{"projectPath", book.string()}, {"sourcePath", "manuscript/chapter-1.md"},
                                            {"targetPath", "manuscript/chapter-1.md"}, {"position", "after"}}}});
    // Only a failed reply has its wording checked: it must not contain "os error". The outside
    // record is compared below whichever way the command ended.
    if (!moved.ok) {
        EXPECT_EQ(moved.error().find("os error"), std::string::npos) << moved.text;
    }
    EXPECT_EQ(read_file(outside / "manuscript-order.json"), record);
}

}  // namespace
}  // namespace folionest::manuscript
