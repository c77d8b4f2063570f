#include "versions/archive_import.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/statvfs.h>
#include <zlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/application.hpp"
#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"
#include "core/worker_pool.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "versions/archive_crypto.hpp"
#include "versions/archive_export.hpp"
#include "versions/archive_io.hpp"

namespace folionest::versions {

namespace {

constexpr std::string_view kNeedsPassphrase = "FOLIONEST_ENCRYPTED_EXPORT_REQUIRES_PASSPHRASE";
constexpr std::string_view kCannotDecrypt =
    "Unable to decrypt this export. The passphrase may be wrong, or the file may be damaged.";
constexpr std::string_view kNoFiles = "Book archive did not contain any project files.";
constexpr std::string_view kDamagedArchive = "Book archive is damaged and cannot be read.";


bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components of an entry path, or the refusal. Windows forms count too,
// since an archive may come from any machine.
std::expected<std::vector<std::string>, std::string> archive_path_components(std::string_view path) {
    if (path.empty()) return std::unexpected(std::string("Book archive contains an empty path."));
    const bool network = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (network || drive || is_separator(path[0])) return std::unexpected(std::string(kUnsafeArchivePath));
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !is_separator(path[i])) continue;
        std::string_view part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty()) continue;
        if (part == "." && !parts.empty()) continue;
        parts.emplace_back(part);
    }
    if (parts.empty()) return std::unexpected(std::string("Book archive contains an empty path."));
    if (parts.front() == "." || parts.front() == "..") return std::unexpected(std::string(kUnsafeArchivePath));
    if (!core::is_valid_utf8(parts.front()))
        return std::unexpected(std::string("Book archive contains an invalid folder name."));
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i] == "..") return std::unexpected(std::string(kUnsafeArchivePath));
    return parts;
}

struct ArchiveReadDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadDeleter>;

std::string reader_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return text && *text ? text : "Could not read the book archive.";
}

constexpr std::size_t kReadPiece = 256 * 1024;

// The archive file's plain bytes in pieces, never the whole file: a sealed
// archive is opened piece by piece as it is read, and its tag, which covers
// every byte, is known only once the last one has been. Until then what it
// gave may be anything, so it goes only into the hidden import folder.
class ArchiveStream {
public:
    ArchiveStream(int fd, std::optional<SealedArchiveReading> sealed) : fd_(fd), buffer_(kReadPiece) {
        if (sealed) {
            cipher_left_ = sealed->sealedBytes - kSealedTagBytes;
            sealed_.emplace(std::move(*sealed));
        }
    }
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    // The next piece: its size, 0 at the end, -1 on a failure.
    la_ssize_t next(const void** out) {
        if (state_ != State::reading) return state_ == State::ended ? 0 : -1;
        const std::size_t want =
            sealed_ ? static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), cipher_left_)) : buffer_.size();
        if (sealed_ && want == 0) return check_tag();
        const auto n = core::read_some_bytes(fd_.fd, reinterpret_cast<char*>(buffer_.data()), want);
        if (!n) {
            read_error_ = errno_text(n.error());
            state_ = State::failed;
            return -1;
        }
        if (*n == 0) {
            // A sealed archive that ends before its length is cut short.
            state_ = sealed_ ? State::failed : State::ended;
            return sealed_ ? -1 : 0;
        }
        if (sealed_) {
            sealed_->cipher.open_in_place(buffer_.data(), *n);
            cipher_left_ -= *n;
        }
        *out = buffer_.data();
        return static_cast<la_ssize_t>(*n);
    }

    bool sealed() const { return sealed_.has_value(); }
    const std::optional<std::string>& read_error() const { return read_error_; }
    // Reads what is left of a sealed archive and answers whether its tag
    // holds; a plain one has nothing to hold.
    bool authentic() {
        if (!sealed_) return true;
        const void* ignored = nullptr;
        while (next(&ignored) > 0) {
        }
        return tag_held_;
    }

private:
    la_ssize_t check_tag() {
        unsigned char tag[kSealedTagBytes + 1];
        std::size_t got = 0;
        // One byte more than the tag: a file longer than its header says is not the archive sealed.
        while (got < sizeof tag) {
            const auto n = core::read_some_bytes(fd_.fd, reinterpret_cast<char*>(tag) + got, sizeof tag - got);
            if (!n) read_error_ = errno_text(n.error());
            if (!n || *n == 0) break;
            got += *n;
        }
        tag_held_ = !read_error_ && got == kSealedTagBytes && sealed_->cipher.tag_holds(tag);
        state_ = tag_held_ ? State::ended : State::failed;
        return tag_held_ ? 0 : -1;
    }

    enum class State { reading, ended, failed };
    Fd fd_;
    std::vector<unsigned char> buffer_;
    std::optional<SealedArchiveReading> sealed_;
    std::uint64_t cipher_left_ = 0;
    State state_ = State::reading;
    bool tag_held_ = false;
    std::optional<std::string> read_error_;
};

// The tar stream under the gzip layer, inflated by zlib as the tar reader
// asks for it. zlib checks each member's trailer (CRC-32 and length), which
// libarchive's own gzip filter leaves unchecked, so a damaged archive fails
// instead of giving changed files.
class GzipSource {
public:
    explicit GzipSource(ArchiveStream& input) : input_(input), buffer_(kReadPiece) {
        ready_ = inflateInit2(&stream_, 15 + 16) == Z_OK;
    }
    ~GzipSource() {
        if (ready_) inflateEnd(&stream_);
    }
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    // The next piece of the tar stream: its size, 0 at the end, -1 when the
    // gzip layer (or the file under it) fails.
    la_ssize_t next(const void** out) {
        const la_ssize_t n = inflate_next(out);
        if (n < 0) damaged_ = true;
        return n;
    }
    // The tar reader words a failed read in its own terms ("Truncated input").
    bool damaged() const { return damaged_ || !ready_; }
    // Only a gzip stream is a book archive; a bare tar or anything else is refused.
    bool bad_header() const { return bad_header_; }

    // Inflates whatever the tar reader left unread, so the last trailer is
    // checked too.
    bool drain() {
        const void* ignored = nullptr;
        for (;;) {
            const la_ssize_t n = next(&ignored);
            if (n < 0) return false;
            if (n == 0) return true;
        }
    }

private:
    la_ssize_t inflate_next(const void** out) {
        if (!ready_ || damaged_) return -1;
        while (!ended_) {
            if (stream_.avail_in == 0 && !input_done_ && !pull()) return -1;
            if (between_members_) {
                if (!next_member()) return -1;
                continue;
            }
            stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
            stream_.avail_out = static_cast<uInt>(buffer_.size());
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t made = buffer_.size() - stream_.avail_out;
            if (rc == Z_STREAM_END) {
                between_members_ = true;
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && made > 0)) {
                return -1;
            } else if (made == 0 && stream_.avail_in == 0 && input_done_) {
                return -1;  // the stream ends before its trailer
            }
            if (made > 0) {
                *out = buffer_.data();
                return static_cast<la_ssize_t>(made);
            }
        }
        return 0;
    }

    bool pull() {
        const void* piece = nullptr;
        const la_ssize_t n = input_.next(&piece);
        if (n < 0) return false;
        if (n == 0) {
            input_done_ = true;
            if (magic_seen_ < 2) bad_header_ = true;
            return !bad_header_;
        }
        const auto* bytes = static_cast<const unsigned char*>(piece);
        for (la_ssize_t i = 0; magic_seen_ < 2 && i < n; ++i, ++magic_seen_)
            if (bytes[i] != (magic_seen_ == 0 ? 0x1f : 0x8b)) bad_header_ = true;
        if (bad_header_) return false;
        stream_.next_in = const_cast<Bytef*>(bytes);
        stream_.avail_in = static_cast<uInt>(n);
        return true;
    }

    // After a member's trailer: another member follows, or only zero bytes
    // (padding), or the stream is damaged. Answers false on damage.
    bool next_member() {
        if (stream_.avail_in == 0) {
            if (input_done_) ended_ = true;
            return true;
        }
        const auto* rest = stream_.next_in;
        if (!padding_ && rest[0] == 0x1f) {
            if (stream_.avail_in >= 2 && rest[1] != 0x8b) return false;
            between_members_ = false;
            return inflateReset(&stream_) == Z_OK;
        }
        padding_ = true;
        for (uInt i = 0; i < stream_.avail_in; ++i)
            if (rest[i] != 0) return false;
        stream_.next_in += stream_.avail_in;
        stream_.avail_in = 0;
        return true;
    }

    ArchiveStream& input_;
    z_stream stream_{};
    std::vector<char> buffer_;
    int magic_seen_ = 0;
    bool ready_ = false;
    bool input_done_ = false;
    bool between_members_ = false;
    bool padding_ = false;
    bool ended_ = false;
    bool damaged_ = false;
    bool bad_header_ = false;
};

la_ssize_t read_gzip_source(struct archive* a, void* client, const void** out) {
    const la_ssize_t n = static_cast<GzipSource*>(client)->next(out);
    if (n < 0) archive_set_error(a, EILSEQ, "%s", kDamagedArchive.data());
    return n;
}

// The tar reader over the gzip layer over the file.
struct TarGz {
    std::unique_ptr<ArchiveStream> input;
    std::unique_ptr<GzipSource> source;
    ArchiveReader reader;
    struct archive* get() const { return reader.get(); }
    std::string error() const {
        if (input->read_error()) return *input->read_error();
        if (source->bad_header()) return "invalid gzip header";
        return source->damaged() ? std::string(kDamagedArchive) : reader_error(get());
    }
    // What a failure (`error`, or none after the last entry) is reported as:
    // its deepest cause. A sealed archive's tag comes first (a wrong
    // passphrase reads as garbage), then the file and the gzip layer (damaged
    // data can read as a strange entry before its checksum is met), then the
    // failure itself.
    std::expected<void, std::string> finish(std::optional<std::string> error) {
        const bool inflated = source->drain();
        const bool authentic = input->authentic();
        if (input->read_error()) return std::unexpected(*input->read_error());
        if (!authentic) return std::unexpected(std::string(kCannotDecrypt));
        if (!inflated) return std::unexpected(this->error());
        if (error) return std::unexpected(std::move(*error));
        return {};
    }
};

std::expected<TarGz, std::string> open_tar_gz(std::unique_ptr<ArchiveStream> input) {
    TarGz tar{std::move(input), nullptr, ArchiveReader(archive_read_new())};
    tar.source = std::make_unique<GzipSource>(*tar.input);
    if (!tar.reader) return std::unexpected(std::string("Could not start the tar reader."));
    archive_read_support_format_tar(tar.get());
    if (archive_read_open(tar.get(), tar.source.get(), nullptr, read_gzip_source, nullptr) != ARCHIVE_OK)
        return std::unexpected(tar.finish(reader_error(tar.get())).error());
    return tar;
}

// Reads the next header: the entry, none at the end, or the reader's text.
std::expected<archive_entry*, std::string> next_entry(const TarGz& tar) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(tar.get(), &entry);
    if (rc == ARCHIVE_EOF) return nullptr;
    if (rc < ARCHIVE_WARN) return std::unexpected(tar.error());
    return entry;
}

struct CheckedEntry {
    std::vector<std::string> parts;
    bool regular = false;
    std::uint64_t size = 0;
};

// Only folders and regular files below the top folder's own tree, never
// its `.git`: nothing else can be written safely or belongs in a book.
std::expected<CheckedEntry, std::string> check_entry(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return std::unexpected(std::string("Book archive contains an empty path."));
    auto parts = archive_path_components(raw);
    if (!parts) return std::unexpected(std::move(parts.error()));
    const auto type = archive_entry_filetype(entry);
    const bool hardlink = archive_entry_hardlink(entry) != nullptr;
    if ((type != AE_IFREG && type != AE_IFDIR) || hardlink) return std::unexpected(std::string(kUnsafeArchivePath));
    if (parts->size() >= 2 && (*parts)[1] == ".git") return std::unexpected(std::string(kUnsafeArchivePath));
    CheckedEntry checked;
    checked.parts = std::move(*parts);
    checked.regular = type == AE_IFREG;
    if (checked.regular && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
        checked.size = static_cast<std::uint64_t>(archive_entry_size(entry));
    return checked;
}

mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

// Removes a folder tree, giving its folders back their write bit when a
// read-only one stands in the way.
void remove_tree(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!ec) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    ::chmod(root.c_str(), 0700);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) && !it->is_symlink(kind)) ::chmod(it->path().c_str(), 0700);
    }
    std::error_code again;
    fs::remove_all(root, again);
}

// "12 bytes", "3.4 KB", "1.2 GB": decimal units, as file managers show them.
std::string readable_size(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

struct TempFolderGuard {
    fs::path path;
    ~TempFolderGuard() {
        if (!path.empty()) remove_tree(path);
    }
};

// Imports under way in this process: while one runs, no folder beside the
// books is taken for an abandoned one.
std::atomic<int> imports_running{0};
struct ImportRunning {
    ImportRunning() { ++imports_running; }
    ~ImportRunning() { --imports_running; }
    ImportRunning(const ImportRunning&) = delete;
    ImportRunning& operator=(const ImportRunning&) = delete;
};


// What extraction may still write before it would pass the free space
// (less a margin) measured when it began.
struct ExtractionBudget {
    std::uint64_t allowed = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t written = 0;
    std::optional<std::uint64_t> free;
};

std::string no_room_text(const fs::path& parent, std::uint64_t needed, std::uint64_t free) {
    return "There is not enough free space in " + core::path_text(parent) + " to import this book: it needs " +
           readable_size(needed) + " plus the " + readable_size(kExtractionMarginBytes) +
           " Folionest leaves free, and " + readable_size(free) + " are free.";
}

// Streams one entry's data to the file, block by block as the tar reader
// holds it, never the whole entry.
std::expected<void, std::string> write_entry_data(const TarGz& tar, int fd, ExtractionBudget& budget) {
    static constexpr char zeros[4096] = {};
    std::uint64_t position = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int rc = archive_read_data_block(tar.get(), &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        if (rc < ARCHIVE_WARN) return std::unexpected(tar.error());
        const auto at = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0));
        // A hole of a sparse entry is written out as the zeros it reads as.
        while (position < at) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, at - position));
            budget.written = saturating_add(budget.written, piece);
            if (budget.written > budget.allowed) return std::unexpected(std::string());
            if (!core::write_all_bytes(fd, std::string_view(zeros, piece))) return std::unexpected(errno_text(errno));
            position += piece;
        }
        budget.written = saturating_add(budget.written, size);
        if (budget.written > budget.allowed) return std::unexpected(std::string());
        if (!core::write_all_bytes(fd, std::string_view(static_cast<const char*>(block), size)))
            return std::unexpected(errno_text(errno));
        position += size;
    }
}

struct OpenedArchive {
    fs::path archive;
    fs::path parent;
    std::uint64_t size = 0;
    // Derived once: a second stream of the same file starts from a copy.
    std::optional<SealedArchiveReading> sealed;
};

std::expected<std::unique_ptr<ArchiveStream>, std::string> open_archive_stream(const OpenedArchive& opened) {
    auto fd = core::open_regular_file(opened.archive);
    if (!fd) return std::unexpected(std::move(fd.error()));
    if (!opened.sealed) return std::make_unique<ArchiveStream>(*fd, std::nullopt);
    if (::lseek(*fd, static_cast<off_t>(kEncryptedHeaderSize), SEEK_SET) < 0) {
        const int err = errno;
        ::close(*fd);
        return std::unexpected(errno_text(err));
    }
    SealedArchiveReading copy{opened.sealed->cipher.copy(), opened.sealed->sealedBytes};
    return std::make_unique<ArchiveStream>(*fd, std::move(copy));
}

// Steps shared by the preview and the import: the archive file, the parent
// folder, and for a sealed archive its header and key. Nothing of the
// archive is held: its entries are read as a stream later.
std::expected<OpenedArchive, std::string> open_book_archive(std::string_view archive_path,
                                                            const std::optional<std::string>& parent_text,
                                                            const std::optional<std::string>& passphrase,
                                                            const core::ApplicationHandle* app,
                                                            const std::optional<std::string>& operationId) {
    const fs::path archive(std::string(core::trim(archive_path)));
    if (!archive.empty() && !archive.is_absolute())
        return std::unexpected(core::not_absolute_refusal(archive_path, "Archive path"));
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec))
        return std::unexpected(std::string("Choose an existing .folionest-book archive."));
    OpenedArchive opened;
    opened.archive = archive;
    if (parent_text && !core::trim(*parent_text).empty()) {
        auto parent = core::absolute_path(*parent_text, "Destination folder");
        if (!parent) return std::unexpected(std::move(parent.error()));
        opened.parent = std::move(*parent);
    } else {
        auto parent = project::default_library_folder();
        if (!parent) return std::unexpected(std::move(parent.error()));
        opened.parent = std::move(*parent);
    }
    std::error_code size_ec;
    const std::uintmax_t size = fs::file_size(archive, size_ec);
    const std::uint64_t total = size_ec ? 0 : size;
    emit_book_import_progress(app, operationId, "reading", "Reading book archive...", 0, 0, 0, total);

    auto fd = core::open_regular_file(archive);
    if (!fd) return std::unexpected(std::move(fd.error()));
    Fd file(*fd);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected(errno_text(errno));
    opened.size = static_cast<std::uint64_t>(st.st_size);
    std::string head(kEncryptedHeaderSize, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const auto n = core::read_some_bytes(file.fd, head.data() + got, head.size() - got);
        if (!n) return std::unexpected(errno_text(n.error()));
        if (*n == 0) break;
        got += *n;
    }
    head.resize(got);
    if (is_encrypted_book_archive(head)) {
        emit_book_import_progress(app, operationId, "decrypting", "Decrypting book archive...", 0, 0, total, total);
        if (!passphrase || passphrase->empty()) return std::unexpected(std::string(kNeedsPassphrase));
        auto sealed = open_sealed_archive_header(head, opened.size, *passphrase);
        if (!sealed) return std::unexpected(std::string(kCannotDecrypt));
        opened.sealed.emplace(std::move(*sealed));
    } else if (head.size() < 2 || static_cast<unsigned char>(head[0]) != 0x1f ||
               static_cast<unsigned char>(head[1]) != 0x8b) {
        return std::unexpected(std::string("invalid gzip header"));
    }
    return opened;
}

// Reads the headers of the entries left, data unread, into `summary`; what
// the preview needs, and the totals of the progress events.
std::expected<void, std::string> scan_entries(TarGz& tar, std::optional<ArchiveBookSummary>& summary,
                                              const std::atomic<bool>* stop = nullptr) {
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(std::string());
        auto entry = next_entry(tar);
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (!*entry) return {};
        auto checked = check_entry(*entry);
        if (!checked) return std::unexpected(std::move(checked.error()));
        if (!summary) summary = ArchiveBookSummary{checked->parts.front(), 0, 0};
        else if (summary->root != checked->parts.front()) return std::unexpected(std::string(kOneTopFolder));
        if (checked->regular) {
            ++summary->files;
            summary->bytes = saturating_add(summary->bytes, checked->size);
        }
    }
}

// The archive's summary, read on a stream of its own.
std::expected<ArchiveBookSummary, std::string> summarize_archive(const OpenedArchive& opened,
                                                                 const std::atomic<bool>* stop = nullptr) {
    auto input = open_archive_stream(opened);
    if (!input) return std::unexpected(std::move(input.error()));
    auto tar = open_tar_gz(std::move(*input));
    if (!tar) return std::unexpected(std::move(tar.error()));
    std::optional<ArchiveBookSummary> summary;
    auto scanned = scan_entries(*tar, summary, stop);
    if (stop && stop->load()) return std::unexpected(std::string());
    if (auto done = tar->finish(scanned ? std::nullopt : std::optional(std::move(scanned.error()))); !done)
        return std::unexpected(std::move(done.error()));
    if (!summary) return std::unexpected(std::string(kNoFiles));
    return *summary;
}

// The totals the progress events carry, counted on a second stream of the
// file beside the extraction, so the extraction never waits for them.
class ArchiveCount {
public:
    explicit ArchiveCount(const OpenedArchive& opened)
        : thread_([this, &opened] {
              auto counted = summarize_archive(opened, &stop_);
              std::lock_guard lock(mutex_);
              result_ = std::move(counted);
              done_ = true;
          }) {}
    ~ArchiveCount() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ArchiveCount(const ArchiveCount&) = delete;
    ArchiveCount& operator=(const ArchiveCount&) = delete;

    // The totals once counted.
    std::optional<ArchiveBookSummary> ready() const {
        std::lock_guard lock(mutex_);
        if (!done_ || !result_) return std::nullopt;
        return *result_;
    }
    // Waits for the count: the summary, or its failure.
    std::expected<ArchiveBookSummary, std::string> wait() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    bool done_ = false;
    std::expected<ArchiveBookSummary, std::string> result_ = std::unexpected(std::string());
    std::thread thread_;
};

struct PendingFolderMode {
    fs::path path;
    mode_t mode;
};

struct ExtractedArchive {
    std::string root;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Writes every entry below `temp` with our own code, in one pass over the
// stream: folders and regular files only, permission bits under the umask,
// never an owner or set-id bit. A sealed archive's tag is checked at the
// end, before the caller keeps anything.
std::expected<ExtractedArchive, std::string> extract_entries(const OpenedArchive& opened, const fs::path& temp,
                                                             ExtractionBudget& budget,
                                                             const core::ApplicationHandle* app,
                                                             const std::optional<std::string>& operationId) {
    auto input = open_archive_stream(opened);
    if (!input) return std::unexpected(std::move(input.error()));
    auto reader = open_tar_gz(std::move(*input));
    if (!reader) return std::unexpected(std::move(reader.error()));
    ArchiveCount count(opened);
    std::optional<ArchiveBookSummary> totals;
    const auto counted = [&] {
        if (!totals) totals = count.ready();
        return totals.has_value();
    };
    auto last_event = std::chrono::steady_clock::now();
    emit_book_import_progress(app, operationId, "extracting", "Extracting book files...", 0,
                              counted() ? totals->files : 0, 0, counted() ? totals->bytes : 0);
    const mode_t umask_bits = process_umask();
    std::vector<PendingFolderMode> folders;
    std::optional<std::string> top;
    std::uint64_t filesDone = 0;
    std::uint64_t bytesDone = 0;
    bool last_sent = false;
    fs::path made_folder;
    // The free space would be passed: the refusal names what the book needs,
    // which the count knows once it has read the whole archive.
    const auto no_room = [&]() -> std::expected<ExtractedArchive, std::string> {
        auto whole = count.wait();
        if (!whole) return std::unexpected(std::move(whole.error()));
        return std::unexpected(no_room_text(opened.parent, whole->bytes, budget.free.value_or(0)));
    };
    auto extracted = [&]() -> std::expected<void, std::string> {
        for (;;) {
            auto entry = next_entry(*reader);
            if (!entry) return std::unexpected(std::move(entry.error()));
            if (!*entry) return {};
            auto checked = check_entry(*entry);
            if (!checked) return std::unexpected(std::move(checked.error()));
            if (top && *top != checked->parts.front()) return std::unexpected(std::string(kOneTopFolder));
            top = checked->parts.front();
            if (checked->regular) bytesDone = saturating_add(bytesDone, checked->size);

            fs::path target = temp;
            for (const std::string& part : checked->parts) target /= part;
            // An archive made elsewhere may hold any modes: the writer always
            // keeps the right to open, change and remove the book's files.
            const auto perm = static_cast<mode_t>(archive_entry_perm(*entry) & 0777);
            if (!checked->regular) {
                std::error_code ec;
                fs::create_directories(target, ec);
                if (ec) return std::unexpected(core::io_error_text(ec));
                // Applied at the end, so a folder without write bits for others
                // still receives its files.
                folders.push_back({target, static_cast<mode_t>((perm | 0700) & ~umask_bits)});
                continue;
            }
            // An empty error says the free space would be passed.
            if (bytesDone > budget.allowed || (counted() && totals->bytes > budget.allowed))
                return std::unexpected(std::string());
            if (target.parent_path() != made_folder) {
                std::error_code ec;
                fs::create_directories(target.parent_path(), ec);
                if (ec) return std::unexpected(core::io_error_text(ec));
                made_folder = target.parent_path();
            }
            Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm | 0600));
            if (out.fd < 0) return std::unexpected(errno_text(errno));
            if (auto written = write_entry_data(*reader, out.fd, budget); !written) return written;
            ++filesDone;
            const auto now = std::chrono::steady_clock::now();
            const bool last = counted() && filesDone == totals->files;
            if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event).count() >
                    kArchiveEventIntervalMs - 1 ||
                last) {
                // Until the count is in, the events tell what is done so far.
                const std::string of = counted() ? " of " + std::to_string(totals->files) : std::string();
                emit_book_import_progress(app, operationId, "extracting",
                                          "Extracting " + std::to_string(filesDone) + of + " files...", filesDone,
                                          counted() ? totals->files : 0, bytesDone, counted() ? totals->bytes : 0);
                last_event = now;
                last_sent = last;
            }
        }
    }();
    if (!extracted && extracted.error().empty()) {
        if (auto checked = reader->finish(std::nullopt); !checked) return std::unexpected(std::move(checked.error()));
        return no_room();
    }
    if (auto checked = reader->finish(extracted ? std::nullopt : std::optional(std::move(extracted.error())));
        !checked)
        return std::unexpected(std::move(checked.error()));
    if (!top) return std::unexpected(std::string(kNoFiles));
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::chmod(it->path.c_str(), it->mode);
    // The count may still have been reading when the last file came.
    if (filesDone > 0 && !last_sent)
        emit_book_import_progress(app, operationId, "extracting",
                                  "Extracting " + std::to_string(filesDone) + " of " + std::to_string(filesDone) +
                                      " files...",
                                  filesDone, filesDone, bytesDone, bytesDone);
    return ExtractedArchive{*top, filesDone, bytesDone};
}

}  // namespace

std::expected<std::string, std::string> check_archive_entry_path(std::string_view path) {
    auto parts = archive_path_components(path);
    if (!parts) return std::unexpected(std::move(parts.error()));
    return std::move(parts->front());
}

std::expected<fs::path, std::string> import_destination_path(const fs::path& parent, const std::string& root,
                                                             const std::optional<std::string>& mode) {
    if (!mode || mode->empty() || *mode == "createCopy") return project::unique_path(parent, root);
    if (*mode == "overwrite") return parent / root;
    return std::unexpected("Unsupported book import mode: " + *mode);
}

std::expected<void, std::string> replace_with_imported_book(const fs::path& extracted, const fs::path& destination,
                                                            const fs::path& temp, const FolderRename& rename) {
    std::error_code ec;
    const fs::file_status link_status = fs::symlink_status(destination, ec);
    if (!fs::exists(link_status)) {
        if (auto moved = rename(extracted, destination); moved) return std::unexpected(core::io_error_text(moved));
        return {};
    }
    std::error_code follow_ec;
    if (!fs::is_directory(fs::status(destination, follow_ec)))
        return std::unexpected("Cannot overwrite " + core::path_text(destination) + " because it is not a folder.");
    // The old book waits beside its place under a visible free name until the
    // new one is in: a kill between the two moves leaves both books in the
    // library, never neither.
    auto aside = core::move_to_free_name(destination, destination.parent_path(),
                                         destination.filename().native() + std::string(kReplacedBookSuffix));
    if (!aside) return std::unexpected(std::move(aside.error()));
    if (auto moved = rename(extracted, destination); moved) {
        const std::string why = core::io_error_text(moved);
        if (!rename(*aside, destination)) return std::unexpected(why);
        // Its own place was taken meanwhile: the old book stays where it waited.
        return std::unexpected("The imported book could not be moved into place (" + why +
                               "); the previous book is kept at " + core::path_text(*aside) + ".");
    }
    // Into the hidden temporary folder first, so a removal cut short never
    // leaves half a book in the library.
    if (rename(*aside, temp / "replaced-book")) remove_tree(*aside);
    return {};
}

void emit_book_import_progress(const core::ApplicationHandle* app, const std::optional<std::string>& operationId,
                               std::string_view stage, std::string message, std::uint64_t filesDone,
                               std::uint64_t totalFiles, std::uint64_t bytesDone, std::uint64_t totalBytes) {
    emit_book_archive_progress(app, operationId, kBookImportProgressEvent, stage, std::move(message), filesDone,
                               totalFiles, bytesDone, totalBytes);
}

std::expected<BookArchiveImportPreview, std::string> preview_book_archive_import_blocking(
    const PreviewBookArchiveImportRequest& request) {
    auto opened = open_book_archive(request.archivePath, request.destinationParentPath, request.passphrase, nullptr,
                                    std::nullopt);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto summary = summarize_archive(*opened);
    if (!summary) return std::unexpected(std::move(summary.error()));
    const fs::path preferred = opened->parent / summary->root;
    std::error_code ec;
    return BookArchiveImportPreview{summary->root, core::path_text(opened->parent), core::path_text(preferred),
                                    core::path_text(project::unique_path(opened->parent, summary->root)),
                                    fs::exists(preferred, ec)};
}

BookImportHooks default_book_import_hooks() {
    return {[](const fs::path& folder) -> std::optional<std::uint64_t> {
                struct statvfs info {};
                if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
                return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
            },
            core::rename_no_replace};
}

std::expected<BookArchiveImportResult, std::string> import_book_archive_blocking(
    const core::ApplicationHandle& app, const ImportBookArchiveRequest& request, const BookImportHooks& hooks) {
    // An id of blanks only sends nothing, like an absent one.
    std::optional<std::string> operationId;
    if (request.operationId && !core::trim(*request.operationId).empty())
        operationId = std::string(core::trim(*request.operationId));
    auto opened = open_book_archive(request.archivePath, request.destinationParentPath, request.passphrase, &app,
                                    operationId);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const fs::path& parent = opened->parent;
    const auto not_imported = [&parent](std::string error) {
        return std::unexpected(core::disk_error_text(std::move(error), "the book was not imported", parent));
    };
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return not_imported(core::io_error_text(ec));

    // The folder the book unpacks into comes first: a folder that cannot be
    // written to is said as such, not as a lack of space. Nothing leaves it
    // before the whole archive has been read and checked.
    ImportRunning running;
    auto temp = core::create_free_folder(parent, std::string(kImportFolderPrefix) + core::new_uuid_v4());
    if (!temp) return not_imported(std::move(temp.error()));
    TempFolderGuard guard{*temp};

    ExtractionBudget budget;
    if (const auto free = hooks.freeSpace(parent)) {
        budget.free = *free;
        budget.allowed = *free > kExtractionMarginBytes ? *free - kExtractionMarginBytes : 0;
    }
    auto summary = extract_entries(*opened, *temp, budget, &app, operationId);
    if (!summary) return not_imported(std::move(summary.error()));

    const fs::path book = *temp / summary->root;
    if (!fs::is_regular_file(fs::symlink_status(book / "book.md", ec)))
        return std::unexpected(std::string("Book archive is missing book.md."));
    if (!fs::is_regular_file(fs::symlink_status(book / "folionest.project.json", ec)))
        return std::unexpected(std::string("Book archive is missing folionest.project.json."));
    auto manifest = project::read_project_manifest(book);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (auto valid = project::validate_project_manifest(*manifest); !valid)
        return std::unexpected(std::move(valid.error()));

    const bool overwrite = request.importMode && *request.importMode == "overwrite";
    auto chosen = import_destination_path(parent, summary->root, request.importMode);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    emit_book_import_progress(&app, operationId, "finalizing", "Finalizing imported book...", summary->files,
                              summary->files, summary->bytes, summary->bytes);

    fs::path destination = *chosen;
    if (overwrite) {
        if (auto placed = replace_with_imported_book(book, destination, *temp, hooks.rename); !placed)
            return std::unexpected(std::move(placed.error()));
    } else {
        // A copy never replaces anything: a name taken meanwhile gives the next free one.
        auto moved = core::move_to_free_name(book, parent, summary->root);
        if (!moved) return std::unexpected(std::move(moved.error()));
        destination = std::move(*moved);
    }

    auto card = project::load_library_book(destination);
    if (!card) return std::unexpected(std::move(card.error()));
    emit_book_import_progress(&app, operationId, "done", "Book import complete.", summary->files, summary->files,
                              summary->bytes, summary->bytes);
    return BookArchiveImportResult{std::move(*card), core::path_text(destination)};
}

std::vector<fs::path> remove_abandoned_import_folders(const fs::path& folder, std::chrono::seconds age) {
    std::vector<fs::path> removed;
    if (imports_running > 0) return removed;
    const auto cutoff = fs::file_time_type::clock::now() - age;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().native().starts_with(kImportFolderPrefix)) continue;
        std::error_code kind;
        // Never through a link: only the import's own folder goes.
        if (!fs::is_directory(it->symlink_status(kind))) continue;
        const auto written = it->last_write_time(kind);
        if (kind || written >= cutoff) continue;
        remove_tree(it->path());
        if (!core::entry_exists(it->path())) removed.push_back(it->path());
    }
    return removed;
}

std::expected<BookArchiveImportPreview, std::string> preview_book_archive_import(
    PreviewBookArchiveImportRequest request) {
    std::expected<BookArchiveImportPreview, std::string> result =
        std::unexpected(std::string("Book import preview did not finish."));
    core::run_blocking([&] { result = preview_book_archive_import_blocking(request); });
    return result;
}

std::expected<BookArchiveImportResult, std::string> import_book_archive(const core::ApplicationHandle& app,
                                                                       ImportBookArchiveRequest request) {
    std::expected<BookArchiveImportResult, std::string> result =
        std::unexpected(std::string("Book import did not finish."));
    core::run_blocking([&] { result = import_book_archive_blocking(app, request); });
    return result;
}

}  // namespace folionest::versions
