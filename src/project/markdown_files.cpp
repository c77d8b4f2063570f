#include "project/markdown_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/text.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {
std::string errno_text(int err) { return io_error_text(std::error_code(err, std::system_category())); }

std::expected<void, std::string> read_markdown(const fs::path& path, MarkdownFile& file) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(walk_error_text(std::error_code(errno, std::system_category()), path));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    file.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0)
        file.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1000000);
    std::string bytes;
    bytes.resize(file.size);
    std::size_t got = 0;
    while (true) {
        if (got == bytes.size()) bytes.resize(bytes.size() + 4096);
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(errno_text(err));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    // Invalid bytes never fail the walk: the text shows them as U+FFFD and
    // the flag keeps anyone from writing it back.
    if (is_valid_utf8(bytes)) {
        file.text = std::move(bytes);
    } else {
        file.text = utf8_lossy(bytes);
        file.valid_utf8 = false;
    }
    return {};
}
}  // namespace

std::expected<std::vector<MarkdownFile>, std::string> collect_markdown_files(const fs::path& folder) {
    std::vector<MarkdownFile> files;
    std::string failure;
    auto walked = walk_tree(
        folder, [&](const fs::directory_entry& e) { return is_skipped_walk_entry(e.path(), folder); },
        [&](const fs::directory_entry& e) {
            if (!failure.empty()) return;
            std::error_code ec;
            if (entry_type(e, ec) != fs::file_type::regular || !is_markdown_file(e.path())) return;
            MarkdownFile file;
            file.relative_path = forward_slashes(path_text(e.path().lexically_relative(folder)));
            if (auto read = read_markdown(e.path(), file); !read) {
                failure = read.error();
                return;
            }
            files.push_back(std::move(file));
        });
    if (!walked) return std::unexpected(walked.error());
    if (!failure.empty()) return std::unexpected(failure);
    std::stable_sort(files.begin(), files.end(),
                     [](const MarkdownFile& a, const MarkdownFile& b) { return a.relative_path < b.relative_path; });
    return files;
}

}  // namespace folionest::project
