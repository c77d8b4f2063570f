/*
 * Finds deep links among the program's arguments, hands them to an instance that already runs, and
 * writes the desktop entry that names this program as their handler. A sender connects to a Unix
 * socket, checks the peer's user, writes a header and one link per line, ends its side and waits
 * for "ok". The listener's thread makes the same user check, reads the batch, acknowledges it and
 * only then calls back, so a change to the exchange concerns both ends.
 */
#include "shell/deep_links.hpp"

#include "shell/icon.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace folionest::shell {

namespace {

constexpr std::size_t kLinkBatchLimit = 64 * 1024;

// Refuses a path that does not fit together with its closing zero byte, since a cut path would
// name another file. With Linux's 108-byte sun_path, 107 characters pass and 108 fail.
bool fill_address(const std::filesystem::path& socket, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = socket.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// A variable that is set but empty counts as unset. An empty result makes register_url_scheme
// return without writing.
std::filesystem::path data_home() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return x;
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".local/share";
    return {};
}

}  // namespace

// An argument needs text after the colon: for the scheme "folionest", "folionest:" has 10
// characters, not more than 9 + 1, and is passed over, while "folionest:x" is kept. Case matters
// in the comparison.
std::vector<std::string> deep_links_in(int argc, char** argv, const std::vector<std::string>& schemes) {
    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        for (const auto& scheme : schemes)
            if (arg.size() > scheme.size() + 1 && arg.substr(0, scheme.size() + 1) == scheme + ":")
                links.emplace_back(arg);
    }
    return links;
}

namespace {

constexpr std::string_view kHandOverHeader = "folionest-instance 1\n";

// A folder only this user can enter: ours, not a link, no access for others.
bool private_folder(const std::filesystem::path& dir) {
    struct stat st{};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int connect_to(const std::filesystem::path& socket) {
    sockaddr_un addr;
    if (socket.empty() || !fill_address(socket, addr)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::filesystem::path instance_socket_path() {
    const std::string name = "com.brynax.folionest.sock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && private_folder(runtime))
        return std::filesystem::path(runtime) / name;
    // No private runtime folder: one of our own, refused when someone else made it.
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec) / ("com.brynax.folionest-" + std::to_string(::getuid()));
    if (ec) return {};
    ::mkdir(dir.c_str(), 0700);
    // mkdir's result is not looked at, because it also fails when an earlier run left the folder;
    // this check decides for a new and an existing folder alike.
    if (!private_folder(dir)) return {};
    return dir / name;
}

bool forward_to_running_instance(const std::filesystem::path& socket, const std::vector<std::string>& links) {
    int fd = connect_to(socket);
    if (fd < 0) return false;
    // Links go only to a listener of this user, and count as taken once it says so.
    bool ok = peer_is_this_user(fd);
    set_timeouts(fd, 5);
    std::string text(kHandOverHeader);
    for (const auto& l : links) text += l + "\n";
    // send may take only part of the text, so the loop goes on from done. MSG_NOSIGNAL turns a
    // vanished listener into an error return instead of a SIGPIPE.
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // Ending the write side tells the listener that the batch is complete; otherwise it would go
    // on reading until its own timeout before it answers.
    if (ok) {
        ::shutdown(fd, SHUT_WR);
        char ack[3] = {};
        ok = ::recv(fd, ack, sizeof ack, MSG_WAITALL) == 3 && std::string_view(ack, 3) == "ok\n";
    }
    ::close(fd);
    return ok;
}

bool start_link_listener(const std::filesystem::path& socket,
                         std::function<void(std::vector<std::string>)> onLinks) {
    sockaddr_un addr;
    if (socket.empty() || !fill_address(socket, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    mode_t old = ::umask(0077);  // only this user may hand links over
    // bind creates the socket file with the permissions the umask leaves, so the mask must be set
    // first. It holds for the whole process and is put back after the last attempt to bind.
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!bound && errno == EADDRINUSE) {
        // Someone listening keeps the socket; a stale file left by a crash is replaced.
        if (int probe = connect_to(socket); probe >= 0) {
            ::close(probe);
        } else {
            ::unlink(socket.c_str());
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        }
    }
    ::umask(old);
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    // The detached thread keeps the callback and the listening descriptor for as long as the
    // process runs, so whatever onLinks refers to must live that long too.
    std::thread([fd, onLinks = std::move(onLinks)] {
        while (true) {
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (!peer_is_this_user(client)) {
                ::close(client);
                continue;
            }
            set_timeouts(client, 2);  // a silent sender cannot hold the listener
            std::string text;
            char buf[4096];
            ssize_t n;
            while (text.size() < kLinkBatchLimit && (n = ::recv(client, buf, sizeof buf, 0)) > 0)
                text.append(buf, static_cast<std::size_t>(n));
            // A connection that only checks whether we listen says nothing.
            if (!text.starts_with(kHandOverHeader)) {
                ::close(client);
                continue;
            }
            ::send(client, "ok\n", 3, MSG_NOSIGNAL);
            ::close(client);
            std::vector<std::string> links;
            // The header is 21 bytes. When "folionest:a" and a newline follow, the newline is
            // found at 32, one link is cut out, and start becomes 33, the text's size, which ends
            // the loop. A header alone skips the loop and gives the callback an empty list.
            std::size_t start = kHandOverHeader.size();
            while (start < text.size()) {
                auto nl = text.find('\n', start);
                std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                if (!line.empty()) links.push_back(line);
                if (nl == std::string::npos) break;
                start = nl + 1;
            }
            onLinks(std::move(links));
        }
    }).detach();
    return true;
}

void register_url_scheme(const std::filesystem::path& executable) {
    std::filesystem::path home = data_home();
    if (home.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(home / "applications", ec);
    std::filesystem::path file = home / "applications" / "folionest.desktop";
    std::string exe = executable.string();
    std::string quoted = "\"";
    // Inside a quoted Exec argument these four characters need a backslash: /opt/a$b becomes
    // "/opt/a\$b".
    for (char c : exe) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += "\"";
    std::string entry = "[Desktop Entry]\nType=Application\nName=Folionest\nComment=Write books\nExec=" + quoted +
                        " %u\nIcon=" + std::string(kIconName) + "\nTerminal=false\nCategories=Office;WordProcessor;\nMimeType=x-scheme-handler/folionest;\n";
    {
        std::ifstream in(file);
        std::string current{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // An unchanged entry ends the work before xdg-mime runs, so a handler the user picked
        // since then stays until the entry's text changes.
        if (current == entry) return;
    }
    // The new text goes to a file in the same folder, so the rename replaces the entry in one step
    // and a reader never meets a half-written one.
    std::filesystem::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << entry;
        if (!out) return;
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) return;
    // Make it the scheme's handler when the desktop's tool is there.
    for (const char* tool : {"/usr/bin/xdg-mime", "/usr/local/bin/xdg-mime"}) {
        if (::access(tool, X_OK) != 0) continue;
        const char* args[] = {tool, "default", "folionest.desktop", "x-scheme-handler/folionest", nullptr};
        pid_t pid;
        if (::posix_spawn(&pid, tool, nullptr, nullptr, const_cast<char* const*>(args), environ) == 0) {
            int status;
            ::waitpid(pid, &status, 0);
        }
        break;
    }
}

}  // namespace folionest::shell
