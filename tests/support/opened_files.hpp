#pragma once
// Counts the files opened below a folder while it watches, as the kernel
// reports them (inotify): work that grows with a book shows as more opens.
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace folionest::testing {

class OpenedFiles {
public:
    explicit OpenedFiles(const std::filesystem::path& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watch(root);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_directory() && !entry.is_symlink()) watch(entry.path());
    }
    ~OpenedFiles() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;

    // The files opened since the last call (a folder listed counts as one),
    // each named by folder and file name.
    std::vector<std::string> take() {
        std::vector<std::string> opened;
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN)
                    opened.push_back(folders_.at(event->wd) + "/" + (event->len ? event->name : ""));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opened;
    }

private:
    void watch(const std::filesystem::path& folder) {
        const int wd = inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
        if (wd >= 0) folders_[wd] = folder.filename().string();
    }
    int fd_;
    std::map<int, std::string> folders_;
};

}  // namespace folionest::testing
