// The manuscript sequence: renumbering, the order file, moves and reorders.
#include <algorithm>
#include <functional>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "manuscript/units.hpp"
#include "core/json.hpp"
#include "core/saturating.hpp"
#include "project/book_lock.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/journal.hpp"
#include "project/manifest.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::manuscript {

namespace {

using core::entry_exists;


bool blank_line(std::string_view line) { return core::trim(line).empty(); }

// The manifest update takes plain pairs, old path first; the mappings keep their order.
std::vector<std::pair<std::string, std::string>> as_pairs(const std::vector<ManuscriptPathMapping>& mappings) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& m : mappings) pairs.emplace_back(m.oldPath, m.newPath);
    return pairs;
}

// The path prefix shared by what lies in an act's folder: the act's own path without its Markdown
// extension, plus a slash, so "manuscript/one.md" gives "manuscript/one/". The closing slash
// matters to the prefix tests below: without it "manuscript/one-more.md" would count as lying
// inside the act. None when the path has no Markdown extension to strip.
std::optional<std::string> act_folder_prefix(std::string_view act) {
    auto stem = project::strip_markdown_extension(act);
    if (!stem) return std::nullopt;
    return *stem + "/";
}

}  // namespace

// Swaps the list in the order file's text by lines, without parsing the YAML, so the other keys
// and their comments stay as they were written. An empty `paths` still leaves the key, with
// nothing under it.
std::string replace_manuscript_order_block(std::string_view story, const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (auto line : core::split_lines(story)) lines.emplace_back(line);
    std::vector<std::string> block{"manuscript_order:"};
    for (const auto& path : paths) block.push_back("  - " + path);
    // One past the last line stands for "no such key yet"; the first line that opens the list
    // replaces it.
    std::size_t key = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (core::trim_start(lines[i]).starts_with("manuscript_order:")) {
            key = i;
            break;
        }
    if (key < lines.size()) {
        // The old list runs to the next line that is neither blank nor indented. With the key, two
        // indented paths, a blank line and then "title: x", the end lands on the title line, so
        // the blank line goes with the old list and the title stays.
        std::size_t end = key + 1;
        while (end < lines.size() &&
               (blank_line(lines[end]) || lines[end].starts_with(' ') || lines[end].starts_with('\t')))
            ++end;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(key), lines.begin() + static_cast<std::ptrdiff_t>(end));
        // Inserting at the index just erased keeps the list at its old place among the other keys.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(key), block.begin(), block.end());
    } else {
        // A new list goes at the end, set apart by one blank line unless the text is empty or
        // already ends in one.
        if (!lines.empty() && !blank_line(lines.back())) lines.emplace_back();
        lines.insert(lines.end(), block.begin(), block.end());
    }
    return core::join(lines, "\n") + "\n";
}

// The units in reading order, taken from the tree listing as it stands on disk now. Sorting comes
// before the filter, so rows that are not units drop out without disturbing the order of the rest.
// The rows are moved from, not copied.
std::expected<std::vector<TreeEntry>, std::string> collect_manuscript_sequence(const fs::path& project) {
    auto rows = list_tree_entries(core::path_text(project), "Manuscript");
    if (!rows) return std::unexpected(rows.error());
    sort_manuscript_entries(*rows);
    std::vector<TreeEntry> units;
    for (auto& row : *rows)
        if (row.isDocument && is_manuscript_unit_kind(row.kind)) units.push_back(std::move(row));
    return units;
}

// Gives one number per position, strictly rising, and changes as few of the present ones as it
// can. For 1000, 3000, 2000, 4000 the keys (number less position) are 1000, 2999, 1998, 3997. The
// longest non-decreasing run takes positions 0, 2 and 3, so only the 3000 changes: it becomes
// 1500, halfway between 1000 and 2000.
std::vector<std::int64_t> rising_order_numbers(const std::vector<std::optional<std::int64_t>>& current) {
    const std::size_t n = current.size();
    // Units i < j keep their numbers together when j - i numbers fit between
    // them, that is when number - position does not fall from i to j: the
    // longest such run (non-decreasing number - position) keeps its numbers.
    // Numbers stay positive and well below the largest, so the units before
    // the first kept one and after the last always find room.
    constexpr std::int64_t kLargestKept = 1'000'000'000'000'000;
    // The usual longest-run search: `tail_keys[k]` is the smallest key that ends a run of k + 1
    // units found so far, and `tail_units[k]` is the unit holding it. `before` links each unit to
    // the one ahead of it in its run, -1 at the start. The tail keys never fall from one entry to
    // the next, which the binary search below needs.
    std::vector<std::int64_t> tail_keys;
    std::vector<std::size_t> tail_units;
    std::vector<std::ptrdiff_t> before(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        // A unit without a number, or with one too large to leave room after it, can't be kept and
        // gets a new number further down.
        if (!current[i] || *current[i] > kLargestKept) continue;
        const std::int64_t key = *current[i] - static_cast<std::int64_t>(i);
        // The units ahead need that many different positive numbers below this one. At position 3
        // the number 3 gives key 0: only 1 and 2 lie below it, but three units come first. The
        // number 4 gives key 1 and just fits.
        if (key < 1) continue;
        // The upper bound lets equal keys follow one another: 5, 6, 7 at positions 0, 1, 2 all
        // have key 5, and all three keep their numbers. A lower bound would keep just one of them.
        const auto at = static_cast<std::size_t>(std::upper_bound(tail_keys.begin(), tail_keys.end(), key) -
                                                 tail_keys.begin());
        if (at > 0) before[i] = static_cast<std::ptrdiff_t>(tail_units[at - 1]);
        if (at == tail_keys.size()) {
            tail_keys.push_back(key);
            tail_units.push_back(i);
        } else {
            // A run of the same length that ends on a smaller key is easier to extend, so it takes
            // over the entry. Runs already linked through `before` are not touched by this.
            tail_keys[at] = key;
            tail_units[at] = i;
        }
    }
    std::vector<bool> kept(n, false);
    // Follows the links back from the end of the longest run and marks each unit on it. With no
    // usable number at all there is no run, and every unit is numbered afresh.
    if (!tail_units.empty())
        for (auto i = static_cast<std::ptrdiff_t>(tail_units.back()); i >= 0; i = before[static_cast<std::size_t>(i)])
            kept[static_cast<std::size_t>(i)] = true;

    std::vector<std::int64_t> numbers(n, 0);
    std::optional<std::size_t> previous;  // the last kept unit so far
    // The step is at least 1. Two neighbouring kept units have keys that do not fall, so their
    // numbers differ by at least `count` + 1; ahead of the first kept unit, the rule that a key is
    // 1 or more gives the same room above 0. A gap of no units writes nothing.
    const auto spread = [&](std::int64_t low, std::size_t first, std::int64_t high, std::size_t count) {
        // `count` numbers strictly between low and high, evenly apart.
        const std::int64_t step = (high - low) / static_cast<std::int64_t>(count + 1);
        for (std::size_t t = 1; t <= count; ++t) numbers[first + t - 1] = low + step * static_cast<std::int64_t>(t);
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!kept[i]) continue;
        numbers[i] = *current[i];
        // The gap starts right after the last kept unit, or at the first unit when none has been
        // kept yet; in that case the low end is 0, so what is filled in stays positive.
        const std::size_t first = previous ? *previous + 1 : 0;
        spread(previous ? numbers[*previous] : 0, first, numbers[i], i - first);
        previous = i;
    }
    // What follows the last kept unit has no upper bound and goes up in steps of 1000, leaving
    // gaps for later insertions. With nothing kept this gives 1000, 2000, 3000; after a kept 4500
    // it gives 5500, 6500.
    const std::size_t first = previous ? *previous + 1 : 0;
    const std::int64_t last = previous ? numbers[*previous] : 0;
    for (std::size_t i = first; i < n; ++i)
        numbers[i] = core::saturating_add(last, core::saturating_mul(static_cast<std::int64_t>(i - first + 1), 1000));
    return numbers;
}

namespace {

// A removal's first half and a full order change are journalled under this one name, so
// finish_interrupted_order_change picks up either of them.
constexpr std::string_view kOrderJournal = "manuscript-order";

// A change to the reading order as one piece of work: files and folders to
// move (each only while its source is there and its target free), the
// paths to rewrite in the manifest and in references, the unit numbers, and
// the order file's list. Without numbers they are worked out from the tree
// once the moves are done (a trash: what stays keeps its order).
struct OrderChange {
    // Oldest step first: these renames are carried out before anything that uses the new paths.
    std::vector<ManuscriptPathMapping> moves;
    // Kept apart from `moves` because not each move changes what the book refers to: a drop fills
    // both with the same pairs, while a removal or a restore fills only `moves`, and then neither
    // manifest paths nor references are rewritten.
    std::vector<ManuscriptPathMapping> mappings;
    // Unset and empty are different: unset asks apply_order_change to work the numbers out from
    // the tree, an empty list says there is nothing to number.
    std::optional<std::vector<std::pair<std::string, std::int64_t>>> numbers;
    // Paths as they will be once the moves are done. It can be longer than `numbers`, since a unit
    // that is not valid UTF-8 keeps its place in the list but gets no number.
    std::vector<std::string> sequence;
    // Not journalled: which of `numbers` differ from what their files hold
    // as the run begins; empty, every file is looked at.
    std::vector<bool> renumbered;
};

// Each pair becomes a two-element array, old path first, which is the shape change_of insists on.
Json pairs_json(const std::vector<ManuscriptPathMapping>& pairs) {
    Json list = Json::array();
    for (const auto& p : pairs) list.push_back(Json::array({p.oldPath, p.newPath}));
    return list;
}

Json journal_of(const OrderChange& change) {
    Json record = Json::object();
    record["moves"] = pairs_json(change.moves);
    record["mappings"] = pairs_json(change.mappings);
    // The key is left out altogether when there are no numbers yet, so that change_of can tell
    // "not worked out" from "none to write".
    if (change.numbers) {
        Json numbers = Json::array();
        for (const auto& [path, number] : *change.numbers) numbers.push_back(Json::array({path, number}));
        record["numbers"] = std::move(numbers);
    }
    record["sequence"] = change.sequence;
    return record;
}

// A record this program wrote; anything else reads as none.
std::optional<OrderChange> change_of(const Json& record) {
    // Filled piece by piece and handed back only once the whole record has passed. `renumbered`
    // stays empty, which makes the replay look at each numbered file.
    OrderChange change;
    // A missing key or one malformed pair fails the whole list. The target may be partly filled by
    // then, but the caller drops the change with it.
    const auto pairs = [&](const char* key, std::vector<ManuscriptPathMapping>& into) {
        const auto it = record.find(key);
        if (it == record.end() || !it->is_array()) return false;
        for (const auto& p : *it) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string()) return false;
            into.push_back({p[0].get<std::string>(), p[1].get<std::string>()});
        }
        return true;
    };
    if (!pairs("moves", change.moves) || !pairs("mappings", change.mappings)) return std::nullopt;
    // The one key that may be absent, as in the journal of a removal's first half. When it is
    // present it has to be well formed.
    if (const auto it = record.find("numbers"); it != record.end()) {
        if (!it->is_array()) return std::nullopt;
        // Set before the loop, so that an empty array still reads as numbers that were worked out.
        change.numbers.emplace();
        for (const auto& p : *it) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_number_integer()) return std::nullopt;
            change.numbers->emplace_back(p[0].get<std::string>(), p[1].get<std::int64_t>());
        }
    }
    // Required even when it has no entries: a removal's journal writes it as an empty array.
    const auto it = record.find("sequence");
    if (it == record.end() || !it->is_array()) return std::nullopt;
    for (const auto& p : *it) {
        if (!p.is_string()) return std::nullopt;
        change.sequence.push_back(p.get<std::string>());
    }
    // Only the pairs are checked here for their form. The paths in `sequence` and `numbers` go
    // through journal_paths_inside with the rest before the change is played.
    for (const auto* list : {&change.moves, &change.mappings})
        for (const auto& p : *list)
            if (!project::validate_relative_path(p.oldPath, "Path") || !project::validate_relative_path(p.newPath, "Path"))
                return std::nullopt;
    return change;
}

// A record copied in with a book, or made by another hand, may name a place
// outside the book through a link: it is never played.
bool journal_paths_inside(const fs::path& project, const OrderChange& change) {
    // Gathers the paths from all four lists, because a replay reads, renames or writes at nearly
    // any of them, and one that leads outside is enough to refuse the record.
    std::vector<std::string> paths = change.sequence;
    for (const auto* list : {&change.moves, &change.mappings})
        for (const auto& p : *list) {
            paths.push_back(p.oldPath);
            paths.push_back(p.newPath);
        }
    if (change.numbers)
        for (const auto& [path, number] : *change.numbers) paths.push_back(path);
    // The qualified name calls the project's check on plain paths, which shares its name with this
    // function.
    return project::journal_paths_inside(project, paths);
}

// The numbers of the units in `sequence` (their paths once the change is
// done; `now_at` names where a unit still lies before its move). Every
// check comes before the first write: an order file or a manifest that
// cannot be read is reported and nothing is changed.
std::expected<void, std::string> number_units(const fs::path& project, OrderChange& change, Numbering numbering,
                                              const std::unordered_map<std::string, std::string>& now_at = {}) {
    // Read here only to find out whether it can be read; apply_order_change reads it again when it
    // writes the list. A book without the file passes, since a new one is then started.
    const fs::path story_file = project / "story.yml";
    if (entry_exists(story_file))
        if (auto text = core::read_utf8_file(story_file); !text) return std::unexpected(text.error());
    // A unit that is not valid UTF-8 keeps its bytes (and its number) and its
    // place in the order file; one without front matter keeps its bytes.
    std::vector<std::string> writable;
    // `writable`, `current` and `every` grow together, one entry per unit that can be numbered, so
    // an index means the same unit in all three.
    std::vector<std::optional<std::int64_t>> current;
    std::vector<std::int64_t> every;
    std::int64_t position = 0;
    for (const auto& path : change.sequence) {
        // Counted before the UTF-8 test, so a unit that is passed over still uses up its step:
        // with the second of three not valid, the others get 1000 and 3000.
        position += 1000;
        const auto moved = now_at.find(path);
        // Before a move the file is still at its old place. Reading it under its new path would
        // fail, or find some other file.
        const std::string& lies = moved == now_at.end() ? path : moved->second;
        auto bytes = core::read_file_bytes(project::join_relative(project, lies));
        if (!bytes) return std::unexpected(bytes.error());
        if (!core::is_valid_utf8(*bytes)) continue;
        writable.push_back(path);
        // The number is taken under the path where the unit lies now, so that it is the one the
        // unit holds before the change.
        current.push_back(project::manuscript_sort_order(lies, project::front_matter_entries(*bytes)));
        every.push_back(position);
    }
    if (auto readable = project::check_project_manifest_readable(project); !readable)
        return std::unexpected(readable.error());
    // Numbering every unit gives plain steps of 1000 by position; otherwise the present numbers
    // are kept wherever they already rise. Both lists match `writable` in length.
    const std::vector<std::int64_t> numbers =
        numbering == Numbering::every_unit ? std::move(every) : rising_order_numbers(current);
    change.numbers.emplace();
    change.renumbered.clear();
    for (std::size_t i = 0; i < writable.size(); ++i) {
        change.numbers->emplace_back(writable[i], numbers[i]);
        // Under `every_unit` each file is marked, and the comparison of texts in
        // apply_order_change decides whether it is written. Otherwise only a changed number is
        // marked; a unit that had none counts as changed, because an empty optional is unequal to
        // any number.
        change.renumbered.push_back(numbering == Numbering::every_unit || current[i] != numbers[i]);
    }
    return {};
}

// Makes the renames in the order given and stops at the first that fails, except when resuming,
// where a target that can't be taken is passed over.
std::expected<void, std::string> make_moves(const fs::path& project, const std::vector<ManuscriptPathMapping>& moves,
                                            bool resuming) {
    for (const auto& move : moves) {
        const fs::path from = project::join_relative(project, move.oldPath);
        const fs::path to = project::join_relative(project, move.newPath);
        // A missing source means the move was made by an earlier run or there is nothing to move,
        // so playing the same list twice does no more than playing it once.
        if (!entry_exists(from)) continue;
        std::error_code ec;
        // The target's folder may not exist yet, for instance that of an act which has had no
        // chapter. A folder that is already there is no error.
        fs::create_directories(to.parent_path(), ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        if (auto failed = core::rename_no_replace(from, to)) {
            // What stands there since the killed run is never replaced.
            if (resuming) continue;
            // The name was free when the move was planned; something has taken it since, so the
            // answer asks for another try, which plans a new name.
            if (failed.value() == EEXIST || failed.value() == ENOTEMPTY)
                return std::unexpected("Something else was put at " + move.newPath + " meanwhile, so nothing was "
                                       "moved there. Try again.");
            return std::unexpected(core::io_error_text(failed));
        }
    }
    return {};
}

// Carries the change out; every step may have been done before by a run
// that was killed, and is then done again to the same end.
std::expected<void, std::string> apply_order_change(const fs::path& project, OrderChange& change, bool resuming) {
    // The moves come first because each later step, from the references to the numbers, addresses
    // the files by their new paths.
    if (auto moved = make_moves(project, change.moves, resuming); !moved) return moved;
    if (!change.mappings.empty()) {
        if (auto updated = project::update_manifest_document_paths(project, as_pairs(change.mappings)); !updated)
            return std::unexpected(updated.error());
        if (auto rewritten = rewrite_moved_path_references(project, change.mappings); !rewritten)
            return std::unexpected(rewritten.error());
    }
    // Reached by a removal that was killed before its second half: its journal holds moves but no
    // numbers. The sequence is read from the tree only now, when the removed units are out of it.
    if (!change.numbers) {
        auto units = collect_manuscript_sequence(project);
        if (!units) return std::unexpected(units.error());
        change.sequence.clear();
        for (const auto& unit : *units) change.sequence.push_back(unit.relativePath);
        if (auto numbered = number_units(project, change, Numbering::keep_what_fits); !numbered) return numbered;
        // Written down again with the numbers filled in. If this run is killed too, the next one
        // repeats these same numbers instead of working out others from a tree that is partly
        // renumbered. The moves in it do nothing then, as their sources are gone.
        if (auto written = project::write_book_journal(project, kOrderJournal, journal_of(change)); !written)
            return written;
    }
    // The new texts are collected first and handed over in one call, so a file that can't be read
    // stops the run before any unit is written.
    std::vector<core::FileReplacement> writes;
    std::unordered_map<std::string, std::int64_t> numbers;
    for (std::size_t i = 0; i < change.numbers->size(); ++i) {
        const auto& [path, number] = (*change.numbers)[i];
        // Noted before the skips below, because the manifest needs the number of a unit even when
        // its file already holds it.
        numbers.emplace(path, number);
        // A unit that keeps its number is left unread, unless a killed run
        // may have written it.
        if (!resuming && i < change.renumbered.size() && !change.renumbered[i]) continue;
        const fs::path file = project::join_relative(project, path);
        auto bytes = core::read_file_bytes(file);
        if (!bytes) {
            // Since the killed run the unit may have been deleted or become unreadable; the rest
            // of the change is still finished without it.
            if (resuming) continue;
            return std::unexpected(bytes.error());
        }
        // number_units left such units out, but the file may have been changed since then, and its
        // bytes are not to be edited as text.
        if (!core::is_valid_utf8(*bytes)) continue;
        std::string updated = project::set_front_matter_field(*bytes, "order", std::to_string(number));
        // A text that comes out the same is not written, so a repeated run writes only what the
        // earlier one had left.
        if (updated != *bytes) writes.push_back({file, std::move(updated), std::nullopt, false});
    }
    if (auto written = core::replace_files_atomically(writes); !written) return written;

    const fs::path story_file = project / "story.yml";
    // A book without an order file gets one that starts with this line. Empty later on means the
    // file is to be left alone.
    std::optional<std::string> story = std::string("schema_version: 1\n");
    if (entry_exists(story_file)) {
        // An order file that can't be read stops a fresh run but not a replay, where it is left as
        // it is and the manifest is still brought up to date.
        auto text = core::read_utf8_file(story_file);
        if (text) story = std::move(*text);
        else if (resuming) story.reset();
        else return std::unexpected(text.error());
    }
    if (story)
        if (auto written = core::replace_file_atomically(story_file, replace_manuscript_order_block(*story, change.sequence));
            !written)
            return std::unexpected(written.error());
    std::error_code ec;
    // A book without a manifest is complete at this point; an error while looking counts as there
    // being none.
    if (fs::is_regular_file(project / project::kManifestFile, ec)) {
        auto manifest = project::read_project_manifest(project);
        if (!manifest) {
            if (resuming) return {};
            return std::unexpected(manifest.error());
        }
        // Taken once, so the manifest and all the documents changed in this run carry the same
        // time.
        const std::string now = core::utc_timestamp_now();
        bool changed = false;
        for (auto& document : manifest->documents) {
            auto it = numbers.find(document.path);
            // A document outside this numbering, or one that already has its number, keeps its old
            // update time. With no document changed, the manifest is not written at all.
            if (it == numbers.end() || document.sortOrder == it->second) continue;
            document.sortOrder = it->second;
            document.updatedAt = now;
            changed = true;
        }
        if (changed) {
            manifest->updatedAt = now;
            if (auto written = project::write_project_manifest(project, *manifest); !written)
                return std::unexpected(written.error());
        }
    }
    return {};
}

// The journal first, then the work; a failure is answered now and leaves
// nothing for the next opening to finish.
std::expected<void, std::string> run_order_change(const fs::path& project, OrderChange& change) {
    // Expects `numbers` to be filled by number_units already. The journal has to be on disk before
    // the first change, or a killed run would leave nothing to finish from.
    if (auto written = project::write_book_journal(project, kOrderJournal, journal_of(change)); !written)
        return written;
    auto done = apply_order_change(project, change, false);
    // Cleared after success and failure alike, with the outcome held until then. Only a run that
    // never gets here leaves its journal behind.
    project::clear_book_journal(project, kOrderJournal);
    return done;
}

}  // namespace

// Numbers units that already lie where `units` says: no file is moved here. `mappings` tells of
// moves made before the call and is only passed on into the result, so neither manifest paths nor
// references are rewritten for it.
std::expected<ManuscriptSequenceNormalization, std::string> write_manuscript_order(
    const fs::path& project, const std::vector<TreeEntry>& units, std::vector<ManuscriptPathMapping> mappings,
    Numbering numbering) {
    // apply_manuscript_sequence already holds this lock when it calls here, so taking it has to
    // nest.
    auto lock = project::BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    OrderChange change;
    for (const auto& unit : units) change.sequence.push_back(unit.relativePath);
    if (auto numbered = number_units(project, change, numbering); !numbered) return std::unexpected(numbered.error());
    if (auto done = run_order_change(project, change); !done) return std::unexpected(done.error());
    return ManuscriptSequenceNormalization{std::move(mappings), std::move(change.sequence)};
}

std::expected<ManuscriptSequenceNormalization, std::string> apply_manuscript_sequence(const fs::path& project,
                                                                                      Numbering numbering) {
    auto lock = project::BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    auto units = collect_manuscript_sequence(project);
    if (!units) {
        // After start_manuscript_removal its journal is still there. The failure is answered now,
        // so the journal is dropped rather than played later.
        project::clear_book_journal(project, kOrderJournal);
        return std::unexpected(units.error());
    }
    // The result is held while the journal is cleared once more: a check that fails in
    // number_units returns before run_order_change, which would otherwise have done the clearing.
    auto result = write_manuscript_order(project, *units, {}, numbering);
    // A removal's first half is answered with this run: nothing waits for the next opening.
    project::clear_book_journal(project, kOrderJournal);
    return result;
}

// The first half of a removal: journals the moves and makes them. On success the journal stays,
// without numbers, until apply_manuscript_sequence closes the gap and clears it; a kill in between
// is finished from it. No book lock is taken here, so one that spans both halves has to come from
// the caller.
std::expected<void, std::string> start_manuscript_removal(
    const fs::path& project, const std::vector<ManuscriptPathMapping>& moves,
    const std::function<std::expected<void, std::string>()>& before_moves) {
    OrderChange change;
    change.moves = moves;
    if (auto written = project::write_book_journal(project, kOrderJournal, journal_of(change)); !written)
        return written;
    // The extra step runs once the journal is down and before the first move, and its failure
    // means no file is moved. An empty function counts as success.
    auto moved = before_moves ? before_moves() : std::expected<void, std::string>();
    if (moved) moved = make_moves(project, moves, false);
    // Only a failure clears the journal here; on success the second half still depends on it.
    if (!moved) project::clear_book_journal(project, kOrderJournal);
    return moved;
}

// Brings units back as one journalled change. `sequence` names them by their restored paths, and
// `now_at` leads from such a path to where the file lies before its move, so that its present
// number can be read.
std::expected<ManuscriptSequenceNormalization, std::string> restore_manuscript_units(
    const fs::path& project, const std::vector<ManuscriptPathMapping>& moves, const std::vector<std::string>& sequence,
    const std::unordered_map<std::string, std::string>& now_at) {
    auto lock = project::BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    OrderChange change;
    // `mappings` is left empty, so manifest paths and references are not rewritten for these
    // moves.
    change.moves = moves;
    change.sequence = sequence;
    if (auto numbered = number_units(project, change, Numbering::keep_what_fits, now_at); !numbered)
        return std::unexpected(numbered.error());
    if (auto done = run_order_change(project, change); !done) return std::unexpected(done.error());
    return ManuscriptSequenceNormalization{{}, std::move(change.sequence)};
}

std::expected<void, std::string> finish_interrupted_order_change(const fs::path& project) {
    // A first look without the lock, so a book with nothing to finish costs no wait.
    if (!project::read_book_journal(project, kOrderJournal)) return {};
    auto lock = project::BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    // Read again under the lock: whoever held it in the meantime may have finished the change and
    // cleared the journal.
    auto record = project::read_book_journal(project, kOrderJournal);
    if (!record) return {};
    auto change = change_of(*record);
    // A record that leads outside the book is put aside without being played, and the caller goes
    // on as if there had been none.
    if (change && !journal_paths_inside(project, *change)) {
        project::set_aside_book_journal(project, kOrderJournal);
        return {};
    }
    // A failed replay returns with the journal still in place, so the next call tries again. A
    // record that change_of can't read skips this step and is simply cleared.
    if (change)
        if (auto done = apply_order_change(project, *change, true); !done) return done;
    project::clear_book_journal(project, kOrderJournal);
    return {};
}

std::expected<ManuscriptSequenceNormalization, std::string> normalize_manuscript_sequence(
    const NormalizeManuscriptSequenceRequest& request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    // An unfinished change may still have files to move, so it has to be done before the sequence
    // is read from the tree.
    if (auto finished = finish_interrupted_order_change(*project); !finished)
        return std::unexpected(finished.error());
    return apply_manuscript_sequence(*project, Numbering::every_unit);
}

// Where a chapter's beat sheet, notes file and notes folder lie before and after a move. These are
// names worked out from the two paths alone; whether anything exists there is for the caller to
// look up.
std::vector<ManuscriptPathMapping> chapter_sidecar_path_pairs(std::string_view old_path, std::string_view new_path) {
    std::vector<ManuscriptPathMapping> pairs{
        {beat_sheet_path_for_unit(old_path), beat_sheet_path_for_unit(new_path)},
        {chapter_notes_path_for_unit(old_path), chapter_notes_path_for_unit(new_path)},
        {chapter_notes_directory(old_path), chapter_notes_directory(new_path)},
    };
    // A companion whose path does not change needs no move, and would otherwise appear to be in
    // its own way when free names are looked for.
    std::erase_if(pairs, [](const ManuscriptPathMapping& p) { return p.oldPath == p.newPath; });
    return pairs;
}

// Works out a chapter's move without touching the disk: the path it will have, and the renames to
// make. The list is empty when the chapter already lies in that folder.
std::expected<std::pair<std::string, std::vector<ManuscriptPathMapping>>, std::string> plan_chapter_move(
    const fs::path& project, std::string_view source, std::string_view destination) {
    if (auto checked = project::validate_relative_path(source, "Source path"); !checked)
        return std::unexpected(checked.error());
    if (auto checked = project::validate_relative_path(destination, "Destination parent"); !checked)
        return std::unexpected(checked.error());
    const fs::path from = project::join_relative(project, source);
    const fs::path folder = project::join_relative(project, destination);
    // The check is made for a file within the folder, since that is where the chapter will go; any
    // file name would serve.
    if (auto inside = project::check_target_inside(project, folder / "unit.md", "Destination parent"); !inside)
        return std::unexpected(inside.error());
    // A path that ends in a slash has an empty last part.
    if (from.filename().empty()) return std::unexpected("Could not determine chapter file name.");
    const std::string old_path = project::forward_slashes(source);
    // Comparing the normalized paths makes "manuscript/./a.md" and "manuscript/a.md" the same
    // place. The old path with no moves turns the drop into a plain change of order, with no
    // numbered copy of the name.
    if ((folder / from.filename()).lexically_normal() == from.lexically_normal())
        return std::pair<std::string, std::vector<ManuscriptPathMapping>>{old_path, {}};
    // Every act's first chapter has the same file name: a taken name moves on to
    // the next free one, and only where none of the chapter's sidecars would
    // land on something either. The caller holds the book's lock, so no
    // program of the app takes the name before the move.
    const auto sidecars_free = [&](const fs::path& to) {
        // A taken place matters only if the chapter has that companion to bring: a stray notes
        // file at the target does not block a chapter without notes.
        for (const auto& pair : chapter_sidecar_path_pairs(old_path, project::relative_text(to, project)))
            if (entry_exists(project / pair.oldPath) && entry_exists(project / pair.newPath)) return false;
        return true;
    };
    const auto to = core::first_free_file_name(folder, from.filename().native(), sidecars_free);
    if (!to)
        return std::unexpected("Folionest found no free name for this chapter in " +
                               project::forward_slashes(destination) + ", so it was not moved.");
    const std::string new_path = project::relative_text(*to, project);
    // The chapter itself leads the list, followed by just those companions that exist now.
    std::vector<ManuscriptPathMapping> moves{{old_path, new_path}};
    for (const auto& pair : chapter_sidecar_path_pairs(old_path, new_path))
        if (entry_exists(project / pair.oldPath)) moves.push_back(pair);
    return std::pair<std::string, std::vector<ManuscriptPathMapping>>{new_path, std::move(moves)};
}

// Replaces the old paths as plain text in the book's text files, so a path is found in front
// matter, links and prose alike. Each file is replaced atomically, one after another; a failure
// leaves the earlier ones rewritten, and a second pass finds no old paths in those.
std::expected<void, std::string> rewrite_moved_path_references(const fs::path& project,
                                                               const std::vector<ManuscriptPathMapping>& pairs) {
    if (pairs.empty()) return {};
    std::error_code ec;
    fs::recursive_directory_iterator it(project, fs::directory_options::none, ec);
    if (ec) return std::unexpected(project::walk_error_text(ec, project));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(project::walk_error_text(ec, it->path()));
        // Without stopping the recursion here, the walk would pass over the folder's own entry and
        // still go through everything in it.
        if (project::is_skipped_walk_entry(it->path(), project)) {
            it.disable_recursion_pending();
            continue;
        }
        // Asks about the entry itself, not what it points to, so a symbolic link is passed over
        // and its target is not rewritten through it.
        if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
        // Lowercased so that "NOTES.MD" is matched by the list below. A name without a dot has no
        // extension and is passed over.
        const std::string name = core::ascii_lower(it->path().filename().native());
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string_view ext = std::string_view(name).substr(dot + 1);
        if (ext != "md" && ext != "mdx" && ext != "txt" && ext != "yml" && ext != "yaml" && ext != "json" &&
            ext != "jsonl" && ext != "toml")
            continue;
        // A file that can't be read as UTF-8 text is left as it is and does not stop the rest.
        auto text = core::read_utf8_file(it->path());
        if (!text) continue;
        std::string updated = *text;
        // The pairs are applied in turn, each to the text the one before it left, so their order
        // can matter when one path contains another.
        for (const auto& pair : pairs) updated = core::replace_all(updated, pair.oldPath, pair.newPath);
        if (updated == *text) continue;
        if (auto written = core::replace_file_atomically(it->path(), updated); !written)
            return std::unexpected(written.error());
    }
    // A step that fails puts the iterator at its end, which leaves the loop before the test inside
    // it; the error is picked up here.
    if (ec) return std::unexpected(project::walk_error_text(ec, project));
    return {};
}

// Moves a single chapter to the manuscript's root or into an act and then renumbers. The file is
// moved before any journal is written, so a failure to number it is undone by hand further down.
std::expected<ManuscriptMoveResult, std::string> move_manuscript_entry(const MoveManuscriptEntryRequest& request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    auto lock = project::BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    // Done before the request's paths are looked at, since finishing an earlier change can move
    // the very files they name.
    if (auto finished = finish_interrupted_order_change(project); !finished) return std::unexpected(finished.error());
    if (auto checked = project::validate_relative_path(request.sourcePath, "Source path"); !checked)
        return std::unexpected(checked.error());
    const fs::path source = project::join_relative(project, request.sourcePath);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec) || !project::is_markdown_file(source))
        return std::unexpected("Only Markdown chapter files can be moved in this version.");
    if (auto inside = project::check_target_inside(project, source, "Source path"); !inside)
        return std::unexpected(inside.error());
    const std::string old_path = project::forward_slashes(request.sourcePath);
    auto text = core::read_utf8_file(source);
    if (!text) return std::unexpected(text.error());
    if (manuscript_unit_kind(old_path, project::parse_front_matter(*text).entries) != "chapter")
        return std::unexpected("Only chapters can be moved into or out of acts right now.");
    if (auto checked = project::validate_relative_path(request.targetParentPath, "Target parent path"); !checked)
        return std::unexpected(checked.error());
    const fs::path target = project::join_relative(project, request.targetParentPath);
    const std::string target_text = project::forward_slashes(request.targetParentPath);
    fs::path destination;
    // An act can be named by its file or by its folder. The file leads to the act's folder, which
    // may not exist yet and is made below.
    if (target_text == "manuscript") destination = target;
    else if (fs::is_regular_file(target, ec) && is_act_path(target_text))
        destination = act_folder_path(project, target_text);
    else if (fs::is_directory(target, ec) && is_act_path(target_text)) destination = target;
    else return std::unexpected("Move chapters to the Manuscript root or into an act.");
    if (auto inside = project::check_target_inside(project, destination / source.filename(), "Target parent path");
        !inside)
        return std::unexpected(inside.error());
    // True only if a folder was made by this call, so that the undo does not remove one that was
    // there before.
    const bool made_destination = fs::create_directories(destination, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    if (source.filename().empty()) return std::unexpected("Could not determine chapter file name.");
    if ((destination / source.filename()).lexically_normal() == source.lexically_normal())
        return std::unexpected("Chapter is already in that location.");
    // Takes another name when the chapter's own is in use in the target folder, so from here on
    // the path comes from `placed`, not from the request.
    auto placed = core::move_file_to_free_name(source, destination, source.filename().native());
    if (!placed) return std::unexpected(placed.error());
    const fs::path moved = *placed;
    const std::string new_path = project::relative_text(moved, project);
    auto normalization = apply_manuscript_sequence(project);
    if (!normalization) {
        // A move that could not be numbered is taken back, so the chapter is
        // never left half moved; the answer says where it is.
        const std::string error = std::move(normalization.error());
        // The way back does not replace anything either: if the old place has been taken or the
        // rename fails, the chapter stays where it is and the answer names that place.
        if (core::rename_no_replace(moved, source)) {
            std::string said = core::disk_error_text(error, "the chapter could not be numbered in its new place");
            if (!said.empty() && said.back() != '.') said += '.';
            return std::unexpected(said + " The chapter is now at " + new_path + ".");
        }
        if (made_destination) fs::remove(destination, ec);  // only when empty
        if (core::disk_problem_in(error)) return std::unexpected(core::disk_error_text(error, "the chapter was not moved"));
        std::string said = error;
        if (!said.empty() && said.back() != '.') said += '.';
        return std::unexpected(said + " The chapter was not moved.");
    }
    // Read again because numbering may have rewritten the front matter, and the entry should show
    // the number now in the file. If that fails, the text from before the move serves for the
    // title.
    auto current = core::read_utf8_file(moved);
    const std::string& body = current ? *current : *text;
    const auto entries = project::parse_front_matter(body).entries;
    TreeEntry entry{project::derive_document_title(new_path, body),
                    new_path,
                    "chapter",
                    project::path_depth_below(moved, project),
                    true,
                    project::manuscript_sort_order(new_path, entries),
                    std::nullopt,
                    {}, {}, {}, {}, {}};
    return ManuscriptMoveResult{std::move(entry), old_path, new_path, std::move(*normalization)};
}

namespace {

// The path is checked for its form before it is joined to the project, and the file is checked to
// lie inside the book before its text is read.
std::expected<std::string, std::string> read_manuscript_unit_kind(const fs::path& project, std::string_view relative) {
    if (auto checked = project::validate_relative_path(relative, "Manuscript unit path"); !checked)
        return std::unexpected(checked.error());
    const fs::path full = project::join_relative(project, relative);
    std::error_code ec;
    if (!fs::is_regular_file(full, ec) || !project::is_markdown_file(full))
        return std::unexpected("Manuscript unit must be a Markdown file.");
    if (auto inside = project::check_target_inside(project, full, "Manuscript unit path"); !inside)
        return std::unexpected(inside.error());
    auto text = core::read_utf8_file(full);
    if (!text) return std::unexpected(text.error());
    return manuscript_unit_kind(project::forward_slashes(relative), project::parse_front_matter(*text).entries);
}

// An act counts as top level wherever its path lies; any other unit does only when it sits
// directly in the manuscript folder.
bool is_top_level_drop_target(std::string_view target, std::string_view kind) {
    if (kind == "act") return true;
    auto parent = project::parent_relative_path(target);
    return parent && *parent == "manuscript";
}

// The act's own file is not within its folder: "manuscript/one.md" does not start with
// "manuscript/one/".
bool is_within_act_folder(std::string_view act, std::string_view other) {
    auto prefix = act_folder_prefix(act);
    return prefix && other.starts_with(*prefix);
}

}  // namespace

std::expected<ManuscriptMoveResult, std::string> reorder_manuscript_unit(const ReorderManuscriptUnitRequest& request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    auto lock = project::BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    if (auto finished = finish_interrupted_order_change(project); !finished) return std::unexpected(finished.error());
    if (auto checked = project::validate_relative_path(request.sourcePath, "Source path"); !checked)
        return std::unexpected(checked.error());
    if (auto checked = project::validate_relative_path(request.targetPath, "Target path"); !checked)
        return std::unexpected(checked.error());
    const std::string source = project::forward_slashes(request.sourcePath);
    const std::string target = project::forward_slashes(request.targetPath);
    if (source == target) return std::unexpected("Drop target must be a different manuscript unit.");
    auto source_kind = read_manuscript_unit_kind(project, source);
    if (!source_kind) return std::unexpected(source_kind.error());
    if (!is_major_manuscript_unit_kind(*source_kind))
        return std::unexpected("Only major manuscript units can be reordered by drag and drop.");
    auto target_kind = read_manuscript_unit_kind(project, target);
    if (!target_kind) return std::unexpected(target_kind.error());
    if (!is_major_manuscript_unit_kind(*target_kind))
        return std::unexpected("Drop manuscript units before or after chapters, acts, pages, prologues, or quotes.");
    // Chapters alone can change folders. Any other unit only changes its place in the order, so it
    // must land beside something at the top level.
    if (*source_kind != "chapter") {
        if (!is_top_level_drop_target(target, *target_kind))
            return std::unexpected(
                "Drop top-level manuscript units before or after other top-level manuscript units.");
        // The act and its contents are lifted out of the list together below, so a target among
        // them would no longer be there to drop beside.
        if (*source_kind == "act" && is_within_act_folder(source, target))
            return std::unexpected("Drop an act outside its own contents.");
    }
    const bool into_act = request.position == ManuscriptDropPosition::inside;
    if (into_act && (*target_kind != "act" || *source_kind != "chapter"))
        return std::unexpected("Only a chapter can be dropped into an act.");
    const auto act_prefix = into_act ? act_folder_prefix(target) : std::nullopt;
    if (into_act && !act_prefix) return std::unexpected("Drop target is not an act.");
    // Dropping into an act uses its folder, the prefix without its closing slash. Dropping beside
    // a unit uses that unit's parent, so a chapter dropped next to one inside an act moves into
    // that act too.
    const std::string destination = into_act ? act_prefix->substr(0, act_prefix->size() - 1)
                                             : project::parent_relative_path(target).value_or("manuscript");
    std::string new_path = source;
    std::vector<ManuscriptPathMapping> mappings;
    if (*source_kind == "chapter") {
        // Only planned here. The files move in run_order_change, after the remaining checks have
        // passed and the journal is written.
        auto planned = plan_chapter_move(project, source, destination);
        if (!planned) return std::unexpected(planned.error());
        new_path = std::move(planned->first);
        mappings = std::move(planned->second);
    }
    // Nothing has moved yet, so these are the old paths; the dragged chapter is found by `source`
    // and gets its new path when the sequence is put together.
    auto units = collect_manuscript_sequence(project);
    if (!units) return std::unexpected(units.error());
    std::vector<TreeEntry> block;
    const auto prefix = *source_kind == "act" ? act_folder_prefix(source) : std::nullopt;
    for (auto it = units->begin(); it != units->end();) {
        const bool take = it->relativePath == source || (prefix && it->relativePath.starts_with(*prefix));
        // An act takes along every unit under its prefix, in their present order; any other unit
        // is lifted out alone.
        if (take && (*source_kind == "act" || block.empty())) {
            block.push_back(std::move(*it));
            it = units->erase(it);
        } else {
            ++it;
        }
    }
    if (block.empty()) return std::unexpected("Moved manuscript unit could not be found in the manuscript.");
    auto found = std::find_if(units->begin(), units->end(), [&](const TreeEntry& e) { return e.relativePath == target; });
    if (found == units->end()) return std::unexpected("Drop target could not be found in the manuscript.");
    // Counted in the list without the lifted units. Dragging A after C in A, B, C, D leaves B, C,
    // D with C at 1, so the index becomes 2 and the result is B, C, A, D.
    std::size_t index = static_cast<std::size_t>(found - units->begin());
    if (into_act) {
        // Right behind the act's own row, which makes the chapter the first in the act.
        index += 1;
    } else if (request.position == ManuscriptDropPosition::after) {
        index += 1;
        // After an act means after its contents as well, so the units under its prefix that follow
        // it are stepped over; otherwise the dropped unit would split the act from its chapters.
        if (*target_kind == "act")
            if (auto target_prefix = act_folder_prefix(target))
                while (index < units->size() && (*units)[index].relativePath.starts_with(*target_prefix)) ++index;
    }
    // The whole drop, the chapter's move with its sidecars included, is one
    // change: its journal goes down before the first file moves or takes its
    // number, and a run killed half way is finished at the next opening.
    OrderChange change;
    // The same pairs serve twice: once as renames, once as the paths to rewrite in the manifest
    // and in references.
    change.moves = mappings;
    change.mappings = mappings;
    // Numbers are worked out before the chapter moves, so number_units has to be told that its
    // file still lies at the old path.
    std::unordered_map<std::string, std::string> now_at;
    if (new_path != source) now_at.emplace(new_path, source);
    // The units ahead of the drop, then the lifted ones, then the rest: every unit appears once,
    // since the lifted ones were erased from `units`.
    for (std::size_t i = 0; i < index; ++i) change.sequence.push_back((*units)[i].relativePath);
    for (const auto& unit : block) change.sequence.push_back(unit.relativePath == source ? new_path : unit.relativePath);
    for (std::size_t i = index; i < units->size(); ++i) change.sequence.push_back((*units)[i].relativePath);
    if (auto numbered = number_units(project, change, Numbering::keep_what_fits, now_at); !numbered)
        return std::unexpected(numbered.error());
    if (auto done = run_order_change(project, change); !done) return std::unexpected(done.error());
    ManuscriptSequenceNormalization normalization{std::move(mappings), std::move(change.sequence)};
    // Listed afresh, because the rows read earlier hold the old path and number. A failure from
    // here on is about the answer only; the new order is already on disk.
    auto rows = list_tree_entries(core::path_text(project), "Manuscript");
    if (!rows) return std::unexpected(rows.error());
    sort_manuscript_entries(*rows);
    auto row = std::find_if(rows->begin(), rows->end(), [&](const TreeEntry& e) { return e.relativePath == new_path; });
    if (row == rows->end()) return std::unexpected("Reordered manuscript unit could not be found.");
    return ManuscriptMoveResult{std::move(*row), source, new_path, std::move(normalization)};
}

}  // namespace folionest::manuscript
