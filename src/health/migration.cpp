/*
 * Reads a folder of Markdown files into a migration plan, and turns such a folder into a book
 * project by a copy or in place. A migration settles on its working folder first and does all
 * later steps there: metadata folders, a read of the files for warnings, the snapshot when in
 * place, then the manifest and last the log, whose counts come from that manifest. Failures travel
 * back as text in std::expected. A copy that fails on the way is removed by a guard, which is
 * cleared just before the result is returned.
 */
#include "health/migration.hpp"

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::health {

namespace fs = std::filesystem;

// The proposed path of each entry equals its current one, so the plan moves no file. Titles, types
// and ids come from the text already collected, without a second read.
std::expected<FolderMigrationScan, std::string> scan_folder_for_migration(ScanFolderForMigrationRequest request) {
    auto resolved = project::resolve_project_path(request.folderPath);
    if (!resolved) return std::unexpected(resolved.error());
    std::vector<project::UnreadableFolder> unreadable_folders;
    auto files = project::collect_markdown_files(*resolved, &unreadable_folders);
    if (!files) return std::unexpected(files.error());
    FolderMigrationScan scan;
    scan.folderPath = core::path_text(*resolved);
    std::size_t position = 0;
    for (const auto& file : *files) {
        // Counts from 1 and moves on for titled files too: a third file that gives no title
        // becomes "Document 3" even when the first two have titles of their own.
        ++position;
        const auto entries = project::parse_front_matter(file.text).entries;
        MigrationPlanEntry entry;
        entry.currentPath = entry.proposedPath = file.relative_path;
        entry.detectedType = manuscript::front_matter_unit_type(file.relative_path, entries);
        // A "title" field wins over "name", and the title derived from the path and text is used
        // when neither is there. Whichever is chosen, an empty one falls back to the position
        // below.
        if (auto title = project::front_matter_value(entries, "title")) entry.title = *title;
        else if (auto name = project::front_matter_value(entries, "name")) entry.title = *name;
        else entry.title = project::derive_document_title(file.relative_path, file.text);
        if (entry.title.empty()) entry.title = "Document " + std::to_string(position);
        entry.id = project::front_matter_value(entries, "id");
        entry.metadataAction = entry.id ? "Keep existing metadata" : "Add missing Folionest metadata";
        scan.markdownFiles.push_back(std::move(entry));
        // A file with a read error has no text to judge, so it is left to the unreadable issues
        // below and is not reported twice.
        if (!file.valid_utf8 && !file.read_error) scan.issues.push_back(invalid_utf8_issue(file.relative_path));
    }
    for (auto& issue : unreadable_issues(*files, unreadable_folders)) scan.issues.push_back(std::move(issue));
    auto assets = classify_migration_files(*resolved);
    if (!assets) return std::unexpected(assets.error());
    for (auto& asset : *assets) scan.assets.push_back(std::move(asset.path));
    return scan;
}

// symlink_status does not follow links, so a broken link at the destination counts as something
// there. A status that cannot be read is refused as well, since its type is not not_found either.
std::expected<void, std::string> copy_folder_for_migration(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    if (fs::symlink_status(destination, error).type() != fs::file_type::not_found)
        return std::unexpected("Refusing to overwrite existing destination: " + core::path_text(destination));
    // The copy may be made inside the source: the walk never enters it, nor
    // the folders made to hold it.
    std::vector<fs::path> made;
    // Must run before the folders are created, for afterwards none would be missing. With /a there
    // and /a/x/y as the destination, it gathers /a/x/y and /a/x and stops at /a. The root is its
    // own parent, which ends the loop.
    for (fs::path at = destination.lexically_normal(); !at.empty() && at != at.parent_path(); at = at.parent_path()) {
        std::error_code exists_error;
        if (fs::symlink_status(at, exists_error).type() != fs::file_type::not_found) break;
        made.push_back(at);
    }
    fs::create_directories(destination, error);
    if (error) return std::unexpected(core::io_error_text(error));
    // Folders are compared by identity on disk and not by spelling, so another way of writing the
    // same path still matches. Without this a destination inside the source would be copied into
    // itself.
    auto skip = [&](const fs::directory_entry& entry) {
        const std::string name = core::path_text(entry.path().filename());
        if (name.starts_with('.') || name == "node_modules") return true;
        for (const auto& folder : made) {
            std::error_code same_error;
            if (fs::equivalent(entry.path(), folder, same_error)) return true;
        }
        return false;
    };
    std::optional<std::string> failure;
    // The first failure is kept and later files are passed over; the error goes back once the walk
    // has ended.
    auto visit = [&](const fs::directory_entry& entry) {
        if (failure) return;
        std::error_code status_error;
        // is_regular_file follows a link to its target, so links need the second test to be left
        // out.
        if (!entry.is_regular_file(status_error) || entry.is_symlink(status_error)) return;
        // The place below the source is kept: part/one.md in the source becomes part/one.md in the
        // destination.
        const fs::path target = destination / fs::relative(entry.path(), source);
        std::error_code copy_error;
        fs::create_directories(target.parent_path(), copy_error);
        if (!copy_error) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, copy_error);
        if (copy_error) failure = core::io_error_text(copy_error);
    };
    // Folders are made as they are met, so empty ones come across too.
    auto visit_folders = [&](const fs::directory_entry& entry) -> bool {
        // True keeps the walk out of the entry; false lets it go on.
        if (skip(entry)) return true;
        std::error_code kind_error;
        if (entry.is_directory(kind_error) && !entry.is_symlink(kind_error)) {
            std::error_code make_error;
            fs::create_directories(destination / fs::relative(entry.path(), source), make_error);
            if (make_error && !failure) failure = core::io_error_text(make_error);
        }
        return false;
    };
    auto walked = project::walk_tree(source, visit_folders, visit);
    if (!walked) return std::unexpected(walked.error());
    if (failure) return std::unexpected(*failure);
    return {};
}

// A migration that fails earlier returns before it gets here, so the log tells of a finished one
// and its "errors" list is empty.
std::expected<std::string, std::string> write_migration_log(const fs::path& project, std::size_t documents,
                                                            std::size_t assets,
                                                            const std::vector<std::string>& warnings) {
    if (auto done = project::ensure_metadata_folders(project); !done) return std::unexpected(done.error());
    auto checked = project::metadata_file_path(project, "logs/migration-" + std::to_string(core::unix_seconds_now()) + ".json");
    if (!checked) return std::unexpected(std::move(checked.error()));
    const fs::path file = *checked;
    Json log = {{"assetsImported", assets},
                {"createdAt", core::utc_timestamp_now()},
                {"errors", Json::array()},
                {"filesImported", documents},
                {"warnings", warnings}};
    // File names in the warnings may hold bytes that are not UTF-8. The default handler would
    // throw on them; this one writes U+FFFD instead.
    if (auto written = core::replace_file_atomically(file, log.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        !written)
        return std::unexpected(written.error());
    return core::path_text(file);
}

std::expected<FolderMigrationResult, std::string> migrate_existing_folder(MigrateExistingFolderRequest request) {
    auto source = project::resolve_project_path(request.sourcePath);
    if (!source) return std::unexpected(source.error());
    const std::string_view mode = core::trim(request.mode);
    fs::path folder;
    bool in_place = false;
    // A copy that cannot be finished (a full disk) is taken away whole, with
    // the folders made to hold it: no half-made book is left behind.
    struct HalfCopy {
        // Empty means nothing is to be removed. In-place mode leaves it empty, so the writer's own
        // folder is not at risk from the guard.
        fs::path top;
        ~HalfCopy() {
            std::error_code ec;
            if (!top.empty()) fs::remove_all(top, ec);
        }
    } half_copy;
    if (mode == "copy") {
        if (!request.destinationPath) return std::unexpected("Choose a destination folder for copy migration.");
        auto destination = core::absolute_path(*request.destinationPath, "Destination folder");
        if (!destination) return std::unexpected(destination.error());
        std::error_code ec;
        // Ends at the topmost missing folder: for /books/new/draft with only /books there, top
        // becomes /books/new, and removing it takes draft along. A destination that exists leaves
        // top empty, so refusing it deletes nothing.
        if (fs::symlink_status(*destination, ec).type() == fs::file_type::not_found)
            for (fs::path at = destination->lexically_normal(); !at.empty() && at != at.parent_path(); at = at.parent_path()) {
                if (fs::symlink_status(at, ec).type() != fs::file_type::not_found) break;
                half_copy.top = at;
            }
        if (auto copied = copy_folder_for_migration(*source, *destination); !copied) {
            // A copy that ran out of space may say no more than "Input/output
            // error": the disk is asked while the half copy still holds it.
            const fs::path holder = destination->parent_path();
            // The error's own text is asked first, then the disk. When neither names a disk
            // problem, the copy's error goes back as it came.
            auto problem = core::disk_problem_in(copied.error());
            if (!problem) problem = core::folder_disk_problem(holder);
            if (problem) return std::unexpected(core::disk_problem_text(*problem, "the copy was not made", holder));
            return std::unexpected(std::move(copied.error()));
        }
        folder = *destination;
    } else if (mode == "in-place" || mode == "inPlace") {
        folder = *source;
        in_place = true;
    } else {
        // The words are compared with case, so "Copy" ends here too, before anything is written.
        return std::unexpected("Migration mode must be copy or in-place.");
    }
    if (auto done = project::ensure_metadata_folders(folder); !done) return std::unexpected(done.error());
    FolderMigrationResult result;
    std::vector<project::UnreadableFolder> unreadable_folders;
    auto files = project::collect_markdown_files(folder, &unreadable_folders);
    if (!files) return std::unexpected(files.error());
    std::vector<std::string> warnings;
    for (const auto& file : *files) {
        // A read error is tested first, so each file gives at most one warning.
        if (file.read_error) warnings.push_back(file.relative_path + " could not be read: " + *file.read_error);
        else if (!file.valid_utf8) warnings.push_back(file.relative_path + " is not valid UTF-8 text.");
    }
    for (const auto& unreadable : unreadable_folders)
        warnings.push_back(unreadable.relative_path + " could not be read: " + unreadable.error);
    if (in_place) {
        // Files that cannot be read are never changed, so the snapshot
        // leaves them out.
        std::vector<std::string> paths;
        for (const auto& file : *files)
            if (!project::is_support_file(file.relative_path) && !project::is_beat_sheet_path(file.relative_path) &&
                !project::is_chapter_notes_path(file.relative_path) && !file.read_error)
                paths.push_back(file.relative_path);
        // Taken before the manifest is written, and a failed snapshot ends the migration there. A
        // copy has no snapshot, as its source stays as it was.
        auto snapshot = versions::take_project_snapshot(folder, paths, "migration");
        if (!snapshot) return std::unexpected(snapshot.error());
        result.snapshot = std::move(*snapshot);
    }
    auto manifest = project::build_project_manifest(folder);
    if (!manifest) return std::unexpected(manifest.error());
    // A title that is blank after trimming leaves the one the manifest was built with.
    if (request.title)
        if (auto title = core::trim(*request.title); !title.empty()) manifest->title = std::string(title);
    if (auto written = project::write_project_manifest(folder, *manifest); !written)
        return std::unexpected(written.error());
    // The counts must be read before the manifest is moved into the result below.
    auto log = write_migration_log(folder, manifest->documents.size(), manifest->assets.size(), warnings);
    if (!log) return std::unexpected(log.error());
    result.projectPath = core::path_text(folder);
    result.manifest = std::move(*manifest);
    result.reportPath = std::move(*log);
    // Disarms the guard, so the finished copy stays. A new step that can fail belongs above this
    // line; after it, a failure would leave the copy behind.
    half_copy.top.clear();
    return result;
}

}  // namespace folionest::health
