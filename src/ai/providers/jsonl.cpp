/*
 * Appends one record to a log file, making its folder first, and reports the first step that
 * failed as the system's text.
 */
#include "ai/providers/jsonl.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/system_text.hpp"


namespace folionest::providers {

std::expected<void, std::string> append_jsonl_line(const std::filesystem::path& file, const std::string& line) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(core::io_error_text(std::error_code(errno, std::generic_category())));
    ssize_t written;
    // A negative count means nothing was written, so trying again after a signal cannot double the
    // line.
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (written < 0) return std::unexpected(core::io_error_text(std::error_code(writeErrno, std::generic_category())));
    // A short write is not continued, since the rest could land behind another writer's line; it
    // is reported as a full disk.
    if (static_cast<std::size_t>(written) != line.size())
        return std::unexpected(core::io_error_text(std::make_error_code(std::errc::no_space_on_device)));
    if (!closed) return std::unexpected(core::io_error_text(std::error_code(errno, std::generic_category())));
    return {};
}

}  // namespace folionest::providers
