#include "project/manuscript_wastebasket.hpp"

#include <filesystem>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/units.hpp"
#include "project/book_lock.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {

bool is_act_file(std::string_view forward_relative, bool regular) {
    if (!regular) return false;
    std::string_view last = forward_relative;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    while (last.ends_with(".md")) last.remove_suffix(3);
    return last.starts_with("act-");
}

std::string usable_name(const fs::path& path, std::string_view fallback) {
    std::string name = path.filename().native();
    if (name.empty() || !core::is_valid_utf8(name)) return std::string(fallback);
    return name;
}

}  // namespace

std::expected<TrashManuscriptEntryResult, std::string> trash_manuscript_entry(TrashManuscriptEntryRequest request) {
    auto resolved = resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    if (auto checked = validate_entry_relative_path(request.relativePath, "Item path"); !checked)
        return std::unexpected(checked.error());

    // The item is looked at under the lock: another window may trash or move
    // it until then.
    auto lock = BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    if (auto finished = manuscript::finish_interrupted_order_change(project); !finished)
        return std::unexpected(finished.error());

    const fs::path item = join_relative(project, request.relativePath);
    std::error_code ec;
    const auto status = fs::symlink_status(item, ec);
    if (ec || !fs::exists(status)) return std::unexpected("Item does not exist: " + core::path_text(item));
    if (auto inside = check_target_inside(project, item, "Item path"); !inside) return std::unexpected(inside.error());
    const bool folder = fs::is_directory(status);
    const std::string forward = forward_slashes(request.relativePath);
    const bool act = is_act_file(forward, fs::is_regular_file(status));

    auto made_items = metadata_folder_path(project, "wastebasket/items");
    if (!made_items) return std::unexpected(std::move(made_items.error()));
    const fs::path items = *made_items;

    const std::string item_name = usable_name(item, "item");
    auto item_folder = core::create_free_folder(items, item_name + "-deleted-" + std::to_string(core::unix_seconds_now()));
    if (!item_folder) return std::unexpected(item_folder.error());

    const fs::path trashed_item = *item_folder / item_name;
    std::vector<manuscript::ManuscriptPathMapping> moves{{forward, relative_text(trashed_item, project)}};
    if (act) {
        const fs::path chapters = manuscript::act_folder_path(project, forward);
        if (fs::is_directory(fs::symlink_status(chapters, ec)))
            moves.push_back({relative_text(chapters, project),
                             relative_text(*item_folder / usable_name(chapters, "act"), project)});
    }
    // The moves and the renumbering after them are one journalled change,
    // finished at the next opening if this run is killed among them; the
    // record goes down once the journal is.
    const auto write_record = [&]() -> std::expected<void, std::string> {
        const fs::path metadata = *item_folder / std::string(kMetadataFolder);
        std::error_code made;
        fs::create_directories(metadata, made);
        if (made) return std::unexpected(core::io_error_text(made));
        Json record = Json::object();
        record["app"] = "folionest";
        record["itemName"] = item_name;
        record["itemType"] = folder ? "directory" : "file";
        record["kind"] = folder ? "directory_entry" : "file_entry";
        record["originalPath"] = core::path_text(item);
        record["relativePath"] = request.relativePath;
        record["title"] = title_from_name(item_name);
        record["trashedAt"] = core::unix_time_stamp();
        record["trashedItemPath"] = core::path_text(trashed_item);
        return core::replace_file_atomically(metadata / "trashed.json", core::to_compact_json(record) + "\n");
    };
    if (auto moved = manuscript::start_manuscript_removal(project, moves, write_record); !moved) {
        // Nothing went into the wastebasket: no record of it stays either.
        if (!core::entry_exists(trashed_item)) fs::remove_all(*item_folder, ec);
        return std::unexpected(moved.error());
    }

    // The entry is in the wastebasket now: a renumbering that fails leaves the
    // sequence as it was and the answer without it, never an error.
    auto normalization = manuscript::apply_manuscript_sequence(project);
    if (!normalization) return TrashManuscriptEntryResult{core::path_text(*item_folder), std::nullopt};
    return TrashManuscriptEntryResult{core::path_text(*item_folder), std::move(*normalization)};
}

}  // namespace folionest::project
