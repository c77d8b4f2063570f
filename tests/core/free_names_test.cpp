/*
 * Checks how new files get names nobody holds yet, working in real temporary folders. The first
 * test creates, writes and copies inside one folder, so its steps must stay in order: each expects
 * the files the earlier ones left behind. The second copies onto a tiny mounted file system to see
 * what a copy that runs out of room reports and leaves.
 */
#include <gtest/gtest.h>

#include "core/free_names.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace folionest;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

TEST(FreeNames, NewFilesNeverTakeAnExistingName) {
    TempDir dir;
    write_file(dir / "entry.md", "kept");
    // The target does not exist, so a check that follows links would call entry-2.md free. The
    // name must still count as taken, which is why the claim below lands on entry-3.md and
    // target.md never appears.
    std::filesystem::create_symlink(dir / "target.md", dir / "entry-2.md");  // dangling
    auto claimed = core::create_free_file(dir.path(), "entry", ".md");
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ(*claimed, dir / "entry-3.md");
    EXPECT_EQ(read_file(dir / "entry.md"), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "target.md"));

    auto refused = core::write_new_file(dir / "entry.md", "new", "Refusing to overwrite: ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Refusing to overwrite: " + (dir / "entry.md").string());
    EXPECT_EQ(read_file(dir / "entry.md"), "kept");
    ASSERT_TRUE(core::write_new_file(dir / "fresh.md", "new", "x"));
    EXPECT_EQ(read_file(dir / "fresh.md"), "new");

    // A taken name is a successful result holding false, not an error, so the outer and inner
    // values are checked separately.
    auto taken = core::create_file_exclusively(dir / "entry-2.md", "new");  // the dangling link
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_FALSE(*taken);
    EXPECT_FALSE(std::filesystem::exists(dir / "target.md"));
    auto made = core::create_file_exclusively(dir / "made.md", "text");
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(*made);
    EXPECT_EQ(read_file(dir / "made.md"), "text");

    auto copied = core::copy_to_free_name(dir / "fresh.md", dir.path(), "entry.md");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, dir / "entry-4.md");  // unique_asset_path skips the dangling link too
    EXPECT_EQ(read_file(dir / "entry-4.md"), "new");

    auto missing = core::create_free_file(dir / "nope", "entry", ".md");
    EXPECT_FALSE(missing);
}

TEST(FreeNames, ACopyThatFillsTheDiskLeavesNothingAndSaysWhy) {
    TempDir dir;
    write_file(dir / "photo.png", std::string(256 * 1024, 'p'));
    std::filesystem::create_directories(dir / "small");
    auto answer = folionest::testing::run_on_small_tmpfs(dir / "small", 64 * 1024, [&] {
        auto copied = core::copy_to_free_name(dir / "photo.png", dir / "small", "photo.png");
        // The answer is the error followed by each name found in the folder, so matching the bare
        // error text also proves that no partial file is left.
        std::string out = copied ? "copied" : copied.error();
        for (const auto& entry : std::filesystem::directory_iterator(dir / "small"))
            out += " " + entry.path().filename().string();
        return out;
    });
    if (!answer) GTEST_SKIP() << "cannot mount a small tmpfs here";
    EXPECT_EQ(*answer, "No space left on device (os error 28)");
}
