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

// The tar stream under the gzip layer, inflated by zlib as the tar reader
// asks for it. zlib checks each member's trailer (CRC-32 and length), which
// libarchive's own gzip filter leaves unchecked, so a damaged archive fails
// instead of giving changed files.
class GzipSource {
public:
    explicit GzipSource(std::string_view bytes) : buffer_(256 * 1024) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = 0;
        left_ = bytes.size();
        ready_ = inflateInit2(&stream_, 15 + 16) == Z_OK;
    }
    ~GzipSource() {
        if (ready_) inflateEnd(&stream_);
    }
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    // The next piece of the tar stream: its size, 0 at the end, -1 when the
    // gzip layer is damaged.
    la_ssize_t next(const void** out) {
        const la_ssize_t n = inflate_next(out);
        if (n < 0) damaged_ = true;
        return n;
    }
    // The tar reader words a failed read in its own terms ("Truncated input").
    bool damaged() const { return damaged_ || !ready_; }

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
        if (!ready_) return -1;
        while (!ended_) {
            feed();
            stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
            stream_.avail_out = static_cast<uInt>(buffer_.size());
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t made = buffer_.size() - stream_.avail_out;
            if (rc == Z_STREAM_END) {
                if (!next_member()) return -1;
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && made > 0)) {
                return -1;
            } else if (made == 0 && stream_.avail_in == 0 && left_ == 0) {
                return -1;  // the stream ends before its trailer
            }
            if (made > 0) {
                *out = buffer_.data();
                return static_cast<la_ssize_t>(made);
            }
        }
        return 0;
    }

    void feed() {
        if (stream_.avail_in > 0 || left_ == 0) return;
        const std::size_t piece = std::min<std::size_t>(left_, 1u << 30);
        stream_.avail_in = static_cast<uInt>(piece);
        left_ -= piece;
    }
    // After a member's trailer: another member follows, or only zero bytes
    // (padding), or the stream is damaged.
    bool next_member() {
        const auto* rest = reinterpret_cast<const unsigned char*>(stream_.next_in);
        const std::size_t size = stream_.avail_in + left_;
        if (size >= 2 && rest[0] == 0x1f && rest[1] == 0x8b) return inflateReset(&stream_) == Z_OK;
        for (std::size_t i = 0; i < size; ++i)
            if (rest[i] != 0) return false;
        ended_ = true;
        return true;
    }

    z_stream stream_{};
    std::vector<char> buffer_;
    std::size_t left_ = 0;
    bool ready_ = false;
    bool ended_ = false;
    bool damaged_ = false;
};

la_ssize_t read_gzip_source(struct archive* a, void* client, const void** out) {
    const la_ssize_t n = static_cast<GzipSource*>(client)->next(out);
    if (n < 0) archive_set_error(a, EILSEQ, "%s", kDamagedArchive.data());
    return n;
}

struct TarGz {
    std::unique_ptr<GzipSource> source;
    ArchiveReader reader;
    struct archive* get() const { return reader.get(); }
    std::string error() const { return source->damaged() ? std::string(kDamagedArchive) : reader_error(get()); }
};

std::expected<TarGz, std::string> open_tar_gz(std::string_view bytes) {
    // Only a gzip stream is a book archive; a bare tar or anything else is refused.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
        static_cast<unsigned char>(bytes[1]) != 0x8b)
        return std::unexpected(std::string("invalid gzip header"));
    TarGz tar{std::make_unique<GzipSource>(bytes), ArchiveReader(archive_read_new())};
    if (!tar.reader) return std::unexpected(std::string("Could not start the tar reader."));
    archive_read_support_format_tar(tar.get());
    if (archive_read_open(tar.get(), tar.source.get(), nullptr, read_gzip_source, nullptr) != ARCHIVE_OK)
        return std::unexpected(reader_error(tar.get()));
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
    std::uint64_t allowed = 0;
    std::uint64_t written = 0;
    std::string refusal;
};

std::expected<void, std::string> write_entry_data(const TarGz& tar, int fd, ExtractionBudget& budget) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const la_ssize_t n = archive_read_data(tar.get(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(tar.error());
        if (n == 0) return {};
        budget.written = saturating_add(budget.written, static_cast<std::uint64_t>(n));
        if (budget.written > budget.allowed) return std::unexpected(budget.refusal);
        const char* data = buffer.data();
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            const ssize_t w = ::write(fd, data, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_text(errno));
            }
            if (w == 0) return std::unexpected(std::string("failed to write whole buffer"));
            data += w;
            left -= static_cast<std::size_t>(w);
        }
    }
}

std::expected<void, std::string> make_parent_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return {};
}

struct OpenedArchive {
    std::string bytes;
    fs::path parent;
};

// Steps shared by the preview and the import: the archive file, the parent
// folder, the bytes (opened with the passphrase when sealed).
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
    auto bytes = core::read_file_bytes(archive);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (is_encrypted_book_archive(*bytes)) {
        emit_book_import_progress(app, operationId, "decrypting", "Decrypting book archive...", 0, 0, total, total);
        if (!passphrase || passphrase->empty()) return std::unexpected(std::string(kNeedsPassphrase));
        auto plain = decrypt_book_archive(*bytes, *passphrase);
        if (!plain) return std::unexpected(std::string(kCannotDecrypt));
        opened.bytes = std::move(*plain);
    } else {
        opened.bytes = std::move(*bytes);
    }
    return opened;
}

struct PendingFolderMode {
    fs::path path;
    mode_t mode;
};

// Writes every entry below `temp` with our own code: folders and regular
// files only, permission bits under the umask, never an owner or set-id bit.
std::expected<void, std::string> extract_entries(std::string_view bytes, const fs::path& temp,
                                                 const ArchiveBookSummary& summary, ExtractionBudget& budget,
                                                 const core::ApplicationHandle* app,
                                                 const std::optional<std::string>& operationId) {
    auto reader = open_tar_gz(bytes);
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto last_event = std::chrono::steady_clock::now();
    emit_book_import_progress(app, operationId, "extracting", "Extracting book files...", 0, summary.files, 0,
                              summary.bytes);
    const mode_t umask_bits = process_umask();
    std::vector<PendingFolderMode> folders;
    std::optional<std::string> top;
    std::uint64_t filesDone = 0;
    std::uint64_t bytesDone = 0;
    for (;;) {
        auto entry = next_entry(*reader);
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (!*entry) break;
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
        if (bytesDone > budget.allowed) return std::unexpected(budget.refusal);
        if (auto parents = make_parent_folders(target); !parents) return parents;
        Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm | 0600));
        if (out.fd < 0) return std::unexpected(errno_text(errno));
        if (auto written = write_entry_data(*reader, out.fd, budget); !written) return written;
        ++filesDone;
        const auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event).count() >
                kArchiveEventIntervalMs - 1 ||
            filesDone == summary.files) {
            emit_book_import_progress(app, operationId, "extracting",
                                      "Extracting " + std::to_string(filesDone) + " of " +
                                          std::to_string(summary.files) + " files...",
                                      filesDone, summary.files, bytesDone, summary.bytes);
            last_event = now;
        }
    }
    if (!reader->source->drain()) return std::unexpected(std::string(kDamagedArchive));
    if (!top) return std::unexpected(std::string(kNoFiles));
    if (*top != summary.root) return std::unexpected(std::string(kOneTopFolder));
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::chmod(it->path.c_str(), it->mode);
    return {};
}

}  // namespace

std::expected<std::string, std::string> check_archive_entry_path(std::string_view path) {
    auto parts = archive_path_components(path);
    if (!parts) return std::unexpected(std::move(parts.error()));
    return std::move(parts->front());
}

std::expected<ArchiveBookSummary, std::string> find_archive_book_root(std::string_view bytes) {
    auto reader = open_tar_gz(bytes);
    if (!reader) return std::unexpected(std::move(reader.error()));
    std::optional<ArchiveBookSummary> summary;
    auto read = [&]() -> std::expected<void, std::string> {
        for (;;) {
            auto entry = next_entry(*reader);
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
    };
    auto entries = read();
    // Damaged data can read as a strange entry before its checksum is met:
    // the damage is what to report.
    if (!reader->source->drain()) return std::unexpected(std::string(kDamagedArchive));
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (!summary) return std::unexpected(std::string(kNoFiles));
    return *summary;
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
    auto summary = find_archive_book_root(opened->bytes);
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
    // The whole archive is read and checked before anything is written.
    auto summary = find_archive_book_root(opened->bytes);
    if (!summary) return std::unexpected(std::move(summary.error()));
    const auto not_imported = [&parent](std::string error) {
        return std::unexpected(core::disk_error_text(std::move(error), "the book was not imported", parent));
    };
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return not_imported(core::io_error_text(ec));

    // The folder the book unpacks into comes first: a folder that cannot be
    // written to is said as such, not as a lack of space.
    ImportRunning running;
    auto temp = core::create_free_folder(parent, std::string(kImportFolderPrefix) + core::new_uuid_v4());
    if (!temp) return not_imported(std::move(temp.error()));
    TempFolderGuard guard{*temp};

    ExtractionBudget budget;
    budget.allowed = std::numeric_limits<std::uint64_t>::max();
    if (const auto free = hooks.freeSpace(parent)) {
        budget.allowed = *free > kExtractionMarginBytes ? *free - kExtractionMarginBytes : 0;
        budget.refusal = "There is not enough free space in " + core::path_text(parent) +
                         " to import this book: it needs " + readable_size(summary->bytes) + " plus the " +
                         readable_size(kExtractionMarginBytes) + " Folionest leaves free, and " +
                         readable_size(*free) + " are free.";
        if (summary->bytes > budget.allowed) return std::unexpected(budget.refusal);
    }

    if (auto extracted = extract_entries(opened->bytes, *temp, *summary, budget, &app, operationId); !extracted)
        return not_imported(std::move(extracted.error()));
    opened->bytes.clear();
    opened->bytes.shrink_to_fit();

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
