/*
 * Checks how a Typst program is found, started and read, and which text comes back when that
 * fails. Most tests write a shell script named typst into a temporary folder, put that folder
 * first on PATH, call run_typst_compile and compare the exit code and both streams with what the
 * script printed; one test runs the real Typst of the checkout and is skipped where that is not
 * installed. PATH and the search folder are settings of the whole process, not arguments of the
 * call, so they must be set before it.
 */
#include <gtest/gtest.h>

#include "layout/typst_runner.hpp"
#include "layout_support.hpp"

namespace folionest::layout {
namespace {

namespace fs = std::filesystem;
using testing::ScopedPathFirst;
using testing::TempDir;
using testing::read_file;
using testing::write_file;
using testing::write_stand_in_typst;

TEST(TypstRunnerTest, PassesFiveArgumentsInTheWorkingFolderWithNoInput) {
    TempDir bin, work;
    // The script records its working folder, then each argument in brackets, then whatever arrives
    // on its input. An argument split at a space would show as two bracketed lines, and any input
    // would add text after the last one.
    write_stand_in_typst(bin.path(),
                         "pwd > args.txt\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> args.txt; done\n"
                         "cat >> args.txt\necho out; echo warn >&2\n");
    ScopedPathFirst path(bin.path());
    // The space and the quotes would change the arguments if they passed through a shell
    // unescaped. The folder is never created, since the script only prints its name.
    const fs::path book = work / "my \"book\"";
    auto run = run_typst_compile(work / "book typ.typ", work / "out.pdf", work.path(), book);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exitCode, 0);
    EXPECT_EQ(run->standardOutput, "out\n");
    EXPECT_EQ(run->standardError, "warn\n");
    EXPECT_EQ(read_file(work / "args.txt"), work.path().string() + "\n[compile]\n[--root]\n[" + book.string() +
                                                "]\n[" + (work / "book typ.typ").string() + "]\n[" +
                                                (work / "out.pdf").string() + "]\n");
}

TEST(TypstRunnerTest, ReadsBothStreamsWhileTheProgramRuns) {
    TempDir bin, work;
    // A megabyte on each stream, the error stream first: reading one stream
    // to its end before the other would stall both programs for good.
    write_stand_in_typst(bin.path(),
                         "head -c 1048576 /dev/zero | tr '\\0' e >&2\nhead -c 1048576 /dev/zero | tr '\\0' o\nexit 3\n");
    ScopedPathFirst path(bin.path());
    auto run = run_typst_compile(work / "a.typ", work / "a.pdf", work.path(), work.path());
    ASSERT_TRUE(run) << run.error();
    // A program that ran and failed is still a result: exit code 3 arrives beside the full output,
    // and the error side is kept for programs that could not be started.
    EXPECT_EQ(run->exitCode, 3);
    EXPECT_EQ(run->standardOutput, std::string(1048576, 'o'));
    EXPECT_EQ(run->standardError, std::string(1048576, 'e'));
}

TEST(TypstRunnerTest, MissingAndUnstartableProgramsGiveTheirSentences) {
    TempDir empty, bin, work;
    {
        // Only an empty folder on PATH: no typst anywhere.
        const char* old = std::getenv("PATH");
        // Copied into a string because setenv may invalidate the pointer getenv gave.
        const std::string saved = old ? old : "";
        ::setenv("PATH", empty.path().c_str(), 1);
        // The search also looks near the program's own folder, so an empty PATH alone would not
        // hide an installed Typst.
        set_typst_search_folder(empty.path());
        auto run = run_typst_compile(work / "a.typ", work / "a.pdf", work.path(), work.path());
        set_typst_search_folder(std::nullopt);
        ::setenv("PATH", saved.c_str(), 1);
        // Asserted only after PATH and the search folder are put back: a failing ASSERT returns at
        // once and would leave both changed for later tests.
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error(), "Typst CLI is required to generate preview PDFs. Install it with: make deps");
    }
    write_file(bin / "typst", "not a program");
    // Without an execute bit the file is there but the system refuses to start it with error 13,
    // which must read differently from the advice to install Typst.
    fs::permissions(bin / "typst", fs::perms::owner_read | fs::perms::owner_write);
    ScopedPathFirst path(bin.path());
    auto run = run_typst_compile(work / "a.typ", work / "a.pdf", work.path(), work.path());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "Could not start Typst CLI.\nGenerated Typst: " + (work / "a.typ").string() +
                               "\n\nDetails: Permission denied (os error 13)");

    // A missing working folder is not a missing program.
    auto no_folder = run_typst_compile(work / "a.typ", work / "a.pdf", work / "gone", work.path());
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("Could not start Typst CLI.")) << no_folder.error();
}

// PATH holds nothing for these: a launcher's bare PATH, or one without
// tools/typst as only `make run` sets it.
class ScopedEmptyPath {
public:
    ScopedEmptyPath() {
        const char* old = std::getenv("PATH");
        old_ = old ? old : "";
        ::setenv("PATH", "", 1);
    }
    // Runs even when an ASSERT leaves the test early, so the empty PATH does not reach the next
    // test.
    ~ScopedEmptyPath() {
        ::setenv("PATH", old_.c_str(), 1);
        set_typst_search_folder(std::nullopt);
    }

private:
    std::string old_;
};

TEST(TypstRunnerTest, FindsItsOwnTypstFromTheProgramsFolderBeforePath) {
    // The program in PREFIX/bin (or a build folder); each place a Typst of
    // its own may stand, the nearest first.
    const char* places[] = {"bin/typst", "lib/folionest/typst/typst", "tools/typst/typst"};
    // Round `first` fills that place and all later ones, leaving the nearer ones empty. With first
    // = 1, bin/typst is absent while the lib and tools programs exist, and the output must be
    // "lib/folionest/typst/typst". Each script prints its own place, so the output tells which one
    // ran.
    for (std::size_t first = 0; first < std::size(places); ++first) {
        SCOPED_TRACE(places[first]);
        TempDir tree, bin, work;
        fs::create_directories(tree / "bin");
        for (std::size_t i = first; i < std::size(places); ++i) {
            const fs::path program = tree / places[i];
            fs::create_directories(program.parent_path());
            write_file(program, "#!/bin/sh\necho " + std::string(places[i]) + "\n");
            fs::permissions(program, fs::perms::owner_all);
        }
        // A Typst on PATH comes last.
        write_stand_in_typst(bin.path(), "echo path\n");
        ScopedPathFirst path(bin.path());
        set_typst_search_folder(tree / "bin");
        auto run = run_typst_compile(work / "a.typ", work / "a.pdf", work.path(), work.path());
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->standardOutput, std::string(places[first]) + "\n");
    }
    // A folder named typst, or a file that is not executable, is passed over.
    TempDir tree, bin, work;
    // The nearest place holds a folder, the next a script never made executable, and tools/typst
    // is absent, so only the script on PATH is left to answer.
    fs::create_directories(tree / "bin" / "typst");
    write_file(tree / "lib/folionest/typst/typst", "#!/bin/sh\necho no\n");
    write_stand_in_typst(bin.path(), "echo path\n");
    ScopedPathFirst path(bin.path());
    set_typst_search_folder(tree / "bin");
    auto run = run_typst_compile(work / "a.typ", work / "a.pdf", work.path(), work.path());
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->standardOutput, "path\n");
}

TEST(TypstRunnerTest, TheTestProgramFindsTheCheckoutsTypstWithAnEmptyPath) {
    if (!fs::exists(testing::real_typst_folder() / "node_modules")) GTEST_SKIP() << "tools/typst is not installed";
    TempDir work;
    write_file(work / "a.typ", "Hello from the build folder.\n");
    ScopedEmptyPath empty;
    const auto found = find_typst_program();
    ASSERT_TRUE(found);
    // Compares the files themselves, not the spelling of their paths, so a route through ".." or a
    // link also passes.
    EXPECT_TRUE(fs::equivalent(*found, testing::real_typst_folder() / "typst")) << *found;
    auto run = run_typst_compile(work / "a.typ", work / "a.pdf", work.path(), work.path());
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exitCode, 0) << run->standardError;
    EXPECT_TRUE(read_file(work / "a.pdf").starts_with("%PDF-"));
}

TEST(TypstRunnerTest, FailureMessageLines) {
    // The head, the stdout part and the stderr part are joined by newlines, and an empty stream
    // leaves its part empty but keeps the newline. That is why a blank line stands before
    // "stderr:" here, two newlines end the next message, and no blank line appears when both
    // streams have text.
    EXPECT_EQ(typst_failure_message("/b/book.typ", "/b/out.pdf", 1, "", "error: bad"),
              "Typst CLI failed.\nExit code: 1\nGenerated Typst: /b/book.typ\nTarget PDF: /b/out.pdf\n\nstderr:\nerror: bad");
    EXPECT_EQ(typst_failure_message("/b/book.typ", "/b/out.pdf", -5, "", ""),
              "Typst CLI failed.\nExit code: -5\nGenerated Typst: /b/book.typ\nTarget PDF: /b/out.pdf\n\n");
    EXPECT_EQ(typst_failure_message("s", "p", 2, "o", "e"),
              "Typst CLI failed.\nExit code: 2\nGenerated Typst: s\nTarget PDF: p\nstdout:\no\nstderr:\ne");
}

}  // namespace
}  // namespace folionest::layout
