#include "project/book_lock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "project/folders.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {

struct HeldLock {
    int fd = -1;
    int depth = 0;
};

// The locks this thread holds. Another thread opens the file anew, and flock
// keeps the two descriptions apart, so threads exclude each other as
// programs do.
std::unordered_map<std::string, HeldLock>& held_locks() {
    thread_local std::unordered_map<std::string, HeldLock> held;
    return held;
}

// A forked child shares its parent's lock descriptions: it closes its
// copies (which lets go of nothing) and takes locks of its own.
void forget_inherited_locks() {
    for (auto& [key, lock] : held_locks()) ::close(lock.fd);
    held_locks().clear();
}

std::string lock_key(const fs::path& project) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(project, ec), ec);
    if (ec) key = project.lexically_normal();
    return key.string();
}

}  // namespace

std::expected<BookLock, std::string> BookLock::take(const fs::path& project, std::chrono::milliseconds patience) {
    static std::once_flag at_fork;
    std::call_once(at_fork, [] { ::pthread_atfork(nullptr, nullptr, forget_inherited_locks); });
    std::string key = lock_key(project);
    auto& held = held_locks();
    if (auto found = held.find(key); found != held.end()) {
        ++found->second.depth;
        return BookLock(std::move(key));
    }
    auto checked = metadata_file_path(fs::path(key), kBookLockFile);
    if (!checked) {
        if (is_metadata_refusal(checked.error())) return std::unexpected(std::move(checked.error()));
        return BookLock(std::string());  // a read-only book: nothing to hold
    }
    const int fd = ::open(checked->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return BookLock(std::string());
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            // A file system without locks: nothing to hold.
            ::close(fd);
            return BookLock(std::string());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return std::unexpected(std::string(kBookBusy));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
    held[key] = HeldLock{fd, 1};
    return BookLock(std::move(key));
}

bool BookLock::held_here(const fs::path& project) { return held_locks().contains(lock_key(project)); }

BookLock::BookLock(BookLock&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }

BookLock::~BookLock() {
    if (key_.empty()) return;
    auto& held = held_locks();
    auto found = held.find(key_);
    if (found == held.end() || --found->second.depth > 0) return;
    ::flock(found->second.fd, LOCK_UN);
    ::close(found->second.fd);
    held.erase(found);
}

}  // namespace folionest::project
