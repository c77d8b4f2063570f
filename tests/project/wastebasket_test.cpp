/*
 * Drives the commands that trash a library project, list what was trashed and empty the
 * wastebasket. Trashing moves a project into a stamped folder below the library's own .folionest
 * folder and writes a trashed.json record there, from which the listing takes title, kind and
 * original path. Folders without a record are listed too, under their folder name. Two tests place
 * links in the wastebasket or the library and check that the folders they lead to keep their
 * contents.
 */
#include <gtest/gtest.h>

#include "project/library_fixture.hpp"

namespace folionest::project {
namespace {

namespace fs = std::filesystem;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::write_file;

TEST(LibraryWastebasket, MoveListEmpty) {
    LibraryHome home;
    const auto bin = home.library() / ".folionest" / "wastebasket";
    // With nothing trashed yet, both commands succeed with an empty list and a zero count.
    EXPECT_EQ(call_command("list_trashed_projects", Json::object()).text, "[]");
    EXPECT_EQ(call_command("empty_wastebasket", Json::object()).text, R"({"removedCount":0})");

    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    // A record left in the book from before must be replaced, not kept; the check of the new
    // record's first bytes would fail on "old".
    write_file(home.library() / "tale" / ".folionest" / "trashed.json", "old");
    auto trashed = call_command("trash_library_project", {{"request", {{"projectPath", (home.library() / "tale").string()}}}});
    ASSERT_TRUE(trashed.ok) << trashed.text;
    const fs::path entry = trashed.json()["trashedPath"].get<std::string>();
    EXPECT_EQ(entry.parent_path(), bin);
    EXPECT_TRUE(entry.filename().string().starts_with("tale-deleted-"));
    EXPECT_FALSE(fs::exists(home.library() / "tale"));
    const std::string record = read_file(entry / ".folionest" / "trashed.json");
    // Only the digits of the time are left open; everything before them is compared byte for byte,
    // with keys in alphabetical order.
    EXPECT_TRUE(record.starts_with(R"({"app":"folionest","kind":"book","originalPath":")" +
                                   (home.library() / "tale").string() + R"(","title":"Tale","trashedAt":"unix:)"))
        << record;
    EXPECT_TRUE(record.ends_with("\"}\n"));

    // The same folder name again within the second gets "-2".
    ASSERT_TRUE(home.create_book("tale", "Tale Again").ok);
    auto second = call_command("trash_library_project", {{"request", Json::array({(home.library() / "tale").string()})}});
    ASSERT_TRUE(second.ok);
    const fs::path second_entry = second.json()["trashedPath"].get<std::string>();
    // The folder name carries the time in seconds. If the clock moves on between the two calls the
    // names differ anyway and no suffix is due, so the check applies only when the stamps are
    // equal.
    if (second_entry.filename().string().starts_with(entry.filename().string())) {
        EXPECT_EQ(second_entry.filename().string(), entry.filename().string() + "-2");
    }

    // A series.md is enough for a folder to be trashed as a series; this one has no manifest.
    write_file(home.library() / "saga" / "series.md", "---\ntitle: Saga\n---\n");
    ASSERT_TRUE(call_command("trash_library_project", {{"request", {{"projectPath", (home.library() / "saga").string()}}}}).ok);
    // Neither entry has a record. The folder is still listed, the loose file is not.
    fs::create_directories(bin / "stray-folder");
    write_file(bin / "loose.txt", "x");

    auto listed = call_command("list_trashed_projects", "bytes are ignored");
    ASSERT_TRUE(listed.ok) << listed.text;
    const Json list = listed.json();
    // Two books named tale, the series and the stray folder.
    ASSERT_EQ(list.size(), 4u);
    // The entry without a time comes last, with the general kind "project".
    EXPECT_EQ(list[3]["title"], "stray-folder");
    EXPECT_EQ(list[3]["kind"], "project");
    EXPECT_EQ(list[3]["trashedAt"], "");
    bool saw_series = false;
    // The other three may share one second, so the series is searched for, not expected at a fixed
    // index.
    for (const auto& item : list)
        if (item["kind"] == "series") {
            saw_series = true;
            EXPECT_EQ(item["title"], "Saga");
        }
    EXPECT_TRUE(saw_series);

    fs::create_directories(home.library() / "plain");
    EXPECT_EQ(call_command("trash_library_project", {{"request", {{"projectPath", (home.library() / "plain").string()}}}}).error(),
              "Not a Folionest book or series project: " + (home.library() / "plain").string());
    // A refused folder stays where it was.
    EXPECT_TRUE(fs::exists(home.library() / "plain"));

    // Emptying destroys every entry, the loose file too; the folder stays.
    EXPECT_EQ(call_command("empty_wastebasket", Json::object()).text, R"({"removedCount":5})");
    // Five were removed: the four listed entries and loose.txt, which the listing left out.
    EXPECT_TRUE(fs::is_directory(bin));
    EXPECT_TRUE(fs::is_empty(bin));
    EXPECT_EQ(call_command("list_trashed_projects", Json::object()).text, "[]");
}

TEST(LibraryWastebasket, UnreadableBookIsTrashedUnderItsFolderName) {
    LibraryHome home;
    // The bytes 0xFF 0xFE are not UTF-8, so no title can be read. Trashing goes ahead all the same
    // and records the folder name.
    write_file(home.library() / "broken" / "book.md", std::string("\xff\xfe bad bytes", 12));
    auto trashed = call_command("trash_library_project", {{"request", {{"projectPath", (home.library() / "broken").string()}}}});
    ASSERT_TRUE(trashed.ok) << trashed.text;
    EXPECT_FALSE(fs::exists(home.library() / "broken"));
    const fs::path entry = trashed.json()["trashedPath"].get<std::string>();
    EXPECT_NE(read_file(entry / ".folionest" / "trashed.json").find(R"("title":"broken")"), std::string::npos);
}

TEST(LibraryWastebasket, EmptyingNeverFollowsLinks) {
    LibraryHome home;
    const auto bin = home.library() / ".folionest" / "wastebasket";
    fs::create_directories(bin);
    folionest::testing::TempDir outside;
    write_file(outside.path() / "keep.md", "keep");
    // Deleting through this link would remove keep.md outside the library. The link itself is
    // removed and counts as one entry.
    fs::create_directory_symlink(outside.path(), bin / "link");
    EXPECT_EQ(call_command("empty_wastebasket", Json::object()).text, R"({"removedCount":1})");
    EXPECT_EQ(read_file(outside.path() / "keep.md"), "keep");
}


// A library entry that is a link to a book kept elsewhere (a synced folder):
// the link is trashed and emptied, the book stays whole where it is.
TEST(LibraryWastebasketLinks, LinkedBookIsTrashedAsItsLinkAndEmptyingNeverFollowsIt) {
    LibraryHome home;
    folionest::testing::TempDir synced;
    const fs::path real = synced / "tale";
    fs::create_directories(real.parent_path());
    {
        // The book is made where it is kept, then linked into the library.
        ASSERT_TRUE(home.create_book("tale", "Tale").ok);
        // fs::rename cannot cross filesystems, so both temporary folders have to be on the same
        // one.
        fs::rename(home.library() / "tale", real);
        fs::create_symlink(real, home.library() / "tale");
    }
    write_file(real / "manuscript" / "chapter-1.md", "The sea.\n");
    const auto before = read_file(real / "book.md");

    auto trashed = call_command("trash_library_project", {{"request", {{"projectPath", (home.library() / "tale").string()}}}});
    ASSERT_TRUE(trashed.ok) << trashed.text;
    // symlink_status asks about the link itself; a plain exists would follow it, and would miss a
    // link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.library() / "tale")));
    const fs::path entry = trashed.json()["trashedPath"].get<std::string>();
    // The entry is a real folder with the link inside it, under its old name.
    EXPECT_TRUE(fs::is_symlink(entry / "tale"));
    EXPECT_EQ(fs::read_symlink(entry / "tale"), real);
    // A record written through the link would end up in the book that is kept elsewhere.
    EXPECT_FALSE(fs::exists(real / ".folionest" / "trashed.json"));
    EXPECT_EQ(read_file(real / "book.md"), before);
    auto listed = call_command("list_trashed_projects", Json::object());
    ASSERT_TRUE(listed.ok) << listed.text;
    ASSERT_EQ(listed.json().size(), 1u);
    // "Tale" is the book's own title, not the folder name "tale", and the original path is the
    // link's place in the library, not its target.
    EXPECT_EQ(listed.json()[0]["title"], "Tale");
    EXPECT_EQ(listed.json()[0]["originalPath"], (home.library() / "tale").string());

    // A bare link left in the wastebasket by an older build goes as a link too.
    fs::create_symlink(real, home.library() / ".folionest" / "wastebasket" / "bare-link");
    auto emptied = call_command("empty_wastebasket", Json::object());
    ASSERT_TRUE(emptied.ok) << emptied.text;
    // The entry folder and the bare link count as one each. Clearing the entry goes into the
    // folder but not through the link in it, so the book's files are compared again below.
    EXPECT_EQ(emptied.json()["removedCount"], 2u);
    EXPECT_EQ(read_file(real / "book.md"), before);
    EXPECT_EQ(read_file(real / "manuscript" / "chapter-1.md"), "The sea.\n");
}

}  // namespace
}  // namespace folionest::project
