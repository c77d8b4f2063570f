// The single-instance hand-off of deep links over a local socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/deep_links.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::shell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Sets or, with a null value, removes an environment variable and restores the earlier state at
// the end of the scope. The environment belongs to the whole process, so without this one test's
// folder would leak into the next. The name is kept as a pointer and must outlive the object, as a
// literal does.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive the change.
        if (const char* v = std::getenv(name)) old_ = v;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Collects what a listener delivers. The sink captures this object by pointer, so the object must
// exist whenever a batch can arrive.
struct Batches {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::string>> got;
    std::function<void(std::vector<std::string>)> sink() {
        return [this](std::vector<std::string> links) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(links));
            arrived.notify_all();
        };
    }
    // Waits for at least n batches and tests the count first, so batches that came before the call
    // are counted too. False means five seconds passed.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 5s, [&] { return got.size() >= n; });
    }
};

// Runs fn in a child process as the user "nobody"; its exit status.
int as_another_user(const std::function<int()>& fn) {
    // Dropping user rights cannot be undone, so it happens in a child process.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it. Status
        // 99 marks a failed switch, and _exit keeps the child from running the test program's own
        // exit handlers.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which cannot be mistaken for a status fn returned.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(DeepLinks, TheSocketLivesOnlyInAPrivateFolder) {
    folionest::testing::TempDir tmp;
    // Points the temporary folder at the test's own one, so that the fallback path checked below
    // lands inside it.
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    fs::create_directories(tmp / "run");
    fs::permissions(tmp / "run", fs::perms::owner_all);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", (tmp / "run").c_str());
        EXPECT_EQ(instance_socket_path(), tmp / "run" / "com.brynax.folionest.sock");
    }
    const fs::path fallback = tmp / ("com.brynax.folionest-" + std::to_string(::getuid()));
    fs::permissions(tmp / "run", fs::perms(0755));  // a runtime folder others can enter is not used
    // Unset, empty and too open all lead to the same fallback. The first round creates the folder;
    // the later ones find it there and accept it.
    for (const char* runtime : {static_cast<const char*>(nullptr), "", (tmp / "run").c_str()}) {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(instance_socket_path(), fallback / "com.brynax.folionest.sock");
        // lstat does not follow links, so this looks at the folder entry itself.
        struct stat st{};
        ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
    // A folder someone prepared for us, open to others or a link, is refused.
    fs::remove(fallback);
    fs::create_directory(fallback);
    // Set explicitly, since the umask would have narrowed the mode given at creation.
    fs::permissions(fallback, fs::perms(0777));
    EXPECT_TRUE(instance_socket_path().empty());
    fs::remove(fallback);
    fs::create_directory(tmp / "elsewhere");
    // The link's target is private on its own, so the refusal can only be due to the link.
    fs::permissions(tmp / "elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink(tmp / "elsewhere", fallback);
    EXPECT_TRUE(instance_socket_path().empty());
    // An empty path is what a refused folder yields, and both ends must then fail.
    EXPECT_FALSE(forward_to_running_instance({}, {"folionest://x"}));
    EXPECT_FALSE(start_link_listener({}, [](std::vector<std::string>) {}));
}

TEST(DeepLinks, ASecondLaunchHandsOverWithOrWithoutLinks) {
    folionest::testing::TempDir tmp;
    const fs::path socket = tmp / "s.sock";
    EXPECT_FALSE(forward_to_running_instance(socket, {}));  // nobody listens yet

    // A socket file left by a crashed instance is taken over.
    {
        // bind creates the file and close does not remove it, so the path exists while nobody
        // accepts on it.
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(stale);
    }
    // A leftover file counts as no instance, the same as an absent one.
    EXPECT_FALSE(forward_to_running_instance(socket, {}));
    Batches batches;
    ASSERT_TRUE(start_link_listener(socket, batches.sink()));
    // A live listener is never replaced, and the check leaves no batch behind.
    Batches other;
    EXPECT_FALSE(start_link_listener(socket, other.sink()));

    // No links is still a message: it arrives as an empty batch.
    EXPECT_TRUE(forward_to_running_instance(socket, {}));
    EXPECT_TRUE(forward_to_running_instance(socket, {"folionest://auth/confirm?code=a", "folionest://b"}));
    ASSERT_TRUE(batches.wait_for(2));
    std::lock_guard lock(batches.mutex);
    // Exactly two batches, so the second listener's probe of the socket did not count as a
    // hand-over.
    ASSERT_EQ(batches.got.size(), 2u);
    EXPECT_TRUE(batches.got[0].empty());  // come to the front
    EXPECT_EQ(batches.got[1], (std::vector<std::string>{"folionest://auth/confirm?code=a", "folionest://b"}));
    EXPECT_TRUE(other.got.empty());
}

TEST(DeepLinks, BothEndsHearOnlyTheirOwnUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    folionest::testing::TempDir tmp;
    fs::create_directory(tmp / "shared");
    // Open to all, so that the other user can create a socket here; the parent folder only has to
    // let that user through.
    fs::permissions(tmp / "shared", fs::perms::all);
    fs::permissions(tmp.path(), fs::perms(0755));
    const fs::path socket = tmp / "shared" / "s.sock";

    // Another user's listener does not get our links.
    int ready[2];
    // The child writes one byte once it listens, and the parent blocks on reading it. Without this
    // the hand-over could run before the socket exists and fail for the wrong reason.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t listener = ::fork();
    if (listener == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        ::umask(0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(98);
        (void)!::write(ready[1], "r", 1);
        int c = ::accept(fd, nullptr, nullptr);
        char buf[256];
        // Returns 0 bytes when the sender connects, sees whose socket it is and closes without
        // writing.
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        (void)!::send(c, "ok\n", 3, MSG_NOSIGNAL);
        ::_exit(n > 0 ? 1 : 0);  // 1: it was told something
    }
    char r;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    // Has to be false even though this listener would answer ok.
    EXPECT_FALSE(forward_to_running_instance(socket, {"folionest://secret"}));
    int status = 0;
    ::waitpid(listener, &status, 0);
    // Status 0 means nothing was received; 98 and 99 would mean the child's own setup failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(ready[0]);
    ::close(ready[1]);
    fs::remove(socket);

    // Our listener ignores another user's hand-over.
    Batches batches;
    ::umask(0);
    ASSERT_TRUE(start_link_listener(socket, batches.sink()));
    ::umask(022);
    // The other user may now connect as far as file modes go, so a refusal has to come from
    // checking who is calling.
    fs::permissions(socket, fs::perms::all);
    EXPECT_EQ(as_another_user([&] { return forward_to_running_instance(socket, {"folionest://evil"}) ? 1 : 0; }), 0);
    // Sent after the foreign one, so once this batch has arrived, an accepted foreign batch would
    // show up in the list too.
    EXPECT_TRUE(forward_to_running_instance(socket, {"folionest://mine"}));
    ASSERT_TRUE(batches.wait_for(1));
    std::lock_guard lock(batches.mutex);
    EXPECT_EQ(batches.got, (std::vector<std::vector<std::string>>{{"folionest://mine"}}));
}
