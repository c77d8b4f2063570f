/*
 * Exercises the core file reads and writes on real temporary folders, looking at contents,
 * permission bits, links and the exact error text. After most writes the folder is listed through
 * names, since a leftover temporary would show up there as an extra entry. The single and the
 * many-file replacement are held to the same rules: keep the mode of an existing file, and change
 * no target when a write fails.
 */
#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

using namespace folionest::core;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;
namespace fs = std::filesystem;

namespace {
// Sorted because a directory iterator gives its entries in no fixed order. Folders and links are
// listed too, but nothing below them.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

TEST(ReplaceFileAtomically, CreatesAndReplacesWithoutLeavingTemporaries) {
    TempDir dir;
    ASSERT_TRUE(replace_file_atomically(dir / "book.md", "first\n"));
    EXPECT_EQ(read_file(dir / "book.md"), "first\n");
    ::chmod((dir / "book.md").c_str(), 0640);
    ASSERT_TRUE(replace_file_atomically(dir / "book.md", "second\n"));
    EXPECT_EQ(read_file(dir / "book.md"), "second\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "book.md").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. The 0640 set on the first file
    // must survive, although the second write replaces that file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"book.md"});
}

TEST(ReplaceFileAtomically, WritesThroughSymbolicLinks) {
    TempDir dir;
    write_file(dir / "real/settings.json", "{}\n");
    // The link's target is relative, so it is resolved from the link's own folder and not from the
    // working folder.
    fs::create_symlink("real/settings.json", dir / "settings.json");
    ASSERT_TRUE(replace_file_atomically(dir / "settings.json", "{\"a\":1}\n"));
    EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
    EXPECT_EQ(read_file(dir / "real/settings.json"), "{\"a\":1}\n");
    // The folder of the real file is the one listed, as a temporary left beside the target would
    // be there.
    EXPECT_EQ(names(dir / "real"), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFileAtomically, FailuresLeaveTheOldFileAndReportTheSystemText) {
    TempDir dir;
    EXPECT_EQ(replace_file_atomically(dir / "missing/a.md", "x").error(), "No such file or directory (os error 2)");
    fs::create_directories(dir / "folder.md");
    EXPECT_EQ(replace_file_atomically(dir / "folder.md", "x").error(), "Is a directory (os error 21)");
    // Only the folder made above may remain, so neither failed write left a temporary behind.
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"folder.md"});

    // A file the writer made read-only is refused, even in a writable folder
    // and through a link.
    write_file(dir / "kept.md", "old\n");
    ::chmod((dir / "kept.md").c_str(), 0444);
    // Both calls must name kept.md in the refusal, the file that is read-only, even when the link
    // was given. A rename needs write permission on the folder only, so the system alone would not
    // stop such a replacement.
    fs::create_symlink("kept.md", dir / "link.md");
    const std::string refusal =
        (dir / "kept.md").string() + " is read-only, so Folionest will not change it. Make the file writable and try again.";
    EXPECT_EQ(replace_file_atomically(dir / "kept.md", "new\n").error(), refusal);
    EXPECT_EQ(replace_file_atomically(dir / "link.md", "new\n").error(), refusal);
    EXPECT_EQ(read_file(dir / "kept.md"), "old\n");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"folder.md", "kept.md", "link.md"}));
}

TEST(ReadFiles, Utf8CheckGivesTheFixedText) {
    TempDir dir;
    // The text ends in the single byte E9, which in UTF-8 would need two more bytes. The plain
    // read returns it as it is, and only the UTF-8 read objects.
    write_file(dir / "a.md", "caf\xE9");
    EXPECT_EQ(read_file_bytes(dir / "a.md").value(), "caf\xE9");
    EXPECT_EQ(read_utf8_file(dir / "a.md").error(), "The file " + (dir / "a.md").string() + " is not UTF-8 text.");
    EXPECT_EQ(read_utf8_file(dir / "b.md").error(), "No such file or directory (os error 2)");
}

TEST(ReplaceFilesAtomically, WritesEveryFileWholeAndLeavesNoTemporaries) {
    TempDir dir;
    write_file(dir / "a.md", "old a\n");
    ::chmod((dir / "a.md").c_str(), 0640);
    fs::create_symlink("a.md", dir / "link.md");
    std::vector<FileReplacement> files;
    for (int i = 0; i < 40; ++i) files.push_back({dir / ("f" + std::to_string(i) + ".md"), std::string(5000, 'x'), {}, false});
    // The empty mode leaves a.md its 0640, while run.sh in the next entry asks for 0755 itself.
    files.push_back({dir / "a.md", "new a\n", {}, false});
    files.push_back({dir / "run.sh", "#!/bin/sh\n", 0755, false});
    ASSERT_TRUE(replace_files_atomically(files));
    EXPECT_EQ(read_file(dir / "a.md"), "new a\n");
    EXPECT_EQ(read_file(dir / "f39.md"), std::string(5000, 'x'));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((dir / "run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The 43 names are the 40 numbered files, a.md, run.sh and link.md.
    EXPECT_EQ(names(dir.path()).size(), 43u);  // no temporary left

    // Without following links, a link standing at a target is replaced
    // itself, by a file or by another link; what it named stays as it was.
    const std::vector<FileReplacement> own = {{dir / "link.md", "link's own text\n", {}, false},
                                              {dir / "f0.md", "a.md", {}, true}};
    // The false turns off following links. In the second entry the last field is true, so its text
    // "a.md" becomes the target of a new link instead of the contents of a file.
    ASSERT_TRUE(replace_files_atomically(own, false));
    EXPECT_FALSE(fs::is_symlink(dir / "link.md"));
    EXPECT_EQ(read_file(dir / "link.md"), "link's own text\n");
    EXPECT_EQ(fs::read_symlink(dir / "f0.md"), "a.md");
    EXPECT_EQ(read_file(dir / "a.md"), "new a\n");
}

TEST(ReplaceFilesAtomically, AFailureBeforeTheRenamesChangesNoTarget) {
    TempDir dir;
    write_file(dir / "a.md", "old a\n");
    write_file(dir / "b.md", "old b\n");
    // The third file's folder is missing: nothing is renamed, no temporary stays.
    const std::vector<FileReplacement> files = {{dir / "a.md", "new a\n", {}, false},
                                                {dir / "b.md", "new b\n", {}, false},
                                                {dir / "missing/c.md", "c\n", {}, false}};
    // The two good files stand first in the list, so the failure comes from the last one, and
    // still neither of them may have been renamed into place.
    EXPECT_EQ(replace_files_atomically(files).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_file(dir / "a.md"), "old a\n");
    EXPECT_EQ(read_file(dir / "b.md"), "old b\n");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"a.md", "b.md"}));
}
