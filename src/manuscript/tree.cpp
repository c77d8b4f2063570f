/*
 * Turns a section of a book project into the list of rows a tree view shows. Notes take one road:
 * stamps from events or a walk, rows reused from kept notes where the stamp still matches, then a
 * sort by title. The manuscript takes another: the last listing is patched from the named changes,
 * or the folders are walked, put in book order, numbered and kept. Other sections are walked
 * afresh and sorted by title. Kept notes live under their own mutex, kept manuscript listings
 * under the kept facts' lock, and chapters must be in book order before they are numbered.
 */
#include "manuscript/tree.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/atomic_file.hpp"
#include "core/natural_order.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/word_count.hpp"
#include "manuscript/kept_numbering.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/journal.hpp"
#include "project/markdown_files.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::manuscript {

namespace fs = std::filesystem;

namespace {


// Outside the manuscript the section alone decides the kind, and the path and front matter are
// ignored. A section without its own line, such as "Sources" or "Reports", gives the general kind
// "entry".
std::string document_kind(std::string_view section, std::string_view relative,
                          const project::FrontMatterEntries& entries) {
    if (section == "Manuscript") return manuscript_unit_kind(relative, entries);
    if (section == "Characters") return "character";
    if (section == "Locations") return "location";
    if (section == "Organizations") return "organization";
    if (section == "Items") return "item";
    if (section == "Concepts") return "concept";
    if (section == "Events") return "event";
    if (section == "Style") return "style";
    if (section == "Exports") return "export";
    return "entry";
}

// Walks do not fail on bytes that are not text: they show them as U+FFFD.
std::expected<std::string, std::string> read_lossy(const fs::path& path) {
    auto bytes = core::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (core::is_valid_utf8(*bytes)) return std::move(*bytes);
    return core::utf8_lossy(*bytes);
}

// The path is worked out from the text of both paths, without touching the disk, so symlinks are
// not resolved. Forward slashes matter to the rest of the code, which tests endings such as
// "/prose.md" and counts '/' for depth.
std::string relative_text(const fs::path& path, const fs::path& project) {
    return project::forward_slashes(core::path_text(path.lexically_relative(project)));
}

// Depth counts from the project's root, not from the section's folder: "manuscript/part-1/one.md"
// has two slashes and so depth 2.
std::uint64_t component_depth(std::string_view relative) {
    return static_cast<std::uint64_t>(std::count(relative.begin(), relative.end(), '/'));
}


// What one walk carries down through its recursion. It holds references and pointers to its
// caller's locals, so it must not outlive the call that made it; rows are appended to the caller's
// vector.
struct Walk {
    const fs::path& project;
    std::string_view section;
    bool manuscript;
    // The deepest folder level whose contents are read, where the section's own folder is level 1.
    // With 2, files in the section's folder and in its direct subfolders are listed, and nothing
    // below them.
    std::size_t max_depth;
    std::vector<TreeEntry>& rows;
    // The manuscript's rows come from the facts kept since the last listing,
    // else from the index's (opened only when one is missing).
    KeptUnitFacts* kept;
    std::optional<UnitFactsReader>* reader;
    // Cleared when a row comes from something the kept facts do not watch:
    // such a listing cannot be kept for the next one.
    bool* keepable = nullptr;
};

// Builds a folder's row from its index.md, then its prose.md, and falls back to the folder's name.
// Order and title are settled separately, so the order may come from index.md while the title
// comes from prose.md.
std::expected<void, std::string> folder_row(const Walk& w, const fs::path& folder, const std::string& relative) {
    TreeEntry row;
    row.kind = folder_entry_kind(relative);
    row.relativePath = relative;
    row.depth = component_depth(relative);
    std::optional<std::string> title;
    bool order_set = false;
    for (auto name : {"index.md", "prose.md"}) {
        std::error_code ec;
        const fs::path file = folder / name;
        if (!fs::is_regular_file(file, ec)) continue;
        auto text = read_lossy(file);
        if (!text) continue;  // an unreadable index names nothing; the folder's name does
        if (!order_set) {
            // The first file that can be read settles the order, even when it yields none:
            // prose.md is then not asked, and the number in the folder's name is not tried below.
            row.orderIndex = project::manuscript_sort_order(relative, project::parse_front_matter(*text).entries);
            order_set = true;
        }
        if (!title) {
            auto derived = project::derive_document_title(relative, *text);
            if (!derived.empty()) title = derived;
        }
    }
    if (!order_set) row.orderIndex = unit_prefix_number(relative);
    row.title = title ? *title : project::title_from_name(relative);
    w.rows.push_back(std::move(row));
    return {};
}

// Makes a document's row from its facts rather than its text. Facts already kept are used as they
// are; otherwise the reader supplies them and they are offered to the kept facts for the next
// listing. The same function serves the full walk and the refresh of single rows, so both give
// equal rows.
void manuscript_document_row(const Walk& w, const fs::path& file, const std::string& relative) {
    // A file that vanished since the listing has no stamp: it is read (and
    // listed, as one that cannot be read is, under its file name).
    UnitFacts read;
    const UnitFacts* found = w.kept->find(relative);
    if (!found) {
        // The reader is shared by the whole walk and opened at the first miss, so a listing whose
        // facts are all kept does not pay for opening it.
        if (!*w.reader) w.reader->emplace(w.project);
        read = (*w.reader)->facts(relative, project::file_stamp(file).value_or(project::FileStamp{}), true);
        w.kept->keep(relative, read);
        // keep may decline the facts, so they are looked up again. If they did not stay, a later
        // change to this file could go unnoticed in a kept listing, and the listing is marked as
        // not keepable.
        if (w.keepable && !w.kept->find(relative)) *w.keepable = false;
        // Points at the local copy, which is why read is declared outside this block: the facts
        // are used until the end of the function.
        found = &read;
    }
    const UnitFacts& facts = *found;
    TreeEntry row;
    row.relativePath = relative;
    row.isDocument = true;
    row.kind = facts.kind;
    row.title = relative.ends_with("/prose.md") ? "Prose" : facts.title;
    row.orderIndex = facts.order;
    row.wordCount = facts.words;
    row.depth = component_depth(relative);
    row.shortDescription = facts.description;
    row.image = facts.image;
    w.rows.push_back(std::move(row));
}

// Manuscript files go to the kept facts when there are any. Other files are read here, and an
// unreadable one becomes a row built from empty text instead of an error.
std::expected<void, std::string> document_row(const Walk& w, const fs::path& file, const std::string& relative) {
    if (w.manuscript && w.kept) {
        manuscript_document_row(w, file, relative);
        return {};
    }
    // A file that cannot be read is listed under its file name, as one that
    // is not UTF-8 is listed with what can be read of it.
    auto text = read_lossy(file).value_or(std::string());
    auto fm = project::parse_front_matter(text);
    TreeEntry row;
    row.relativePath = relative;
    row.isDocument = true;
    row.kind = document_kind(w.section, relative, fm.entries);
    if (w.manuscript && row.kind == "chapter") {
        row.title = chapter_own_title(fm.entries, fm.body);
    } else {
        // The title falls back in steps so that no row is blank: what the text gives, then the
        // file name without its extension, then "Untitled".
        row.title = project::derive_document_title(relative, text);
        if (row.title.empty()) row.title = core::path_text(file.stem());
        if (row.title.empty()) row.title = "Untitled";
    }
    if (w.manuscript) {
        row.orderIndex = project::manuscript_sort_order(relative, fm.entries);
        if (project::is_manuscript_path(relative) && !is_non_unit_manuscript_file(relative) &&
            read_include_in_manuscript_flag(fm.entries) && is_manuscript_unit_kind(row.kind)) {
            const std::int64_t number = row.orderIndex && *row.orderIndex >= 0 ? *row.orderIndex : 0;
            row.wordCount = core::count_markdown_words(
                strip_title_heading(fm.body, row.title, structural_unit_level(row.kind), number));
        }
        row.depth = component_depth(relative);
    }
    row.shortDescription = codex_description_status(w.section, fm.entries, fm.body);
    row.image = project::front_matter_value(fm.entries, "image");
    if (w.manuscript && relative.ends_with("/prose.md")) row.title = "Prose";
    w.rows.push_back(std::move(row));
    return {};
}

// Appends the rows of one folder and, down to max_depth, of the folders in it. A folder's own row
// comes before those of its contents. Failing to list a folder is tolerated, but failing to learn
// an entry's type ends the whole walk with an error.
std::expected<void, std::string> walk_folder(const Walk& w, const fs::path& folder, std::size_t depth) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // A folder that cannot be listed shows as its own row, empty; the rest
    // of the tree is listed as ever.
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    // Directory iteration has no promised order. Sorting by path makes listings repeatable and
    // gives the later stable sort by title a fixed order for rows with equal titles.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& entry : entries) {
        const auto type = project::entry_type(entry, ec);  // the listing's own type: no stat a row
        if (ec) return std::unexpected(project::walk_error_text(ec, entry.path()));
        const std::string relative = relative_text(entry.path(), w.project);
        // Clears the flag as soon as such a name is met, whatever the entry is and whether or not
        // it gives a row. The listing is still shown, but it is not kept for the next one.
        if (w.keepable && project::is_skipped_walk_name(entry.path().filename().native())) *w.keepable = false;
        if (type == fs::file_type::directory) {
            if (w.manuscript && !is_manuscript_note_path(relative)) {
                std::error_code fe;
                // A folder with a document of the same name beside it gets no row: with
                // "part-1.md" next to "part-1", the document stands for both. The folder's
                // contents are still walked below.
                if (!fs::is_regular_file(w.project / (relative + ".md"), fe)) {
                    if (auto r = folder_row(w, entry.path(), relative); !r) return r;
                }
            }
            // A manuscript folder at the limit still has its own row from above; just its contents
            // are left out.
            if (depth < w.max_depth)
                if (auto r = walk_folder(w, entry.path(), depth + 1); !r) return r;
            continue;
        }
        if (type != fs::file_type::regular) continue;
        const bool pdf = w.section == "Exports" && core::ends_with_ascii_ci(entry.path().filename().native(), ".pdf");
        if (!project::is_markdown_file(entry.path()) && !pdf) continue;
        // These companions belong to a unit and are not units themselves, so they get no row in
        // the manuscript even though they are Markdown files within its folders.
        if (w.manuscript && (project::is_beat_sheet_path(relative) || project::is_chapter_notes_path(relative) ||
                             is_manuscript_note_path(relative)))
            continue;
        if (relative.ends_with("characters-compilation.md") || relative.ends_with("locations-compilation.md")) continue;
        if (pdf) {
            TreeEntry row;
            const std::string name = entry.path().filename().native();
            // A title must be valid UTF-8. A file name that is not gets a fixed title here, while
            // relativePath keeps the path as relative_text gave it.
            row.title = core::is_valid_utf8(name) ? name : "Export.pdf";
            row.relativePath = relative;
            row.kind = "pdf";
            row.isDocument = true;
            w.rows.push_back(std::move(row));
            continue;
        }
        if (auto r = document_row(w, entry.path(), relative); !r) return r;
    }
    return {};
}

// Sorts without regard to case. Each title is lowered once and kept beside its row, instead of
// twice in each comparison. The order is plain text order, so "Note 10" comes before "Note 2", and
// rows whose lowered titles are equal keep the order they came in.
void sort_by_title(std::vector<TreeEntry>& rows) {
    std::vector<std::pair<std::string, TreeEntry>> keyed;
    keyed.reserve(rows.size());
    for (auto& row : rows) keyed.emplace_back(core::unicode_lower(row.title), std::move(row));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.clear();
    for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

// A note's row from its front matter (`derived` the title its text gives),
// or none for a file that is not a note.
std::optional<TreeEntry> note_row_from(const std::string& relative, const project::FrontMatterEntries& entries,
                                       std::string_view body, const std::function<std::string()>& derived) {
    if (!project::is_note_document(relative, entries)) return std::nullopt;
    TreeEntry row;
    // A title in the front matter wins, and derived is called just when there is none, so its cost
    // is spared otherwise. A title that is present but empty skips derived and ends at the file
    // name.
    if (auto t = project::front_matter_value(entries, "title")) row.title = *t;
    else row.title = derived();
    if (row.title.empty()) row.title = project::title_from_file_name(relative);
    row.relativePath = relative;
    row.kind = "note";
    row.isDocument = true;
    row.orderIndex = project::manuscript_sort_order(relative, entries);
    row.shortDescription = codex_description_status("Notes", entries, body);
    row.image = project::front_matter_value(entries, "image");
    // A value of nothing but white space counts as absent, so a blank linked_chapter leaves the
    // note unlinked. Other values are returned as written, not trimmed.
    auto nonblank = [&](std::string_view key) -> std::optional<std::string> {
        auto v = project::front_matter_value(entries, key);
        if (v && !core::trim(*v).empty()) return v;
        return std::nullopt;
    };
    row.linkedChapter = nonblank("linked_chapter");
    row.boardMemberId = nonblank("board_member_id");
    row.boardMemberName = nonblank("board_member_name");
    return row;
}

std::optional<TreeEntry> note_row_of(const std::string& relative, std::string_view text) {
    auto fm = project::parse_front_matter(text);
    return note_row_from(relative, fm.entries, fm.body,
                         [&] { return project::derive_document_title(relative, text); });
}

// What the last listings found of each file, by its stamp: a listing after
// a save reads only the files that changed since, not every chapter again.
struct KeptNote {
    project::FileStamp stamp;
    // No value means the file was looked at and is not a note. Keeping that answer matters as much
    // as keeping a row: without it, such files would be read again at each listing.
    std::optional<TreeEntry> row;
};
// Notes kept for the life of the process, by project folder. Every use of these fields holds
// mutex, including follow_changed_files, whose caller has already locked it.
struct KeptNotes {
    std::mutex mutex;
    // What each file gave when last read, by relative path. Entries are trusted only while their
    // stamp equals the file's present one.
    std::map<fs::path, std::unordered_map<std::string, KeptNote>> books;
    // The Markdown files each book's last listing found, by path, with their stamps.
    std::map<fs::path, std::vector<project::StampedPath>> files;
    std::size_t files_read = 0;
    std::size_t walks = 0;
};
KeptNotes& kept_notes() {
    // Made once and not destroyed, so the fork handlers and any late caller can still use it while
    // the process ends. The handlers are registered in the same one-time step, since registering
    // them twice would lock the mutex twice in one fork.
    static KeptNotes* kept = [] {
        auto* made = new KeptNotes;
        // A child forked while another thread lists must not find the lock held.
        pthread_atfork([] { kept_notes().mutex.lock(); }, [] { kept_notes().mutex.unlock(); },
                       [] { kept_notes().mutex.unlock(); });
        return made;
    }();
    return *kept;
}
// The limit holds for the kept notes and for the file lists, each counted on its own. Reaching it
// drops all books at once: a fifth book clears the four before it, and these are then built anew
// when next listed.
constexpr std::size_t kNoteBooksKept = 4;
constexpr std::size_t kListedBooksKept = 4;

// Reads one file and gives its note row, or none if it is not a note. stamp receives the stamp
// that the answer belongs to. When the front matter cannot be read, stamp stays as the caller
// passed it, and the row is built from empty text.
std::optional<TreeEntry> read_note_row(const fs::path& project, const std::string& relative,
                                       project::FileStamp& stamp) {
    // The front matter tells whether a file is a note; only a note is read whole.
    const fs::path full = project::join_relative(project, relative);
    auto head = project::read_markdown_file(full, relative, true);
    if (!head) return note_row_of(relative, "");
    stamp = head->stamp;
    if (!project::is_note_document(relative, project::parse_front_matter(head->text).entries)) return std::nullopt;
    auto whole = project::read_markdown_file(full, relative, false);
    if (!whole) return note_row_of(relative, "");
    if (!(whole->stamp == stamp)) stamp = project::FileStamp{};  // changed while read: not kept
    return note_row_of(relative, whole->text);
}

// The last listing's files with the changed ones looked at again, in
// place; false when no listing's files are kept.
bool follow_changed_files(KeptNotes& kept, const fs::path& project, const std::set<std::string>& changes) {
    const auto last = kept.files.find(project);
    if (last == kept.files.end()) return false;
    auto& files = last->second;
    const auto by_path = [](const project::StampedPath& f, const std::string& p) { return f.relative_path < p; };
    for (const auto& relative : changes) {
        // The list is sorted by relative path, which this search needs. Erasing at the found
        // place, or inserting there, keeps it sorted, and the place is searched anew for each
        // change because either step invalidates iterators.
        const auto at = std::lower_bound(files.begin(), files.end(), relative, by_path);
        const bool listed = at != files.end() && at->relative_path == relative;
        struct stat st {};
        const fs::path full = project::join_relative(project, relative);
        // lstat does not follow links, so a path that has become a symlink or a folder is dropped
        // from the list just like one that was deleted. A path that is gone and was not listed
        // needs nothing.
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            if (listed) files.erase(at);
        } else if (listed) {
            at->stamp = project::file_stamp(full).value_or(project::FileStamp{});
        } else {
            files.insert(at, {relative, project::file_stamp(full).value_or(project::FileStamp{})});
        }
    }
    return true;
}

std::expected<std::vector<TreeEntry>, std::string> note_rows(const fs::path& project) {
    // The kept book's events name what changed since the last listing: only
    // those files are looked at; else every file's stamp is.
    const auto changes = take_markdown_changes(project);
    auto& kept = kept_notes();
    std::unique_lock lock(kept.mutex);
    // An empty set of changes is still an answer: nothing changed, and the kept list stands. The
    // walk is needed when there is no set, when the book's notes are not kept, or when its file
    // list is not.
    const bool from_events = changes && kept.books.contains(project) && follow_changed_files(kept, project, *changes);
    if (!from_events) {
        // The lock is let go during the walk so that a slow disk does not hold up other listings.
        // Another thread may alter the maps meanwhile, so references into them are taken only
        // after locking again.
        lock.unlock();
        auto walked = project::collect_markdown_stamps(project, nullptr);
        if (!walked) return std::unexpected(walked.error());
        lock.lock();
        ++kept.walks;
        if (!kept.files.contains(project) && kept.files.size() >= kNoteBooksKept) kept.files.clear();
        kept.files[project] = std::move(*walked);
    }
    const std::vector<project::StampedPath>& files = kept.files[project];
    const std::int64_t now_ns = unit_facts_now_ns();
    const bool known = kept.books.contains(project);
    // Clearing must come before the reference below is taken, or that reference would point into
    // an erased entry.
    if (!known && kept.books.size() >= kNoteBooksKept) kept.books.clear();
    auto& before = kept.books[project];
    // A book not listed yet in this process starts from what its index keeps.
    if (!known)
        for (auto& facts : health::kept_note_facts(project)) {
            std::optional<TreeEntry> row;
            // An empty body is enough here: for "Notes" the description comes from the front
            // matter alone, so the row equals the one a full read would give.
            if (facts.note)
                row = note_row_from(facts.path, facts.entries, {}, [&] { return facts.title.value_or(std::string()); });
            // The index's stamp goes along with the row. If the file has changed since the index
            // saw it, the stamps differ in the loops below and the file is read again.
            before.emplace(std::move(facts.path), KeptNote{facts.stamp, std::move(row)});
        }
    std::vector<TreeEntry> rows;
    if (from_events) {
        // The kept facts are those of every file but the changed and the
        // unsettled ones: only those are read, and the kept facts follow.
        for (const auto& file : files) {
            const auto it = before.find(file.relative_path);
            // A stamp with inode 0 stands for a file whose stamp could not be had. It must not
            // match, or two missing stamps would pass for an unchanged file.
            if (it != before.end() && file.stamp.inode != 0 && it->second.stamp == file.stamp) {
                // Copied, not moved, because on this road the kept notes are updated in place and
                // must still hold the row for the next listing.
                if (it->second.row) rows.push_back(*it->second.row);
                continue;
            }
            ++kept.files_read;
            project::FileStamp stamp;
            auto row = read_note_row(project, file.relative_path, stamp);
            if (stamp_is_settled(stamp, now_ns)) before.insert_or_assign(file.relative_path, KeptNote{stamp, row});
            else if (it != before.end()) before.erase(it);
            if (row) rows.push_back(std::move(*row));
        }
        const auto by_path = [](const project::StampedPath& f, const std::string& p) { return f.relative_path < p; };
        for (const auto& relative : *changes) {
            // A changed path missing from the file list was removed. Its kept note goes too, so
            // the kept notes do not grow with files that are gone.
            const auto at = std::lower_bound(files.begin(), files.end(), relative, by_path);
            if (at == files.end() || at->relative_path != relative) before.erase(relative);
        }
        sort_by_title(rows);
        return rows;
    }
    // After a walk the kept notes are built anew from the files found, which drops those of
    // vanished files without looking for them.
    std::unordered_map<std::string, KeptNote> now;
    now.reserve(files.size());
    for (const auto& file : files) {
        std::optional<TreeEntry> row;
        if (const auto it = before.find(file.relative_path);
            it != before.end() && file.stamp.inode != 0 && it->second.stamp == file.stamp) {
            // The row can be moved out because before is replaced as a whole after the loop; the
            // copy for the next listing goes into now.
            row = std::move(it->second.row);
            now.emplace(file.relative_path, KeptNote{file.stamp, row});
        } else {
            ++kept.files_read;
            project::FileStamp stamp;
            row = read_note_row(project, file.relative_path, stamp);
            if (stamp_is_settled(stamp, now_ns)) now.emplace(file.relative_path, KeptNote{stamp, row});
        }
        if (row) rows.push_back(std::move(*row));
    }
    before = std::move(now);
    sort_by_title(rows);
    return rows;
}

// The last Manuscript listing of each book, its chapters numbered; read and
// written only under the kept facts' lock.
struct ListedBook {
    std::vector<TreeEntry> rows;
    std::vector<std::string> own_titles;     // each row's title before its number
    // Zero for a row that takes no number. Chapters with a word count, without one and with one
    // get 1, 0 and 2.
    std::vector<std::int64_t> numbers;       // each chapter's number among those counted
    std::unordered_map<std::string, std::size_t> at;  // row by path
};
struct ListedManuscripts {
    std::map<fs::path, ListedBook> books;
    // Atomic because manuscript_listing_walks reads it without the lock that guards books.
    std::atomic<std::size_t> walks = 0;
};
ListedManuscripts& listed_manuscripts() {
    static auto* listed = new ListedManuscripts;
    return *listed;
}

// Rows in book order, kept with what a later refresh needs, then numbered
// as number_chapter_titles numbers them.
ListedBook listed_book(std::vector<TreeEntry> rows) {
    ListedBook book;
    book.own_titles.reserve(rows.size());
    book.numbers.reserve(rows.size());
    book.at.reserve(rows.size());
    std::int64_t counter = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        book.own_titles.push_back(row.title);
        book.at.emplace(row.relativePath, i);
        // This must count as number_chapter_titles does, since refresh_listing later reuses these
        // numbers for single rows. A chapter counts when it has a word count, even one of zero.
        book.numbers.push_back(row.kind == "chapter" && row.wordCount ? ++counter : 0);
    }
    // Comes after the loop because it overwrites the titles that the loop copies.
    number_chapter_titles(rows);
    book.rows = std::move(rows);
    return book;
}

// The kept listing with the changed files' rows read again; false when a
// change may move, add, remove or renumber a row (the folders are walked then).
bool refresh_listing(const Walk& w, ListedBook& listed, const std::set<std::string>& changes) {
    for (const auto& relative : changes) {
        // An index or prose file names its folder's row.
        if (relative.ends_with("/index.md") || relative.ends_with("/prose.md")) return false;
        const auto found = listed.at.find(relative);
        // An unlisted path would add a row, and a folder's row is not made from this file's facts,
        // so both need the walk.
        if (found == listed.at.end() || !listed.rows[found->second].isDocument) return false;
        const fs::path file = project::join_relative(w.project, relative);
        std::error_code ec;
        // symlink_status looks at the entry itself: a deleted file, or one replaced by a link, is
        // left to the walk.
        if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
        // Read here rather than through the index's reader: opening that
        // takes in every chapter's row, for one file.
        if (!w.kept->find(relative)) {
            UnitFacts facts;
            if (auto text = project::read_markdown_file(file, relative, false)) {
                facts = unit_facts_of_text(relative, text->text, true);
            } else {
                facts = unit_facts_of_text(relative, "", true);
                facts.readable = false;
            }
            w.kept->keep(relative, facts);
        }
        std::vector<TreeEntry> one;
        // The same Walk with its rows pointed at a local vector, so the usual row builder can be
        // used and its result compared before the listing is touched. If the facts just offered
        // did not stay kept, this call also clears keepable, and the caller walks after all.
        manuscript_document_row(Walk{w.project, w.section, w.manuscript, w.max_depth, one, w.kept, w.reader,
                                     w.keepable},
                                file, relative);
        TreeEntry& before = listed.rows[found->second];
        // A new kind or order could move the row, and gaining or losing a word count would shift
        // the number of each later chapter. A count that merely goes from 1200 to 1250 changes
        // neither, so the row can be swapped in place.
        if (one.size() != 1 || one[0].kind != before.kind || one[0].orderIndex != before.orderIndex ||
            one[0].wordCount.has_value() != before.wordCount.has_value())
            return false;
        TreeEntry& row = one[0];
        listed.own_titles[found->second] = row.title;
        if (row.kind == "chapter") {
            const std::int64_t number = listed.numbers[found->second];
            row.title = numbered_chapter_title(row.title, number ? std::optional(number) : std::nullopt);
        }
        before = std::move(row);
    }
    return true;
}

}  // namespace

// Finds the first n, from `from` upward, for which no note in the gallery is titled "Note n" and
// free(n) agrees. With "Note 1" and "Note 2" taken and from 0, the search starts at 1 and offers
// 3. It gives up with an error after 100000 numbers.
std::expected<std::uint64_t, std::string> free_note_number(std::string_view project_path,
                                                           const std::optional<std::string>& chapter, std::uint64_t from,
                                                           const std::function<bool(std::uint64_t)>& free) {
    auto project = project::resolve_project_path(project_path);
    if (!project) return std::unexpected(project.error());
    auto notes = note_rows(*project);
    if (!notes) return std::unexpected(notes.error());
    // The closing slash keeps one chapter's folder from matching another whose name merely begins
    // the same way.
    const std::string folder = chapter ? chapter_notes_directory(*chapter) + "/" : std::string();
    std::unordered_set<std::string> titles;
    for (const auto& note : *notes) {
        // A chapter's gallery holds notes linked to it as well as those lying in its notes folder.
        // Without a chapter, the gallery is the notes linked to none, wherever they lie.
        const bool in_gallery = chapter ? (note.linkedChapter == *chapter || note.relativePath.starts_with(folder))
                                        : !note.linkedChapter;
        if (in_gallery) titles.insert(note.title);
    }
    // Zero is raised to 1, so there is no "Note 0". free is asked only about numbers whose title
    // is not taken.
    for (std::uint64_t n = std::max<std::uint64_t>(from, 1), tries = 0; tries < 100000; ++n, ++tries)
        if (!titles.contains("Note " + std::to_string(n)) && free(n)) return n;
    return std::unexpected(std::string("No free note number was found."));
}

// The folders a section may live in, relative to the project. list_tree_entries walks each one
// that exists, in this order, into one list; they are not alternatives. An unknown section has no
// folders and so lists as empty, not as an error.
std::vector<std::string_view> section_folder(std::string_view section) {
    static const std::map<std::string_view, std::vector<std::string_view>> kFolders = {
        {"Manuscript", {"manuscript", "books", "scenes"}},
        {"Characters", {"codex/characters", "characters", "people"}},
        {"Locations", {"codex/locations", "locations", "places"}},
        {"Organizations", {"codex/organizations", "organizations"}},
        {"Items", {"codex/items"}},
        {"Concepts", {"codex/concepts", "concepts", "knowledge"}},
        {"Events", {"codex/events", "timeline"}},
        {"Style", {"codex/style", "style"}},
        {"Notes", {"notes"}},
        {"Sources", {"sources"}},
        {"Visuals", {"visuals"}},
        {"Reports", {"reports"}},
        {"Exports", {"exports"}},
        {"Coaching", {"coaching"}},
        {"Publishing", {"publishing"}},
    };
    auto it = kFolders.find(section);
    return it == kFolders.end() ? std::vector<std::string_view>{} : it->second;
}

// Lists one section. Rows come back finished: the manuscript in book order with its chapters
// numbered, other sections by title. An error means the project could not be resolved or a walk
// failed.
std::expected<std::vector<TreeEntry>, std::string> list_tree_entries(std::string_view project_path,
                                                                     std::string_view section) {
    auto project = project::resolve_project_path(project_path);
    if (!project) return std::unexpected(project.error());
    if (section == "Notes") return note_rows(*project);
    std::vector<TreeEntry> rows;
    const bool manuscript = section == "Manuscript";
    bool keepable = true;
    auto walk_section = [&](KeptUnitFacts* kept) -> std::expected<void, std::string> {
        std::optional<UnitFactsReader> reader;
        const Walk walk{*project, section, manuscript, manuscript ? std::size_t{6} : std::size_t{2}, rows, kept,
                        &reader, manuscript ? &keepable : nullptr};
        if (manuscript) {
            // After a save (or any change the events name) the last listing
            // answers, with only the changed files read again.
            auto& listed = listed_manuscripts();
            const auto changes = kept->take_listing_changes();
            const auto last = listed.books.find(*project);
            // keepable is tested after the refresh because the refresh itself may clear it. The
            // kept listing answers only if each changed row was replaced and its facts stayed
            // kept.
            if (changes && last != listed.books.end() && refresh_listing(walk, last->second, *changes) && keepable) {
                rows = last->second.rows;
                return {};
            }
            // The old listing may be half refreshed by now, so it goes before the walk. If the
            // walk then fails, nothing stale remains to answer the next call.
            if (last != listed.books.end()) listed.books.erase(last);
            ++listed.walks;
            // Set again because a refused refresh may have cleared it, and the walk has to judge
            // for itself.
            keepable = true;
        }
        for (auto folder : section_folder(section)) {
            const fs::path full = *project / folder;
            std::error_code ec;
            if (!fs::is_directory(full, ec)) continue;
            if (auto r = walk_folder(walk, full, 1); !r) return r;
        }
        return {};
    };
    std::expected<void, std::string> walked;
    if (manuscript)
        with_kept_unit_facts(*project, [&](KeptUnitFacts& kept) {
            auto& listed = listed_manuscripts();
            // walk_section raises this count when it walks the folders and not when a refresh
            // answers. Comparing it before and after, under the same lock, tells which of the two
            // happened.
            const std::size_t walks = listed.walks.load();
            walked = walk_section(&kept);
            // A refreshed listing was copied with its rows sorted and numbered already, so there
            // is nothing left to do, and a failed walk has nothing to keep.
            if (!walked || listed.walks == walks) return;
            sort_manuscript_entries(rows);
            // Only a listing whose every row the events watch is kept.
            if (!keepable) {
                number_chapter_titles(rows);
                return;
            }
            // As with notes, a full store is emptied rather than trimmed. This book's own old
            // listing was erased before the walk, so it does not count towards the limit.
            if (listed.books.size() >= kListedBooksKept) listed.books.clear();
            auto& book = listed.books[*project] = listed_book(std::move(rows));
            // The rows were moved into the kept listing, so the caller gets a copy, with the
            // chapter titles numbered.
            rows = book.rows;
        });
    else walked = walk_section(nullptr);
    if (!walked) return std::unexpected(walked.error());
    if (!manuscript) {
        sort_by_title(rows);
    }
    return rows;
}

// For the manuscript, finishes interrupted work before listing so that the rows show its outcome.
// If the project cannot be resolved, that step is skipped and list_tree_entries reports the error.
std::expected<std::vector<TreeEntry>, std::string> open_tree_entries(std::string_view project_path,
                                                                     std::string_view section) {
    if (section == "Manuscript")
        if (auto project = project::resolve_project_path(project_path))
            // The listing goes on whatever comes of it: the book reads as the
            // unfinished work left it, every file whole.
            (void)project::finish_interrupted_book_work(*project);
    return list_tree_entries(project_path, section);
}

// Counts the walks of the manuscript's folders, for all books together. Listings answered by a
// refresh do not raise it.
std::size_t manuscript_listing_walks() { return listed_manuscripts().walks.load(); }

// Makes the next listing of notes start from the index's facts and a fresh walk. The counters are
// left alone, so they can still be compared across this call.
void forget_kept_notes() {
    auto& kept = kept_notes();
    std::lock_guard lock(kept.mutex);
    kept.books.clear();
    kept.files.clear();
}

std::size_t note_listing_walks() {
    auto& kept = kept_notes();
    std::lock_guard lock(kept.mutex);
    return kept.walks;
}

std::size_t note_listing_files_read() {
    auto& kept = kept_notes();
    std::lock_guard lock(kept.mutex);
    return kept.files_read;
}

// The line shown under a row. Characters use the body's "Description" section and ignore the front
// matter. Items try short_description, description and then that section. Both end with a prompt
// when nothing is found, while other sections use the front matter alone and may have no line.
std::optional<std::string> codex_description_status(std::string_view section,
                                                    const project::FrontMatterEntries& entries,
                                                    std::string_view body) {
    auto description_section = [&]() -> std::optional<std::string> {
        auto text = core::normalize_newlines(markdown_section_body(body, "Description", 2));
        if (text.empty()) return std::nullopt;
        return text;
    };
    if (section == "Characters") return description_section().value_or("Needs a description.");
    if (auto v = project::front_matter_value(entries, "short_description")) return v;
    if (auto v = project::front_matter_value(entries, "description")) return v;
    if (section == "Items") return description_section().value_or("Needs a description.");
    return std::nullopt;
}

// Gives the text under the first heading that matches exactly, case included, up to the next
// heading of the same or a higher level. At level 2, "### Looks" stays in the text while "##
// History" or "# Part" ends it. A missing heading gives empty text.
std::string markdown_section_body(std::string_view text, std::string_view heading, std::size_t level) {
    const std::string target = std::string(level, '#') + " " + std::string(heading);
    std::vector<std::string> collected;
    bool inside = false;
    for (auto line : core::split_on(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view trimmed = core::trim(line);
        if (!inside) {
            inside = trimmed == target;
            continue;
        }
        std::size_t hashes = 0;
        while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
        // White space must follow the hashes for a line to end the section, so "#tag" or a bare
        // "##" is taken as text.
        if (hashes >= 1 && hashes <= level && hashes < trimmed.size() &&
            core::is_white_space(static_cast<unsigned char>(trimmed[hashes])))
            break;
        collected.emplace_back(line);
    }
    return core::normalize_newlines(core::join(collected, "\n"));
}

// Judges by the last part of the path: "manuscript/part-1/chapter-02" is a chapter. The dash and
// lower case are required, so "chapter2" and "Chapter-2" are plain folders.
std::string folder_entry_kind(std::string_view relative) {
    const auto slash = relative.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    if (name.starts_with("act-")) return "act";
    if (name.starts_with("part-")) return "part";
    if (name.starts_with("chapter-")) return "chapter";
    if (name.starts_with("section-")) return "section";
    return "folder";
}

// Numbers run through the whole book and do not start again in each part. Rows must already be in
// book order, and chapters without a word count take no number and leave no gap.
void number_chapter_titles(std::vector<TreeEntry>& rows) {
    std::int64_t counter = 0;
    for (auto& row : rows) {
        if (row.kind != "chapter") continue;
        if (row.wordCount) row.title = numbered_chapter_title(row.title, ++counter);
        else row.title = numbered_chapter_title(row.title, std::nullopt);
    }
}

// Puts rows in the order book_order gives for their paths, order numbers and whether they are unit
// documents. Folders go in as places too, so they are ordered together with the documents.
void sort_manuscript_entries(std::vector<TreeEntry>& rows) {
    if (rows.size() < 2) return;
    std::vector<UnitPlace> places;
    places.reserve(rows.size());
    for (const auto& row : rows)
        places.push_back({row.relativePath, row.orderIndex, false,
                          row.isDocument && is_manuscript_unit_kind(row.kind)});
    std::vector<TreeEntry> sorted;
    sorted.reserve(rows.size());
    // book_order has finished before the first row is moved, so it sees the rows whole. Each index
    // must come back exactly once: a missing one would lose its row, and a repeated one would add
    // a row already moved from.
    for (std::size_t i : book_order(places)) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

}  // namespace folionest::manuscript
