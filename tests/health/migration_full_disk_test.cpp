// A folder copied into a book onto a disk that fills up: no half-made copy is
// left behind, and the answer is in the app's words.
#include <gtest/gtest.h>

#include <filesystem>

#include "health/migration.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace folionest::health {
namespace {

namespace fs = std::filesystem;
using folionest::testing::TempDir;
using folionest::testing::write_file;

TEST(MigrationOnFullDisk, LeavesNoHalfMadeCopy) {
    TempDir dir;
    write_file(dir / "drafts" / "a.md", "# A\n\nWords.\n");
    write_file(dir / "drafts" / "big" / "b.md", std::string(600 * 1024, 'x'));
    fs::create_directories(dir / "small");
    const fs::path destination = dir / "small" / "books" / "tale";
    auto answer = folionest::testing::run_on_small_tmpfs(dir / "small", 256 * 1024, [&]() -> std::string {
        auto migrated = migrate_existing_folder({(dir / "drafts").string(), destination.string(), "copy", std::nullopt});
        std::string out = migrated ? "copied" : migrated.error();
        for (const auto& entry : fs::recursive_directory_iterator(dir / "small")) out += "\nleft " + entry.path().string();
        return out;
    });
    if (!answer) GTEST_SKIP() << "cannot mount a small tmpfs here";
    EXPECT_EQ(*answer, "The disk holding " + (dir / "small" / "books").string() +
                           " is full, so the copy was not made. Free some space and try again.");
}

}  // namespace
}  // namespace folionest::health
