/*
 * Checks the small routines that word times and failures as text, then the step that turns disk
 * trouble into a sentence for the user. A failure arrives as a message or an SQLite code, is
 * sorted into full, read-only or neither, and only the first two are reworded. The reworded
 * sentence joins the cause, what was not done and, when a folder is given, where it happened.
 */
#include "core/system_text.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <optional>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/identifiers.hpp"
#include "core/text.hpp"

using namespace folionest::core;

TEST(SmallRoutines, StampsUtf8AndErrorTexts) {
    const std::string stamp = unix_time_stamp();
    ASSERT_TRUE(stamp.starts_with("unix:"));
    // Five is the length of "unix:". A bare prefix would pass the digit search on the next line,
    // because nothing there is a wrong character, so the length is checked too.
    EXPECT_GT(stamp.size(), 5u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789", 5), std::string::npos);
    EXPECT_GT(unix_seconds_now(), 1700000000u);
    EXPECT_EQ(utf8_str("caf\xC3\xA9").value(), "caf\xC3\xA9");
    // The byte E9 is an accented e in Latin-1, but in UTF-8 it opens a three-byte sequence that is
    // never completed here.
    EXPECT_FALSE(utf8_str("caf\xE9"));
    EXPECT_EQ(io_error_text(std::error_code(ENOENT, std::system_category())),
              "No such file or directory (os error 2)");
    EXPECT_EQ(json_error_text("expected value", 3, 7), "expected value at line 3 column 7");
    EXPECT_EQ(strip_prefix_error_text(), "prefix not found");
    try {
        auto parsed = nlohmann::json::parse("{");
        // Reached only if the unfinished object parses without throwing, which must fail the test.
        ADD_FAILURE() << parsed.dump();
    } catch (const nlohmann::json::exception& e) {
        EXPECT_TRUE(json_error_text(e).starts_with("parse error at line 1, column 2")) << json_error_text(e);
    }
    EXPECT_EQ(sqlite_error_text(1), "SQL logic error");
}

// The one mapping from a full or read-only disk, in whatever text it was
// reported, to the app's sentence; every other failure keeps its own words.
TEST(DiskProblems, FromTheSystemsTextToTheAppsSentence) {
    const auto os = [](int code) { return io_error_text(std::error_code(code, std::system_category())); };
    struct Case {
        std::string error;
        std::optional<DiskProblem> problem;
    };
    // The cause is recognised anywhere inside a longer message, as the export row shows. A missing
    // file, a refused permission and a locked database must not be blamed on the disk.
    const std::vector<Case> cases = {
        {os(ENOSPC), DiskProblem::full},
        {os(EDQUOT), DiskProblem::full},
        {"Could not checkpoint SQLite database /b/x.sqlite: database or disk is full", DiskProblem::full},
        {"PDF export failed. error: failed to write PDF file (" + os(ENOSPC) + ")", DiskProblem::full},
        {os(EROFS), DiskProblem::readOnly},
        {"attempt to write a readonly database", DiskProblem::readOnly},
        {os(ENOENT), std::nullopt},
        {os(EACCES), std::nullopt},
        {"database is locked", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(disk_problem_in(c.error), c.problem) << c.error;
        // With no disk problem found, the message comes back untouched and the second argument is
        // not used.
        if (!c.problem) {
            EXPECT_EQ(disk_error_text(c.error, "it was not saved"), c.error);
        }
    }
    EXPECT_EQ(sqlite_disk_problem(SQLITE_FULL), DiskProblem::full);
    // This is an extended code whose low byte is SQLITE_READONLY, so comparing the whole number
    // with the plain code would miss it.
    EXPECT_EQ(sqlite_disk_problem(SQLITE_READONLY_ROLLBACK), DiskProblem::readOnly);
    // SQLITE_CANTOPEN does not say why the open failed; the system error passed beside it decides.
    EXPECT_EQ(sqlite_disk_problem(SQLITE_CANTOPEN, EROFS), DiskProblem::readOnly);
    EXPECT_EQ(sqlite_disk_problem(SQLITE_IOERR_WRITE, EIO), std::nullopt);

    EXPECT_EQ(disk_error_text(os(ENOSPC), "Chapter 2 was not saved"),
              "The disk holding this book is full, so Chapter 2 was not saved. Free some space and try again.");
    EXPECT_EQ(disk_error_text(os(EROFS), "Chapter 2 was not saved"),
              "This book's folder is read-only, so Chapter 2 was not saved. Make the folder writable (or copy the "
              "book to one that is) and try again.");
    EXPECT_EQ(disk_error_text(os(ENOSPC), "the archive was not written", "/media/usb"),
              "The disk holding /media/usb is full, so the archive was not written. Free some space and try again.");
    EXPECT_EQ(disk_error_text(os(EROFS), "the book was not imported", "/media/cd"),
              "The folder /media/cd is read-only, so the book was not imported. Choose a folder you can write to "
              "and try again.");
    // An empty path is not the same as leaving the argument out: it names no place at all, while
    // the default speaks of the book's.
    EXPECT_EQ(disk_error_text(os(ENOSPC), "nothing was kept", std::filesystem::path()),
              "The disk is full, so nothing was kept. Free some space and try again.");
}
