// Books on other disks: one on a read-only disk opens for reading, and one on
// another disk than the library goes to the wastebasket by a checked copy.
#include <gtest/gtest.h>

#include <filesystem>

#include "project/library_fixture.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace folionest::project {
namespace {

namespace fs = std::filesystem;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

TEST(BooksOnOtherDisks, ABookOnAReadOnlyDiskOpensWithoutItsEmptyMetadataFolders) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    const fs::path book = home.library() / "tale";
    write_file(book / "manuscript" / "chapter-1.md", "---\ntitle: One\n---\nThe sea.\n");
    // With these folders gone, opening the book would normally have to create them, which a
    // read-only disk forbids; the open has to succeed without them.
    fs::remove_all(book / ".folionest" / "logs");
    fs::remove_all(book / ".folionest" / "snapshots");
    // The callback returns its outcome as text, and a missing answer means that the read-only
    // mount could not be made, so the test is skipped, not failed.
    auto answer = folionest::testing::run_on_read_only_folder(book, [&] {
        auto opened = call_command("open_folionest_project", {{"projectPath", book.string()}});
        if (!opened.ok) return "refused: " + opened.error();
        // Opening alone could succeed on a book that is then unusable, so a chapter is read too,
        // and its front matter must come back intact.
        auto read = call_command("read_markdown_document",
                                 {{"projectPath", book.string()}, {"relativePath", "manuscript/chapter-1.md"}});
        return std::string("opened\n") + (read.ok ? read.json()["markdown"].get<std::string>() : read.text);
    });
    if (!answer) GTEST_SKIP() << "cannot mount a read-only folder here";
    EXPECT_EQ(*answer, "opened\n---\ntitle: One\n---\nThe sea.\n");
}

TEST(BooksOnOtherDisks, TrashingABookOnAnotherDiskCopiesChecksAndRemoves) {
    LibraryHome home;
    TempDir dir;
    fs::create_directories(dir / "other");
    // A tmpfs of 16 MiB is a file system of its own, and a rename cannot cross from one file
    // system to another, so the book has to be copied.
    auto answer = folionest::testing::run_on_small_tmpfs(dir / "other", 16 << 20, [&]() -> std::string {
        // The book is written inside the callback because a mount covers whatever its folder held
        // before.
        const fs::path book = dir / "other" / "tale";
        write_file(book / "book.md", "---\ntitle: Far Tale\n---\n");
        write_file(book / "manuscript" / "chapter-1.md", "The sea.\n");
        auto trashed = call_command("trash_library_project", {{"request", {{"projectPath", book.string()}}}});
        if (!trashed.ok) return "refused: " + trashed.error();
        const fs::path entry = trashed.json()["trashedPath"].get<std::string>();
        // Three facts go into the text: the source is gone, the copy still has its words, and the
        // entry lies directly in the wastebasket of the library, not in one beside the book.
        std::string out = fs::exists(book) ? "left behind\n" : "moved\n";
        out += read_file(entry / "manuscript" / "chapter-1.md");
        out += entry.parent_path() == home.library() / ".folionest" / "wastebasket" ? "in the wastebasket\n" : "elsewhere\n";
        return out;
    });
    if (!answer) GTEST_SKIP() << "cannot mount a small tmpfs here";
    EXPECT_EQ(*answer, "moved\nThe sea.\nin the wastebasket\n");
}

}  // namespace
}  // namespace folionest::project
