// The developer tool, run as its own process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace folionest {
namespace {

using testing::read_file;
using testing::TempDir;

// Starts the built folionest-invoke program in a child process and checks its exit status and both
// output streams. Standard input, output and error go through files in a temporary folder, so the
// child cannot block on a full pipe while the parent waits for it to end. The test then covers
// arguments given inline and on standard input, a refused request, an asynchronous command, JSON
// nested too deeply and an unknown name.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun invoke(std::vector<std::string> args, const std::string& stdinText = "") {
    TempDir dir;
    testing::write_file(dir / "in", stdinText);
    const std::string tool = std::string(FOLIONEST_BINARY_DIR) + "/folionest-invoke";
    args.insert(args.begin(), tool);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so the vector must not change from here until
    // execv. That is why the tool's path is inserted first.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open((dir / "in").c_str(), O_RDONLY);
        const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolRun r;
    // A child ended by a signal gives -1, and one whose execv failed gives 127; neither matches an
    // expected status.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(dir / "out");
    r.err = read_file(dir / "err");
    return r;
}

TEST(Invoke, ResultOnStdoutErrorOnStderr) {
    TempDir project;
    const std::string request = R"({"request":{"projectPath":")" + project.path().string() +
                                R"(","section":"s","action":"a","clickId":"c","totalMs":1,"marks":[],"metadata":{}}})";
    const ToolRun inline_args = invoke({"append_sidebar_timing_log", request});
    EXPECT_EQ(inline_args.status, 0) << inline_args.err;
    EXPECT_TRUE(inline_args.out.starts_with("\"log_")) << inline_args.out;

    const ToolRun from_stdin = invoke({"append_sidebar_timing_log", "-"}, request);
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_TRUE(from_stdin.out.starts_with("\"log_"));
    // The same request sent twice must give two different log ids.
    EXPECT_NE(from_stdin.out, inline_args.out);

    const ToolRun refused = invoke({"append_sidebar_timing_log", "{}"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "invalid args `request` for command `append_sidebar_timing_log`: command "
                           "append_sidebar_timing_log missing required key request\n");

    // The process has to stay alive until the worker has answered, or the error text would be
    // missing.
    const ToolRun async = invoke({"--events", "generate_book_snapshot_message", "{}"});
    EXPECT_EQ(async.status, 1);
    EXPECT_EQ(async.err, "invalid args `request` for command `generate_book_snapshot_message`: command "
                         "generate_book_snapshot_message missing required key request\n");

    // The brackets are never closed, yet the depth message is expected, so depth is judged before
    // the missing end. Status 2 marks unreadable arguments, 1 a command that failed.
    const ToolRun deep = invoke({"append_sidebar_timing_log", "-"}, std::string(100000, '['));
    EXPECT_EQ(deep.status, 2);
    EXPECT_EQ(deep.err, "JSON is nested too deeply.\n");

    const ToolRun unknown = invoke({"no_such_command_here", "{}"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Command no_such_command_here not found\n");
}

}  // namespace
}  // namespace folionest
