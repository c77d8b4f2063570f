/*
 * Moves manuscript items into a wastebasket inside the project, lists what lies there and puts
 * items back in their place in the book's order. Each trashed item gets a folder of its own
 * holding the item, for an act also its units' folder, and a trashed.json record. That record is
 * the link between the operations: trashing notes which unit the item followed, and restoring
 * turns this into a position in the current sequence. Both operations that move files take the
 * BookLock and finish any interrupted order change before they look at the disk, then hand the
 * moves to the manuscript code. Listing takes no lock and changes nothing.
 */
#include "project/manuscript_wastebasket.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "manuscript/units.hpp"
#include "project/book_lock.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {

// Goes by the last path component alone and is case-sensitive. The caller says whether the item is
// a regular file, since nothing is looked up here: a folder named act-1 is not an act, the file
// act-1.md is.
bool is_act_file(std::string_view forward_relative, bool regular) {
    if (!regular) return false;
    std::string_view last = forward_relative;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    while (last.ends_with(".md")) last.remove_suffix(3);
    return last.starts_with("act-");
}

// The name goes into JSON and into paths kept as text, so one that is empty or not valid UTF-8 is
// replaced by the fallback.
std::string usable_name(const fs::path& path, std::string_view fallback) {
    std::string name = path.filename().native();
    if (name.empty() || !core::is_valid_utf8(name)) return std::string(fallback);
    return name;
}


// None of these is the tail of another, so at most one can match and their order does not matter.
constexpr std::string_view kMarkdownEndings[] = {".markdown", ".mdown", ".md", ".mdx"};

// A unit file's path without its ending: the folder that holds its units.
std::string folder_key(std::string_view path) {
    // Turns manuscript/act-1.md into manuscript/act-1. A path without one of the endings comes
    // back whole, so a folder's path is its own key.
    for (std::string_view ending : kMarkdownEndings)
        if (core::ends_with_ascii_ci(path, ending)) return std::string(path.substr(0, path.size() - ending.size()));
    return std::string(path);
}

// The unit whose folder holds `path` (an act for its chapters), as its folder
// key; empty at the top of the manuscript.
std::string group_of(const std::unordered_set<std::string>& heads, std::string_view path) {
    // Climbs from the nearest folder outwards, so the innermost unit wins. With manuscript/act-1
    // among the heads, manuscript/act-1/ch-2.md gives manuscript/act-1, while manuscript/act-1.md
    // itself finds no head and gives the empty group. The test for slash > 0 keeps slash - 1 from
    // wrapping round.
    for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1))
        if (heads.contains(std::string(path.substr(0, slash)))) return std::string(path.substr(0, slash));
    return {};
}

// Takes in every unit, chapters too, because any unit file may have a folder of the same name
// beside it. A key without such a folder just never matches.
std::unordered_set<std::string> heads_of(const std::vector<manuscript::TreeEntry>& units) {
    std::unordered_set<std::string> heads;
    for (const auto& unit : units) heads.insert(folder_key(unit.relativePath));
    return heads;
}

// True only for paths strictly below the folder. The test for a slash after the prefix keeps
// manuscript/act-1 from claiming manuscript/act-10/a.md, and the size test makes that index valid.
bool inside(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The unit before `first` among the units of its group, in book order; none
// when it heads its group.
std::optional<std::string> unit_before(const std::vector<manuscript::TreeEntry>& units, std::string_view first) {
    const auto heads = heads_of(units);
    const std::string group = group_of(heads, first);
    std::optional<std::string> before;
    // Take the order act-1.md, act-1/a.md, act-1/b.md, act-2.md. For act-2.md the answer is
    // act-1.md, because a and b belong to another group; for act-1/b.md it is act-1/a.md; for
    // act-1/a.md there is none.
    for (const auto& unit : units) {
        if (unit.relativePath == first) return before;
        if (group_of(heads, unit.relativePath) == group) before = unit.relativePath;
    }
    return before;
}

bool is_chapter(const manuscript::TreeEntry& unit) { return unit.kind == "chapter"; }

// Counts the chapters that go along with an item: the item itself if it is one, and all those
// below its folder. For an act file that folder is the one beside it, found by dropping the
// ending.
std::int64_t chapters_within(const std::vector<manuscript::TreeEntry>& units, std::string_view path, bool folder) {
    const std::string key = folder ? std::string(path) : folder_key(path);
    std::int64_t count = 0;
    for (const auto& unit : units)
        if (is_chapter(unit) && (unit.relativePath == path || inside(unit.relativePath, key))) ++count;
    return count;
}

}  // namespace

// Everything that can be refused is checked before anything moves. The item's place in the book is
// worked out next, while it still stands there, then its wastebasket folder is made, and only then
// does the journalled move run. The result names the new folder, the item's id and the chapters
// that went with it, plus the new sequence when the renumbering succeeded.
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
    // An order change cut short earlier may have left files halfway between names. It is completed
    // first, so the paths and the order read below are settled ones.
    if (auto finished = manuscript::finish_interrupted_order_change(project); !finished)
        return std::unexpected(finished.error());

    const fs::path item = join_relative(project, request.relativePath);
    std::error_code ec;
    // Looks at the entry itself and not at what a link points to. A dangling link can still be
    // trashed, and a link to a folder is not treated as a folder.
    const auto status = fs::symlink_status(item, ec);
    if (ec || !fs::exists(status)) return std::unexpected("Item does not exist: " + core::path_text(item));
    if (auto inside = check_target_inside(project, item, "Item path"); !inside) return std::unexpected(inside.error());
    const bool folder = fs::is_directory(status);
    const std::string forward = forward_slashes(request.relativePath);
    const bool act = is_act_file(forward, fs::is_regular_file(status));

    // Where the item stood, for its restore: the unit it followed in its group.
    std::optional<std::string> followed;
    std::int64_t chapters = 0;
    // An unreadable sequence does not stop the trashing; the place then stays empty and the count
    // zero.
    if (auto units = manuscript::collect_manuscript_sequence(project)) {
        // A file stands for itself. A folder has no place of its own in the order, so the first
        // unit below it stands in for the whole.
        std::optional<std::string> first;
        for (const auto& unit : *units)
            if (unit.relativePath == forward || (folder && inside(unit.relativePath, forward))) {
                first = unit.relativePath;
                break;
            }
        if (first) followed = unit_before(*units, *first);
        chapters = chapters_within(*units, forward, folder);
    }

    auto made_items = metadata_folder_path(project, "wastebasket/items");
    if (!made_items) return std::unexpected(std::move(made_items.error()));
    const fs::path items = *made_items;

    const std::string item_name = usable_name(item, "item");
    // An act-1.md trashed at second 1700000000 asks for the name act-1.md-deleted-1700000000. The
    // folder's final name serves as the item's id, the one restore_manuscript_entry is later
    // given.
    auto item_folder = core::create_free_folder(items, item_name + "-deleted-" + std::to_string(core::unix_seconds_now()));
    if (!item_folder) return std::unexpected(item_folder.error());

    const fs::path trashed_item = *item_folder / item_name;
    std::vector<manuscript::ManuscriptPathMapping> moves{{forward, relative_text(trashed_item, project)}};
    if (act) {
        // An act's units live in a folder beside its file, so that folder travels along as a
        // second move. It lands next to the act file in the item's folder, where listing and
        // restoring look for it under the act's name without its ending.
        const fs::path chapters = manuscript::act_folder_path(project, forward);
        if (fs::is_directory(fs::symlink_status(chapters, ec)))
            moves.push_back({relative_text(chapters, project),
                             relative_text(*item_folder / usable_name(chapters, "act"), project)});
    }
    // The moves and the renumbering after them are one journalled change,
    // finished at the next opening if this run is killed among them; the
    // record goes down once the journal is.
    const auto write_record = [&]() -> std::expected<void, std::string> {
        // The record sits in a subfolder of its own beside the item, so restoring can drop it
        // whole once the item has left.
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
        // The key is written even without a preceding unit. Null says the item came first in its
        // group, while a record lacking the key says nothing about its place, and read_record
        // tells the two apart.
        record["unitFollowed"] = followed ? Json(*followed) : Json(nullptr);
        record["unitChapters"] = chapters;
        return core::replace_file_atomically(metadata / "trashed.json", core::to_compact_json(record) + "\n");
    };
    if (auto moved = manuscript::start_manuscript_removal(project, moves, write_record); !moved) {
        // Nothing went into the wastebasket: no record of it stays either.
        if (!core::entry_exists(trashed_item)) fs::remove_all(*item_folder, ec);
        return std::unexpected(moved.error());
    }

    // The entry is in the wastebasket now: a renumbering that fails leaves the
    // sequence as it was and the answer without it, never an error.
    const std::string item_id = item_folder->filename().native();
    auto normalization = manuscript::apply_manuscript_sequence(project);
    if (!normalization) return TrashManuscriptEntryResult{core::path_text(*item_folder), std::nullopt, item_id, chapters};
    return TrashManuscriptEntryResult{core::path_text(*item_folder), std::move(*normalization), item_id, chapters};
}

namespace {

// Only puts the path together. Listing a project that never trashed anything therefore leaves no
// empty folder behind.
fs::path items_folder(const fs::path& project) {
    return project / std::string(kMetadataFolder) / "wastebasket" / "items";
}

// Accepts a single path component and nothing else: act-1.md passes, while the empty name, two
// dots and a/b do not. It guards the item name from a record and the id from a request, since both
// are appended to a folder's path.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// A trashed item as its record tells it; records of earlier versions read
// the same, without the unit the item followed.
struct TrashedRecord {
    fs::path folder;       // the item's folder in the wastebasket
    std::string itemName;  // the file or folder inside it
    std::string relativePath;
    std::string title;
    std::string trashedAt;
    // Set when the record has the unitFollowed key, whatever its value. Together with an empty
    // followedUnit it means first in its group; without it the place is unknown.
    bool knowsPlace = false;
    std::optional<std::string> followedUnit;
};

// Tolerates missing or wrongly typed text fields by reading them as empty. Only the two that lead
// to a path have to be sound: itemName must be a plain name and relativePath must pass the usual
// check. An empty title or time is left for the caller to deal with.
std::expected<TrashedRecord, std::string> read_record(const fs::path& folder) {
    const fs::path file = folder / std::string(kMetadataFolder) / "trashed.json";
    auto text = core::read_utf8_file(file);
    if (!text) return std::unexpected(text.error());
    auto parsed = core::parse_json_bounded(*text);
    if (!parsed || !parsed->is_object())
        return std::unexpected("The wastebasket record " + core::path_text(file) + " cannot be read.");
    const Json& json = *parsed;
    const auto string_of = [&](const char* key) -> std::string {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    TrashedRecord record;
    record.folder = folder;
    record.itemName = string_of("itemName");
    // Brought to forward slashes, because it is compared later with the word manuscript and with
    // unit paths written that way.
    record.relativePath = forward_slashes(string_of("relativePath"));
    record.title = string_of("title");
    record.trashedAt = string_of("trashedAt");
    // Three cases: a string names the unit that came before, null means there was none, and a
    // missing key leaves knowsPlace false.
    if (auto it = json.find("unitFollowed"); it != json.end()) {
        record.knowsPlace = true;
        if (it->is_string()) record.followedUnit = it->get<std::string>();
    }
    if (!is_plain_name(record.itemName))
        return std::unexpected("The wastebasket record " + core::path_text(file) + " names no item.");
    if (auto checked = validate_entry_relative_path(record.relativePath, "Item path"); !checked)
        return std::unexpected(checked.error());
    return record;
}

// A unit coming back: where it lies in the wastebasket, where it goes, and
// its kind and order as its front matter gives them.
struct ComingBack {
    std::string lies;
    std::string path;
    std::string kind;
    std::optional<std::int64_t> order;
};

bool is_hidden(const fs::path& path) { return path.filename().native().starts_with('.'); }

// The units among `from` (a file, or a folder and everything below it) once
// it is at `to`, in book order.
std::vector<ComingBack> units_coming_back(const fs::path& project, const std::vector<std::pair<fs::path, fs::path>>& moves) {
    std::vector<ComingBack> out;
    // The content is read from where the file lies now, but whether it is a unit, its kind and its
    // order are judged by the path it is going to. In the wastebasket its path would not count as
    // part of the manuscript. A file that cannot be read is left out of the list, although its
    // move still goes ahead.
    const auto add = [&](const fs::path& file, const fs::path& target) {
        if (!is_markdown_file(file)) return;
        const std::string path = relative_text(target, project);
        if (!is_manuscript_path(path) || manuscript::is_non_unit_manuscript_file(path)) return;
        auto bytes = core::read_file_bytes(file);
        if (!bytes) return;
        const auto entries = front_matter_entries(*bytes);
        std::string kind = manuscript::manuscript_unit_kind(path, entries);
        if (!manuscript::is_manuscript_unit_kind(kind)) return;
        out.push_back({relative_text(file, project), path, std::move(kind), manuscript_sort_order(path, entries)});
    };
    std::error_code ec;
    for (const auto& [from, to] : moves) {
        if (!fs::is_directory(fs::symlink_status(from, ec))) {
            if (fs::is_regular_file(fs::symlink_status(from, ec))) add(from, to);
            continue;
        }
        // An error ends the walk early and keeps the units found so far.
        fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (is_hidden(it->path())) {
                // Skipping the entry alone would still let the iterator walk into a hidden folder,
                // so the descent is called off before the next step.
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            // The part below `from` is carried over to the target: with act-1 going to
            // manuscript/act-1-2, its file ch-3.md is listed as manuscript/act-1-2/ch-3.md.
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) add(it->path(), to / it->path().lexically_relative(from));
        }
    }
    // Filled in the same order as `out`, because book_order answers with indices that are then
    // used on `out`.
    std::vector<manuscript::UnitPlace> places;
    for (const auto& unit : out) places.push_back({unit.path, unit.order, false, true});
    std::vector<ComingBack> sorted;
    for (std::size_t i : manuscript::book_order(places)) sorted.push_back(out[i]);
    return sorted;
}

// The order of the tests matters. The whole manuscript is a folder too, so it is named first, and
// folders are ruled out before the act test, which can therefore claim a regular file.
std::string kind_of(const TrashedRecord& record, const fs::path& item) {
    std::error_code ec;
    if (record.relativePath == "manuscript") return "manuscript";
    if (fs::is_directory(fs::symlink_status(item, ec))) return "folder";
    if (is_act_file(record.relativePath, true)) return "act";
    auto bytes = core::read_file_bytes(item);
    // A file that cannot be read is treated as one without front matter, so it still gets a kind
    // and stays in the list.
    const auto entries = bytes ? front_matter_entries(*bytes) : FrontMatterEntries{};
    const std::string type = front_matter_value(entries, "type").value_or("");
    if (type == "note") return "note";
    // Outside the manuscript the type from the front matter is passed on, or a general word when
    // it says nothing specific. Inside, a kind that is not a unit kind falls back to chapter.
    if (!is_manuscript_path(record.relativePath)) return type.empty() || type == "manuscript_unit" ? "item" : type;
    std::string kind = manuscript::manuscript_unit_kind(record.relativePath, entries);
    return manuscript::is_manuscript_unit_kind(kind) ? kind : "chapter";
}

// The moves that put the item back, each to a free name: a file of its name
// may have come since (an act's folder too: both take one free name).
struct Placement {
    std::vector<std::pair<fs::path, fs::path>> moves;
    fs::path first;  // where the item itself goes
};

std::expected<Placement, std::string> place_item(const fs::path& project, const TrashedRecord& record, const fs::path& item,
                                                 const fs::path& parent) {
    Placement placement;
    // Targets already given out in this plan. Nothing has moved yet, so the disk alone would let
    // two items receive the same name.
    std::unordered_set<std::string> planned;
    std::error_code ec;
    const auto taken = [&](const fs::path& path) {
        return core::entry_exists(path) || planned.contains(path.native());
    };
    // `name` and, for an act file, the folder of its units beside it.
    const auto plan = [&](const fs::path& source, const fs::path& folder, const std::string& name) -> std::expected<fs::path, std::string> {
        const bool directory = fs::is_directory(fs::symlink_status(source, ec));
        // Splits act-1.md into the stem act-1 and the ending .md, so that a number can go between
        // them. A directory keeps its whole name as the stem, even one with a dot in it.
        const std::string stem = directory ? name : folder_key(name);
        const std::string ending = directory ? std::string() : name.substr(stem.size());
        const fs::path units = source.parent_path() / stem;
        const bool with_units = !directory && fs::is_directory(fs::symlink_status(units, ec));
        // The first try is the plain name, then the numbers start at 2: when act-1.md is taken,
        // the next is act-1-2.md. For a file with a units folder both names have to be free, so
        // the act and its folder keep matching and its chapters stay in its group.
        for (std::uint64_t n = 1; n <= core::kFreeNameTries; ++n) {
            const std::string free_stem = n == 1 ? stem : stem + "-" + std::to_string(n);
            const fs::path target = folder / (free_stem + ending);
            if (taken(target) || (with_units && taken(folder / free_stem))) continue;
            placement.moves.emplace_back(source, target);
            planned.insert(target.native());
            if (with_units) {
                placement.moves.emplace_back(units, folder / free_stem);
                planned.insert((folder / free_stem).native());
            }
            return target;
        }
        return std::unexpected(core::no_free_name_text(folder, name));
    };
    const fs::path manuscript = project / "manuscript";
    // The whole manuscript was trashed and a new one has come into being. The old folder cannot
    // take its former name, so its children are placed one by one, each with a free name of its
    // own.
    if (record.relativePath == "manuscript" && core::entry_exists(manuscript)) {
        // Chapters were added since: what the manuscript held goes back into it.
        std::vector<fs::path> children;
        for (fs::directory_iterator it(item, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
        // The order in which a directory is listed is not defined. Sorting makes the plan come out
        // the same on each run.
        std::sort(children.begin(), children.end());
        std::unordered_set<std::string> act_folders;
        for (const auto& child : children)
            if (fs::is_regular_file(fs::symlink_status(child, ec)) && is_act_file(child.filename().native(), true))
                act_folders.insert(folder_key(child.filename().native()));
        for (const auto& child : children) {
            const std::string name = child.filename().native();
            // The act's file has already taken this folder along, or will when its turn comes.
            // Planning it again here would move it twice.
            if (act_folders.contains(name) && fs::is_directory(fs::symlink_status(child, ec))) continue;
            if (!core::is_valid_utf8(name)) continue;
            auto placed = plan(child, manuscript, name);
            if (!placed) return std::unexpected(placed.error());
        }
        placement.first = manuscript;
        return placement;
    }
    std::string name = fs::path(record.relativePath).filename().native();
    if (name.empty() || !core::is_valid_utf8(name)) name = record.itemName;
    auto placed = plan(item, parent, name);
    if (!placed) return std::unexpected(placed.error());
    placement.first = *placed;
    return placement;
}

// Where in the book's order the units coming back go: after the unit the
// item followed, first in its group when it followed none, after the last
// unit of its group when that unit is gone. A record of an earlier version
// does not say: the item's own order number places it then.
std::size_t place_in_order(const std::vector<manuscript::TreeEntry>& current, const TrashedRecord& record,
                           const ComingBack& first, bool place_gone) {
    const std::size_t n = current.size();
    // With its old folder gone there is no group left to return to, so the item goes to the end of
    // the book.
    if (place_gone) return n;
    const auto heads = heads_of(current);
    const std::string group = group_of(heads, first.path);
    // Steps past everything below the unit at i, so that an item following an act lands after the
    // act's last chapter. With the act at 0 and its chapters at 1 and 2 the answer is 3. It relies
    // on units standing directly after the one whose folder holds them.
    const auto block_end = [&](std::size_t i) {
        const std::string key = folder_key(current[i].relativePath);
        std::size_t j = i + 1;
        while (j < n && inside(current[j].relativePath, key)) ++j;
        return j;
    };
    // The first position inside the group: 0 at the top of the manuscript, otherwise the one right
    // after the unit that heads it.
    const auto group_start = [&]() -> std::size_t {
        if (group.empty()) return 0;
        for (std::size_t i = 0; i < n; ++i)
            if (folder_key(current[i].relativePath) == group && !inside(current[i].relativePath, group)) return i + 1;
        return n;
    };
    std::optional<std::size_t> last_sibling, followed, last_below;
    // One pass collects all three anchors from the item's own group. Each keeps its latest match,
    // so last_below ends as the last sibling in book order whose number is not above the item's.
    for (std::size_t i = 0; i < n; ++i) {
        if (group_of(heads, current[i].relativePath) != group) continue;
        last_sibling = i;
        if (record.followedUnit && current[i].relativePath == *record.followedUnit) followed = i;
        if (first.order && current[i].orderIndex && *current[i].orderIndex <= *first.order) last_below = i;
    }
    // The record's word outranks any order number. If the unit it names is no longer in this
    // group, the item goes after the group's last unit, or to the group's start when it has none.
    if (record.knowsPlace) {
        if (!record.followedUnit) return group_start();
        if (followed) return block_end(*followed);
        return last_sibling ? block_end(*last_sibling) : group_start();
    }
    if (!first.order) return last_sibling ? block_end(*last_sibling) : group_start();
    // With siblings numbered 1000, 2000 and 3000, an item numbered 2000 or 2500 goes after the
    // second one. An item numbered lower than all of them goes to the start of the group.
    return last_below ? block_end(*last_below) : group_start();
}

}  // namespace

// Builds one row per item whose record can be read and whose file or folder is still there. A bad
// record is skipped, so it cannot hide the others, and a project without a wastebasket gives an
// empty list.
std::expected<std::vector<TrashedManuscriptItem>, std::string> list_manuscript_wastebasket(std::string project_path) {
    auto resolved = resolve_project_path(project_path);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    std::vector<TrashedManuscriptItem> out;
    std::error_code ec;
    const fs::path items = items_folder(project);
    if (!fs::is_directory(items, ec)) return out;
    for (fs::directory_iterator it(items, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string id = it->path().filename().native();
        // The id goes out as text and has to come back unchanged for a restore, so a name that is
        // not valid UTF-8 cannot be offered. Links are passed over, as they are not folders
        // themselves.
        if (!core::is_valid_utf8(id) || !fs::is_directory(it->symlink_status(ec))) continue;
        auto record = read_record(it->path());
        if (!record) continue;
        const fs::path item = it->path() / record->itemName;
        // An item already back in the book leaves only its record.
        if (!core::entry_exists(item)) continue;
        TrashedManuscriptItem row;
        row.itemId = id;
        row.kind = kind_of(*record, item);
        row.relativePath = record->relativePath;
        row.trashedAt = record->trashedAt;
        row.title = record->relativePath == "manuscript" ? "Manuscript" : record->title;
        // A title in the item's front matter beats the recorded one, which was made from the file
        // name. A blank title is ignored, and folders have no front matter to ask.
        if (row.kind != "folder" && row.kind != "manuscript")
            if (auto bytes = core::read_file_bytes(item))
                if (auto title = front_matter_value(front_matter_entries(*bytes), "title"); title && !core::trim(*title).empty())
                    row.title = std::string(core::trim(*title));
        if (row.title.empty()) row.title = title_from_name(record->itemName);
        // These moves are never carried out. They describe a return to the original paths, so that
        // units_coming_back can judge the files as manuscript units and the chapters can be
        // counted.
        std::vector<std::pair<fs::path, fs::path>> moves{{item, join_relative(project, record->relativePath)}};
        if (row.kind == "act") {
            // An act without a units folder does no harm here: a source that does not exist adds
            // nothing to the count.
            const fs::path units = it->path() / folder_key(record->itemName);
            moves.emplace_back(units, join_relative(project, folder_key(record->relativePath)));
        }
        for (const auto& unit : units_coming_back(project, moves))
            if (unit.kind == "chapter") ++row.chapters;
        out.push_back(std::move(row));
    }
    // Newest first. The stamps are compared as numbers, so unix:1700000000 counts as 1700000000,
    // and one of another form counts as 0 and sinks to the end. Equal times fall back to the id,
    // which keeps the order steady between calls.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto seconds = [](const std::string& stamp) {
            return stamp.starts_with("unix:") ? core::parse_i64(std::string_view(stamp).substr(5)).value_or(0) : 0;
        };
        if (seconds(a.trashedAt) != seconds(b.trashedAt)) return seconds(a.trashedAt) > seconds(b.trashedAt);
        return a.itemId > b.itemId;
    });
    return out;
}

// Plans the whole return before moving anything: where the item goes, under which free name, which
// units it brings and where they stand in the sequence. restore_manuscript_units then gets all of
// it in one call. Up to that point the only change this function makes itself is creating a
// missing manuscript folder.
std::expected<RestoreManuscriptEntryResult, std::string> restore_manuscript_entry(RestoreManuscriptEntryRequest request) {
    auto resolved = resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    // Checked before the id is joined to the wastebasket's path, so it can only name a direct
    // child of the items folder.
    if (!is_plain_name(request.itemId)) return std::unexpected("Wastebasket item is not valid: " + request.itemId);

    auto lock = BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    if (auto finished = manuscript::finish_interrupted_order_change(project); !finished)
        return std::unexpected(finished.error());

    const fs::path folder = items_folder(project) / request.itemId;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return std::unexpected(std::string("This item is no longer in the wastebasket."));
    auto record = read_record(folder);
    if (!record) return std::unexpected(record.error());
    const fs::path item = folder / record->itemName;
    // A record can outlast its item, since the cleanup at the end is a separate step after the
    // move. Such a folder is answered as if it were gone.
    if (!core::entry_exists(item)) return std::unexpected(std::string("This item is no longer in the wastebasket."));
    if (auto inside_book = check_target_inside(project, item, "Item path"); !inside_book)
        return std::unexpected(inside_book.error());

    // Its folder, or the manuscript's top when that folder has gone since.
    const fs::path original = join_relative(project, record->relativePath);
    fs::path parent = original.parent_path();
    bool place_gone = false;
    // The manuscript itself is exempt, because its parent is the project folder.
    if (record->relativePath != "manuscript" && !fs::is_directory(parent, ec)) {
        parent = project / "manuscript";
        place_gone = true;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
    }
    // Tests the folder actually in use, whether it is the original one or the fallback just
    // created.
    if (auto inside_book = check_target_inside(project, parent, "Item path"); !inside_book)
        return std::unexpected(inside_book.error());
    auto placement = place_item(project, *record, item, parent);
    if (!placement) return std::unexpected(placement.error());

    auto current = manuscript::collect_manuscript_sequence(project);
    if (!current) return std::unexpected(current.error());
    // Read from the planned moves, so the paths already carry any number added to get a free name.
    const auto coming = units_coming_back(project, placement->moves);
    std::vector<std::string> sequence;
    std::unordered_map<std::string, std::string> now_at;
    // An item without units, such as a note, leaves the order alone: the position is the end and
    // there is nothing to insert. The test also keeps front() from being called on an empty list.
    const std::size_t at = coming.empty() ? current->size() : place_in_order(*current, *record, coming.front(), place_gone);
    // Inserts the returning units as one block before the unit now at `at`. With A, B, C, a
    // position of 1 and X coming back, the sequence is A, X, B, C. A position at the end is never
    // met in this loop, so the block is appended after it.
    for (std::size_t i = 0; i < current->size(); ++i) {
        if (i == at)
            for (const auto& unit : coming) sequence.push_back(unit.path);
        sequence.push_back((*current)[i].relativePath);
    }
    if (at >= current->size())
        for (const auto& unit : coming) sequence.push_back(unit.path);
    // The sequence names the returning units by their future paths, where no file exists yet. This
    // map tells where each of them still lies.
    for (const auto& unit : coming) now_at.emplace(unit.path, unit.lies);

    std::vector<manuscript::ManuscriptPathMapping> moves;
    for (const auto& [from, to] : placement->moves) moves.push_back({relative_text(from, project), relative_text(to, project)});
    auto done = manuscript::restore_manuscript_units(project, moves, sequence, now_at);
    if (!done) return std::unexpected(done.error());

    // The item is back; its record goes, and the folder it leaves empty.
    fs::remove_all(folder / std::string(kMetadataFolder), ec);
    // This removes only an empty folder, so anything else still in it is kept. Errors of the
    // cleanup are ignored, because the item is back in the book by now.
    fs::remove(folder, ec);
    return RestoreManuscriptEntryResult{relative_text(placement->first, project), std::move(*done)};
}

}  // namespace folionest::project
