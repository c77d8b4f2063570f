#pragma once
// Reads and changes a test's SQLite file with the stock `sqlite3` program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace folionest::testing {

// Runs `sqlite3 -batch file sql` and answers its standard output ("|" between
// columns, one line a row); "ERROR" when the program fails.
inline std::string run_sqlite(const std::filesystem::path& file, const std::string& sql) {
    std::vector<std::string> argv = {"sqlite3", "-batch", "-bail", file.string(), sql};
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return "ERROR";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "sqlite3", &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    int status = -1;
    if (spawned == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    ::close(fds[0]);
    return status == 0 ? out : "ERROR";
}

}  // namespace folionest::testing
