// Failures a writer meets on a read-only or full disk, with a long name or a
// file that is no text: every answer is a sentence of the app's, whatever the
// library or the system said underneath.
#include <gtest/gtest.h>

#include <fstream>

#include "project/library_fixture.hpp"
#include "support/child_process.hpp"

namespace folionest::commands {
namespace {

namespace fs = std::filesystem;
using folionest::testing::Answer;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::write_file;

constexpr const char* kReadOnly =
    "This book's folder is read-only, so Folionest could not finish this. Make the folder writable (or copy the "
    "book to one that is) and try again.";
constexpr const char* kFull =
    "The disk holding this book is full, so Folionest could not finish this. Free some space and try again.";

// Puts the answers into one text, a line per call, such as "save_research_item: ok" or the name
// followed by its error. A whole run can then leave a callback as a single string and be compared
// at once.
std::string answers(const std::vector<std::pair<std::string, Json>>& calls) {
    std::string out;
    for (const auto& [name, request] : calls) {
        Answer answer = call_command(name, {{"request", request}});
        out += name + ": " + (answer.ok ? std::string("ok") : answer.error()) + "\n";
    }
    return out;
}

// Runs four saving commands while the book's folder is read-only and expects the same sentence
// from each, whichever store met the refusal.
TEST(SystemWords, StoresOnAReadOnlyDisk) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("book", "Book").ok);
    const fs::path book = home.library() / "book";
    const std::string project = book.string();
    // The book and its chapter have to be written here, before the callback, while the folder can
    // still be changed.
    write_file(book / "manuscript/chapter-1.md", "---\ntitle: One\n---\nWords.\n");
    // The list to import lies outside the book, so the read-only folder stands in the way of the
    // saving and not of the reading.
    const std::string bib = std::string(FOLIONEST_SOURCE_DIR) + "/tests/data/reading-list.bib";
    const std::vector<std::pair<std::string, Json>> calls = {
        {"import_research_sources",
         {{"projectPath", project}, {"sourcePath", bib}, {"scopeType", "book"}, {"scopeId", "book"}}},
        {"save_research_item",
         {{"projectPath", project}, {"scopeType", "book"}, {"scopeId", "book"}, {"title", "Maps"}, {"kind", "idea"}}},
        {"save_document_position",
         {{"projectPath", project}, {"documentPath", "manuscript/chapter-1.md"}, {"mode", "rich"},
          {"cursorOffset", 1}, {"selectionAnchorOffset", 1}, {"selectionHeadOffset", 1},
          {"viewportAnchorOffset", 0}, {"scrollTop", 0.0}}},
        {"save_ai_chat_session",
         {{"projectPath", project}, {"personaId", "coach"}, {"provider", "openai"}, {"model", "m"},
          {"messages", {{{"role", "user"}, {"content", "Hello"}}}}}},
    };
    auto said = folionest::testing::run_on_read_only_folder(book, [&] { return answers(calls); });
    if (!said) GTEST_SKIP() << "no mount namespace for a read-only folder";
    std::string expected;
    for (const auto& [name, request] : calls) expected += name + ": " + kReadOnly + "\n";
    EXPECT_EQ(*said, expected);
}

// The order of steps matters: history is switched on and the long chapter written while there is
// room, then the disk is filled, and then a little space is given back before the two snapshots
// are tried.
TEST(SystemWords, SnapshotsOnAFullDisk) {
    folionest::testing::TempDir dir;
    fs::create_directories(dir / "small");
    auto said = folionest::testing::run_on_small_tmpfs(dir / "small", 1024 * 1024, [&] {
        const fs::path book = dir / "small/book";
        const std::string project = book.string();
        write_file(book / "book.md", "---\ntitle: B\n---\n");
        write_file(book / "manuscript/chapter-1.md", "One.\n");
        // The callback's text is what gets compared at the end, so this early return fails the
        // test there.
        if (!call_command("enable_book_version_control", {{"request", {{"projectPath", project}}}}).ok)
            return std::string("no history");
        // Prose that does not compress, and a disk with room for small files
        // but not for the copy of that prose a snapshot keeps.
        std::string prose;
        // A fixed generator started at 1, so each run writes the same letters. The first step
        // gives 1103527590, shifted to 16838, and 16838 % 26 is 16, the letter q; the shift drops
        // the low bits, which repeat soonest, and unsigned overflow simply wraps. Evenly spread
        // over 26 letters, the text holds about 4.7 bits a letter, so 200 KiB packs to some 118
        // KiB at best.
        for (std::uint32_t x = 1; prose.size() < 200 * 1024;) {
            x = x * 1103515245u + 12345u;
            prose += static_cast<char>('a' + (x >> 16) % 26);
        }
        write_file(book / "manuscript/chapter-2.md", prose);
        {
            // The inner block closes the stream, so its bytes are written out before the file's
            // size is read.
            std::ofstream filler(dir / "small/filler", std::ios::binary);
            const std::string block(4096, 'x');
            // Adds 4 KiB blocks until a write fails, which is how the full disk shows itself.
            while (filler.write(block.data(), block.size())) {
            }
        }
        std::error_code shrunk;
        // The 32 KiB given back are well below what the prose needs even when compressed.
        fs::resize_file(dir / "small/filler", fs::file_size(dir / "small/filler") - 32 * 1024, shrunk);
        std::string out = answers({{"create_book_snapshot", {{"projectPath", project}, {"message", "Full"}}},
                                   {"create_project_snapshot",
                                    {{"projectPath", project}, {"files", {"manuscript/chapter-2.md"}}, {"reason", "r"}}}});
        // With ec passed, a missing snapshots folder gives an empty loop instead of an exception.
        // An entry found there adds a "left" line and breaks the comparison, so a failed snapshot
        // must leave nothing behind.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(book / ".folionest/snapshots", ec))
            out += "left " + entry.path().filename().string() + "\n";
        return out;
    });
    if (!said) GTEST_SKIP() << "no mount namespace for a small disk";
    EXPECT_EQ(*said, "create_book_snapshot: There is not enough free disk space to update this book's snapshot "
                     "history.\ncreate_project_snapshot: The disk holding this book is full, so the snapshot was not taken. "
                     "Free some space and try again.\n");
    // The comparison above already rules this out; when it fails, this check tells whether a
    // library's own words were the cause.
    EXPECT_EQ(said->find("callback returned"), std::string::npos);
}

TEST(SystemWords, LongNamesTextlessFilesAndNulBytes) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("book", "Book").ok);
    const fs::path book = home.library() / "book";
    const std::string project = book.string();

    // The picture exists, so the name of 300 letters is the only obstacle; Linux file systems
    // commonly stop at 255 bytes.
    write_file(home.home.path() / "picture.png", "picture");
    auto too_long = call_command("import_codex_asset",
                                 {{"request", {{"projectPath", project}, {"entryType", "items"},
                                               {"entryName", std::string(300, 'a')},
                                               {"sourcePath", (home.home.path() / "picture.png").string()}}}});
    EXPECT_EQ(too_long.error(),
              "A file or folder name is longer than the disk allows, so Folionest could not finish this. Choose a "
              "shorter name or title and try again.");

    // In UTF-8 the byte E9 opens a three-byte character and a newline cannot continue it, so the
    // file is not valid text.
    write_file(book / "manuscript/bad.md", "caf\xe9\n");
    auto textless = call_command("read_markdown_document", {{"projectPath", project}, {"relativePath", "manuscript/bad.md"}});
    EXPECT_EQ(textless.error(), "The file " + (book / "manuscript/bad.md").string() + " is not UTF-8 text.");
    EXPECT_EQ(read_file(book / "manuscript/bad.md"), "caf\xe9\n");

    // The five bytes are "a", the NUL and ".md"; cut at the NUL, the name would be "a" without its
    // ending.
    auto cut = call_command("save_markdown_document",
                            {{"request", {{"projectPath", project}, {"relativePath", std::string("a\0.md", 5)},
                                          {"markdown", "x"}}}});
    EXPECT_EQ(cut.error(), "Relative path cannot contain null bytes.");
}

}  // namespace
}  // namespace folionest::commands
