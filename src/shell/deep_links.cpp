#include "shell/deep_links.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace folionest::shell {

namespace {

constexpr std::size_t kLinkBatchLimit = 64 * 1024;

bool fill_address(const std::filesystem::path& socket, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = socket.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

std::filesystem::path data_home() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return x;
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".local/share";
    return {};
}

}  // namespace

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

std::filesystem::path instance_socket_path() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::filesystem::path(runtime) / "com.brynax.folionest.sock";
    return std::filesystem::temp_directory_path() / ("com.brynax.folionest-" + std::to_string(::getuid()) + ".sock");
}

bool forward_to_running_instance(const std::filesystem::path& socket, const std::vector<std::string>& links) {
    sockaddr_un addr;
    if (!fill_address(socket, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
        std::string text;
        for (const auto& l : links) text += l + "\n";
        std::size_t done = 0;
        while (ok && done < text.size()) {
            ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) ok = false;
            else done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

bool start_link_listener(const std::filesystem::path& socket,
                         std::function<void(std::vector<std::string>)> onLinks) {
    sockaddr_un addr;
    if (!fill_address(socket, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::unlink(socket.c_str());
    mode_t old = ::umask(0077);  // only this user may hand links over
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    std::thread([fd, onLinks = std::move(onLinks)] {
        while (true) {
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
                ::close(client);
                continue;
            }
            std::string text;
            char buf[4096];
            ssize_t n;
            while (text.size() < kLinkBatchLimit && (n = ::recv(client, buf, sizeof buf, 0)) > 0)
                text.append(buf, static_cast<std::size_t>(n));
            ::close(client);
            std::vector<std::string> links;
            std::size_t start = 0;
            while (start < text.size()) {
                auto nl = text.find('\n', start);
                std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                if (!line.empty()) links.push_back(line);
                if (nl == std::string::npos) break;
                start = nl + 1;
            }
            if (!links.empty()) onLinks(std::move(links));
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
    for (char c : exe) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += "\"";
    std::string entry = "[Desktop Entry]\nType=Application\nName=Folionest\nComment=Write books\nExec=" + quoted +
                        " %u\nTerminal=false\nCategories=Office;WordProcessor;\nMimeType=x-scheme-handler/folionest;\n";
    {
        std::ifstream in(file);
        std::string current{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (current == entry) return;
    }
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
