/*
 * Moves projects into the library wastebasket, lists what lies there and destroys it. A trashed
 * project becomes an entry folder with a trashed.json in its metadata folder: trashing writes that
 * record last, and listing reads it back with fallbacks for what is absent. A project reached
 * through a link is handled apart, as the link moves and the project stays. Nothing is kept in
 * memory between calls, and failures come back as text.
 */
#include "project/wastebasket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/folder_move.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {

// A record that is no object, or a member that is absent or no string, gives the fallback, so a
// damaged trashed.json cannot stop the listing.
std::string string_member(const Json& object, const char* key, std::string fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}
// Moves a link itself (never what it names); onto another disk it is made
// anew there and the old one removed.
std::expected<void, std::string> move_link(const fs::path& from, const fs::path& to) {
    // rename acts on the link and does not follow it. EXDEV, two different file systems, is the
    // one failure that goes on to the slower way below.
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    if (errno != EXDEV) return std::unexpected(core::io_error_text(std::error_code(errno, std::generic_category())));
    std::error_code ec;
    const fs::path target = fs::read_symlink(from, ec);
    // The new link is made before the old one goes, and a set ec skips the remaining steps, so a
    // failed creation leaves the original in place.
    if (!ec) fs::create_symlink(target, to, ec);
    if (!ec) fs::remove(from, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return {};
}
}  // namespace

std::expected<TrashLibraryProjectResult, std::string> trash_library_project(TrashProjectRequest request) {
    auto resolved = resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    // A library entry that is a link to a book kept elsewhere is trashed as
    // the link: the book itself stays where it is.
    std::optional<fs::path> link;
    if (auto given = core::absolute_path(request.projectPath, "Project path")) {
        fs::path entry = given->lexically_normal();
        // A path with a closing slash, such as "/books/novel/", has an empty file name; its parent
        // "/books/novel" is the entry to test. symlink_status then looks at the link itself and
        // not at its target.
        if (entry.filename().empty()) entry = entry.parent_path();
        std::error_code link_ec;
        if (fs::is_symlink(fs::symlink_status(entry, link_ec))) link = entry;
    }
    const fs::path& project = *resolved;

    std::string kind;
    std::expected<std::string, std::string> title = std::unexpected(std::string());
    // book.md is tested first, so a folder holding both files is a book.
    if (is_regular(project / "book.md")) {
        kind = "book";
        title = read_project_title(project, kBookFile, "Untitled Book");
    } else if (is_regular(project / "series.md")) {
        kind = "series";
        title = read_project_title(project, kSeriesFile, "Untitled Series");
    } else {
        return std::unexpected("Not a Folionest book or series project: " + core::path_text(project));
    }
    // A card the library lists with its folder name (its file unreadable) can
    // still be removed under that name.
    if (!title && !project.filename().empty() && core::is_valid_utf8(project.filename().native()))
        title = project.filename().native();
    if (!title) return std::unexpected(title.error());

    auto wastebasket = library_wastebasket_folder();
    if (!wastebasket) return std::unexpected(wastebasket.error());
    std::error_code ec;
    fs::create_directories(*wastebasket, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));

    // The entry takes the link's name, as the linked folder may be called something else.
    const fs::path name = link ? link->filename() : project.filename();
    if (name.empty() || !core::is_valid_utf8(name.native()))
        return std::unexpected(std::string("Could not determine project folder name."));

    // A folder "novel" trashed at second 1700000000 asks for the name "novel-deleted-1700000000".
    const std::string entry_name = name.native() + "-deleted-" + std::to_string(core::unix_seconds_now());
    Json record = Json::object();
    record["app"] = "folionest";
    record["kind"] = kind;
    std::expected<fs::path, std::string> entry = std::unexpected(std::string());
    if (link) {
        // The link goes into a folder of its own, beside the record: nothing
        // is ever written through it, and emptying removes only the link.
        entry = core::create_free_folder(*wastebasket, entry_name);
        if (!entry) return std::unexpected(entry.error());
        if (auto moved = move_link(*link, *entry / name); !moved) {
            // The entry folder is still empty here, and fs::remove takes no folder with content.
            // The caller gets the error of the move, not that of this removal.
            fs::remove(*entry, ec);
            return std::unexpected(moved.error());
        }
        record["link"] = core::path_text(*entry / name);
        record["linkedBook"] = core::path_text(project);
    } else {
        // Another disk is reached by a checked copy, the original removed last.
        entry = core::move_folder_to_free_name(project, *wastebasket, entry_name);
        if (!entry) return std::unexpected(entry.error());
    }

    // For a book this is the metadata folder inside the moved project, so the record can be
    // written only after the move; for a link it is a new folder beside the link.
    const fs::path metadata = *entry / std::string(kMetadataFolder);
    fs::create_directories(metadata, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    record["originalPath"] = core::path_text(link ? *link : project);
    record["title"] = *title;
    record["trashedAt"] = core::unix_time_stamp();
    if (auto written = core::replace_file_atomically(metadata / "trashed.json", core::to_compact_json(record) + "\n"); !written)
        return std::unexpected(written.error());
    return TrashLibraryProjectResult{core::path_text(*entry)};
}

std::expected<std::vector<TrashedLibraryProject>, std::string> list_trashed_projects() {
    auto wastebasket = library_wastebasket_folder();
    if (!wastebasket) return std::unexpected(wastebasket.error());
    std::vector<TrashedLibraryProject> list;
    std::error_code ec;
    // No wastebasket folder yet means an empty list, not an error.
    if (!fs::is_directory(*wastebasket, ec)) return list;
    fs::directory_iterator it(*wastebasket, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(core::io_error_text(ec));
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        const fs::path folder = it->path();
        Json record;
        // An unreadable or malformed record leaves a null or empty value, and the folder is still
        // listed, under its own name and with the kind "project".
        if (auto text = core::read_utf8_file(folder / std::string(kMetadataFolder) / "trashed.json"))
            record = core::parse_json_bounded(*text).value_or(Json());
        const std::string name = folder.filename().native();
        TrashedLibraryProject entry;
        entry.title = string_member(record, "title", core::is_valid_utf8(name) ? name : "Untitled");
        entry.kind = string_member(record, "kind", "project");
        entry.path = core::path_text(folder);
        entry.originalPath = string_member(record, "originalPath", "");
        entry.trashedAt = string_member(record, "trashedAt", "");
        list.push_back(std::move(entry));
    }
    // A failed increment can leave the iterator at its end, which stops the loop before the check
    // inside it runs, so ec is tested once more.
    if (ec) return std::unexpected(core::io_error_text(ec));
    // The stamps are compared as text, the greater first; entries without one have an empty string
    // and come last, and equal ones keep the order of the listing.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.trashedAt > b.trashedAt; });
    return list;
}

std::expected<EmptyWastebasketResult, std::string> empty_wastebasket() {
    auto wastebasket = library_wastebasket_folder();
    if (!wastebasket) return std::unexpected(wastebasket.error());
    EmptyWastebasketResult result;
    std::error_code ec;
    if (!fs::is_directory(*wastebasket, ec)) return result;
    // Collect first: removing while iterating would disturb the listing.
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(*wastebasket, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(core::io_error_text(ec));
        entries.push_back(*it);
    }
    if (ec) return std::unexpected(core::io_error_text(ec));
    for (const auto& entry : entries) {
        std::error_code type_ec;
        // is_directory follows links, so the second test is needed to treat a link as a link:
        // fs::remove then takes it and leaves its target.
        const bool folder = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
        if (folder) fs::remove_all(entry.path(), ec);
        else fs::remove(entry.path(), ec);
        // The first failure ends the run; entries removed before it stay removed, and their count
        // is not returned.
        if (ec) return std::unexpected(core::io_error_text(ec));
        ++result.removedCount;
    }
    return result;
}

}  // namespace folionest::project
