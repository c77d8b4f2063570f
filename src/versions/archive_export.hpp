#pragma once
// Book archive export: one book folder as a gzip-compressed tar stream below
// one top folder, streamed (and sealed with a passphrase, when one is given)
// to a temporary sibling and renamed into place.
#include <cstdint>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/application.hpp"
#include "core/json.hpp"
#include "versions/archive_crypto.hpp"
#include "versions/requests.hpp"

namespace folionest::versions {

namespace fs = std::filesystem;

inline constexpr const char* kBookExportProgressEvent = "folionest:book-export-progress";
inline constexpr const char* kBookImportProgressEvent = "folionest:book-import-progress";
inline constexpr std::string_view kBookArchiveExtension = "folionest-book";
// Progress events after the first come at most this often (plus the last file's).
inline constexpr long kArchiveEventIntervalMs = 75;

struct BookArchiveProgress {
    std::string operationId;
    std::string stage;
    std::string message;
    std::uint64_t filesDone = 0;
    std::uint64_t totalFiles = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t totalBytes = 0;
};
FOLIONEST_RESULT(BookArchiveProgress, operationId, stage, message, filesDone, totalFiles, bytesDone, totalBytes)

struct BookArchiveExportResult {
    std::string archivePath;
    std::string fileName;
    // What the archive does not carry, by relative path: links (a linked
    // chapter's text may live outside the book) and other special files.
    std::vector<std::string> leftOut;
};
FOLIONEST_RESULT(BookArchiveExportResult, archivePath, fileName, leftOut)

struct BookArchiveFile {
    fs::path source_path;
    std::string relative_path;
    std::uint64_t size = 0;
    bool is_dir = false;
    bool is_file = false;
    // A file the archive carries that the book does not hold on disk (the
    // manifest of a book made without one): its bytes, in place of a source.
    std::optional<std::string> contents;
};

// Trimmed, none when blank, at most 128 characters.
std::optional<std::string> normalize_archive_operation_id(const std::optional<std::string>& id);
// Sends one progress event under `event`; nothing without an id or a handle.
void emit_book_archive_progress(const core::ApplicationHandle* app, const std::optional<std::string>& operationId,
                                const char* event, std::string_view stage, std::string message,
                                std::uint64_t filesDone, std::uint64_t totalFiles, std::uint64_t bytesDone,
                                std::uint64_t totalBytes);
void emit_book_export_progress(const core::ApplicationHandle* app, const std::optional<std::string>& operationId,
                               std::string_view stage, std::string message, std::uint64_t filesDone,
                               std::uint64_t totalFiles, std::uint64_t bytesDone, std::uint64_t totalBytes);

// True for the paths an archive never carries (the history, exports, the
// app's generated folders, Finder files and SQLite side files).
bool is_excluded_archive_path(std::string_view relative);
std::string book_archive_top_folder(const fs::path& book);
// The destination with the ".folionest-book" extension in place.
fs::path book_archive_destination(const fs::path& destination);

// A killed export leaves its hidden temporary archive
// (".{name}.folionest-book.tmp-{uuid}") beside the destination; an export
// still writing touches its own every moment, so one untouched this long was
// abandoned.
inline constexpr std::chrono::hours kAbandonedExportAge{24};
// Removes such files in `folder` last changed more than `age` ago (never
// through a link); answers the files removed.
std::vector<fs::path> remove_abandoned_export_files(const fs::path& folder,
                                                    std::chrono::seconds age = kAbandonedExportAge);

std::expected<std::vector<BookArchiveFile>, std::string> collect_book_archive_files(const fs::path& book,
                                                                                   const fs::path& destination);

// Streams the archive to a temporary sibling of `destination`, sealed with
// the passphrase when one is given, and renames it into place.
std::expected<void, std::string> stream_book_archive_tar_gz(const fs::path& book,
                                                            const std::vector<BookArchiveFile>& files,
                                                            const fs::path& destination,
                                                            const core::ApplicationHandle* app,
                                                            const std::optional<std::string>& operationId,
                                                            std::uint64_t totalFiles, std::uint64_t totalBytes,
                                                            std::optional<std::string_view> passphrase = std::nullopt);

std::expected<BookArchiveExportResult, std::string> export_book_archive_blocking(
    const core::ApplicationHandle& app, const ExportBookArchiveRequest& request);
// Command `export_book_archive`: the export on the blocking pool.
std::expected<BookArchiveExportResult, std::string> export_book_archive(const core::ApplicationHandle& app,
                                                                       ExportBookArchiveRequest request);

}  // namespace folionest::versions
