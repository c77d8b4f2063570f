/*
 * Keeps a book's unfinished work as named JSON records on disk and drives the finishing of
 * whatever is still waiting. Records are written through the checked metadata path, read back or
 * cleared by name, and moved to a second folder when they must not be played.
 * finish_interrupted_book_work ties this to the rest: it looks for waiting records, takes the
 * book's lock and runs the four finishers in a fixed order. The functions share no state in
 * memory, only the files.
 */
#include "project/journal.hpp"

#include <algorithm>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/system_text.hpp"
#include "manuscript/units.hpp"
#include "project/book_lock.hpp"
#include "project/book_settings.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/metadata_paths.hpp"
#include "versions/snapshots.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetAsideFolder = "journal-set-aside";

// Joins the path without looking at links, so reading, clearing, setting aside and the waiting
// test all call journal_folder_inside first.
fs::path journal_folder(const fs::path& project) {
    return project / std::string(kMetadataFolder) / std::string(kJournalFolder);
}

fs::path journal_file(const fs::path& project, std::string_view name) {
    return journal_folder(project) / (std::string(name) + ".json");
}

}  // namespace

std::expected<void, std::string> write_book_journal(const fs::path& project, std::string_view name,
                                                    const Json& record) {
    auto file = metadata_file_path(project, std::string(kJournalFolder) + "/" + std::string(name) + ".json");
    if (!file) return std::unexpected(std::move(file.error()));
    return core::replace_file_atomically(*file, core::to_compact_json(record) + "\n");
}

namespace {

// Records kept through a link to another place are none of this book's, and
// are never read, moved or removed.
bool journal_folder_inside(const fs::path& project) {
    // The metadata folder is tested before the journal folder, since a link in the first also
    // redirects the second. symlink_status looks at the link itself, and a plain or missing folder
    // passes without the target check.
    for (const fs::path& folder : {project / std::string(kMetadataFolder), journal_folder(project)}) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(folder, ec)) && !check_target_inside(project, folder, "Journal"))
            return false;
    }
    return true;
}

}  // namespace

std::optional<Json> read_book_journal(const fs::path& project, std::string_view name) {
    if (!journal_folder_inside(project)) return std::nullopt;
    const fs::path file = journal_file(project, name);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    auto text = core::read_utf8_file(file);
    if (text) {
        // With exceptions off, malformed text parses to a discarded value, which is not an object.
        // Bad syntax and a top-level array such as [1] therefore both fall through to the removal
        // below.
        Json record = Json::parse(*text, nullptr, false);
        if (record.is_object()) return record;
    }
    fs::remove(file, ec);
    return std::nullopt;
}

void clear_book_journal(const fs::path& project, std::string_view name) {
    if (!journal_folder_inside(project)) return;
    std::error_code ec;
    // A record that is already gone is no error, and a failed removal is not reported.
    fs::remove(journal_file(project, name), ec);
}

bool journal_paths_inside(const fs::path& project, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        // The text of the path is judged before it is joined to the book; only then are links on
        // disk followed. An empty list passes.
        if (!validate_relative_path(path, "Path")) return false;
        if (!check_target_inside(project, join_relative(project, path), "Path")) return false;
    }
    return true;
}

void set_aside_book_journal(const fs::path& project, std::string_view name) {
    if (!journal_folder_inside(project)) return;
    const fs::path file = journal_file(project, name);
    auto folder = metadata_folder_path(project, kSetAsideFolder);
    std::error_code ec;
    if (folder && core::move_to_free_name(file, *folder, std::string(name) + ".json")) return;
    // Nowhere to keep it: it is never played, so it goes.
    fs::remove(file, ec);
}

std::vector<std::string> set_aside_book_journals(const fs::path& project) {
    std::vector<std::string> found;
    std::error_code ec;
    const fs::path folder = project / std::string(kMetadataFolder) / std::string(kSetAsideFolder);
    // A missing folder sets ec at once and gives an empty list; an error part way keeps the names
    // found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(std::string(kMetadataFolder) + "/" + std::string(kSetAsideFolder) + "/" +
                        core::path_text(it->path().filename()));
    std::sort(found.begin(), found.end());
    return found;
}

std::string set_aside_journal_text(std::string_view path) {
    return "Work cut short in this book was recorded in " + std::string(path) +
           ", and it names a place outside the book folder (through a link), so Folionest set it aside and did not "
           "carry it out. Nothing outside the book was changed.";
}

bool has_book_journals(const fs::path& project) {
    if (!journal_folder_inside(project)) return false;
    std::error_code ec;
    // Any entry counts, whatever its name, and a folder that cannot be opened counts as holding
    // none.
    fs::directory_iterator it(journal_folder(project), ec);
    return !ec && it != fs::directory_iterator();
}

std::expected<void, std::string> finish_interrupted_book_work(const fs::path& project) {
    // Both tests come before the lock: a book with nothing waiting never takes it, and a thread
    // that already holds it returns with success instead of taking it again.
    if (!has_book_journals(project) || BookLock::held_here(project)) return {};
    auto lock = BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    // A restore first: the order and the title are then read from the book
    // as the restore leaves it.
    if (auto done = versions::finish_interrupted_restore(project); !done) return done;
    // A failure in one step returns at once, so the later steps do not run after it.
    if (auto done = manuscript::finish_interrupted_unit_creation(project); !done) return done;
    if (auto done = manuscript::finish_interrupted_order_change(project); !done) return done;
    return finish_interrupted_book_settings(project);
}

std::expected<void, std::string> finish_book_work_before_copy(const fs::path& project, std::string_view undone) {
    auto done = finish_interrupted_book_work(project);
    if (done) return {};
    return std::unexpected("Work that was cut short in this book (a restore, a new reading order or a new title) "
                           "could not be finished (" + done.error() + "), so " + std::string(undone) + ".");
}

}  // namespace folionest::project
