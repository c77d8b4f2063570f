#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/system_text.hpp"
#include "core/text.hpp"

namespace folionest::core {

namespace fs = std::filesystem;

namespace {
std::string errno_text(int err) { return io_error_text(std::error_code(err, std::system_category())); }

std::string random_suffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 12; ++i) out.push_back(digits[rng() % 36]);
    return out;
}

}  // namespace

std::expected<fs::path, std::string> final_link_target(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        auto status = fs::symlink_status(path, ec);
        if (ec || !fs::is_symlink(status)) return path;
        fs::path link = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(io_error_text(ec));
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::unexpected(errno_text(ELOOP));
}

bool write_all_bytes(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::expected<void, std::string> replace_file_atomically(const fs::path& target, std::string_view contents) {
    auto resolved = final_link_target(target);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& path = *resolved;
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";

    struct stat old {};
    const bool existed = ::stat(path.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return std::unexpected(errno_text(EISDIR));
    // The rename would succeed in a writable folder; a file its owner made
    // read-only is refused, as editors refuse it.
    if (existed && (old.st_mode & S_IWUSR) == 0)
        return std::unexpected(path_text(path) + " is read-only, so Folionest will not change it. Make the file "
                               "writable and try again.");

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // Hidden, so the walks over project content never pick it up.
        std::string name(1, '.');
        name += path.filename().string();
        name += ".tmp-";
        name += random_suffix();
        temp = folder / name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
    }
    if (fd < 0) return std::unexpected(errno_text(EEXIST));

    auto fail = [&](int err) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    };
    if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    if (!write_all_bytes(fd, contents)) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        fd = -1;
        return fail(errno);
    }
    fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::expected<std::size_t, int> read_some_bytes(int fd, char* into, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<std::string, std::string> read_file_bytes(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(errno_text(EISDIR));
    }
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        const auto n = read_some_bytes(fd, buf, sizeof buf);
        if (!n) {
            ::close(fd);
            return std::unexpected(errno_text(n.error()));
        }
        if (*n == 0) break;
        out.append(buf, *n);
    }
    ::close(fd);
    return out;
}

std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return bytes;
}

}  // namespace folionest::core
