#pragma once
// Book histories checked with the stock `git`, with the global and system
// configuration of both git and libgit2 kept out of the way.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "versions/history.hpp"

namespace folionest::testing {

using GitResult = ProgramRun;

// Runs `git -C dir args...` and collects its standard output.
inline GitResult run_git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"git", "-C", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env, true);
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
