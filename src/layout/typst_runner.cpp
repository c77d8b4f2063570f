/*
 * Finds a Typst program, runs it as a child process with both outputs captured, and builds the
 * text shown when a run fails. A run turns its arguments into an argv, checks the working folder,
 * opens two pipes, spawns the child, drains the pipes until both end, and only then collects the
 * exit status. The search starts at a folder held in a file-wide variable, which is read afresh on
 * each search. A failure to start or to wait comes back as an error string, while a Typst run that
 * ends badly is still a result, with its exit code.
 */
#include "layout/typst_runner.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/system_text.hpp"

extern char** environ;

namespace folionest::layout {

namespace {

namespace fs = std::filesystem;

#if defined(__APPLE__)
constexpr const char* kInstallSentence =
    "Typst CLI is required to generate preview PDFs. Install it with: brew install typst";
#else
constexpr const char* kInstallSentence =
    "Typst CLI is required to generate preview PDFs. Install it with: make deps";
#endif

// Unset: the running program's folder.
std::optional<fs::path> g_search_folder;

fs::path program_folder() {
    if (g_search_folder) return *g_search_folder;
    // Where /proc/self/exe can't be read, the empty path yields no candidates, and the run falls
    // back to PATH.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

bool is_program(const fs::path& path) {
    std::error_code ec;
    // Directories usually pass the X_OK test too, so the regular-file check has to come with it.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

struct Fd {
    int fd = -1;
    ~Fd() { close_now(); }
    void close_now() {
        // Setting -1 afterwards makes a second call, or the destructor after an early close, do
        // nothing.
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::string system_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::vector<fs::path> typst_program_candidates(const fs::path& folder) {
    if (folder.empty()) return {};
    // From /opt/app/bin this gives /opt/app/bin/typst, /opt/app/lib/folionest/typst/typst and
    // /opt/app/tools/typst/typst, tried in that order.
    return {folder / "typst", folder.parent_path() / "lib" / "folionest" / "typst" / "typst",
            folder.parent_path() / "tools" / "typst" / "typst"};
}

void set_typst_search_folder(std::optional<fs::path> folder) { g_search_folder = std::move(folder); }

std::optional<fs::path> find_typst_program() {
    for (const fs::path& candidate : typst_program_candidates(program_folder()))
        if (is_program(candidate)) return candidate;
    return std::nullopt;
}

std::expected<TypstRunOutput, std::string> run_typst_compile(const fs::path& source, const fs::path& pdf,
                                                             const fs::path& working_folder,
                                                             const fs::path& book_folder) {
    const std::string source_text = core::path_text(source);
    std::vector<std::string> args{"typst", "compile", "--root", core::path_text(book_folder), source_text,
                                  core::path_text(pdf)};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay alive and unchanged until
    // the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto start_failure = [&](int code) -> std::unexpected<std::string> {
        if (code == ENOENT || code == ENOTDIR) return std::unexpected(std::string(kInstallSentence));
        return std::unexpected("Could not start Typst CLI.\nGenerated Typst: " + source_text + "\n\nDetails: " +
                               system_error_text(code));
    };

    // A missing working folder would fail the start like a missing program;
    // say what it is instead.
    std::error_code folder_error;
    if (!fs::is_directory(working_folder, folder_error)) {
        // A path that exists but is no folder leaves `folder_error` clear, so ENOENT stands in.
        return std::unexpected("Could not start Typst CLI.\nGenerated Typst: " + source_text + "\n\nDetails: " +
                               system_error_text(folder_error ? folder_error.value() : ENOENT));
    }

    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the started program; the dup2 copies below
    // lose the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return start_failure(errno);
    Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return start_failure(errno);
    Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, out_write.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, err_write.fd, STDERR_FILENO);
    const std::string folder = working_folder.string();
    // The child changes folder before Typst starts, so a relative path among the arguments is read
    // from `working_folder`.
    posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());

    pid_t pid = -1;
    const std::optional<fs::path> beside = find_typst_program();
    const int spawned = beside ? ::posix_spawn(&pid, beside->c_str(), &spawn.actions, nullptr, argv.data(), environ)
                               : ::posix_spawnp(&pid, "typst", &spawn.actions, nullptr, argv.data(), environ);
    // The parent's write ends must close before the loop below, or the pipes would never report
    // their end and poll would wait forever.
    out_write.close_now();
    err_write.close_now();
    // posix_spawn returns its error code and need not set errno.
    if (spawned != 0) return start_failure(spawned);

    TypstRunOutput output;
    std::array<pollfd, 2> fds{pollfd{out_read.fd, POLLIN, 0}, pollfd{err_read.fd, POLLIN, 0}};
    // Same order as `fds`: index 0 is standard output, 1 standard error.
    std::array<std::string*, 2> sinks{&output.standardOutput, &output.standardError};
    std::array<char, 65536> buffer{};
    int open_streams = 2;
    while (open_streams > 0) {
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A hang-up sets `revents` though only POLLIN was asked for, so the read below gets to
            // see the end of the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // poll skips negative descriptors, so the other stream is still read; `out_read`
                // or `err_read` does the closing.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(system_error_text(errno));
    }
    // An exit with code 2 gives 2; a kill by signal 9 gives 137.
    if (WIFEXITED(status)) output.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) output.exitCode = 128 + WTERMSIG(status);
    else output.exitCode = -1;
    return output;
}

std::string typst_failure_message(const fs::path& source, const fs::path& pdf, std::int32_t exit_code,
                                  std::string_view standard_output, std::string_view standard_error) {
    const std::string out_part = standard_output.empty() ? std::string() : "stdout:\n" + std::string(standard_output);
    const std::string err_part = standard_error.empty() ? std::string() : "stderr:\n" + std::string(standard_error);
    // An empty stream loses its label but not its line break, so with no standard output a blank
    // line precedes "stderr:".
    return "Typst CLI failed.\nExit code: " + std::to_string(exit_code) + "\nGenerated Typst: " +
           core::path_text(source) + "\nTarget PDF: " + core::path_text(pdf) + "\n" + out_part + "\n" +
           err_part;
}

}  // namespace folionest::layout
