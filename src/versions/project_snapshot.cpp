/*
 * Copies a list of project files into a new folder of the project's metadata and writes a JSON
 * manifest of what was copied. The command entry resolves the requested path and hands over to the
 * copying function, which other code can call directly with a folder already resolved. The order
 * is fixed: check the paths, prepare the metadata folders, choose id and folder, copy, then write
 * the manifest. Once the folder is chosen, a failed step goes through one local handler that
 * removes the folder and returns the error text.
 */
#include "versions/project_snapshot.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::versions {

namespace fs = std::filesystem;

std::expected<ProjectSnapshot, std::string> take_project_snapshot(const fs::path& project,
                                                                  const std::vector<std::string>& files,
                                                                  const std::string& reason) {
    // The whole list is checked before anything is created, so one bad path at the end still
    // leaves the disk untouched.
    for (const std::string& entry : files)
        if (auto checked = project::validate_relative_path(entry, "Snapshot path"); !checked)
            return std::unexpected(checked.error());
    if (auto made = project::ensure_metadata_folders(project); !made) return std::unexpected(made.error());

    ProjectSnapshot snapshot;
    snapshot.snapshotId = core::new_uuid_v4();
    // One clock reading names the folder and stamps the manifest.
    const std::uint64_t seconds = core::unix_seconds_now();
    snapshot.createdAt = core::format_utc_timestamp(seconds);
    // At second 1700000000 the folder is `snapshots/1700000000-{uuid}`; the UUID keeps two
    // snapshots of the same second apart.
    auto made = project::metadata_folder_path(project, "snapshots/" + std::to_string(seconds) + "-" + snapshot.snapshotId);
    if (!made) return std::unexpected(std::move(made.error()));
    const fs::path folder = *made;
    std::error_code ec;
    snapshot.snapshotPath = core::path_text(folder);
    // A snapshot cut short (a full disk) leaves no half folder behind. A
    // copy that ran out of space may say no more than "Input/output error":
    // the disk is asked before the half copy frees its space again.
    const auto fail = [&folder](std::string error) -> std::expected<ProjectSnapshot, std::string> {
        if (auto problem = core::folder_disk_problem(folder))
            error = core::disk_problem_text(*problem, "the snapshot was not taken");
        std::error_code removed;
        fs::remove_all(folder, removed);
        return std::unexpected(std::move(error));
    };

    std::vector<std::string> entries = files;
    const std::string manifest(project::kManifestFile);
    // Added only when the caller has not listed it already, so the manifest is not recorded twice.
    if (project::is_regular(project / manifest) && std::find(entries.begin(), entries.end(), manifest) == entries.end())
        entries.push_back(manifest);

    for (const std::string& entry : entries) {
        const fs::path source = project::join_relative(project, entry);
        // A listed file that does not exist is no error: it is neither copied nor recorded in
        // `snapshot.files`.
        if (!fs::exists(source, ec)) {
            ec.clear();
            continue;
        }
        const fs::path target = project::join_relative(folder, entry);
        // The copy keeps the entry's relative path, so `a/b.md` needs the folder `a` first;
        // copy_file does not create parents.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(core::io_error_text(ec));
        // With overwriting on, an entry listed twice is copied over its first copy instead of
        // failing.
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(core::io_error_text(ec));
        snapshot.files.push_back({project::forward_slashes(entry), core::path_text(target)});
    }

    // nlohmann's object keeps its keys sorted, as the manifest wants them.
    nlohmann::json listed = nlohmann::json::array();
    for (const auto& file : snapshot.files)
        listed.push_back({{"originalPath", file.originalPath}, {"snapshotPath", file.snapshotPath}});
    const nlohmann::json manifest_json = {{"createdAt", snapshot.createdAt},
                                          {"files", std::move(listed)},
                                          {"reason", reason},
                                          {"snapshotId", snapshot.snapshotId}};
    // Bytes that are not valid UTF-8, in a path or in `reason`, become replacement characters
    // here; the default handler would throw.
    std::string text = manifest_json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
    // Written after the last copy, so a `snapshot.json` on disk means that the copying had
    // finished.
    if (auto written = core::replace_file_atomically(folder / "snapshot.json", text); !written)
        return fail(written.error());
    return snapshot;
}

std::expected<ProjectSnapshot, std::string> create_project_snapshot(CreateProjectSnapshotRequest request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    return take_project_snapshot(*project, request.files, request.reason);
}

}  // namespace folionest::versions
