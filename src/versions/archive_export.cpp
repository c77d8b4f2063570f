/*
 * Packs a book folder into a gzip-compressed tar, seals it if a passphrase is given, and puts it
 * in place by renaming a finished temporary file. The export first checks the book and its
 * manifest, then brings the SQLite stores up to date, lists the files and streams them. The stores
 * must come before the listing, because their side files are left out of the archive. While
 * streaming, libarchive hands tar blocks to the gzip layer, whose output gathers in a buffer of
 * about 1 MiB that is sealed and written each time it fills. Failures travel back as text, and
 * progress goes out as events tied to the caller's operation id.
 */
#include "versions/archive_export.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>

#include "core/application.hpp"
#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "project/folders.hpp"
#include "project/journal.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "research/store.hpp"
#include "versions/archive_io.hpp"
#include "versions/history.hpp"

namespace folionest::versions {

namespace {

// The id is repeated in every progress event, so an overlong one from the caller is cut to this
// length.
constexpr std::size_t kMaxOperationIdChars = 128;
// Stands in where the destination's own name is empty or cannot be given as UTF-8, both in the
// temporary name and in the result.
constexpr std::string_view kFallbackArchiveName = "book.folionest-book";
constexpr std::size_t kCopyChunk = 256 * 1024;


// Output of the gzip layer: a file descriptor or a growing buffer.
using ByteSink = std::function<std::expected<void, std::string>(const unsigned char*, std::size_t)>;

// One write call may take fewer bytes than it was given, so the loop moves on by what was taken
// until nothing is left. A size of 0 succeeds without a system call.
std::expected<void, std::string> write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        // With no bytes taken and no error set, another round would make no progress and could
        // loop forever.
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// One gzip member with a fixed header (no name, time 0, OS 255) at level 6,
// so the same book gives the same bytes on every machine.
class GzipLayer {
public:
    // The 15 asks for zlib's largest window, and the added 16 makes it write a gzip wrapper
    // instead of a zlib one. A failed setup shows only through ready(), which must be checked
    // before the first write.
    explicit GzipLayer(ByteSink sink) : sink_(std::move(sink)) {
        ready_ = deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (ready_) {
            // zlib keeps a pointer to this header until it writes it with the first output, so it
            // is a member and must be set before any data is compressed.
            header_.time = 0;
            header_.os = 255;
            ready_ = deflateSetHeader(&z_, &header_) == Z_OK;
        }
    }
    ~GzipLayer() { deflateEnd(&z_); }
    // zlib's internal state points back at z_ and at header_, so a copied or moved object would
    // leave those pointers aimed at the old one.
    GzipLayer(const GzipLayer&) = delete;
    GzipLayer& operator=(const GzipLayer&) = delete;

    bool ready() const { return ready_; }
    std::expected<void, std::string> write(const void* data, std::size_t size) { return pump(data, size, Z_NO_FLUSH); }
    // Drains what zlib still holds and adds the gzip trailer. It comes once, after the last write;
    // without it the member has no checksum and no end.
    std::expected<void, std::string> finish() { return pump(nullptr, 0, Z_FINISH); }
    // The callback below can only tell libarchive that it failed, so the sink's own message waits
    // here for the code that reports it.
    std::string error;

private:
    std::expected<void, std::string> pump(const void* data, std::size_t size, int flush) {
        // zlib's input pointer is not const by default, but deflate only reads from it.
        z_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        z_.avail_in = static_cast<uInt>(size);
        int rc = Z_OK;
        // A full output buffer may mean more is waiting, so the loop ends only when a round leaves
        // room. With 300 KiB to give out, the 128 KiB buffer goes to the sink twice full and once
        // with 44 KiB. All input is used up by then, so the caller's buffer is free again on
        // return.
        do {
            z_.next_out = out_.data();
            z_.avail_out = static_cast<uInt>(out_.size());
            rc = deflate(&z_, flush);
            // Z_BUF_ERROR is let through on purpose: it comes when the previous round filled the
            // buffer exactly and nothing was left, which is no failure.
            if (rc == Z_STREAM_ERROR) return std::unexpected(std::string("Could not compress the book archive."));
            const std::size_t produced = out_.size() - z_.avail_out;
            if (produced > 0)
                if (auto ok = sink_(out_.data(), produced); !ok) return ok;
        } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        return {};
    }

    ByteSink sink_;
    // Zeroed, because null allocator fields make zlib use its default allocation functions.
    z_stream z_{};
    gz_header header_{};
    bool ready_ = false;
    std::array<unsigned char, 128 * 1024> out_{};
};

// Joins the two writers: `client` is the GzipLayer given to archive_write_open2. The layer takes
// all bytes or fails, so success reports the full length, and -1 makes libarchive fail the call
// that caused the write.
la_ssize_t gzip_write_callback(struct archive* a, void* client, const void* buffer, size_t length) {
    auto* gz = static_cast<GzipLayer*>(client);
    if (auto ok = gz->write(buffer, length); !ok) {
        gz->error = ok.error();
        archive_set_error(a, EIO, "%s", gz->error.c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

struct ArchiveWriteDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};


// Holds a pointer and a reference to the caller's values, so it must not outlive the call it is
// passed to.
struct ProgressTarget {
    const core::ApplicationHandle* app;
    const std::optional<std::string>& operationId;
    std::uint64_t totalFiles;
    std::uint64_t totalBytes;
};

// The tar and gzip writers over `sink`: every entry in list order, then the
// end blocks and the gzip trailer.
std::expected<void, std::string> write_tar_gz(const fs::path& book, const std::vector<BookArchiveFile>& files,
                                              ByteSink sink, const ProgressTarget& progress) {
    // Declared before the tar writer so that it is destroyed after it: freeing an unclosed archive
    // on an early return closes it first, which can still call back into this layer.
    GzipLayer gz(std::move(sink));
    if (!gz.ready()) return std::unexpected(std::string("Could not start the gzip writer."));
    std::unique_ptr<struct archive, ArchiveWriteDeleter> tar(archive_write_new());
    if (!tar) return std::unexpected(std::string("Could not start the tar writer."));
    // The sink's message comes first, since it names the real cause, such as a full disk.
    // libarchive may have no text at all, hence the last fallback.
    const auto tar_error = [&]() -> std::string {
        if (!gz.error.empty()) return gz.error;
        const char* text = archive_error_string(tar.get());
        return text ? text : "Could not write the book archive.";
    };
    // No libarchive filter is added: the callback passes plain tar blocks to the gzip layer, which
    // controls the gzip header itself.
    if (archive_write_set_format_gnutar(tar.get()) != ARCHIVE_OK ||
        archive_write_open2(tar.get(), &gz, nullptr, gzip_write_callback, nullptr, nullptr) != ARCHIVE_OK)
        return std::unexpected(tar_error());

    // Every entry goes under this one folder: with a top of "dune", "notes/a.md" is stored as
    // "dune/notes/a.md".
    const std::string top = book_archive_top_folder(book);
    std::uint64_t filesDone = 0;
    std::uint64_t bytesDone = 0;
    auto last_event = std::chrono::steady_clock::now();
    // Sent before any file, so the listener has the totals even when the first file takes long.
    emit_book_export_progress(progress.app, progress.operationId, "archiving", "Archiving book files...", 0,
                              progress.totalFiles, 0, progress.totalBytes);

    // One entry object serves the whole loop, so it is cleared for each file; otherwise a field
    // from the previous entry could carry over.
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    std::vector<char> chunk(kCopyChunk);
    for (const BookArchiveFile& file : files) {
        // Links, sockets and the like get no entry. The export lists them for the caller as left
        // out.
        if (!file.is_dir && !file.is_file) continue;
        archive_entry_clear(entry.get());
        const std::string name = top + "/" + file.relative_path;
        // The UTF-8 bytes go into the header as they are, whatever the
        // process locale (a converting setter drops what the locale lacks).
        archive_entry_copy_pathname(entry.get(), name.c_str());
        // The owner is written as 0 and not taken from disk, so the archive does not depend on the
        // account that exports.
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        struct stat st {};
        if (file.is_dir) {
            if (::stat(file.source_path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
            // Only whether anyone may write is kept from the mode. A folder of 0750 is stored as
            // 0755, and one of 0500 as 0555.
            const bool read_only = (st.st_mode & 0222) == 0;
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), read_only ? 0555 : 0755);
            archive_entry_set_size(entry.get(), 0);
            // Times before 1970 are negative in st_mtim and are stored as 0.
            archive_entry_set_mtime(entry.get(), std::max<time_t>(0, st.st_mtim.tv_sec), 0);
            // ARCHIVE_WARN and better mean the header was written, perhaps with a remark; only the
            // lower codes, failed and fatal, stop the export.
            if (archive_write_header(tar.get(), entry.get()) < ARCHIVE_WARN) return std::unexpected(tar_error());
            continue;
        }
        // This entry exists only in memory and its source_path is empty, so the branch must come
        // before the file is opened. With no file to ask, it gets the current time and plain 0644.
        if (file.contents) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.contents->size()));
            archive_entry_set_mtime(entry.get(), std::max<time_t>(0, ::time(nullptr)), 0);
            if (archive_write_header(tar.get(), entry.get()) < ARCHIVE_WARN ||
                (!file.contents->empty() &&
                 archive_write_data(tar.get(), file.contents->data(), file.contents->size()) < 0) ||
                archive_write_finish_entry(tar.get()) != ARCHIVE_OK)
                return std::unexpected(tar_error());
            // Counted but not announced; the next event from a file on disk includes it.
            ++filesDone;
            bytesDone = saturating_add(bytesDone, file.size);
            continue;
        }
        auto opened = core::open_regular_file(file.source_path);
        if (!opened) return std::unexpected(opened.error());
        Fd in(*opened);
        // Size, mode and time come from the open descriptor and not from the listing, so they
        // describe the very file whose bytes follow, even if the path was replaced since.
        if (::fstat(in.fd, &st) != 0) return std::unexpected(errno_text(errno));
        const bool read_only = (st.st_mode & 0222) == 0;
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), read_only ? 0444 : 0644);
        archive_entry_set_size(entry.get(), st.st_size);
        archive_entry_set_mtime(entry.get(), std::max<time_t>(0, st.st_mtim.tv_sec), 0);
        if (archive_write_header(tar.get(), entry.get()) < ARCHIVE_WARN) return std::unexpected(tar_error());
        // The header has already fixed the entry's size, so no more than that is read, and a file
        // that grows meanwhile is cut at its earlier length. With 256 KiB chunks, 300000 bytes
        // take at least two reads, at most 262144 and then 37856.
        auto left = static_cast<std::uint64_t>(st.st_size);
        while (left > 0) {
            const ssize_t n = ::read(in.fd, chunk.data(), std::min<std::uint64_t>(left, chunk.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_text(errno));
            }
            // A file cut short meanwhile: the entry keeps its header size.
            if (n == 0) break;
            if (archive_write_data(tar.get(), chunk.data(), static_cast<std::size_t>(n)) < 0)
                return std::unexpected(tar_error());
            left -= static_cast<std::uint64_t>(n);
        }
        // Fills the entry up to a whole number of 512-byte tar blocks, so a file of 1000 bytes
        // takes up 1024.
        if (archive_write_finish_entry(tar.get()) != ARCHIVE_OK) return std::unexpected(tar_error());
        ++filesDone;
        // Adds the listed size rather than the bytes read. The total is summed from the same
        // sizes, so the count ends exactly at it even if a file changed in between.
        bytesDone = saturating_add(bytesDone, file.size);
        const auto now = std::chrono::steady_clock::now();
        // Many small files would flood the listener, so events are spaced by the interval. The
        // last file is reported regardless, so the count does not stop short.
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event).count() >=
                kArchiveEventIntervalMs ||
            filesDone == progress.totalFiles) {
            emit_book_export_progress(progress.app, progress.operationId, "archiving",
                                      "Archiving " + std::to_string(filesDone) + " of " +
                                          std::to_string(progress.totalFiles) + " files...",
                                      filesDone, progress.totalFiles, bytesDone, progress.totalBytes);
            last_event = now;
        }
    }
    // Closing sends the end blocks through the callback, so it must come before the gzip layer is
    // finished. It is done by hand because the deleter would drop an error.
    if (archive_write_close(tar.get()) != ARCHIVE_OK) return std::unexpected(tar_error());
    if (auto done = gz.finish(); !done) return done;
    return {};
}

// The temporary file lies in the destination's own folder because a rename works only within one
// file system. "book.folionest-book" becomes ".book.folionest-book.tmp-" plus a new UUID.
fs::path temporary_sibling(const fs::path& destination) {
    const auto name = core::utf8_str(destination.filename().native());
    const std::string shown = name && !name->empty() ? *name : std::string(kFallbackArchiveName);
    return destination.parent_path() / ("." + shown + ".tmp-" + core::new_uuid_v4());
}

// ".{name}.folionest-book.tmp-{uuid}", as temporary_sibling names it.
bool is_export_temporary_name(std::string_view name) {
    const std::string marker = "." + std::string(kBookArchiveExtension) + ".tmp-";
    constexpr std::size_t kUuidLength = 36;
    // The length test comes first, so that the cuts below cannot reach past the start of a short
    // name.
    if (!name.starts_with('.') || name.size() < 1 + marker.size() + kUuidLength) return false;
    const std::string_view uuid = name.substr(name.size() - kUuidLength);
    if (!name.substr(0, name.size() - kUuidLength).ends_with(marker)) return false;
    // Checks the 8-4-4-4-12 shape with lowercase hex digits. The test is strict because files that
    // match it may be deleted.
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::expected<void, std::string> ensure_destination_parent(const fs::path& destination) {
    const fs::path parent = destination.parent_path();
    if (parent.empty()) return std::unexpected(std::string("Choose a valid folder for the book archive."));
    std::error_code ec;
    fs::create_directories(parent, ec);
    // An existing folder makes create_directories return false without an error, so only the error
    // code tells a failure.
    if (ec) return std::unexpected(core::io_error_text(ec));
    return {};
}

// Writes the temporary file through `fill`, makes it durable and renames it
// over the destination; on any failure the temporary file goes and the
// destination stays as it was.
std::expected<void, std::string> write_through_temporary(
    const fs::path& destination, const std::function<std::expected<void, std::string>(int fd)>& fill) {
    if (auto parent = ensure_destination_parent(destination); !parent) return parent;
    const fs::path temp = temporary_sibling(destination);
    // O_EXCL makes the call fail on an existing name instead of reusing it or following a link.
    // The mode 0666 is narrowed by the process umask, as for an ordinary new file. If this fails
    // there is nothing of ours to remove, so `fail` is not used yet.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno_text(errno));
    // An error from the removal is ignored, so the caller hears what first went wrong.
    const auto fail = [&temp](std::string text) -> std::expected<void, std::string> {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(std::move(text));
    };
    auto filled = fill(fd);
    // The bytes must be on disk before the rename; otherwise a crash could leave the destination's
    // name on an incomplete archive.
    if (filled && ::fsync(fd) != 0) filled = std::unexpected(errno_text(errno));
    // The close stands first in the condition so that it runs after a failure too, while an
    // earlier error is kept over one from closing.
    if (::close(fd) != 0 && filled) filled = std::unexpected(errno_text(errno));
    if (!filled) return fail(std::move(filled.error()));
    // A rename replaces an earlier archive in one step; it is never deleted first.
    if (::rename(temp.c_str(), destination.c_str()) != 0) return fail(errno_text(errno));
    return {};
}

// Opened without the create flag, so a store that vanished since the walk gives an error and not a
// new empty database.
std::expected<void, std::string> checkpoint_sqlite_file(const fs::path& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually hands back a handle even when opening fails, and it must be closed all the
    // same, so it is owned before the result is checked.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (rc != SQLITE_OK) return std::unexpected(core::sqlite_error_text(rc, raw ? sqlite3_errmsg(raw) : nullptr));
    // The busy timeout is set first in the batch because it applies to the statements after it,
    // giving them up to 5 seconds when another connection holds a lock.
    char* message = nullptr;
    // The read of the schema rolls back a hot journal that a killed write
    // left, so the archive (which leaves journals out) holds a sound store.
    if (sqlite3_exec(db.get(),
                     "PRAGMA busy_timeout = 5000; PRAGMA wal_checkpoint(TRUNCATE); "
                     "SELECT count(*) FROM sqlite_master;",
                     nullptr, nullptr, &message) != SQLITE_OK) {
        // The message belongs to SQLite and is copied before it is freed. It may be null, which
        // sqlite3_free accepts.
        std::string text = message ? message : sqlite3_errmsg(db.get());
        sqlite3_free(message);
        return std::unexpected("Could not checkpoint SQLite database " + core::path_text(file) + ": " + text);
    }
    return {};
}

// Folds pending write-ahead logs into the stores, so the archive (which
// leaves the side files out) carries every committed row.
std::expected<void, std::string> checkpoint_book_stores(const fs::path& book) {
    for (const char* folder : {".folionest", ".colophon"}) {
        const fs::path root = book / folder;
        std::error_code ec;
        // A store reached through a link lies outside the book: never written.
        if (fs::is_symlink(fs::symlink_status(root, ec)) || !fs::is_directory(root, ec)) continue;
        // Without the follow option the walk does not go down into linked folders, so it stays
        // inside the book.
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) return std::unexpected(core::io_error_text(ec));
            const fs::path& path = it->path();
            std::error_code kind;
            // A linked store is passed over for the same reason as a linked root: its target may
            // lie elsewhere.
            if (path.extension() != ".sqlite" || it->is_symlink(kind) || !fs::is_regular_file(path, kind)) continue;
            // A store that will not be archived, such as the index, is not touched.
            if (is_excluded_archive_path(core::path_text(path.lexically_relative(book)))) continue;
            if (auto done = checkpoint_sqlite_file(path); !done) return done;
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops before
        // its own check and the error is caught here.
        if (ec) return std::unexpected(core::io_error_text(ec));
    }
    return {};
}

// The import takes only a book with a sound manifest. A book made without
// one (by hand, by another tool) gets the manifest the health check's repair
// would write, in the archive only; one that cannot be read stops the export
// before anything is written.
std::expected<std::optional<BookArchiveFile>, std::string> archive_manifest_file(const fs::path& book) {
    const fs::path file = book / std::string(project::kManifestFile);
    std::error_code ec;
    // The link itself is looked at, not its target: a linked manifest counts as missing, because
    // the listing does not archive links either.
    if (fs::is_regular_file(fs::symlink_status(file, ec))) {
        auto manifest = project::read_project_manifest(book);
        std::expected<void, std::string> valid;
        if (manifest) valid = project::validate_project_manifest(*manifest);
        // When reading fails, `valid` still holds its default success, so the message takes its
        // reason from whichever step failed.
        if (!manifest || !valid)
            return std::unexpected("This book's " + std::string(project::kManifestFile) + " cannot be read (" +
                                   (manifest ? valid.error() : manifest.error()) +
                                   "), so the book was not exported: its archive could not be imported.");
        // Empty means nothing to add: the manifest on disk is picked up by the listing like any
        // other file.
        return std::optional<BookArchiveFile>();
    }
    auto built = project::build_project_manifest(book);
    if (!built) return std::unexpected(std::move(built.error()));
    // Setting `contents` makes the tar writer use these bytes and never open a source. The size is
    // set by hand so the progress totals include it.
    BookArchiveFile entry;
    entry.relative_path = std::string(project::kManifestFile);
    entry.contents = project::format_project_manifest(*built);
    entry.size = entry.contents->size();
    entry.is_file = true;
    return std::optional<BookArchiveFile>(std::move(entry));
}

}  // namespace

// An id that is missing or only white space becomes none, which turns progress events off.
// Trimming comes before the cut, so leading spaces do not use up the allowed length.
std::optional<std::string> normalize_archive_operation_id(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    const std::string_view trimmed = core::trim(*id);
    if (trimmed.empty()) return std::nullopt;
    return std::string(core::utf8_prefix(trimmed, kMaxOperationIdChars));
}

void emit_book_archive_progress(const core::ApplicationHandle* app, const std::optional<std::string>& operationId,
                                const char* event, std::string_view stage, std::string message,
                                std::uint64_t filesDone, std::uint64_t totalFiles, std::uint64_t bytesDone,
                                std::uint64_t totalBytes) {
    // Progress is optional: without an application, an emit function or an id the call does
    // nothing, so callers need no check of their own.
    if (!app || !app->emit || !operationId) return;
    const BookArchiveProgress payload{*operationId, std::string(stage), std::move(message), filesDone, totalFiles,
                                      bytesDone,    totalBytes};
    try {
        app->emit(event, core::encode(payload));
    } catch (...) {
        // A page that cannot be told never stops the work.
    }
}

void emit_book_export_progress(const core::ApplicationHandle* app, const std::optional<std::string>& operationId,
                               std::string_view stage, std::string message, std::uint64_t filesDone,
                               std::uint64_t totalFiles, std::uint64_t bytesDone, std::uint64_t totalBytes) {
    emit_book_archive_progress(app, operationId, kBookExportProgressEvent, stage, std::move(message), filesDone,
                               totalFiles, bytesDone, totalBytes);
}

// Expects a path relative to the book with forward slashes. The name rules hold at any depth,
// while the listed folders count only at the book's root: "exports/a.md" is left out,
// "notes/exports/a.md" stays.
bool is_excluded_archive_path(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    if (name == ".DS_Store" || name.ends_with(".sqlite-wal") || name.ends_with(".sqlite-shm") ||
        name.ends_with(".sqlite-journal"))
        return true;
    // What an interrupted save, export or import left: never part of the book.
    for (std::size_t start = 0;;) {
        // Tests each part of the path in turn, "a" and then "b.md" for "a/b.md", so a folder with
        // such a name takes everything below it along.
        const std::size_t slash = relative.find('/', start);
        if (is_unfinished_write_name(relative.substr(start, slash == std::string_view::npos ? slash : slash - start)))
            return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The index is derived from the files, and made again where it is missing.
    if (relative == ".folionest/index.sqlite") return true;
    for (std::string_view excluded : {".colophon", ".git", "exports", ".folionest/build", ".folionest/logs",
                                      ".folionest/snapshots", ".folionest/wastebasket"}) {
        if (relative == excluded) return true;
        // The next character must be a slash, or a name that merely begins the same would match:
        // "exports-old/a.md" stays in the archive.
        if (relative.size() > excluded.size() && relative.starts_with(excluded) && relative[excluded.size()] == '/')
            return true;
    }
    return false;
}

// A path ending in a slash has an empty filename, so for "/books/dune/" the name comes from the
// parent path and is "dune". The fixed name is used when the folder's name is not UTF-8 or leaves
// an empty slug.
std::string book_archive_top_folder(const fs::path& book) {
    fs::path name = book.filename();
    if (name.empty()) name = book.parent_path().filename();
    const auto text = core::utf8_str(name.native());
    if (!text) return "folionest-book";
    std::string slug = core::slugify(*text);
    return slug.empty() ? "folionest-book" : slug;
}

// Best effort: a folder or file that cannot be read or removed is passed over, and only files
// really removed are returned.
std::vector<fs::path> remove_abandoned_export_files(const fs::path& folder, std::chrono::seconds age) {
    std::vector<fs::path> removed;
    // Only files last written before this moment go, so that an export still running into the same
    // folder keeps its file. With an age of one hour, one written 59 minutes ago stays.
    const auto cutoff = fs::file_time_type::clock::now() - age;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_export_temporary_name(it->path().filename().native())) continue;
        std::error_code kind;
        // A link with a matching name is left alone, as is anything whose status cannot be read.
        if (!fs::is_regular_file(it->symlink_status(kind))) continue;
        const auto written = it->last_write_time(kind);
        if (kind || written >= cutoff) continue;
        if (fs::remove(it->path(), kind)) removed.push_back(it->path());
    }
    return removed;
}

fs::path book_archive_destination(const fs::path& destination) {
    // Trailing slashes are dropped because the path would otherwise have an empty filename; a lone
    // "/" stays as it is.
    std::string text = destination.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    fs::path path(text);
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    // A dot at the very start marks a hidden name, not an extension. So "novel.zip" becomes
    // "novel.folionest-book", while ".novel" becomes ".novel.folionest-book".
    const bool has_extension = dot != std::string::npos && dot > 0;
    if (has_extension && std::string_view(name).substr(dot + 1) == kBookArchiveExtension) return path;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    return path.parent_path() / (stem + "." + std::string(kBookArchiveExtension));
}

// Lists everything below the book that is not excluded, including folders and entries that are
// neither file nor folder, so the caller can name what stays behind.
std::expected<std::vector<BookArchiveFile>, std::string> collect_book_archive_files(const fs::path& book,
                                                                                   const fs::path& destination) {
    std::error_code ec;
    std::optional<fs::path> skip;
    // This succeeds only when the destination already exists. An earlier archive saved inside the
    // book is then kept out of the new one that replaces it.
    if (fs::path canonical = fs::canonical(destination, ec); !ec) skip = std::move(canonical);
    std::error_code book_ec;
    // The walk starts from the canonical path so that entry paths can be compared directly with
    // the canonical destination. If it cannot be resolved, the given path is used.
    const fs::path base = fs::canonical(book, book_ec);
    const fs::path& root = book_ec ? book : base;

    std::vector<BookArchiveFile> files;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(core::io_error_text(ec));
        const fs::directory_entry& entry = *it;
        std::error_code status_ec;
        const fs::file_status status = entry.symlink_status(status_ec);
        if (status_ec) return std::unexpected(core::io_error_text(status_ec));
        const bool link = fs::is_symlink(status);
        if (skip) {
            // Below a canonical root that is walked without following links,
            // only a link's own path differs from its canonical form.
            if (link) {
                std::error_code link_ec;
                // A link to the earlier archive is dropped as well. One that leads nowhere fails
                // to resolve and stays in the list as an ordinary link.
                const fs::path target = fs::canonical(entry.path(), link_ec);
                if (!link_ec && target == *skip) continue;
            } else if (entry.path() == *skip) {
                continue;
            }
        }
        const std::string relative =
            project::forward_slashes(core::path_text(entry.path().lexically_relative(root)));
        // The walk still goes down into an excluded folder; its contents stay out because each
        // path below it is tested and matches the same prefix.
        if (is_excluded_archive_path(relative)) continue;
        BookArchiveFile file;
        file.source_path = entry.path();
        file.relative_path = relative;
        file.is_dir = !link && fs::is_directory(status);
        file.is_file = !link && fs::is_regular_file(status);
        if (file.is_file) {
            std::error_code size_ec;
            // Used for the totals and the progress count; the tar header takes its size from the
            // file when it is opened.
            file.size = entry.file_size(size_ec);
            if (size_ec) return std::unexpected(core::io_error_text(size_ec));
        }
        files.push_back(std::move(file));
    }
    // Catches a failed increment, which ends the loop by making the iterator equal to the end.
    if (ec) return std::unexpected(core::io_error_text(ec));
    return files;
}

std::expected<void, std::string> stream_book_archive_tar_gz(const fs::path& book,
                                                            const std::vector<BookArchiveFile>& files,
                                                            const fs::path& destination,
                                                            const core::ApplicationHandle* app,
                                                            const std::optional<std::string>& operationId,
                                                            std::uint64_t totalFiles, std::uint64_t totalBytes,
                                                            std::optional<std::string_view> passphrase) {
    // The key comes first: a sealed archive is sealed piece by piece on its
    // way to the file, so the book is never held whole.
    std::optional<SealedArchiveWriting> sealed;
    if (passphrase) {
        // This runs before the temporary file exists, so a failed key setup leaves nothing to
        // clean up.
        auto started = start_sealed_archive(*passphrase);
        if (!started) return std::unexpected(book_archive_error_text(started.error()));
        sealed.emplace(std::move(*started));
    }
    return write_through_temporary(destination, [&](int fd) -> std::expected<void, std::string> {
        if (sealed) {
            // The header goes out first with its length field still 0, so all later bytes already
            // stand at their final offsets.
            const auto& header = sealed->header;
            if (auto ok = write_all(fd, reinterpret_cast<const unsigned char*>(header.data()), header.size()); !ok)
                return ok;
        }
        // Counts the compressed bytes before sealing; both the size limit and the length field in
        // the header rest on it.
        std::uint64_t plain = 0;
        // Compressed output reaches the file in large writes.
        std::vector<unsigned char> buffer;
        buffer.reserve(1 << 20);
        // Sealing overwrites the buffer, so each byte must pass here exactly once and in file
        // order. Clearing the buffer keeps its memory for the next piece.
        const auto flush = [&]() -> std::expected<void, std::string> {
            if (sealed) {
                plain += buffer.size();
                // The keystream counter has 32 bits and starts at 1, which leaves 2^32 - 1 blocks
                // of 64 bytes, or 274877906880 bytes. The check precedes sealing, so the counter
                // cannot wrap within an archive.
                if (plain >= kSealedPlaintextLimit)
                    return std::unexpected(book_archive_error_text(EncryptedExportError::EncryptFailed));
                sealed->cipher.seal_in_place(buffer.data(), buffer.size());
            }
            auto ok = write_all(fd, buffer.data(), buffer.size());
            buffer.clear();
            return ok;
        };
        // A piece may run past 1 MiB by what the gzip layer last gave: 1000000 bytes held plus
        // 131072 new ones go out as one piece of 1131072.
        ByteSink sink = [&](const unsigned char* data, std::size_t size) -> std::expected<void, std::string> {
            buffer.insert(buffer.end(), data, data + size);
            if (buffer.size() < (1 << 20)) return {};
            return flush();
        };
        auto written = write_tar_gz(book, files, sink, {app, operationId, totalFiles, totalBytes});
        if (!written) return written;
        if (sealed)
            emit_book_export_progress(app, operationId, "encrypting", "Encrypting export...", totalFiles, totalFiles,
                                      totalBytes, totalBytes);
        // Writes the rest that never filled the buffer. It must come before the tag, which has to
        // cover every sealed byte.
        if (auto ok = flush(); !ok) return ok;
        if (!sealed) return {};
        emit_book_export_progress(app, operationId, "writing", "Writing encrypted export...", totalFiles, totalFiles,
                                  totalBytes, totalBytes);
        const auto tag = sealed->cipher.tag();
        if (auto ok = write_all(fd, tag.data(), tag.size()); !ok) return ok;
        // The sealed length in the header is known only now.
        const std::string length = sealed_length_field(plain);
        // pwrite leaves the file position alone and overwrites only the length field at offset 21.
        // It happens inside the fill step, so the sync that follows covers it as well.
        if (::pwrite(fd, length.data(), length.size(), static_cast<off_t>(kSealedLengthOffset)) !=
            static_cast<ssize_t>(length.size()))
            return std::unexpected(errno_text(errno));
        return {};
    });
}

// Runs the whole export on the calling thread. The checks of the book, passphrase and manifest
// come before the stores are touched, so a refusal there costs no further work.
std::expected<BookArchiveExportResult, std::string> export_book_archive_blocking(
    const core::ApplicationHandle& app, const ExportBookArchiveRequest& request) {
    auto book = project::resolve_project_path(request.projectPath);
    if (!book) return std::unexpected(std::move(book.error()));
    std::error_code ec;
    if (!fs::is_regular_file(*book / "book.md", ec))
        return std::unexpected(std::string("Choose a Folionest book folder to export."));
    if (auto ready = project::finish_book_work_before_copy(*book, "the book was not exported"); !ready)
        return std::unexpected(std::move(ready.error()));
    const std::optional<std::string> operationId = normalize_archive_operation_id(request.operationId);
    // The import refuses an empty passphrase, so such an archive could never be opened.
    if (request.encryption && request.encryption->passphrase.empty())
        return std::unexpected(std::string("Enter a passphrase for the encrypted export."));

    auto manifest = archive_manifest_file(*book);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    std::optional<BookArchiveFile> manifest_entry = std::move(*manifest);

    // The totals are 0 because the files have not been listed yet.
    emit_book_export_progress(&app, operationId, "preparing", "Preparing book export...", 0, 0, 0, 0);
    // The stores are brought up to date where the book can be written; a
    // read-only book cannot have changed since, and goes as it is.
    const auto book_step = [](std::expected<void, std::string> done) -> std::expected<void, std::string> {
        if (done || core::disk_problem_in(done.error()) == core::DiskProblem::readOnly) return {};
        return std::unexpected(core::disk_error_text(std::move(done.error()), "the book was not exported"));
    };
    if (auto prepared = book_step(research::prepare_research_database(*book)); !prepared)
        return std::unexpected(std::move(prepared.error()));
    // Comes after the research database is prepared, so that whatever that step commits is folded
    // in too.
    if (auto checkpointed = book_step(checkpoint_book_stores(*book)); !checkpointed)
        return std::unexpected(std::move(checkpointed.error()));

    const std::string_view trimmed = core::trim(request.destinationPath);
    if (trimmed.empty()) return std::unexpected(std::string("Choose where to save the book archive."));
    // A relative destination would name a place in the program's working folder.
    if (!fs::path(std::string(trimmed)).is_absolute())
        return std::unexpected(std::string("Choose a valid folder for the book archive."));
    const fs::path destination = book_archive_destination(fs::path(std::string(trimmed)));
    const auto not_written = [&destination](std::string error) {
        return std::unexpected(core::disk_error_text(std::move(error), "the archive was not written",
                                                     destination.parent_path()));
    };
    // The folder has to exist before the cleanup below looks through it.
    if (auto parent = ensure_destination_parent(destination); !parent) return not_written(std::move(parent.error()));
    // What exports killed here before left behind, full-size and hidden.
    remove_abandoned_export_files(destination.parent_path());

    // Listed only now, so the sizes reflect the checkpointed stores and a leftover temporary
    // inside the book is already gone.
    auto files = collect_book_archive_files(*book, destination);
    if (!files) return std::unexpected(std::move(files.error()));
    if (manifest_entry) files->insert(files->begin(), std::move(*manifest_entry));
    std::uint64_t totalFiles = 0;
    std::uint64_t totalBytes = 0;
    std::vector<std::string> leftOut;
    // Folders are neither counted nor reported. The count must match the files the tar writer
    // counts, because its last progress event depends on the two being equal.
    for (const BookArchiveFile& f : *files) {
        if (!f.is_file && !f.is_dir) leftOut.push_back(f.relative_path);
        if (!f.is_file) continue;
        ++totalFiles;
        totalBytes = saturating_add(totalBytes, f.size);
    }

    std::optional<std::string_view> passphrase;
    // Only a view of the request's string, which stays alive for the whole call.
    if (request.encryption) passphrase = request.encryption->passphrase;
    if (auto done = stream_book_archive_tar_gz(*book, *files, destination, &app, operationId, totalFiles, totalBytes,
                                               passphrase);
        !done)
        return not_written(std::move(done.error()));

    // Sent after the rename, so whoever hears it can already open the archive at its destination.
    emit_book_export_progress(&app, operationId, "done", "Book export complete.", totalFiles, totalFiles, totalBytes,
                              totalBytes);
    // A directory walk has no fixed order, so the paths are sorted to give the caller a steady
    // list.
    std::sort(leftOut.begin(), leftOut.end());
    const auto name = core::utf8_str(destination.filename().native());
    return BookArchiveExportResult{core::path_text(destination),
                                   name && !name->empty() ? *name : std::string(kFallbackArchiveName),
                                   std::move(leftOut)};
}

std::expected<BookArchiveExportResult, std::string> export_book_archive(const core::ApplicationHandle& app,
                                                                       ExportBookArchiveRequest request) {
    // Starts as an error, so if the job never assigns a result the caller gets a failure and not
    // an empty success.
    std::expected<BookArchiveExportResult, std::string> result =
        std::unexpected(std::string("Book export did not finish."));
    // The job works on this function's locals by reference, so run_blocking may return only once
    // the job is over.
    core::run_blocking([&] { result = export_book_archive_blocking(app, request); });
    return result;
}

}  // namespace folionest::versions
