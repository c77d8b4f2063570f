/*
 * Runs a program with its stdout and stderr joined in one pipe, so a test can wait for certain
 * text or for the exit status. start() yields the process id and the read end; read_until() and
 * wait() append to the same buffer, so text read by one is visible to the other. stop(), also
 * called by the destructor, ends a process still running and closes the pipe.
 */
#pragma once
// Starts a helper program for a test and reads its output.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace folionest::testing {

struct Child {
    pid_t pid = -1;
    int out = -1;  // stdout and stderr together
    std::string buffer;

    ~Child() { stop(); }

    // argv[0] must be a path, as posix_spawn does not search PATH. If the spawn fails, pid is -1.
    // Entries in env have the form NAME=value and replace inherited ones.
    static Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        Child c;
        int fds[2];
        // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2
        // lack the flag and stay open. The parent closes its write end after the spawn, or it
        // would never see end of file.
        if (::pipe2(fds, O_CLOEXEC) != 0) return c;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
        for (const auto& e : env) {
            // The "=" stays in the key, so setting HOME= leaves a variable such as HOMEPAGE alone.
            auto key = e.substr(0, e.find('=') + 1);
            std::erase_if(envStore, [&](const std::string& s) { return s.starts_with(key); });
            if (e.back() != '=') envStore.push_back(e);  // "NAME=" removes NAME
        }
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&c.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) c.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        c.out = fds[0];
        return c;
    }

    Child() = default;
    // Clears the source so that its destructor neither signals the process nor closes the pipe now
    // owned here.
    Child(Child&& o) noexcept : pid(o.pid), out(o.out), buffer(std::move(o.buffer)) { o.pid = -1; o.out = -1; }
    Child& operator=(Child&&) = delete;

    // Reads what the program wrote until `until` returns true or time runs out.
    bool read_until(const std::function<bool(const std::string&)>& until, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!until(buffer)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the deadline decides.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(out, buf, sizeof buf);
            // At end of file nothing more can arrive, so the text collected so far gives the
            // answer.
            if (n <= 0) return until(buffer);
            buffer.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Waits for the exit status; -1 when it did not end in time.
    int wait(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Keeps emptying the pipe while waiting; a child blocked on a full pipe would never
            // exit.
            read_until([](const std::string&) { return false; }, std::chrono::milliseconds(50));
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                // The process is reaped and its id may be reused, so stop() must not signal it.
                // The read after this collects output still in the pipe.
                pid = -1;
                read_until([](const std::string&) { return false; }, std::chrono::milliseconds(100));
                // Death by signal is reported as shells do: SIGTERM, number 15, gives 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status;
            // Allows about one second (50 waits of 20 ms) for a normal exit before SIGKILL.
            for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // If the loop already reaped the child, waitpid returns -1 here and the kill is
            // skipped.
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            pid = -1;
        }
        if (out >= 0) ::close(out);
        out = -1;
    }
};

}  // namespace folionest::testing
