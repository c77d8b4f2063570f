/*
 * Builds the cards that the library and the shelf show for book and series folders, and puts a
 * book on the shelf or takes it off. A listing picks the library folder, reads its direct entries,
 * turns each folder with a book.md or series.md into a card and sorts the cards by title. The
 * library listing leaves shelved projects out, while the shelf listing gathers marked books, also
 * from inside series. The disk is the only shared state: shelving writes or removes a marker file,
 * and every card reads its state afresh. Cards tolerate an unreadable title, whereas the load
 * functions report it as an error.
 */
#include "project/library.hpp"

#include <algorithm>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"
#include "project/folders.hpp"
#include "project/metadata_paths.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "versions/archive_import.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

void to_json(OrderedJson& out, const LibraryProject& value) {
    out = OrderedJson::object();
    out["title"] = value.title;
    out["path"] = value.path;
    out["kind"] = value.kind;
    core::encode_field(out, "coverImagePath", value.coverImagePath);
    out["shelved"] = value.shelved;
    // Made an array before the loop, so a project without books gives [] rather than null. Each
    // nested book goes through this same function and carries the full set of fields.
    out["books"] = OrderedJson::array();
    for (const auto& book : value.books) out["books"].push_back(book);
    core::encode_field_if_present(out, "problem", value.problem);
}

namespace {

bool is_folder(const fs::path& path) {
    // Follows links, so a link to a folder counts as a folder; an error counts as no folder.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string folder_name_or(const fs::path& folder, std::string_view fallback) {
    fs::path name = folder.filename();
    // A path with a trailing slash has an empty last component: for "/lib/Tides/" the name comes
    // from the parent path "/lib/Tides", which gives "Tides".
    if (name.empty()) name = folder.parent_path().filename();
    if (!name.empty() && core::is_valid_utf8(name.native())) return name.native();
    return std::string(fallback);
}

// The page names a folder by its text; bytes that are not UTF-8 would come
// back as U+FFFD and name no folder at all.
std::optional<std::string> folder_name_problem(const fs::path& folder, std::string_view what) {
    if (core::is_valid_utf8(folder.native())) return std::nullopt;
    return "This folder's name is not valid UTF-8; rename it to open the " + std::string(what) + ".";
}

bool is_link(const fs::directory_entry& entry) {
    std::error_code ec;
    // Asks about the entry itself, not its target, unlike the is_directory tests in the loops
    // below, which follow links.
    return entry.is_symlink(ec);
}

// Lists the direct entries of a folder in the order the system gives them.
std::expected<std::vector<fs::directory_entry>, std::string> folder_entries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(core::io_error_text(ec));
        entries.push_back(*it);
    }
    // An increment that fails turns the iterator into the end iterator, so the loop stops without
    // reaching its inner test. Without this line a listing cut short would pass for a complete
    // one.
    if (ec) return std::unexpected(core::io_error_text(ec));
    return entries;
}

// The cover picture of a book: the canonical path of the first front-cover
// reference when it names a file inside the book; anything else is no cover.
std::optional<std::string> cover_image_of(const fs::path& book, std::string_view text) {
    auto reference = front_cover_reference(text);
    if (!reference || is_external_asset_ref(*reference)) return std::nullopt;
    if (!validate_relative_path(*reference, "Cover image path")) return std::nullopt;
    const fs::path candidate = join_relative(book, *reference);
    if (!is_regular(candidate)) return std::nullopt;
    std::error_code ec;
    // Resolves links on both sides before they are compared, so a picture inside the book that is
    // a link to a file elsewhere is no cover.
    const fs::path canonical = fs::canonical(candidate, ec);
    if (ec) return std::nullopt;
    const fs::path root = fs::canonical(book, ec);
    if (ec) return std::nullopt;
    // Compares whole path components, and the book's must all be matched. For the book "/lib/Tide"
    // the file "/lib/Tides/a.png" differs at the third component, though a plain text prefix test
    // would accept it.
    auto [root_end, _] = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
    if (root_end != root.end()) return std::nullopt;
    return core::path_text(canonical);
}

// A card for listings: a book that cannot be read keeps its folder name as
// title and shows no cover, so one damaged book never empties the library.
LibraryProject library_book_card(const fs::path& book) {
    LibraryProject entry;
    entry.path = core::path_text(book);
    entry.kind = "book";
    entry.shelved = has_shelf_marker(book);
    entry.problem = folder_name_problem(book, "book");
    // Read apart from the title, so either can fail alone: without the text the card has no cover,
    // and without the title it takes the folder's name.
    auto text = core::read_utf8_file(book / "book.md");
    auto title = read_project_title(book, kBookFile, "Untitled Book");
    entry.title = title ? *title : folder_name_or(book, "Untitled Book");
    if (text) entry.coverImagePath = cover_image_of(book, *text);
    return entry;
}

LibraryProject library_series_card(const fs::path& series) {
    LibraryProject entry;
    entry.path = core::path_text(series);
    entry.kind = "series";
    entry.shelved = has_shelf_marker(series);
    entry.problem = folder_name_problem(series, "series");
    auto title = read_project_title(series, kSeriesFile, "Untitled Series");
    entry.title = title ? *title : folder_name_or(series, "Untitled Series");
    const fs::path books = series / "books";
    if (is_folder(books)) {
        // A books folder that cannot be listed leaves the series card with no books instead of
        // failing the whole listing.
        if (auto entries = folder_entries(books)) {
            for (const auto& child : *entries) {
                std::error_code ec;
                if (!child.is_directory(ec)) continue;
                const fs::path folder = books / child.path().filename();
                // A shelved book is left out of its series here; collect_shelved_books finds it
                // for the shelf.
                if (!is_regular(folder / "book.md") || has_shelf_marker(folder)) continue;
                entry.books.push_back(library_book_card(folder));
            }
        }
        sort_library_order(entry.books);
    }
    return entry;
}

// Has three outcomes: an error when no path can be worked out, an empty optional when the path is
// no existing folder, and otherwise the folder. A missing or blank parent, such as "  ", means the
// default library folder.
std::expected<std::optional<fs::path>, std::string> chosen_library_folder(const std::optional<std::string>& parent) {
    fs::path folder;
    if (parent && !core::trim(*parent).empty()) {
        auto abs = core::absolute_path(*parent, "Library folder");
        if (!abs) return std::unexpected(abs.error());
        folder = *abs;
    } else {
        auto def = default_library_folder();
        if (!def) return std::unexpected(def.error());
        folder = *def;
    }
    if (!is_folder(folder)) return std::optional<fs::path>{};
    return std::optional<fs::path>{folder};
}

void collect_shelved_books(const fs::path& folder, std::vector<LibraryProject>& list) {
    // A folder that cannot be listed adds nothing and reports nothing, so list_shelf_projects
    // tests the top folder itself beforehand.
    auto entries = folder_entries(folder);
    if (!entries) return;
    for (const auto& child : *entries) {
        std::error_code ec;
        if (!child.is_directory(ec)) continue;
        const fs::path path = folder / child.path().filename();
        // A book is never searched further, marked or not; only a series leads deeper, into its
        // books folder.
        if (is_regular(path / "book.md")) {
            if (has_shelf_marker(path)) list.push_back(library_book_card(path));
        } else if (is_regular(path / "series.md") && is_folder(path / "books") && !is_link(child) &&
                   !is_link(fs::directory_entry(path / "books", ec))) {
            // Never through a folder link: one pointing back would list a book over and over.
            collect_shelved_books(path / "books", list);
        }
    }
}

}  // namespace

std::optional<std::string> front_cover_reference(std::string_view text) {
    constexpr std::string_view marker = "#### Front Cover";
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    if (rest.starts_with('\r')) rest.remove_prefix(1);
    if (rest.starts_with('\n')) rest.remove_prefix(1);
    if (auto end = rest.find("\n#### "); end != std::string_view::npos) rest = rest.substr(0, end);
    const std::string_view section = core::trim(rest);

    std::size_t offset = 0;
    // The bound includes the size so that an empty last line is still visited, and size + 1 marks
    // the end. For "a\nb" (size 3) the offset goes 0, 2, 4 and the loop stops.
    while (offset <= section.size()) {
        auto nl = section.find('\n', offset);
        std::string_view line =
            section.substr(offset, (nl == std::string_view::npos ? section.size() : nl) - offset);
        offset = nl == std::string_view::npos ? section.size() + 1 : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::trim(line);

        // Handles the wiki form: "![[covers/front.png|300]]" loses everything from the bar on and
        // leaves "covers/front.png". An embed that is never closed ends the search with no cover,
        // while an empty target lets it go on to later lines.
        if (line.starts_with("![[")) {
            std::string_view after = line.substr(3);
            auto close = after.find("]]");
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view target = after.substr(0, close);
            if (auto bar = target.find('|'); bar != std::string_view::npos) target = target.substr(0, bar);
            target = core::trim(target);
            if (!target.empty()) return clean_link_target(target);
        }
        // Handles the Markdown form: in "![Front](covers/front.png)" the target is the text
        // between "](" and the next ")". The same rules hold for an unclosed or an empty target.
        if (line.size() >= 2 && line.starts_with("![") && line.find("](") != std::string_view::npos) {
            std::string_view after = line.substr(line.find("](") + 2);
            auto close = after.find(')');
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view target = core::trim(after.substr(0, close));
            if (!target.empty()) return clean_link_target(target);
        }
    }
    return std::nullopt;
}

void sort_library_order(std::vector<LibraryProject>& projects) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(projects.size());
    // Lower-cases each title once and keeps its index, so that only small pairs are sorted.
    // "beta", "Alpha", "BETA" become beta/0, alpha/1, beta/2 and come out as Alpha, beta, BETA;
    // the stable sort keeps equal titles in their incoming order.
    for (std::size_t i = 0; i < projects.size(); ++i) keys.emplace_back(core::unicode_lower(projects[i].title), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LibraryProject> sorted;
    sorted.reserve(projects.size());
    // Each index occurs exactly once in the keys, so no project is moved from twice.
    for (const auto& [key, index] : keys) sorted.push_back(std::move(projects[index]));
    projects = std::move(sorted);
}

std::expected<LibraryProject, std::string> load_library_book(const fs::path& book) {
    // Read before the card is built, because the card hides a failed title behind the folder's
    // name.
    auto title = read_project_title(book, kBookFile, "Untitled Book");
    if (!title) return std::unexpected(title.error());
    LibraryProject entry = library_book_card(book);
    entry.title = *title;
    return entry;
}

std::expected<LibraryProject, std::string> load_library_series(const fs::path& series) {
    auto title = read_project_title(series, kSeriesFile, "Untitled Series");
    if (!title) return std::unexpected(title.error());
    LibraryProject entry = library_series_card(series);
    // Only the title of the series itself must be readable; the books inside keep the card's
    // fallback.
    entry.title = *title;
    return entry;
}

std::expected<std::vector<LibraryProject>, std::string> list_library_projects(std::optional<std::string> parent) {
    auto folder = chosen_library_folder(parent);
    if (!folder) return std::unexpected(folder.error());
    std::vector<LibraryProject> list;
    // A library folder that does not exist yet is an empty library, not an error.
    if (!*folder) return list;
    // What a killed import left beside the books, as the book's open removes
    // old temporary files.
    versions::remove_abandoned_import_folders(**folder);
    // Listed after the clean-up, so folders it removed are not among the entries.
    auto entries = folder_entries(**folder);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& child : *entries) {
        std::error_code ec;
        if (!child.is_directory(ec)) continue;
        const fs::path path = **folder / child.path().filename();
        // Tested first, so a folder holding both files is shown as a series. A shelf marker on a
        // series hides it together with its books.
        if (is_regular(path / "series.md")) {
            if (!has_shelf_marker(path)) list.push_back(library_series_card(path));
        } else if (is_regular(path / "book.md")) {
            if (!has_shelf_marker(path)) list.push_back(library_book_card(path));
        }
    }
    sort_library_order(list);
    return list;
}

std::expected<std::vector<LibraryProject>, std::string> list_shelf_projects(std::optional<std::string> parent) {
    auto folder = chosen_library_folder(parent);
    if (!folder) return std::unexpected(folder.error());
    std::vector<LibraryProject> list;
    if (!*folder) return list;
    // The entries are not used; this only reports an unreadable library folder, which would
    // otherwise look like an empty shelf.
    if (auto entries = folder_entries(**folder); !entries) return std::unexpected(entries.error());
    collect_shelved_books(**folder, list);
    sort_library_order(list);
    return list;
}

std::expected<LibraryProjectResult, std::string> set_shelf_project(SetShelfProjectRequest request) {
    auto resolved = resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& book = *resolved;
    // Only books can be shelved this way; a series folder without a book.md is refused.
    if (!is_regular(book / "book.md")) return std::unexpected("Not a book project: " + core::path_text(book));
    if (auto ensured = ensure_metadata_folder(book); !ensured) return std::unexpected(ensured.error());
    auto checked = metadata_file_path(book, "shelf.json");
    if (!checked) return std::unexpected(std::move(checked.error()));
    const fs::path marker = *checked;
    std::error_code ec;
    if (request.shelved) {
        fs::create_directories(marker.parent_path(), ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        const std::string text = "{\n  \"shelvedAt\": \"" + core::unix_time_stamp() + "\"\n}\n";
        if (auto written = core::replace_file_atomically(marker, text); !written) return std::unexpected(written.error());
    } else if (is_regular(marker)) {
        // Reached only when the marker exists, so taking a book off the shelf twice succeeds both
        // times.
        fs::remove(marker, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
    }
    // Loaded after the change, so the returned card shows the state now on disk. An unreadable
    // title gives an error here although the marker has already been changed.
    auto entry = load_library_book(book);
    if (!entry) return std::unexpected(entry.error());
    return LibraryProjectResult{std::move(*entry)};
}

}  // namespace folionest::project
