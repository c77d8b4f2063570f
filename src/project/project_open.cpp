#include "project/project_open.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "project/book_lock.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/journal.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"
#include "versions/history.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

std::expected<LibraryProject, std::string> validate_folionest_book_project(std::string_view project_path) {
    auto resolved = resolve_project_path(project_path);
    if (!resolved) return std::unexpected(resolved.error());
    if (!is_regular(*resolved / "book.md"))
        return std::unexpected(std::string(kNoBookFileText));
    if (!is_regular(*resolved / std::string(kManifestFile))) return std::unexpected(std::string(kNoManifestText));
    if (auto manifest = read_project_manifest(*resolved); !manifest) return std::unexpected(manifest.error());
    return load_library_book(*resolved);
}

std::expected<fs::path, std::string> prepare_project_for_opening(std::string_view project_path) {
    auto resolved = resolve_project_path(project_path);
    if (!resolved) return std::unexpected(resolved.error());
    if (auto done = ensure_metadata_folders(*resolved); !done) {
        // A book on a read-only disk opens for reading: nothing of it needs
        // the folders that could not be made, and nothing there is unfinished.
        if (core::disk_problem_in(done.error()) != core::DiskProblem::readOnly) return std::unexpected(done.error());
        if (is_regular(*resolved / std::string(kManifestFile)))
            if (auto manifest = read_project_manifest(*resolved); !manifest) return std::unexpected(manifest.error());
        return *resolved;
    }
    if (auto done = remove_empty_generated_folders(*resolved); !done) return std::unexpected(done.error());
    // What killed saves and exports left; a write still under way is younger.
    versions::remove_stale_temporary_files(*resolved, versions::kStaleTemporaryFileAge);
    // The book opens whatever comes of it: every file is whole, and the
    // command that meets the unfinished work again says what stands in its way.
    (void)finish_interrupted_book_work(*resolved);
    if (is_regular(*resolved / std::string(kManifestFile)))
        if (auto manifest = read_project_manifest(*resolved); !manifest) return std::unexpected(manifest.error());
    return *resolved;
}

std::expected<void, std::string> retitle_project_file(const fs::path& file, std::string_view title) {
    auto text = core::read_utf8_file(file);
    if (!text) return std::unexpected(text.error());
    return core::replace_file_atomically(file, set_front_matter_title(*text, title, {}));
}

std::expected<LibraryProjectResult, std::string> rename_library_project(RenameLibraryProjectRequest request) {
    auto resolved = resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    auto title = require_title(request.title);
    if (!title) return std::unexpected(title.error());
    const fs::path& folder = *resolved;
    if (is_regular(folder / "book.md")) {
        // Under the book's lock, so a save of book.md meanwhile is not lost.
        auto lock = BookLock::take(folder);
        if (!lock) return std::unexpected(lock.error());
        if (auto done = retitle_project_file(folder / "book.md", *title); !done) return std::unexpected(done.error());
        auto entry = load_library_book(folder);
        if (!entry) return std::unexpected(entry.error());
        return LibraryProjectResult{std::move(*entry)};
    }
    if (is_regular(folder / "series.md")) {
        if (auto done = retitle_project_file(folder / "series.md", *title); !done)
            return std::unexpected(done.error());
        auto entry = load_library_series(folder);
        if (!entry) return std::unexpected(entry.error());
        return LibraryProjectResult{std::move(*entry)};
    }
    return std::unexpected("Not a Folionest book or series project: " + core::path_text(folder));
}

}  // namespace folionest::project
