/*
 * Drives the wastebasket command for entries of a book's manuscript by way of call_command, then
 * inspects the disk. Each test creates a book in its own LibraryHome, trashes entries by relative
 * path and follows the returned trashedPath to the item folder and the record kept inside it. The
 * checks cover what travels along with an act file, how the record is laid out, how clashing names
 * are told apart and which paths are refused.
 */
#include <gtest/gtest.h>

#include "project/library_fixture.hpp"

namespace folionest::project {
namespace {

namespace fs = std::filesystem;
using folionest::testing::Answer;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::write_file;

Answer trash_entry(const fs::path& book, const std::string& relative) {
    return call_command("trash_manuscript_entry",
                        {{"request", {{"projectPath", book.string()}, {"relativePath", relative}}}});
}

TEST(ManuscriptWastebasket, ActFileTakesItsChaptersAndRenumbers) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale", "three_act").ok);
    const auto book = home.library() / "tale";

    // The path is sent with a backslash on purpose: the file is still found on disk, while the
    // record keeps the text as it was sent.
    auto answer = trash_entry(book, "manuscript\\act-2.md");
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json result = answer.json();
    const fs::path item_folder = result["trashedPath"].get<std::string>();
    EXPECT_EQ(item_folder.parent_path(), book / ".folionest/wastebasket/items");
    EXPECT_TRUE(item_folder.filename().string().starts_with("act-2.md-deleted-"));
    EXPECT_TRUE(fs::is_regular_file(item_folder / "act-2.md"));
    // The folder with the act file's stem goes along with it, so both end up side by side in one
    // item folder.
    EXPECT_TRUE(fs::is_regular_file(item_folder / "act-2" / "chapter-1.md"));
    EXPECT_FALSE(fs::exists(book / "manuscript/act-2.md"));
    EXPECT_FALSE(fs::exists(book / "manuscript/act-2"));

    const Json record = Json::parse(read_file(item_folder / ".folionest/trashed.json"));
    EXPECT_EQ(record["kind"], "file_entry");
    EXPECT_EQ(record["itemType"], "file");
    EXPECT_EQ(record["itemName"], "act-2.md");
    EXPECT_EQ(record["relativePath"], "manuscript\\act-2.md");
    EXPECT_EQ(record["originalPath"], (book / "manuscript/act-2.md").string());
    EXPECT_EQ(record["trashedItemPath"], (item_folder / "act-2.md").string());
    const std::string line = read_file(item_folder / ".folionest/trashed.json");
    // Compared as raw text, since parsing would hide the key order and the lack of spaces.
    EXPECT_TRUE(line.starts_with(R"({"app":"folionest","itemName":"act-2.md","itemType":"file",)")) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);

    ASSERT_TRUE(result["normalization"].is_object());
    const std::string story = read_file(book / "story.yml");
    // The second search shows that other acts are still listed, so an emptied story.yml would not
    // pass.
    EXPECT_EQ(story.find("act-2"), std::string::npos) << story;
    EXPECT_NE(story.find("manuscript/act-"), std::string::npos) << story;
}

TEST(ManuscriptWastebasket, FoldersSameNamesAndRefusals) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale", "novel").ok);
    const auto book = home.library() / "tale";
    write_file(book / "manuscript/act-1/scenes/a.md", "a");
    write_file(book / "manuscript/ACT-9.md", "not an act file");
    fs::create_directories(book / "manuscript/ACT-9");

    auto folder = trash_entry(book, "manuscript/act-1/scenes");
    ASSERT_TRUE(folder.ok) << folder.text;
    const fs::path first = folder.json()["trashedPath"].get<std::string>();
    const Json record = Json::parse(read_file(first / ".folionest/trashed.json"));
    EXPECT_EQ(record["kind"], "directory_entry");
    EXPECT_EQ(record["itemType"], "directory");

    // This write brings back the folder the first call moved away, so the same relative path can
    // be trashed twice.
    write_file(book / "manuscript/act-1/scenes/b.md", "b");
    auto again = trash_entry(book, "manuscript/act-1/scenes");
    ASSERT_TRUE(again.ok) << again.text;
    const fs::path second = again.json()["trashedPath"].get<std::string>();
    // The part after "-deleted-" may differ between the two calls, and then there is no clash to
    // settle. When the second name begins with the first, the names did clash and the later one
    // must end in "-2".
    if (second.filename().string().starts_with(first.filename().string())) {
        EXPECT_EQ(second.filename().string(), first.filename().string() + "-2");
    }

    ASSERT_TRUE(trash_entry(book, "manuscript/ACT-9.md").ok);
    EXPECT_TRUE(fs::is_directory(book / "manuscript/ACT-9"));  // letter case counts

    EXPECT_EQ(trash_entry(book, "../x.md").error(), "Item path must stay inside the project.");
    EXPECT_EQ(trash_entry(book, "manuscript/none.md").error(),
              "Item does not exist: " + (book / "manuscript/none.md").string());
    // An empty path would mean the book itself, so the next check makes sure that the book is
    // still standing.
    EXPECT_FALSE(trash_entry(book, "").ok);
    EXPECT_TRUE(fs::exists(book / "book.md"));
}

}  // namespace
}  // namespace folionest::project
