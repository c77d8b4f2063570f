#pragma once
// Book archives in tests: books made by the real book creation, archives
// built entry by entry with libarchive, and the stock `tar` to read them.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project/library_fixture.hpp"
#include "support/ai_fakes.hpp"
#include "support/temp_dir.hpp"
#include "versions/git_fixture.hpp"

extern char** environ;

namespace folionest::testing {

struct ProgramRun {
    int status = -1;
    std::string out;
};

// Runs a program with an argument vector and collects its standard output.
inline ProgramRun run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    ProgramRun run;
    if (::pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(fds[0]);
    return run;
}

struct TarEntry {
    std::string path;
    unsigned type = AE_IFREG;
    std::string data;
    unsigned perm = 0644;
    std::string link;  // symbolic link target, or hard link source with hardlink set
    bool hardlink = false;
};

// A gzip-compressed tar stream of exactly these entries, in order.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    archive_write_open2(
        a, &out, nullptr,
        [](struct archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr, nullptr);
    for (const TarEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        if (e.hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
        else if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        archive_entry_set_size(entry, e.type == AE_IFREG && !e.hardlink ? static_cast<la_int64_t>(e.data.size()) : 0);
        archive_write_header(a, entry);
        if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) { write_file(p, bytes); }

// Names in a folder that start with `prefix`.
inline std::vector<std::string> names_starting(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
}

// Events of one kind, as JSON.
inline std::vector<Json> events_named(const EventRecorder& recorder, const std::string& name) {
    std::vector<Json> out;
    for (const auto& [event, payload] : recorder.events())
        if (event == name) out.push_back(Json::parse(payload.dump()));
    return out;
}

}  // namespace folionest::testing
