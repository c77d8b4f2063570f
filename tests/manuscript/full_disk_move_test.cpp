// A chapter moved into an act on a full disk: the move that cannot be
// numbered is taken back, and the answer says where the chapter is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "manuscript/units.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace folionest::manuscript {
namespace {

namespace fs = std::filesystem;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

TEST(ManuscriptMoveOnFullDisk, TheChapterStaysWhereItWas) {
    TempDir dir;
    fs::create_directories(dir / "small");
    // The lambda returns its findings as one string, which the test compares with the expected
    // text once the run is over.
    auto answer = folionest::testing::run_on_small_tmpfs(dir / "small", 256 * 1024, [&] {
        const fs::path book = dir / "small";
        // Kept in a variable so that the file can be compared with it byte for byte after the
        // failed move.
        const std::string chapter = "---\nunit_type: chapter\norder: 2000\n---\n\nText\n";
        write_file(book / "book.md", "---\ntitle: T\n---\n");
        write_file(book / "manuscript/act-2.md", "---\nunit_type: act\ntitle: Two\norder: 1000\n---\n");
        write_file(book / "manuscript/chapter-2.md", chapter);
        fs::create_directories(book / ".folionest");
        {
            // Fills the 256 KiB disk in 4096-byte blocks, at most 64 of them, until a write fails
            // and the stream turns false. This comes after the book's own files are written, since
            // they need the room.
            std::ofstream filler(book / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), block.size())) {}
        }
        auto moved = move_manuscript_entry({book.string(), "manuscript/chapter-2.md", "manuscript/act-2.md"});
        std::string out = moved ? "moved" : moved.error();
        // The answer grows line by line: the error, then "whole" or "changed", then a third line
        // only if the act's folder exists. The expected text ends at "whole", so a folder left
        // behind fails the comparison too.
        out += "\n" + std::string(read_file(book / "manuscript/chapter-2.md") == chapter ? "whole" : "changed");
        if (fs::exists(book / "manuscript/act-2")) out += "\nact folder left";
        return out;
    });
    if (!answer) GTEST_SKIP() << "cannot mount a small tmpfs here";
    EXPECT_EQ(*answer, "The disk holding this book is full, so the chapter was not moved. Free some space and try "
                       "again.\nwhole");
}

}  // namespace
}  // namespace folionest::manuscript
