#include "versions/archive_import.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <utility>

#include "commands/dispatch.hpp"
#include "versions/archive_io.hpp"
#include "project/atomic_file.hpp"
#include "project/free_names.hpp"
#include "project/identifiers.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"
#include "project/text.hpp"
#include "project/titles.hpp"
#include "versions/archive_crypto.hpp"
#include "versions/archive_export.hpp"

namespace folionest::versions {

namespace {

constexpr std::string_view kNeedsPassphrase = "FOLIONEST_ENCRYPTED_EXPORT_REQUIRES_PASSPHRASE";
constexpr std::string_view kCannotDecrypt =
    "Unable to decrypt this export. The passphrase may be wrong, or the file may be damaged.";
constexpr std::string_view kNoFiles = "Book archive did not contain any project files.";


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
    if (!project::is_valid_utf8(parts.front()))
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

std::expected<ArchiveReader, std::string> open_tar_gz(std::string_view bytes) {
    // Only a gzip stream is a book archive; a bare tar or anything else is refused.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
        static_cast<unsigned char>(bytes[1]) != 0x8b)
        return std::unexpected(std::string("invalid gzip header"));
    ArchiveReader reader(archive_read_new());
    if (!reader) return std::unexpected(std::string("Could not start the tar reader."));
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected(reader_error(reader.get()));
    return reader;
}

// Reads the next header: the entry, none at the end, or the reader's text.
std::expected<archive_entry*, std::string> next_entry(struct archive* a) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return nullptr;
    if (rc < ARCHIVE_WARN) return std::unexpected(reader_error(a));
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

struct TempFolderGuard {
    fs::path path;
    ~TempFolderGuard() {
        if (!path.empty()) remove_tree(path);
    }
};


std::expected<void, std::string> write_entry_data(struct archive* a, int fd) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(reader_error(a));
        if (n == 0) return {};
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
    if (ec) return std::unexpected(project::io_error_text(ec));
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
                                                            const commands::ApplicationHandle* app,
                                                            const std::optional<std::string>& operationId) {
    const fs::path archive(std::string(project::trim(archive_path)));
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec))
        return std::unexpected(std::string("Choose an existing .folionest-book archive."));
    OpenedArchive opened;
    if (parent_text && !project::trim(*parent_text).empty()) {
        auto parent = project::absolute_path(*parent_text);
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
    auto bytes = project::read_file_bytes(archive);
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
                                                 const ArchiveBookSummary& summary,
                                                 const commands::ApplicationHandle* app,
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
        auto entry = next_entry(reader->get());
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (!*entry) break;
        auto checked = check_entry(*entry);
        if (!checked) return std::unexpected(std::move(checked.error()));
        if (top && *top != checked->parts.front()) return std::unexpected(std::string(kOneTopFolder));
        top = checked->parts.front();
        if (checked->regular) bytesDone = saturating_add(bytesDone, checked->size);

        fs::path target = temp;
        for (const std::string& part : checked->parts) target /= part;
        const auto perm = static_cast<mode_t>(archive_entry_perm(*entry) & 0777);
        if (!checked->regular) {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (ec) return std::unexpected(project::io_error_text(ec));
            // Applied at the end, so a read-only folder still receives its files.
            folders.push_back({target, static_cast<mode_t>(perm & ~umask_bits)});
            continue;
        }
        if (auto parents = make_parent_folders(target); !parents) return parents;
        Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm));
        if (out.fd < 0) return std::unexpected(errno_text(errno));
        if (auto written = write_entry_data(reader->get(), out.fd); !written) return written;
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
    for (;;) {
        auto entry = next_entry(reader->get());
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (!*entry) break;
        auto checked = check_entry(*entry);
        if (!checked) return std::unexpected(std::move(checked.error()));
        if (!summary) summary = ArchiveBookSummary{checked->parts.front(), 0, 0};
        else if (summary->root != checked->parts.front()) return std::unexpected(std::string(kOneTopFolder));
        if (checked->regular) {
            ++summary->files;
            summary->bytes = saturating_add(summary->bytes, checked->size);
        }
    }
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
        if (auto moved = rename(extracted, destination); moved) return std::unexpected(project::io_error_text(moved));
        return {};
    }
    std::error_code follow_ec;
    if (!fs::is_directory(fs::status(destination, follow_ec)))
        return std::unexpected("Cannot overwrite " + project::path_text(destination) + " because it is not a folder.");
    // The old book waits beside the extracted one until the new one is in place.
    fs::path aside = temp / "replaced-book";
    if (aside == extracted) aside = temp / "replaced-book-2";
    if (auto moved = rename(destination, aside); moved) return std::unexpected(project::io_error_text(moved));
    if (auto moved = rename(extracted, destination); moved) {
        rename(aside, destination);
        return std::unexpected(project::io_error_text(moved));
    }
    return {};
}

void emit_book_import_progress(const commands::ApplicationHandle* app, const std::optional<std::string>& operationId,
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
    return BookArchiveImportPreview{summary->root, project::path_text(opened->parent), project::path_text(preferred),
                                    project::path_text(project::unique_path(opened->parent, summary->root)),
                                    fs::exists(preferred, ec)};
}

std::expected<BookArchiveImportResult, std::string> import_book_archive_blocking(
    const commands::ApplicationHandle& app, const ImportBookArchiveRequest& request) {
    // An id of blanks only sends nothing, like an absent one.
    std::optional<std::string> operationId;
    if (request.operationId && !project::trim(*request.operationId).empty())
        operationId = std::string(project::trim(*request.operationId));
    auto opened = open_book_archive(request.archivePath, request.destinationParentPath, request.passphrase, &app,
                                    operationId);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const fs::path& parent = opened->parent;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(project::io_error_text(ec));

    auto temp = project::create_free_folder(parent, ".folionest-import-" + project::new_uuid_v4());
    if (!temp) return std::unexpected(std::move(temp.error()));
    TempFolderGuard guard{*temp};

    auto summary = find_archive_book_root(opened->bytes);
    if (!summary) return std::unexpected(std::move(summary.error()));
    if (auto extracted = extract_entries(opened->bytes, *temp, *summary, &app, operationId); !extracted)
        return std::unexpected(std::move(extracted.error()));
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
        if (auto placed = replace_with_imported_book(book, destination, *temp, project::rename_no_replace); !placed)
            return std::unexpected(std::move(placed.error()));
    } else {
        // A copy never replaces anything: a name taken meanwhile gives the next free one.
        auto moved = project::move_to_free_name(book, parent, summary->root);
        if (!moved) return std::unexpected(std::move(moved.error()));
        destination = std::move(*moved);
    }

    auto card = project::load_library_book(destination);
    if (!card) return std::unexpected(std::move(card.error()));
    emit_book_import_progress(&app, operationId, "done", "Book import complete.", summary->files, summary->files,
                              summary->bytes, summary->bytes);
    return BookArchiveImportResult{std::move(*card), project::path_text(destination)};
}

std::expected<BookArchiveImportPreview, std::string> preview_book_archive_import(
    PreviewBookArchiveImportRequest request) {
    std::expected<BookArchiveImportPreview, std::string> result =
        std::unexpected(std::string("Book import preview did not finish."));
    commands::run_blocking([&] { result = preview_book_archive_import_blocking(request); });
    return result;
}

std::expected<BookArchiveImportResult, std::string> import_book_archive(const commands::ApplicationHandle& app,
                                                                       ImportBookArchiveRequest request) {
    std::expected<BookArchiveImportResult, std::string> result =
        std::unexpected(std::string("Book import did not finish."));
    commands::run_blocking([&] { result = import_book_archive_blocking(app, request); });
    return result;
}

}  // namespace folionest::versions
