/*
 * Gathers the printable units of a book from its manuscript folders and returns them in book
 * order. One walk per folder fills two parallel lists: the place of every unit, and the unit
 * itself or an empty slot where it isn't printed. Acts not included by themselves are settled only
 * after all the walks, when the units under them are known. The order is then worked out from all
 * the places, and the filled slots are moved out in that order. An unreadable file or a failed
 * walk gives an error instead of a partial book.
 */
#include "layout/collection.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "core/atomic_file.hpp"
#include "core/natural_order.hpp"
#include "core/system_text.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "core/markdown.hpp"
#include "project/titles.hpp"

namespace folionest::layout {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManuscriptFolders[] = {"manuscript", "books", "scenes"};

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "chapter-c" and seven hexadecimal digits: a name the app made up.
bool is_automatic_chapter_name(std::string_view title) {
    // The prefix takes 9 of the 16 characters, so exactly seven are left to test:
    // "chapter-c0ffee12" passes, "chapter-closing" fails on its length.
    if (title.size() != 16 || !title.starts_with("chapter-c")) return false;
    return std::all_of(title.begin() + 9, title.end(), is_hex_digit);
}


}  // namespace

// Front matter wins over the heading. Its entries are tried in their own order, so a filled "name"
// standing before "title" is the one taken; empty values are passed over.
std::optional<std::string> front_matter_or_heading_title(std::string_view text) {
    const project::FrontMatter parsed = project::parse_front_matter(text);
    for (const auto& [key, value] : parsed.entries) {
        if ((key == "title" || key == "name") && !value.empty()) return value;
    }
    if (auto heading = project::first_heading_text(parsed.body)) return core::heading_plain_text(heading->text);
    return std::nullopt;
}

std::expected<std::vector<BookPreviewUnit>, std::string> collect_book_preview_units(const fs::path& book_root) {
    // Every unit's place counts for the order, an act's too, though only the
    // included units are printed.
    std::vector<manuscript::UnitPlace> places;
    // Runs parallel to `places`: whatever adds a place must add one slot here, even an empty one,
    // or the indexes used below no longer match.
    std::vector<std::optional<BookPreviewUnit>> printed;
    std::vector<std::size_t> held_acts;
    std::unordered_set<std::string> seen;
    // The visitor returns nothing, so a read error is kept here; once set, it also makes the walk
    // skip the entries that remain.
    std::optional<std::string> failure;
    for (std::string_view folder_name : kManuscriptFolders) {
        const fs::path folder = book_root / folder_name;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        auto walked = project::walk_tree(
            folder,
            [&](const fs::directory_entry& e) { return failure || project::is_skipped_walk_entry(e.path(), folder); },
            [&](const fs::directory_entry& e) {
                std::error_code sec;
                // The link itself is examined, not its target, so a symbolic link to a Markdown
                // file is passed over.
                if (e.symlink_status(sec).type() != fs::file_type::regular) return;
                if (!project::is_markdown_file(e.path())) return;
                const std::string relative = project::forward_slashes(
                    core::path_text(e.path().lexically_relative(book_root)));
                if (relative.ends_with("characters-compilation.md") || relative.ends_with("locations-compilation.md"))
                    return;
                if (manuscript::is_non_unit_manuscript_file(relative)) return;
                auto text = core::read_utf8_file(e.path());
                if (!text) {
                    failure = text.error();
                    return;
                }
                project::FrontMatter parsed = project::parse_front_matter(*text);
                std::string kind = manuscript::manuscript_unit_kind(relative, parsed.entries);
                if (!manuscript::is_manuscript_unit_kind(kind) || !project::is_manuscript_path(relative)) return;
                if (!seen.insert(relative).second) return;
                places.push_back(manuscript::unit_place_of(relative, parsed.entries));
                const bool included = manuscript::is_included_manuscript_unit(relative, kind, parsed.entries);
                // An act carries no flag of its own: it prints when one of
                // its units does.
                const bool act = manuscript::structural_unit_level(kind) == "act";
                // Notes the index of the slot this act is about to fill; it is filled for now and
                // may be emptied after the walks.
                if (act && !included) held_acts.push_back(printed.size());
                if (!included && !act) {
                    printed.emplace_back();
                    return;
                }
                std::string title;
                // A chapter without a title of its own keeps an empty one, while other kinds fall
                // back to their file name.
                if (kind == "chapter") {
                    title = front_matter_or_heading_title(*text).value_or("");
                    if (is_automatic_chapter_name(title)) title.clear();
                } else {
                    auto found = front_matter_or_heading_title(*text);
                    title = found ? std::move(*found) : project::title_from_name(relative);
                }
                printed.emplace_back(
                    BookPreviewUnit{std::move(title), relative, std::move(kind), std::move(parsed.body)});
            });
        if (failure) return std::unexpected(*failure);
        if (!walked) return std::unexpected(walked.error());
    }
    // An act at "manuscript/act-1.md" looks for units under "manuscript/act-1/"; the closing slash
    // keeps "manuscript/act-10/" from matching.
    for (std::size_t act : held_acts) {
        const std::string& path = places[act].path;
        const std::string folder = path.substr(0, path.rfind('.')) + "/";
        bool any = false;
        // Other held acts don't count, since their slots are filled only provisionally: nested
        // acts with no printed unit would otherwise keep each other in.
        for (std::size_t i = 0; i < places.size() && !any; ++i)
            any = i != act && printed[i] && places[i].path.starts_with(folder) &&
                  std::ranges::find(held_acts, i) == held_acts.end();
        if (!any) printed[act].reset();
    }
    std::vector<BookPreviewUnit> out;
    // The order gives indexes into `places`, which pick the matching slots.
    for (std::size_t i : manuscript::book_order(places))
        if (printed[i]) out.push_back(std::move(*printed[i]));
    return out;
}

}  // namespace folionest::layout
