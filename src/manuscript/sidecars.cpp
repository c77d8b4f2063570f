/*
 * Works out where the beat sheet and notes of a manuscript unit live, finds the unit again from
 * such a file, and settles chapter titles. The path functions are pure string work and never touch
 * the disk, so a returned path need not exist. Going from unit to companion follows the file name
 * alone; going back, a target named in the front matter wins over the name. The title functions
 * read the front matter or first heading, and strip_title_heading drops a heading that only
 * repeats the title.
 */
#include "manuscript/sidecars.hpp"

#include <vector>

#include "core/markdown.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/titles.hpp"

namespace folionest::manuscript {

namespace {

// The head keeps its trailing slash, so head + name always rebuilds the path: "act/intro.md" gives
// "act/" and "intro.md". Without a slash the head is empty. Only '/' separates; a backslash stays
// part of the name.
std::pair<std::string, std::string> split_last(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(path)};
    return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}


// A unit that fills its folder gets the plain companion name, any other gets its own stem plus the
// suffix: "ch/index.md" gives "ch/beat-sheet.md", "act/intro.md" gives "act/intro.beat-sheet.md".
// A name without .md keeps all of itself before the suffix.
std::string companion_path(std::string_view unit, std::string_view folder_name, std::string_view suffix) {
    auto [head, name] = split_last(unit);
    if (name.size() == 8 && (core::equals_ascii_ci(name, "index.md") || core::equals_ascii_ci(name, "prose.md")))
        return head + std::string(folder_name);
    if (core::ends_with_ascii_ci(name, ".md")) return head + name.substr(0, name.size() - 3) + std::string(suffix);
    return head + name + std::string(suffix);
}

// The keys are tried in this order and the first with a value wins, so `for` outranks `target`.
std::optional<std::string> named_target(const project::FrontMatterEntries& entries) {
    for (auto key : {"for", "target", "target_path"})
        if (auto v = project::front_matter_value(entries, key)) return v;
    return std::nullopt;
}

// Reverses companion_path by name. "act/intro.notes.md" gives "act/intro.md", while the plain
// "ch/notes.md" always gives "ch/prose.md", since the name no longer tells whether the unit was
// index.md or prose.md. A name that fits neither form comes back unchanged.
std::optional<std::string> back_to_unit(std::string_view path, std::string_view plain, std::string_view suffix) {
    auto [head, name] = split_last(path);
    if (core::equals_ascii_ci(name, plain)) return head + "prose.md";
    if (core::ends_with_ascii_ci(name, suffix)) return head + name.substr(0, name.size() - suffix.size()) + ".md";
    return head + name;
}

}  // namespace

std::string beat_sheet_path_for_unit(std::string_view unit) {
    return companion_path(unit, "beat-sheet.md", ".beat-sheet.md");
}

std::string chapter_notes_path_for_unit(std::string_view unit) {
    return companion_path(unit, "notes.md", ".notes.md");
}

// Derived from the notes file, so the two stay side by side: "ch/index.md" leads to "ch/notes",
// "act/intro.md" to "act/intro.notes".
std::string chapter_notes_directory(std::string_view unit) {
    auto [head, name] = split_last(chapter_notes_path_for_unit(unit));
    if (core::equals_ascii_ci(name, "notes.md")) return head + "notes";
    if (core::ends_with_ascii_ci(name, ".md")) return head + name.substr(0, name.size() - 3);
    return head + name;
}

std::optional<std::string> beat_sheet_target_path(std::string_view sheet, const project::FrontMatterEntries& entries) {
    if (auto named = named_target(entries)) return named;
    // The name check guards only the fallback; a target from the front matter is returned for a
    // file of any name, and is not checked here.
    if (!project::is_beat_sheet_path(sheet)) return std::nullopt;
    return back_to_unit(sheet, "beat-sheet.md", ".beat-sheet.md");
}

std::optional<std::string> chapter_notes_target_path(std::string_view notes,
                                                     const project::FrontMatterEntries& entries) {
    if (auto named = named_target(entries)) return named;
    if (!project::is_chapter_notes_path(notes)) return std::nullopt;
    return back_to_unit(notes, "notes.md", ".notes.md");
}

// Front matter goes before the heading, and only the heading loses its inline syntax. An empty
// result means neither was found.
std::string chapter_own_title(const project::FrontMatterEntries& entries, std::string_view body) {
    if (auto title = project::front_matter_value(entries, "title")) return *title;
    if (auto heading = project::first_heading_text(body)) return core::heading_plain_text(heading->text);
    return {};
}

std::string numbered_chapter_title(std::string_view title, std::optional<std::int64_t> number) {
    const std::string clean = project::clean_chapter_title(title);
    // With number 3, a cleaned title "Storm" gives "3: Storm" and an empty one gives "Chapter 3".
    if (number) return clean.empty() ? "Chapter " + std::to_string(*number) : std::to_string(*number) + ": " + clean;
    return clean.empty() ? std::string("Chapter") : clean;
}

std::string strip_title_heading(std::string_view body, std::string_view title, std::string_view word,
                                std::int64_t number) {
    auto heading = project::first_heading_text(body);
    if (!heading) return std::string(body);
    const bool chapter = word == "chapter";
    const std::string_view trimmed = core::trim(title);
    // The tests run from exact to loose, and one match is enough. Letter case is ignored for ASCII
    // letters only.
    bool redundant = core::equals_ascii_ci(heading->text, trimmed);
    if (!redundant && chapter) {
        redundant = core::equals_ascii_ci(heading->text, "Chapter " + std::to_string(number));
        if (!redundant) {
            // A heading of which strip_chapter_label leaves nothing adds no title of its own;
            // `number` plays no part in this test.
            auto rest = project::strip_chapter_label(heading->text);
            redundant = rest && rest->empty();
        }
    }
    if (!redundant) {
        const std::string clean = chapter ? project::clean_chapter_title(title) : std::string(trimmed);
        // The empty check keeps a title that cleans down to nothing from matching an empty heading
        // here.
        redundant = !clean.empty() && core::equals_ascii_ci(heading->text, clean);
    }
    // A title taken from this heading lost its inline syntax and attributes.
    if (!redundant) redundant = core::equals_ascii_ci(core::heading_plain_text(heading->text), trimmed);
    if (!redundant) return std::string(body);
    // Line breaks after the heading go with it, so "# Storm", a blank line and "Rain fell." leave
    // just "Rain fell." for the title "Storm".
    std::string_view after = body.substr(heading->line_end);
    while (!after.empty() && (after.front() == '\r' || after.front() == '\n')) after.remove_prefix(1);
    // Text ahead of the heading is kept, as the first heading need not open the body.
    std::string out(body.substr(0, heading->line_start));
    out += after;
    return out;
}

}  // namespace folionest::manuscript
