#pragma once
// Work done in forked children: killed at a chosen moment (as `kill -9` or a
// crash ends the app), or several children let go at the same instant (two
// programs of the app writing one book).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace folionest::testing {

// The sanitizer build runs the same work several times slower: its kill and
// race tests take fewer rounds.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kKillRoundDivisor = 4;
#else
inline constexpr int kKillRoundDivisor = 1;
#endif

namespace detail {
inline pid_t fork_work(const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            work();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    return pid;
}
}  // namespace detail

// How long `work` takes in a child of its own, start to end.
inline std::chrono::microseconds time_in_child(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = detail::fork_work(work);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Runs `work` in a child and sends it SIGKILL after `delay`; true when the
// kill came before the work was done.
inline bool kill_during(const std::function<void()>& work, std::chrono::microseconds delay) {
    const pid_t pid = detail::fork_work(work);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A random delay up to `longest`.
inline std::chrono::microseconds random_delay(std::mt19937& rng, std::chrono::microseconds longest) {
    return std::chrono::microseconds(std::uniform_int_distribution<long long>(0, longest.count())(rng));
}

// Runs each piece of work in its own child, all let go at the same instant;
// answers what each wrote back (its outcome as text), in order.
inline std::vector<std::string> run_at_once(const std::vector<std::function<std::string()>>& works) {
    int go[2];
    if (::pipe(go) != 0) return {};
    std::vector<std::pair<pid_t, int>> children;
    for (const auto& work : works) {
        int answer[2];
        if (::pipe(answer) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(answer[0]);
            char c = 0;
            while (::read(go[0], &c, 1) < 0) {
            }
            std::string text;
            try {
                text = work();
            } catch (...) {
                text = "exception";
            }
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(answer[1], text.data() + done, text.size() - done);
                if (n <= 0) ::_exit(1);
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(answer[1]);
        children.emplace_back(pid, answer[0]);
    }
    ::close(go[0]);
    ::close(go[1]);  // every child reads the end of the pipe at once
    std::vector<std::string> answers;
    for (auto [pid, fd] : children) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        answers.push_back(std::move(text));
    }
    return answers;
}

// A folder for a book that kill tests rewrite many times: in memory
// (/dev/shm) where the machine has it, so the rounds are not spent waiting
// for the disk; removed afterwards.
class MemoryTempDir {
public:
    MemoryTempDir() {
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
            base = std::filesystem::temp_directory_path();
        std::random_device rd;
        path_ = base / ("folionest-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);
    }
    ~MemoryTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    MemoryTempDir(const MemoryTempDir&) = delete;
    MemoryTempDir& operator=(const MemoryTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace folionest::testing
