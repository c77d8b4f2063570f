// A folder nested deeper than the history can walk: saves refuse to make one,
// and a snapshot names the one another program made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "project/library_fixture.hpp"

namespace folionest::versions {
namespace {

namespace fs = std::filesystem;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::write_file;

// The count includes "notes" itself, so the loop starts at 1: nested(1) is "notes" and nested(3)
// is "notes/a/a". Zero gives "notes" too.
std::string nested(std::size_t folders) {
    std::string path = "notes";
    for (std::size_t i = 1; i < folders; ++i) path += "/a";
    return path;
}

TEST(DeepFolders, SavesRefuseThemAndASnapshotNamesTheFolder) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    const fs::path book = home.library() / "tale";
    // Takes a path relative to the book, file name included. The file doesn't count towards the
    // depth, so nested(99) + "/deepest.md" lies 99 folders deep.
    const auto save = [&](const std::string& relative) {
        return call_command("save_markdown_document",
                            {{"request", {{"projectPath", book.string()}, {"relativePath", relative}, {"markdown", "x\n"}}}});
    };
    auto enabled = call_command("enable_book_version_control", {{"request", {{"projectPath", book.string()}}}});
    ASSERT_TRUE(enabled.ok) << enabled.text;

    // 99 folders deep is kept whole by a snapshot.
    ASSERT_TRUE(save(nested(99) + "/deepest.md").ok);
    auto kept = call_command("create_book_snapshot", {{"request", {{"projectPath", book.string()}, {"message", "deep"}}}});
    ASSERT_TRUE(kept.ok) << kept.text;

    // One folder past the limit. The 99 above it exist already from the save that went through.
    auto refused = save(nested(100) + "/too-deep.md");
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), "Document path lies 100 folders deep; the book's snapshot history can keep nothing "
                            "deeper than 99 folders. Choose a place nearer the top of the book.");
    // The refusal has to come before any folder is made, or a failed save would leave behind the
    // very folder that stops later snapshots.
    EXPECT_FALSE(fs::exists(book / nested(100)));

    // Another program makes one: the snapshot and the status name it.
    fs::create_directories(book / nested(100));
    // Git records files, not empty folders, so the hundredth folder gets a file that a snapshot
    // would have to keep.
    write_file(book / nested(100) / "f.md", "x\n");
    // Shared by both checks below, since the snapshot and the status have to report the folder in
    // the same words.
    const std::string sentence = "The folder " + nested(100) +
                                 " lies deeper than the book's snapshot history can keep (99 folders), so no "
                                 "snapshot was taken. Move it nearer the top of the book.";
    auto snapshot = call_command("create_book_snapshot", {{"request", {{"projectPath", book.string()}, {"message", "m"}}}});
    ASSERT_FALSE(snapshot.ok);
    EXPECT_EQ(snapshot.error(), sentence);
    auto status = call_command("get_book_version_control_status", {{"request", {{"projectPath", book.string()}}}});
    ASSERT_FALSE(status.ok);
    EXPECT_EQ(status.error(), sentence);
}

}  // namespace
}  // namespace folionest::versions
