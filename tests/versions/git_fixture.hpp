#pragma once
// Book histories checked with the stock `git`, with the global and system
// configuration of both git and libgit2 kept out of the way.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <git2.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "versions/history.hpp"

extern char** environ;

namespace folionest::testing {

struct GitResult {
    int status = -1;
    std::string out;  // standard output only
    bool ok() const { return status == 0; }
};

// Runs `git -C dir args...` and collects its standard output.
inline GitResult run_git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"git", "-C", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    env_store.insert(env_store.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (auto& e : env_store) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int fds[2];
    GitResult result;
    if (::pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "git", &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    ::close(fds[0]);
    return result;
}

// For one test: git reads no global or system file, libgit2 looks for them in
// an empty folder (or in `global()` once a test writes a .gitconfig there).
class GitSandbox {
public:
    GitSandbox() {
        versions::ensure_libgit2();
        for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        for (int level : {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG,
                          GIT_CONFIG_LEVEL_GLOBAL})
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, global_.path().c_str());
    }
    ~GitSandbox() {
        for (int level : {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG,
                          GIT_CONFIG_LEVEL_GLOBAL})
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, nullptr);
        ::unsetenv("GIT_CONFIG_GLOBAL");
        ::unsetenv("GIT_CONFIG_NOSYSTEM");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    GitSandbox(const GitSandbox&) = delete;
    GitSandbox& operator=(const GitSandbox&) = delete;
    const std::filesystem::path& global() const { return global_.path(); }

private:
    TempDir global_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A folder holding book.md, inside a temporary folder.
struct GitBook {
    GitSandbox sandbox;
    TempDir dir;
    std::filesystem::path root() const { return dir.path() / "book"; }
    GitBook() { write_file(root() / "book.md", "---\ntype: book\ntitle: \"Book\"\n---\n\n# Book\n"); }
    void write(const std::string& rel, const std::string& text) const { write_file(root() / rel, text); }
    GitResult git(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
        return run_git(root(), args, env);
    }
    // A history made by the stock git, with one commit of everything.
    void foreign_history() const {
        git({"init", "-q"});
        git({"-c", "user.name=Other", "-c", "user.email=o@example.com", "add", "-A"});
        git({"-c", "user.name=Other", "-c", "user.email=o@example.com", "commit", "-q", "-m", "by git"});
    }
};

}  // namespace folionest::testing
