#pragma once
// Book archive preview and import: an archive (plain or sealed) read as a
// stream, never whole, checked entry by entry as it is extracted into a
// temporary folder inside the destination parent, and moved into place as a
// copy or over an existing book only once all of it has been read and checked.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/application.hpp"
#include "core/json.hpp"
#include "project/library.hpp"
#include "versions/requests.hpp"

namespace folionest::versions {

namespace fs = std::filesystem;

struct BookArchiveImportPreview {
    std::string archiveRoot;
    std::string destinationParentPath;
    std::string preferredDestinationPath;
    std::string copyDestinationPath;
    bool existingDestination = false;
};
FOLIONEST_RESULT(BookArchiveImportPreview, archiveRoot, destinationParentPath, preferredDestinationPath,
                 copyDestinationPath, existingDestination)

struct BookArchiveImportResult {
    project::LibraryProject project;
    std::string projectPath;
};
FOLIONEST_RESULT(BookArchiveImportResult, project, projectPath)

// The single top folder, its regular files and their bytes. Links, devices
// and entries under the top folder's `.git` are refused as unsafe.
struct ArchiveBookSummary {
    std::string root;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

inline constexpr std::string_view kUnsafeArchivePath = "Book archive contains an unsafe path.";
inline constexpr std::string_view kOneTopFolder = "Book archive must contain one top-level book folder.";

// The entry's top-level folder name; "/" and "\" both separate, and drive,
// network and root prefixes, "." first and ".." anywhere are refused.
std::expected<std::string, std::string> check_archive_entry_path(std::string_view path);


std::expected<fs::path, std::string> import_destination_path(const fs::path& parent, const std::string& root,
                                                             const std::optional<std::string>& mode);

using FolderRename = std::function<std::error_code(const fs::path& from, const fs::path& to)>;
// The old book's folder waits under its name plus this (or the first free
// "-2" form of that) while an overwrite moves the new one in.
inline constexpr std::string_view kReplacedBookSuffix = "-before-import";
// Puts the extracted book at `destination`. A folder already there (or a
// link, never followed) is first moved beside it under a visible free name,
// and back again when the book cannot be moved in; when its place was taken
// meanwhile it stays under that name, named in the error. After the move the
// old book goes into `temp`, removed with it.
std::expected<void, std::string> replace_with_imported_book(const fs::path& extracted, const fs::path& destination,
                                                            const fs::path& temp, const FolderRename& rename);

// What the import asks of the machine, replaceable in tests: the free space
// of a folder (none when unknown) and the no-replace folder move.
struct BookImportHooks {
    std::function<std::optional<std::uint64_t>(const fs::path& folder)> freeSpace;
    FolderRename rename;
};
BookImportHooks default_book_import_hooks();
// The hidden folder beside the books that an import unpacks into, named this
// and a UUID; a killed import leaves it behind.
inline constexpr std::string_view kImportFolderPrefix = ".folionest-import-";
// No import runs for this long: a folder older than that was abandoned.
inline constexpr std::chrono::hours kAbandonedImportAge{24};
// Removes the import folders in `folder` last changed more than `age` ago,
// unless an import is running in this process; answers the folders removed.
std::vector<fs::path> remove_abandoned_import_folders(const fs::path& folder,
                                                      std::chrono::seconds age = kAbandonedImportAge);

// Extraction stops before the files written would leave less than this free.
inline constexpr std::uint64_t kExtractionMarginBytes = 64ull * 1024 * 1024;

void emit_book_import_progress(const core::ApplicationHandle* app, const std::optional<std::string>& operationId,
                               std::string_view stage, std::string message, std::uint64_t filesDone,
                               std::uint64_t totalFiles, std::uint64_t bytesDone, std::uint64_t totalBytes);

std::expected<BookArchiveImportPreview, std::string> preview_book_archive_import_blocking(
    const PreviewBookArchiveImportRequest& request);
std::expected<BookArchiveImportResult, std::string> import_book_archive_blocking(
    const core::ApplicationHandle& app, const ImportBookArchiveRequest& request,
    const BookImportHooks& hooks = default_book_import_hooks());

// Commands: the work on the blocking pool.
std::expected<BookArchiveImportPreview, std::string> preview_book_archive_import(
    PreviewBookArchiveImportRequest request);
std::expected<BookArchiveImportResult, std::string> import_book_archive(const core::ApplicationHandle& app,
                                                                       ImportBookArchiveRequest request);

}  // namespace folionest::versions
