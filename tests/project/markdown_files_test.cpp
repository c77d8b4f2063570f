/*
 * Pins down three walks over a folder tree: one reads Markdown files whole, one takes just their
 * stamps, and one reads little more than the front matter block. The stamp walk is held against
 * the reading walk file by file, and the front matter walk against the entries parsed from the
 * full text. Bad bytes, unreadable entries and vanishing files have to show up in the results
 * without ending a walk, while a root that is missing or cannot be listed is an error.
 */
#include "project/markdown_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "project/front_matter.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::project;
using folionest::testing::TempDir;
using folionest::testing::write_file;
namespace fs = std::filesystem;

namespace {
// Keeps the order of the walk and does not sort, so comparing the result with a list checks the
// order too.
std::vector<std::string> paths_of(const std::vector<MarkdownFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.relative_path);
    return out;
}
}  // namespace

TEST(CollectMarkdownFiles, ByteOrderSkippingHiddenAndNodeModules) {
    TempDir dir;
    for (const char* f : {"a.md", "B.MD", "sub/c.mdx", ".hidden/d.md", "node_modules/x.md", "e.txt", "sub/.f.md"})
        write_file(dir / f, std::string("# ") + f + "\n");
    // Neither a folder with a Markdown name nor a link to a Markdown file may be listed.
    fs::create_directories(dir / "folder.md");
    fs::create_symlink(dir / "a.md", dir / "link.md");
    auto files = collect_markdown_files(dir.path()).value();
    // "B.MD" comes first because 'B' (0x42) is a lower byte than 'a' (0x61); it also shows that
    // the extension matches in either case.
    EXPECT_EQ(paths_of(files), (std::vector<std::string>{"B.MD", "a.md", "sub/c.mdx"}));
    EXPECT_EQ(files[1].text, "# a.md\n");
    // Two bytes for "# ", four for "a.md" and one for the newline make 7.
    EXPECT_EQ(files[1].size, 7u);
    // A time counted in seconds would be far below this bound, so the check pins the unit as well.
    EXPECT_GT(files[1].modified_ms, 1700000000000u);
    EXPECT_TRUE(files[1].valid_utf8);
}

TEST(CollectMarkdownFiles, AHiddenRootIsStillWalked) {
    TempDir dir;
    write_file(dir / ".book/a.md", "x");
    // Hidden names are skipped below the root but not at the root itself, and the path is relative
    // to that root.
    EXPECT_EQ(paths_of(collect_markdown_files(dir / ".book").value()), std::vector<std::string>{"a.md"});
}

TEST(CollectMarkdownFiles, InvalidUtf8NeverFailsTheWalk) {
    TempDir dir;
    write_file(dir / "bad.md", "caf\xE9 ok");
    write_file(dir / "good.md", "fine");
    auto files = collect_markdown_files(dir.path()).value();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].relative_path, "bad.md");
    EXPECT_FALSE(files[0].valid_utf8);
    // The stray byte 0xE9 becomes the three bytes of U+FFFD, so the text is 9 bytes long while
    // size below still gives the 7 bytes on disk.
    EXPECT_EQ(files[0].text, "caf\xEF\xBF\xBD ok");
    EXPECT_EQ(files[0].size, 7u);
    EXPECT_TRUE(files[1].valid_utf8);
}

// As a file that is not UTF-8: one the writer's own user cannot read, or a
// folder it cannot list, never fails the walk; both are named.
TEST(CollectMarkdownFiles, UnreadableFilesAndFoldersNeverFailTheWalk) {
    TempDir dir;
    write_file(dir / "a.md", "fine");
    write_file(dir / "locked.md", "secret");
    write_file(dir / "sealed/b.md", "hidden");
    // Permission bits do not hold root back, so the tree is given to another user and the walk
    // runs as that user.
    folionest::testing::give_to_nobody(dir.path());
    fs::permissions(dir / "locked.md", fs::perms::none);
    fs::permissions(dir / "sealed", fs::perms::none);
    // The callback flattens every outcome, failure included, into one string, which is compared
    // after the call.
    auto answer = folionest::testing::run_as_nobody([&] {
        std::vector<UnreadableFolder> folders;
        auto files = collect_markdown_files(dir.path(), &folders);
        if (!files) return "failed: " + files.error();
        std::string out;
        for (const auto& f : *files)
            out += f.relative_path + " [" + f.text + "] " + (f.valid_utf8 ? "utf8 " : "") + f.read_error.value_or("") + "\n";
        for (const auto& f : folders) out += f.relative_path + ": " + f.error + "\n";
        return out;
    });
    // Done ahead of the skip, which leaves the test at once; an ordinary user could not empty a
    // folder that has no permission bits.
    fs::permissions(dir / "sealed", fs::perms::owner_all);
    if (!answer) GTEST_SKIP() << "cannot run as another user";
    // The locked file stays in the list with empty text and its own error, whereas the sealed
    // folder is reported through the second list and its b.md is not mentioned.
    EXPECT_EQ(*answer, "a.md [fine] utf8 \nlocked.md [] Permission denied (os error 13)\n"
                       "sealed: IO error for operation on " + (dir / "sealed").string() + ": Permission denied (os error 13)\n");
}

TEST(CollectMarkdownFiles, MissingFolderGivesTheWalkError) {
    TempDir dir;
    EXPECT_EQ(collect_markdown_files(dir / "missing").error(),
              "IO error for operation on " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

// The stamps' walk is the reading walk without the reading: the same files in
// the same order, each with the stamp of the file itself.
TEST(CollectMarkdownStamps, TheReadingWalksFilesWithTheirOwnStamps) {
    TempDir dir;
    // Two of these names hold bytes that are not UTF-8, one in a file name and one in a folder
    // name, so the conversion of relative paths is tested for both.
    for (const char* f : {"a.md", "B.MD", "sub/c.mdx", "sub/deep/er/d.md", ".hidden/d.md", "node_modules/x.md",
                          "e.txt", "sub/.f.md", "caf\xE9.md", "\xFF/g.md", "gone.md"})
        write_file(dir / f, f);
    fs::create_directories(dir / "folder.md");
    fs::create_symlink(dir / "a.md", dir / "link.md");
    fs::create_directory_symlink(dir / "sub", dir / "linked");
    // A file that vanishes between the listing and its stamp.
    auto wanted = [&](std::string_view path) {
        if (path == "gone.md") fs::remove(dir / "gone.md");
        return path != "B.MD";
    };
    auto stamps = collect_markdown_stamps(dir.path(), wanted).value();
    // Written again so that the reading walk finds it and the two lists line up; its stamp from
    // the earlier walk must still be the empty one.
    write_file(dir / "gone.md", "gone.md");
    auto files = collect_markdown_files(dir.path()).value();
    // The reading walk was given no filter, so the file that the filter refused is taken out by
    // hand.
    std::erase_if(files, [](const MarkdownFile& f) { return f.relative_path == "B.MD"; });
    ASSERT_EQ(stamps.size(), files.size());
    // Leads from the listed path, where U+FFFD stands for the bad byte, back to the real name,
    // because file_stamp needs the bytes that are on disk.
    const std::map<std::string, std::string> listed = {{"caf\xEF\xBF\xBD.md", "caf\xE9.md"},
                                                       {"\xEF\xBF\xBD/g.md", "\xFF/g.md"}};
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const std::string& path = stamps[i].relative_path;
        EXPECT_EQ(path, files[i].relative_path);
        const auto named = listed.find(path);
        const auto own = file_stamp(dir / (named == listed.end() ? path : named->second));
        ASSERT_TRUE(own) << path;
        if (path == "gone.md") EXPECT_EQ(stamps[i].stamp, FileStamp{});
        else EXPECT_EQ(stamps[i].stamp, *own) << path;
    }
    // Nothing below "linked" appears, so links to folders are not followed. The replaced name
    // comes last because its first byte, 0xEF, is higher than any ASCII letter.
    EXPECT_EQ(paths_of(files), (std::vector<std::string>{"a.md", "caf\xEF\xBF\xBD.md", "gone.md", "sub/c.mdx",
                                                          "sub/deep/er/d.md", "\xEF\xBF\xBD/g.md"}));
}

TEST(CollectMarkdownStamps, UnlistableFoldersArePassedOverButNotTheRoot) {
    TempDir dir;
    write_file(dir / "a.md", "fine");
    write_file(dir / "sealed/b.md", "hidden");
    write_file(dir / "open/sealed/c.md", "hidden");
    folionest::testing::give_to_nobody(dir.path());
    fs::permissions(dir / "sealed", fs::perms::none);
    fs::permissions(dir / "open/sealed", fs::perms::none);
    auto answer = folionest::testing::run_as_nobody([&] {
        std::vector<UnreadableFolder> folders;
        auto files = collect_markdown_stamps(dir.path(), nullptr, &folders);
        if (!files) return "failed: " + files.error();
        std::string out;
        for (const auto& f : *files) out += f.relative_path + "\n";
        for (const auto& f : folders) out += f.relative_path + ": " + f.error + "\n";
        // The folder that was passed over as a child is now the root, and the same denial has to
        // come back as the error of the walk.
        auto root = collect_markdown_stamps(dir / "sealed", nullptr, &folders);
        return out + (root ? std::string("listed") : root.error());
    });
    fs::permissions(dir / "sealed", fs::perms::owner_all);
    fs::permissions(dir / "open/sealed", fs::perms::owner_all);
    if (!answer) GTEST_SKIP() << "cannot run as another user";
    const std::string denied = ": Permission denied (os error 13)";
    EXPECT_EQ(*answer, "a.md\nopen/sealed: IO error for operation on " + (dir / "open/sealed").string() + denied +
                           "\nsealed: IO error for operation on " + (dir / "sealed").string() + denied +
                           "\nIO error for operation on " + (dir / "sealed").string() + denied);
    EXPECT_EQ(collect_markdown_stamps(dir / "missing", nullptr).error(),
              "IO error for operation on " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

// Reading only the block must give every reader the entries the whole file gives.
TEST(CollectMarkdownFrontMatter, SameEntriesAsTheWholeFileFromTheBlockAlone) {
    TempDir dir;
    // The opening fence takes 4 bytes, "k: " 3, the value 8183 and its newline 1, which is 8191 in
    // all. The first read of 8192 bytes therefore ends after one dash of the closing fence.
    const std::string long_value(8183, 'v');  // the closing fence straddles the first read (8192 bytes)
    // The later "---" and "later: no" are bait: a reader that missed the real closing fence could
    // take them for part of the block.
    const std::string body = "\n# Heading\n" + std::string(20000, 'b') + "\n---\nlater: no\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.md", "---\nid: a\norder: 1000\n---\n" + body},
        {"crlf.md", "---\r\nid: b\r\ntags:\r\n  - x\r\n---\r\n" + body},
        {"bom.md", "\xEF\xBB\xBF---\nid: c\n---\n" + body},
        {"straddle.md", "---\nk: " + long_value + "\n---\n" + body},
        {"unclosed.md", "---\nid: d\n" + std::string(20000, 'u')},
        {"none.md", "# No block\n---\nid: e\n---\n"},
        {"short.md", "---"},
        {"empty.md", ""},
        {"skipped.md", "---\nid: f\n---\n"},
    };
    for (const auto& [name, text] : cases) write_file(dir / name, text);
    auto heads = collect_markdown_front_matter(dir.path(), [](std::string_view path) { return path != "skipped.md"; });
    ASSERT_TRUE(heads) << heads.error();
    // One fewer than the cases, since the filter refuses skipped.md.
    ASSERT_EQ(heads->size(), cases.size() - 1);
    for (const auto& head : *heads) {
        // Looked up by name, because the cases are not written in the order of the walk.
        const auto whole = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == head.relative_path; });
        ASSERT_NE(whole, cases.end());
        EXPECT_EQ(front_matter_entries(head.text), front_matter_entries(whole->second)) << head.relative_path;
        // Slightly above one read of 8192 bytes: straddle.md needs a few bytes more to complete
        // its fence, and unclosed.md, with over 20000 bytes and no closing fence, must not come
        // back whole.
        EXPECT_LT(head.text.size(), 8300u) << head.relative_path;
        // The size is that of the whole file even though the text is cut short.
        EXPECT_EQ(head.size, whole->second.size()) << head.relative_path;
    }
}
