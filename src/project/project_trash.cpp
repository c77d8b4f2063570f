#include "project/project_trash.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {


fs::path trash_entry_folder(const fs::path& project, std::string_view trash_id) {
    return project / std::string(kMetadataFolder) / "trash" / std::string(trash_id);
}

std::expected<void, std::string> write_trash_record(const fs::path& entry, std::string_view trash_id,
                                                    const std::string& deleted_at,
                                                    const std::vector<ProjectTrashFile>& files) {
    Json record = Json::object();
    record["trashId"] = std::string(trash_id);
    record["deletedAt"] = deleted_at;
    record["files"] = Json::array();
    for (const auto& file : files)
        record["files"].push_back(Json{{"originalPath", file.originalPath}, {"trashPath", file.trashPath}});
    const std::string text = record.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    return core::replace_file_atomically(entry / "trash.json", text);
}

// Removes the folders below `folder` (and `folder` itself) that are empty,
// deepest first; anything that still holds a file stays.
void remove_empty_folders(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) folders.push_back(it->path());
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) fs::remove(*it, ec);  // fails unless empty
    fs::remove(folder, ec);
}

// A full or read-only disk in the app's words; nothing was moved then.
std::string trash_failure_text(std::string error) {
    return core::disk_error_text(std::move(error), "nothing was moved to the trash");
}

bool is_plain_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    return name.find(':') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::expected<ProjectTrashResult, std::string> move_to_project_trash(MoveToProjectTrashRequest request) {
    auto resolved = resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;

    // Every path is checked before anything moves.
    for (const auto& path : request.files) {
        if (auto checked = validate_entry_relative_path(path, "Trash file path"); !checked)
            return std::unexpected(checked.error());
        if (auto inside = check_target_inside(project, join_relative(project, path), "Trash file path"); !inside)
            return std::unexpected(inside.error());
    }

    if (auto ensured = ensure_metadata_folders(project); !ensured) return std::unexpected(ensured.error());

    ProjectTrashResult result;
    result.trashId = core::new_uuid_v4();
    auto made = metadata_folder_path(project, "trash/" + result.trashId);
    if (!made) return std::unexpected(trash_failure_text(made.error()));
    const fs::path entry = *made;
    std::error_code ec;
    const std::string deleted_at = core::utc_timestamp_now();

    struct Move {
        fs::path source, destination;
    };
    std::vector<Move> moves;
    for (const auto& path : request.files) {
        const fs::path source = join_relative(project, path).lexically_normal();
        if (!core::entry_exists(source)) continue;
        const fs::path destination = join_relative(entry, path);
        // The same path twice moves once; a file inside a folder that goes
        // too goes with it.
        if (std::any_of(moves.begin(), moves.end(), [&](const Move& m) {
                auto [end, _] = std::mismatch(m.source.begin(), m.source.end(), source.begin(), source.end());
                return end == m.source.end();
            }))
            continue;
        moves.push_back({source, destination});
        result.trashedFiles.push_back({forward_slashes(path), core::path_text(destination)});
    }
    // The record goes down before anything moves: a file is never in the
    // trash without it (a full disk refuses the record with the book whole).
    if (auto written = write_trash_record(entry, result.trashId, deleted_at, result.trashedFiles); !written) {
        fs::remove_all(entry, ec);
        return std::unexpected(trash_failure_text(written.error()));
    }
    std::optional<std::string> failure;
    std::size_t done = 0;
    for (; done < moves.size(); ++done) {
        fs::create_directories(moves[done].destination.parent_path(), ec);
        if (ec) {
            failure = core::io_error_text(ec);
            break;
        }
        if (auto moved = core::rename_no_replace(moves[done].source, moves[done].destination)) {
            failure = core::io_error_text(moved);
            break;
        }
    }
    if (!failure) return result;
    // A trash that fails leaves the book as it was: what moved goes back.
    std::vector<ProjectTrashFile> stranded;
    while (done > 0) {
        --done;
        if (core::rename_no_replace(moves[done].destination, moves[done].source))
            stranded.insert(stranded.begin(), result.trashedFiles[done]);
    }
    if (stranded.empty()) {
        fs::remove_all(entry, ec);
    } else {
        // What could not go back stays listed, so the restore finds it.
        (void)write_trash_record(entry, result.trashId, deleted_at, stranded);
        remove_empty_folders(entry);
    }
    return std::unexpected(trash_failure_text(*failure));
}

std::expected<ProjectTrashResult, std::string> restore_project_trash(RestoreProjectTrashRequest request) {
    auto resolved = resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    if (!is_plain_folder_name(request.trashId))
        return std::unexpected("Trash id is not valid: " + request.trashId);

    const fs::path entry = trash_entry_folder(project, request.trashId);
    auto text = core::read_utf8_file(entry / "trash.json");
    if (!text) return std::unexpected(text.error());
    if (core::json_nesting_exceeds(*text))
        return std::unexpected("The trash record " + core::path_text(entry / "trash.json") + " is nested too deeply to read.");
    Json record;
    try {
        record = Json::parse(*text);
    } catch (const Json::parse_error& error) {
        return std::unexpected(json_syntax_error(*text).value_or(core::json_error_text(error)));
    }

    std::vector<std::string> paths;
    if (record.is_object())
        if (auto files = record.find("files"); files != record.end() && files->is_array())
            for (const auto& element : *files)
                if (element.is_object())
                    if (auto original = element.find("originalPath");
                        original != element.end() && original->is_string())
                        paths.push_back(original->get<std::string>());
    for (const auto& path : paths) {
        if (auto checked = validate_entry_relative_path(path, "Restore file path"); !checked)
            return std::unexpected(checked.error());
        if (auto inside = check_target_inside(project, join_relative(project, path), "Restore file path"); !inside)
            return std::unexpected(inside.error());
    }

    ProjectTrashResult result;
    result.trashId = request.trashId;
    std::error_code ec;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const fs::path source = join_relative(entry, paths[i]);
        const fs::path target = join_relative(project, paths[i]);
        fs::path parent = target.parent_path().empty() ? project : target.parent_path();
        std::string name = target.filename().native();
        if (name.empty() || !core::is_valid_utf8(name)) name = "restored";
        // A trash cut short before this file moved listed it, and the file
        // never left the book: nothing to bring back.
        if (fs::symlink_status(source, ec).type() == fs::file_type::not_found) continue;
        std::optional<std::string> failure;
        fs::create_directories(parent, ec);
        if (ec) failure = core::io_error_text(ec);
        std::expected<fs::path, std::string> placed = std::unexpected(std::string());
        if (!failure) {
            // A file taken meanwhile comes back as "chapter-3-2.md", which the
            // tree still lists as Markdown; a folder as "act-1-2".
            const bool folder = fs::is_directory(fs::symlink_status(source, ec));
            placed = folder ? core::move_to_free_name(source, parent, name)
                            : core::move_file_to_free_name(source, parent, name);
            if (!placed) failure = placed.error();
        }
        if (failure) {
            // Keep the record of what is still in the trash, so a second
            // restore picks up where this one stopped.
            std::vector<ProjectTrashFile> remaining;
            for (std::size_t j = i; j < paths.size(); ++j)
                remaining.push_back({forward_slashes(paths[j]), core::path_text(join_relative(entry, paths[j]))});
            const std::string deleted_at =
                record.is_object() && record.contains("deletedAt") && record["deletedAt"].is_string()
                    ? record["deletedAt"].get<std::string>()
                    : core::utc_timestamp_now();
            (void)write_trash_record(entry, request.trashId, deleted_at, remaining);
            return std::unexpected(*failure);
        }
        result.trashedFiles.push_back({forward_slashes(paths[i]), core::path_text(*placed)});
    }

    // Only the record and the folders the restore emptied go; an item the
    // record did not list stays where it is.
    fs::remove(entry / "trash.json", ec);
    remove_empty_folders(entry);
    return result;
}

}  // namespace folionest::project
