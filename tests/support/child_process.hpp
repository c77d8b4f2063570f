#pragma once
// Runs a piece of a test in a forked child: as an unprivileged user (root
// reads every file, so a mode-000 file is only unreadable to someone else),
// with a small tmpfs mounted in a mount namespace of the child's own (a full
// disk that never outlives the child) or with a folder made read-only there. The child's answer comes back as text;
// nullopt says the child could not be set up, and the test skips.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace folionest::testing {

inline constexpr uid_t kNobody = 65534;

namespace detail {
constexpr int kSetupFailed = 99;

// A forked child that runs `setup`, then `body`, and writes its answer into
// the pipe whose reading end is `read_fd`; -1 when no child could be made.
inline pid_t fork_answering_child(const std::function<bool()>& setup, const std::function<std::string()>& body,
                                  int& read_fd) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (!setup()) ::_exit(kSetupFailed);
        const std::string answer = body();
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(pipe_fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    read_fd = pipe_fds[0];
    return pid;
}

inline std::optional<std::string> run_child(const std::function<bool()>& setup,
                                            const std::function<std::string()>& body) {
    int read_fd = -1;
    const pid_t pid = fork_answering_child(setup, body, read_fd);
    if (pid < 0) return std::nullopt;
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(read_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return answer;
}
}  // namespace detail

// Hands a folder tree to the user "nobody", so a child running as that user
// owns the files it works on.
inline void give_to_nobody(const std::filesystem::path& root) {
    if (::geteuid() != 0) return;
    (void)::chown(root.c_str(), kNobody, kNobody);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        (void)::lchown(entry.path().c_str(), kNobody, kNobody);
}

// `body` as the user "nobody" (or as the current user when that is not root).
inline std::optional<std::string> run_as_nobody(const std::function<std::string()>& body) {
    return detail::run_child(
        [] {
            return ::geteuid() != 0 ||
                   (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
        }, body);
}

// `body` with a tmpfs of `bytes` mounted on `folder` (which must exist).
inline std::optional<std::string> run_on_small_tmpfs(const std::filesystem::path& folder, std::size_t bytes,
                                                     const std::function<std::string()>& body) {
    return detail::run_child(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0) return false;
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
            const std::string options = "size=" + std::to_string(bytes);
            return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        },
        body);
}

// `body` with `folder` (which must exist) mounted read-only over itself in a
// mount namespace of the child's own: root ignores file modes, not this.
inline std::optional<std::string> run_on_read_only_folder(const std::filesystem::path& folder,
                                                          const std::function<std::string()>& body) {
    return detail::run_child(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0) return false;
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
            if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
            return ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        },
        body);
}

// `body` in a child whose heap and other private memory may grow by at most
// `bytes` beyond what it holds when it starts (RLIMIT_DATA): what holds a
// file whole fails there when the file is larger.
inline std::optional<std::string> run_with_memory_limit(std::size_t bytes, const std::function<std::string()>& body) {
    return detail::run_child(
        [bytes] {
            std::ifstream status("/proc/self/status");
            std::size_t data_kib = 0;
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("VmData:")) data_kib = std::stoul(line.substr(7));
            if (data_kib == 0) return false;
            const rlimit limit{data_kib * 1024 + bytes, data_kib * 1024 + bytes};
            return ::setrlimit(RLIMIT_DATA, &limit) == 0;
        },
        body);
}

// `body` in a child given `limit` to answer: a child still working then is
// killed and the answer is "no answer" (a hang fails the test instead of
// stopping the suite).
inline std::string run_with_time_limit(std::chrono::milliseconds limit, const std::function<std::string()>& body) {
    int read_fd = -1;
    const pid_t pid = detail::fork_answering_child([] { return true; }, body, read_fd);
    if (pid < 0) return "no child";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string answer;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{read_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
        if (n <= 0) ended = true;
        else answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(read_fd);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ended ? answer : "no answer";
}

}  // namespace folionest::testing
