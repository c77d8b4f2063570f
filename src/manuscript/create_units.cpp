// Creating units and section items, and renaming entries.
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/saturating.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "manuscript/units.hpp"
#include "notes/note_files.hpp"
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


// Creates the Markdown files of manuscript units and section items, gives existing entries new
// titles, and finishes an insertion that was cut short. The three request functions resolve the
// project path, check the relative paths they are given, write to disk and return a tree entry for
// the result. Creating a unit runs under the book lock in stages: choose the folder, work out the
// place in the order, choose a free name, then write the file directly or, when later units must
// move, through add_with_shift. That helper keeps a journal while it works, and
// finish_interrupted_unit_creation reads it back, so the two must agree on the record's shape and
// on the order of the steps.
bool blank(const std::optional<std::string>& text) { return !text || core::trim(*text).empty(); }

// Succeeds when the folder is already there: create_directories then returns false without setting
// an error, so the error code is tested and not the return value.
std::expected<void, std::string> make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return {};
}

using core::entry_exists;


using core::write_new_file;

// An addition that moves later units up is one piece of work: the new file
// is written whole under a hidden name, the journal goes down, the later
// units take their new orders, the file is renamed into place and recorded.
// A run killed half way is finished (or, without its new file, undone) at
// the next opening.
constexpr std::string_view kAddJournal = "manuscript-add";

// Each shift is stored as an array of path, old order and new order, for example
// ["manuscript/act-2.md", 4, 5]. finish_interrupted_unit_creation reads these by position and
// drops a record of another shape, so change both together.
Json add_journal(const std::string& relative, const std::string& temp, const std::vector<OrderShift>& shifts) {
    Json list = Json::array();
    for (const auto& shift : shifts) list.push_back(Json::array({shift.path, shift.from, shift.to}));
    return Json{{"file", relative}, {"temp", temp}, {"shifts", std::move(list)}};
}

// The caller has already chosen a free name and planned the shifts. Up to the rename each failure
// removes the hidden file; once the rename has succeeded the unit stays, even if recording it in
// the manifest fails.
std::expected<void, std::string> add_with_shift(const fs::path& project, const fs::path& file,
                                                const std::string& relative, const std::string& text,
                                                const std::vector<OrderShift>& shifts, std::string_view refusal) {
    // The hidden file sits in the folder of the final one, so the later rename stays within one
    // directory, and the fresh UUID keeps two attempts from sharing a name.
    const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp-" + core::new_uuid_v4());
    if (auto written = core::replace_file_atomically(temp, text); !written) return std::unexpected(written.error());
    const auto give_up = [&](std::string error) -> std::expected<void, std::string> {
        std::error_code ec;
        fs::remove(temp, ec);
        return std::unexpected(std::move(error));
    };
    // The journal must be down before the first order changes. Without it, a run stopped during
    // the shift would leave some units renumbered and nothing to tell which.
    if (auto journalled =
            project::write_book_journal(project, kAddJournal, add_journal(relative, project::relative_text(temp, project), shifts));
        !journalled)
        return give_up(journalled.error());
    if (auto moved = write_unit_order_shift(project, shifts); !moved) {
        project::clear_book_journal(project, kAddJournal);
        return give_up(moved.error());
    }
    // The rename must not replace: a plain rename would silently overwrite a file that appeared
    // under this name after the caller's check.
    if (const std::error_code renamed = core::rename_no_replace(temp, file)) {
        // Another hand took the name meanwhile: the later units go back.
        (void)redo_unit_order_shift(project, shifts, false);
        project::clear_book_journal(project, kAddJournal);
        // These two codes mean the name is taken, so the caller's refusal with the path is
        // reported; other failures, such as a full disk, keep the system's own text.
        if (renamed.value() == EEXIST || renamed.value() == ENOTEMPTY)
            return give_up(std::string(refusal) + core::path_text(file));
        return give_up(core::io_error_text(renamed));
    }
    // Recorded while the journal still stands: a run stopped between the rename and this call is
    // picked up again by finish_interrupted_unit_creation, which repeats the recording.
    auto recorded = project::record_manifest_document(project, relative);
    project::clear_book_journal(project, kAddJournal);
    if (!recorded) return std::unexpected(recorded.error());
    return {};
}

// One row for each unit type a request may name. The word is compared exactly with the request;
// the stem is used just for types whose files sit directly in the manuscript folder under a fixed
// name.
struct UnitType {
    std::string_view word;
    std::string_view stem;  // file stem of a stand-alone page
    std::string_view title;
};

// An empty title means it is worked out later: acts, pages and sections get a number, a chapter
// gets its title from its place in the book, and a note is titled in a branch of its own.
constexpr UnitType kUnitTypes[] = {
    {"act", "", ""},
    {"chapter", "", ""},
    {"section", "", ""},
    {"note", "", ""},
    {"page", "page", ""},
    {"prologue", "prologue", "Prologue"},
    {"quotation", "quotation", "Quote"},
    {"dedication", "dedication", "Dedication"},
    {"copyright_page", "copyright-page", "Copyright"},
};

}  // namespace

// Notes return early from their own branch; the other types share the path through insertion
// point, free name, order and write. A path to add after is validated for every type, but sections
// and notes do not use it for placing.
std::expected<TreeEntryResult, std::string> create_manuscript_unit(const CreateManuscriptUnitRequest& request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    const UnitType* type = nullptr;
    for (const auto& t : kUnitTypes)
        if (t.word == request.unitType) type = &t;
    if (!type)
        return std::unexpected(
            "Manuscript unit type must be act, chapter, section, note, prologue, quotation, dedication, "
            "copyright_page, or page.");
    const std::string unit_type = request.unitType;
    const std::string parent = blank(request.parentPath) ? std::string("manuscript") : *request.parentPath;
    const bool has_after = !blank(request.afterPath);
    if (has_after)
        if (auto checked = project::validate_relative_path(*request.afterPath, "After path"); !checked)
            return std::unexpected(checked.error());
    if (auto checked = project::validate_relative_path(parent, "Parent path"); !checked)
        return std::unexpected(checked.error());
    // The free name, the later units' numbers and the manifest entry are
    // chosen and written as one step: two programs creating units at once
    // each get their own.
    auto lock = project::BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    // Everything the command touches is checked before its first write.
    if (auto readable = project::check_project_manifest_readable(project); !readable)
        return std::unexpected(readable.error());

    // The parent may name a file instead of a folder. A chapter asked for on an act's file goes
    // into that act's folder; otherwise the new unit goes beside the file.
    fs::path target_folder = project::join_relative(project, parent);
    std::error_code ec;
    if (fs::is_regular_file(target_folder, ec)) {
        if (unit_type == "chapter" && is_act_path(project::forward_slashes(parent)))
            target_folder = act_folder_path(project, parent);
        else
            target_folder = target_folder.parent_path();
    }
    // The name unit.md is just a probe for the check, which wants a path inside the folder; no
    // file of that name is written. The check comes before make_folder so that no folder is
    // created outside the project.
    if (auto inside = project::check_target_inside(project, target_folder / "unit.md", "Parent path"); !inside)
        return std::unexpected(inside.error());
    if (auto made = make_folder(target_folder); !made) return std::unexpected(made.error());
    const std::string identifier = core::new_prefixed_id("manuscript");
    const fs::path manuscript = project / "manuscript";

    if (unit_type == "note") {
        auto first = next_prefixed_number_in_folder(target_folder, "note-");
        if (!first) return std::unexpected(first.error());
        // Filed among the book's own notes: a title none of them has.
        auto n = free_note_number(core::path_text(project), std::nullopt, *first, [&](std::uint64_t k) {
            return !entry_exists(target_folder / ("note-" + std::to_string(k) + ".md"));
        });
        if (!n) return std::unexpected(n.error());
        const fs::path file = target_folder / ("note-" + std::to_string(*n) + ".md");
        if (entry_exists(file)) return std::unexpected("Refusing to overwrite existing manuscript note: " + core::path_text(file));
        const std::string title = "Note " + std::to_string(*n);
        // The number is unsigned 64 bit and the order signed, so it is capped at kMaxOrder before
        // the cast; a huge number in a file name cannot turn into a negative order.
        const auto order = static_cast<std::int64_t>(std::min<std::uint64_t>(*n, static_cast<std::uint64_t>(kMaxOrder)));
        if (auto written = write_new_file(file, render_new_manuscript_unit_file("note", title, order),
                                          "Refusing to overwrite existing manuscript note: ");
            !written)
            return std::unexpected(written.error());
        const std::string relative = project::relative_text(file, project);
        if (auto recorded = project::record_manifest_document(project, relative); !recorded)
            return std::unexpected(recorded.error());
        TreeEntry entry{title, relative, "note", project::path_depth_below(file, project), true, order, std::nullopt,
                        {}, {}, {}, {}, {}};
        return TreeEntryResult{std::move(entry)};
    }

    // Insertion point: read only; later units move up only once the new
    // unit's place is known to be free.
    struct Insertion {
        fs::path file;
        std::string kind;
        std::string contents;   // the folder of the after unit's own units
        std::int64_t base = 0;  // the order the new unit follows
        std::int64_t order = 0;
        std::int64_t step = 1;
    };
    std::optional<Insertion> insertion;
    // Sections skip this and take the next free order in the book, even when the request names a
    // unit to follow.
    if (has_after && unit_type != "section") {
        Insertion at;
        at.file = project::join_relative(project, *request.afterPath);
        if (!fs::is_regular_file(at.file, ec)) return std::unexpected("The selected manuscript unit could not be found.");
        auto text = core::read_utf8_file(at.file);
        if (!text) return std::unexpected(text.error());
        const auto entries = project::parse_front_matter(*text).entries;
        const std::string after_relative = project::forward_slashes(*request.afterPath);
        at.kind = manuscript_unit_kind(after_relative, entries);
        if (!is_major_manuscript_unit_kind(at.kind))
            return std::unexpected("Add after can only target a major manuscript unit.");
        // The order comes from manuscript_sort_order if it yields one, else from the number at the
        // end of the file name, else it is 0. A file number above kMaxOrder also counts as 0 and
        // is not capped.
        std::int64_t base = 0;
        if (auto order = project::manuscript_sort_order(after_relative, entries)) base = *order;
        else if (auto number = trailing_name_number(at.file))
            base = *number > static_cast<std::uint64_t>(kMaxOrder) ? 0 : static_cast<std::int64_t>(*number);
        // What the unit holds sits in the folder of its name ("act-1.md", "act-1/").
        at.contents = project::relative_text(at.file.parent_path() / at.file.stem(), project);
        // A unit added from an act's menu comes after everything already in
        // that act: a chapter last in it, a new act after its last unit.
        if (at.kind == "act") {
            auto last = last_unit_order_under(project, at.contents);
            if (!last) return std::unexpected(last.error());
            // Where a later unit's number lies among the act's own (a book
            // numbered by hand or by an earlier version), the new unit follows
            // the act's own number: the act holds its units wherever theirs lie.
            if (*last && **last > base) {
                // Say an act has order 1 and its last unit 5. With no outside unit between them,
                // base becomes 5 and the new unit gets 6. If another act sits at 3, base stays 1
                // and the new unit gets 2, since following 5 would put it behind that other act.
                auto between = unit_order_between(project, at.file, at.contents, base, **last);
                if (!between) return std::unexpected(between.error());
                if (!*between) base = **last;
            }
        }
        // Small orders are taken as counted in ones, larger ones as counted in thousands.
        // Following 3 gives 4, following 999 gives 1000, and following 2000 gives 3000. The
        // addition saturates, so an order near the limit does not wrap round.
        at.step = (base > -1000 && base < 1000) ? 1 : 1000;
        at.order = core::saturating_add(base, at.step);
        at.base = base;
        insertion = std::move(at);
    }

    fs::path target;
    std::uint64_t n = 0;
    // Each branch only picks a target path and makes its folder; nothing is written to the target
    // yet. For a section the target is a folder, for the others it is the file itself.
    if (unit_type == "act") {
        if (auto made = make_folder(manuscript); !made) return std::unexpected(made.error());
        // The title counts the acts, not the numbers in their file names.
        auto next = next_act_number(project);
        if (!next) return std::unexpected(next.error());
        n = *next;
        target = unique_unit_file_path(manuscript, "act", identifier);
    } else if (unit_type == "chapter") {
        // With an insertion point the followed unit decides the folder: beside a chapter, inside
        // an act, or in the manuscript folder for other kinds. The parent path counts only when
        // nothing is followed.
        fs::path folder = manuscript;
        if (insertion) {
            if (insertion->kind == "chapter") folder = insertion->file.parent_path();
            else if (insertion->kind == "act")
                folder = act_folder_path(project, project::relative_text(insertion->file, project));
        } else if (is_act_path(project::forward_slashes(parent))) {
            folder = target_folder;
        }
        // The folder may now differ from the one checked earlier, because it can come from the
        // followed unit, so it is checked again before it is made.
        if (auto inside = project::check_target_inside(project, folder / "unit.md", "Parent path"); !inside)
            return std::unexpected(inside.error());
        if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
        target = unique_unit_file_path(folder, "chapter", identifier);
    } else if (unit_type == "section") {
        // A request made on the sections folder itself uses it as it is; otherwise the result
        // would be sections/sections.
        fs::path folder = target_folder.filename() == "sections" ? target_folder : target_folder / "sections";
        // The section is a folder holding its file.
        if (auto shallow = project::check_history_depth(project, folder / "section" / "unit.md", "The new section");
            !shallow)
            return std::unexpected(shallow.error());
        if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
        auto next = next_prefixed_number_in_folder(folder, "section-");
        if (!next) return std::unexpected(next.error());
        target = folder / ("section-" + std::to_string(*next));
    } else {
        if (auto made = make_folder(manuscript); !made) return std::unexpected(made.error());
        const std::string stem(type->stem);
        auto next = next_prefixed_number_in_folder(manuscript, stem + "-");
        if (!next) return std::unexpected(next.error());
        std::uint64_t k = *next;
        // The first file has no number: page.md comes first, then page-2.md. Once the loop runs,
        // the names it tries are numbered, since k is raised before the name is built.
        fs::path candidate = manuscript / (k == 1 ? stem + ".md" : stem + "-" + std::to_string(k) + ".md");
        // Bounded like every free-name search, and the number held at its
        // largest value: a name still taken is refused below rather than looped on.
        for (std::uint64_t tries = 1;
             entry_exists(candidate) && tries < core::kFreeNameTries && k < std::numeric_limits<std::uint64_t>::max();
             ++tries) {
            ++k;
            candidate = manuscript / (stem + "-" + std::to_string(k) + ".md");
        }
        target = candidate;
    }

    const std::string refusal = "Refusing to overwrite existing manuscript unit: ";
    // This also catches the case where the bounded search above ran out of tries and left a name
    // that is still taken.
    if (entry_exists(target)) return std::unexpected(refusal + core::path_text(target));
    // An act takes its number from the count of acts, the rest from the name just chosen. A page
    // saved as page-3.md becomes Page 3, and a name without a number counts as 1.
    const std::uint64_t k = unit_type == "act" ? n : trailing_name_number(target).value_or(1);
    const fs::path file = unit_type == "section" ? target / "index.md" : target;
    if (entry_exists(file)) return std::unexpected(refusal + core::path_text(file));

    std::int64_t order = 0;
    std::vector<OrderShift> shifts;
    if (insertion) {
        order = insertion->order;
        // Every unit after the one followed moves up, also one numbered
        // between it and the new order, so the new unit comes right after
        // it; what the followed unit holds stays with it.
        const std::int64_t from = core::saturating_add(insertion->base, 1);
        auto planned = plan_unit_order_shift(project, insertion->file, from, insertion->step, insertion->contents);
        if (!planned) return std::unexpected(planned.error());
        shifts = std::move(*planned);
    } else {
        auto next = next_unit_order(project);
        if (!next) return std::unexpected(next.error());
        order = *next;
    }
    std::string title;
    if (unit_type == "act") title = "Act " + std::to_string(k);
    else if (unit_type == "page") title = "Page " + std::to_string(k);
    else if (unit_type == "section") title = "Section " + std::to_string(k);
    else title = std::string(type->title);
    // A false return without an error means the folder was already there, so someone else holds
    // the name and the request is refused instead of writing into their section.
    if (unit_type == "section") {
        // The section's folder is claimed by an exclusive mkdir.
        if (!fs::create_directory(target, ec)) {
            if (ec) return std::unexpected(core::io_error_text(ec));
            return std::unexpected(refusal + core::path_text(target));
        }
    }
    const std::string text = render_manuscript_unit_file(unit_type, title, order, identifier);
    const std::string relative = project::relative_text(file, project);
    // With no unit to move there is one file to write and no journal is needed. This also covers
    // an insertion after the last unit, where the plan comes back empty.
    if (shifts.empty()) {
        if (auto written = write_new_file(file, text, refusal); !written) return std::unexpected(written.error());
        if (auto recorded = project::record_manifest_document(project, relative); !recorded)
            return std::unexpected(recorded.error());
    } else if (auto added = add_with_shift(project, file, relative, text, shifts, refusal); !added) {
        return std::unexpected(added.error());
    }
    // The chapter's file was written with an empty title. Its number depends on its place among
    // the others, so it is asked for only now that the file exists, and it goes into the returned
    // entry alone.
    if (unit_type == "chapter") {
        auto number = chapter_number_of(project, relative);
        if (!number) return std::unexpected(number.error());
        title = numbered_chapter_title("", *number);
    }
    TreeEntry entry{title, relative, unit_type, project::path_depth_below(file, project), true, order,
                    std::uint64_t{0}, {}, {}, {}, {}, {}};
    return TreeEntryResult{std::move(entry)};
}

// Decides by what is on disk: if the new file is in place, or can still be moved there, the
// addition is completed, otherwise the orders are put back. Without a journal it does nothing. The
// steps can be run again if this pass is itself interrupted.
std::expected<void, std::string> finish_interrupted_unit_creation(const fs::path& project) {
    auto record = project::read_book_journal(project, kAddJournal);
    if (!record) return {};
    // Yields a path only if it is a string, a valid relative path and within the manuscript;
    // otherwise the whole record is rejected below.
    const auto text_at = [&](const char* key) -> std::optional<std::string> {
        const auto it = record->find(key);
        if (it == record->end() || !it->is_string()) return std::nullopt;
        auto path = it->get<std::string>();
        if (!project::validate_relative_path(path, "Path") || !project::is_manuscript_path(path)) return std::nullopt;
        return path;
    };
    const auto relative = text_at("file"), temp = text_at("temp");
    std::vector<OrderShift> shifts;
    bool valid = relative && temp;
    // The flag is tested before the iterator, so a record lacking either path skips the list and
    // ends up invalid, as does one without a shifts array.
    if (const auto it = record->find("shifts"); valid && it != record->end() && it->is_array()) {
        for (const auto& s : *it) {
            if (!s.is_array() || s.size() != 3 || !s[0].is_string() || !s[1].is_number_integer() ||
                !s[2].is_number_integer() || !project::validate_relative_path(s[0].get<std::string>(), "Path")) {
                valid = false;
                break;
            }
            shifts.push_back({s[0].get<std::string>(), s[1].get<std::int64_t>(), s[2].get<std::int64_t>(), {}});
        }
    } else {
        valid = false;
    }
    if (!valid) {
        project::clear_book_journal(project, kAddJournal);  // not a record this program wrote
        return {};
    }
    // The paths to be touched are gathered and checked together before the first change. If one
    // leads out of the project, the journal is set aside rather than cleared, and no unit is
    // altered.
    std::vector<std::string> named{*relative, *temp};
    for (const auto& shift : shifts) named.push_back(shift.path);
    if (!project::journal_paths_inside(project, named)) {
        project::set_aside_book_journal(project, kAddJournal);
        return {};
    }
    const fs::path file = project::join_relative(project, *relative);
    const fs::path temporary = project::join_relative(project, *temp);
    // The hidden file was written whole before the journal: the addition goes on.
    if (!core::entry_exists(file) && core::entry_exists(temporary)) (void)core::rename_no_replace(temporary, file);
    // Looked up afresh instead of trusting the rename's result, because the file may have been in
    // place before this run.
    const bool added = core::entry_exists(file);
    // The flag gives the direction: true applies the new orders, false restores the old ones. An
    // error here or in the manifest step returns before the journal is cleared, so the next
    // opening can try again.
    if (auto redone = redo_unit_order_shift(project, shifts, added); !redone) return redone;
    if (added)
        if (auto recorded = project::record_manifest_document(project, *relative); !recorded) return recorded;
    std::error_code ec;
    fs::remove(temporary, ec);
    project::clear_book_journal(project, kAddJournal);
    return {};
}

// The title is escaped for the quoted front matter value but goes into the heading as given, where
// quotes need no escaping.
std::string render_section_item_file(std::string_view kind, std::string_view title, std::uint64_t number) {
    return "---\nid: " + core::new_prefixed_id(kind) + "\ntype: " + std::string(kind) + "\ntitle: \"" +
           project::escape_quoted_front_matter_value(title) + "\"\norder: " + std::to_string(number) + "\n---\n\n# " +
           std::string(title) + "\n\n";
}

std::expected<TreeEntryResult, std::string> create_section_item(const CreateSectionItemRequest& request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    // The section is matched exactly against the request, kind goes into the front matter, word
    // starts the title and prefix starts the file name. The second Coaching item is titled
    // "Coaching Note 2" and saved as coaching-2.md.
    struct Creator {
        std::string_view section, kind, word, prefix;
    };
    static constexpr Creator kCreators[] = {
        {"Characters", "character", "Character", "character-"},
        {"Locations", "location", "Location", "location-"},
        {"Organizations", "organization", "Organization", "organization-"},
        {"Items", "item", "Item", "item-"},
        {"Concepts", "concept", "Concept", "concept-"},
        {"Events", "event", "Event", "event-"},
        {"Style", "style", "Style", "style-"},
        {"Notes", "note", "Note", "note-"},
        {"Sources", "source", "Source", "source-"},
        {"Visuals", "visual", "Visual", "visual-"},
        {"Reports", "report", "Report", "report-"},
        {"Coaching", "coaching", "Coaching Note", "coaching-"},
        {"Publishing", "publishing", "Publishing Note", "publishing-"},
    };
    const Creator* creator = nullptr;
    for (const auto& c : kCreators)
        if (c.section == request.section) creator = &c;
    if (!creator) return std::unexpected("No item creator is configured for " + request.section + ".");
    std::string parent;
    if (!blank(request.parentPath)) {
        auto checked = project::validate_relative_path(*request.parentPath, "Parent path");
        if (!checked) return std::unexpected(checked.error());
        parent = *request.parentPath;
    } else {
        parent = notes::ensure_section_folder(project, request.section).value_or("");
    }
    fs::path folder = project::join_relative(project, parent);
    std::error_code ec;
    // A request made on an existing item puts the new one beside it, in the same folder.
    if (fs::is_regular_file(folder, ec)) folder = folder.parent_path();
    if (auto inside = project::check_target_inside(project, folder, "Parent path"); !inside)
        return std::unexpected(inside.error());
    if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
    // One number serves the title, the file name and the order in the front matter, so the three
    // agree in a new item.
    auto n = next_prefixed_number_in_folder(folder, creator->prefix);
    if (!n) return std::unexpected(n.error());
    const std::string title = std::string(creator->word) + " " + std::to_string(*n);
    const fs::path file = folder / (std::string(creator->prefix) + std::to_string(*n) + ".md");
    // Notes have a renderer of their own in the notes code; the other kinds share the plain layout
    // above.
    const std::string text =
        creator->kind == "note"
            ? notes::render_note_file(title, *n)
            : render_section_item_file(creator->kind, title, *n);
    if (auto written = write_new_file(file, text, "Refusing to overwrite existing item: "); !written)
        return std::unexpected(written.error());
    const std::string relative = project::relative_text(file, project);
    if (auto recorded = project::record_manifest_document(project, relative); !recorded)
        return std::unexpected(recorded.error());
    TreeEntry entry{title, relative, std::string(creator->kind), project::path_depth_below(file, project), true,
                    std::nullopt, std::nullopt, {}, {}, {}, {}, {}};
    return TreeEntryResult{std::move(entry)};
}

// Changes the title in the front matter and leaves the file or folder name as it is, so paths that
// point to the entry stay valid. A folder has no title of its own, so its title is kept in a
// document inside it.
std::expected<TreeEntryResult, std::string> rename_manuscript_entry(const RenameManuscriptEntryRequest& request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    auto title = project::require_title(request.title);
    if (!title) return std::unexpected(title.error());
    if (auto checked = project::validate_relative_path(request.relativePath, "Manuscript path"); !checked)
        return std::unexpected(checked.error());
    const std::string relative = project::forward_slashes(request.relativePath);
    const fs::path full = project::join_relative(project, request.relativePath);
    std::error_code ec;
    const auto status = fs::status(full, ec);
    if (ec || !fs::exists(status)) return std::unexpected("Manuscript item does not exist: " + core::path_text(full));
    if (auto inside = project::check_target_inside(project, full, "Manuscript path"); !inside)
        return std::unexpected(inside.error());
    const bool is_file = !fs::is_directory(status);
    // Only a Markdown document carries a title; data files are never rewritten.
    if (is_file && (!fs::is_regular_file(status) || !project::is_markdown_file(full)))
        return std::unexpected("Only Markdown manuscript files can be renamed.");
    fs::path target = full;
    std::string kind;
    if (is_file) {
        auto text = core::read_utf8_file(full);
        if (!text) return std::unexpected(text.error());
        kind = manuscript_unit_kind(relative, project::parse_front_matter(*text).entries);
    } else {
        kind = folder_entry_kind(relative);
        // An existing index.md wins over prose.md. If neither is there, one is created: prose.md
        // in a folder whose name starts with chapter-, index.md in others.
        if (fs::is_regular_file(full / "index.md", ec)) target = full / "index.md";
        else if (fs::is_regular_file(full / "prose.md", ec)) target = full / "prose.md";
        else target = full / (full.filename().native().starts_with("chapter-") ? "prose.md" : "index.md");
    }
    // The first check covered the entry itself; for a folder the target is now a document within
    // it, which could be a link leading elsewhere.
    if (auto inside = project::check_target_inside(project, target, "Manuscript path"); !inside)
        return std::unexpected(inside.error());
    std::string current;
    if (entry_exists(target)) {
        auto text = core::read_utf8_file(target);
        if (!text) return std::unexpected(text.error());
        current = std::move(*text);
    } else {
        // Reached when a folder has no document yet. Its order is taken from the folder's number
        // in thousands, so a trailing 3 gives 3000, and without a number it is 1000. The cap comes
        // before the cast and the product saturates, so large numbers do not overflow.
        const auto number = trailing_name_number(full);
        std::int64_t order = 1000;
        if (number) order = core::saturating_mul(1000, static_cast<std::int64_t>(std::min<std::uint64_t>(*number, kMaxOrder)));
        current = render_new_manuscript_unit_file(kind, *title, order);
    }
    std::vector<project::FrontMatterEntry> extras;
    // These three kinds get their type written along with the title, so that the document states
    // its kind itself; other kinds get just the title.
    if (kind == "act" || kind == "chapter" || kind == "section") {
        extras.emplace_back("type", "manuscript_unit");
        extras.emplace_back("unit_type", kind);
    }
    // The file is replaced as a whole, so a failed write does not leave the author's text cut
    // short.
    if (auto written = core::replace_file_atomically(target, project::set_front_matter_title(current, *title, extras));
        !written)
        return std::unexpected(written.error());
    // The entry carries the path that was asked for, not the document inside a folder, so the
    // caller can match it to the entry it renamed.
    TreeEntry entry{*title, relative, kind, project::path_depth_below(full, project), is_file,
                    unit_prefix_number(relative), std::nullopt, {}, {}, {}, {}, {}};
    return TreeEntryResult{std::move(entry)};
}

}  // namespace folionest::manuscript
