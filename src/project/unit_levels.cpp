// Kind, level and include rules of manuscript files.
#include <array>
#include <vector>

#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/unit_kinds.hpp"

namespace folionest::project {

namespace {

// The first key wins whenever it has a value; the fallback spelling is read only when it has none.
std::optional<std::string> first_of(const FrontMatterEntries& entries, std::string_view key,
                                    std::string_view fallback) {
    if (auto v = front_matter_value(entries, key)) return v;
    return front_matter_value(entries, fallback);
}

// Asks for the key alone, so a flag written as "false" still counts as given.
bool has_key(const FrontMatterEntries& entries, std::string_view key) {
    for (const auto& [k, v] : entries)
        if (k == key) return true;
    return false;
}

// Differs from kUnitKinds: "note" is accepted here and "manuscript_unit" is not, so a file marked
// with the latter gets its kind from its path.
constexpr std::array<std::string_view, 17> kFrontMatterKinds = {
    "act", "part", "page", "note", "scene", "essay", "chapter", "section", "preface", "appendix",
    "prologue", "epigraph", "quotation", "dedication", "back_matter", "front_matter", "copyright_page"};

// Works on whole path parts, unlike the substring search in front_matter_unit_type: a folder
// called "pages" counts, one called "homepages" does not. The first matching test wins, so their
// order is part of the rule.
std::string kind_from_path(std::string_view relative) {
    const std::string lower = core::ascii_lower(relative);
    // The parts are views into lower, which therefore has to live as long as they do.
    const auto parts = core::split_on(lower, '/');
    const std::string_view name = parts.back();
    const std::string_view parent = parts.size() > 1 ? parts[parts.size() - 2] : std::string_view{};
    auto any = [&](std::initializer_list<std::string_view> words) {
        for (auto part : parts)
            for (auto w : words)
                if (part == w) return true;
        return false;
    };
    auto any_begins = [&](std::string_view prefix) {
        for (auto part : parts)
            if (part.starts_with(prefix)) return true;
        return false;
    };
    // A front-matter folder outranks the file's own name: "front-matter/prologue.md" is
    // front_matter, while "prologue.md" elsewhere is a prologue.
    if (any({"front-matter", "front_matter"})) return "front_matter";
    if (any({"prologues", "prologue"}) || name.starts_with("prologue")) return "prologue";
    if (any({"prefaces", "preface"}) || name.starts_with("preface")) return "preface";
    if (any({"epigraphs", "epigraph"}) || name.starts_with("epigraph")) return "epigraph";
    if (any({"quotations", "quotation"}) || name.starts_with("quotation")) return "quotation";
    if (any({"dedications", "dedication"}) || name.starts_with("dedication")) return "dedication";
    if (any({"copyright-pages", "copyright-page", "copyright_page", "copyright"}) || name.starts_with("copyright"))
        return "copyright_page";
    if (any({"random-pages", "pages"}) || name.starts_with("page-") || name == "page.md") return "page";
    if (any({"back-matter", "back_matter"})) return "back_matter";
    // Tested before chapters because sections may lie inside them: "chapter-2/section-1/text.md"
    // has a parent that begins with "section-" and is a section, though chapter-2 would match the
    // next test.
    if (any({"sections"}) || parent.starts_with("section-")) return "section";
    if (any({"chapters"}) || any_begins("chapter-")) return "chapter";
    if (any({"scenes"}) || parent.starts_with("scene-") || name.starts_with("scene-")) return "scene";
    if (any({"appendix", "appendices"})) return "appendix";
    // Acts and parts come last since they are the outer folders: "act-1/chapter-2/opening.md" has
    // already returned as a chapter, and "act-1/opening.md" gets here.
    if (any_begins("act-")) return "act";
    if (any_begins("part-")) return "part";
    return "note";
}

}  // namespace

// A known kind in the front matter overrides the path; a misspelled or unknown one is passed over
// and the path decides.
std::string manuscript_unit_kind(std::string_view relative, const FrontMatterEntries& entries) {
    if (auto value = first_of(entries, "unit_type", "unitType")) {
        for (auto kind : kFrontMatterKinds)
            if (*value == kind) return *value;
    }
    return kind_from_path(relative);
}

// Folds the kinds into four levels; a preface, a note or an unknown word all land on "page".
std::string structural_unit_level(std::string_view word) {
    if (word == "act" || word == "part") return "act";
    if (word == "chapter") return "chapter";
    if (word == "scene" || word == "section") return "scene";
    return "page";
}

std::string detect_document_type(std::string_view relative, const FrontMatterEntries& entries) {
    // These two path tests precede the front matter, so a beat sheet stays one whatever type it
    // declares.
    if (is_beat_sheet_path(relative)) return "beat_sheet";
    if (is_chapter_notes_path(relative)) return "chapter_notes";
    std::string type = front_matter_unit_type(relative, entries);
    static constexpr std::array<std::string_view, 13> kManuscript = {
        "act", "page", "scene", "chapter", "section", "preface", "appendix",
        "prologue", "epigraph", "quotation", "dedication", "back_matter", "front_matter"};
    // The listed kinds are merged into the one word "manuscript"; types such as "world",
    // "research" or "note" come back unchanged.
    for (auto w : kManuscript)
        if (type == w) return "manuscript";
    return type;
}

bool read_include_in_manuscript_flag(const FrontMatterEntries& entries) {
    auto value = first_of(entries, "include_in_manuscript", "includeInManuscript");
    // Absent means false. Blanks and letter case do not matter, so " True " is true, but "yes" and
    // "1" are not.
    return value && core::equals_ascii_ci(core::trim(*value), "true");
}

bool is_non_unit_manuscript_file(std::string_view relative) {
    if (is_beat_sheet_path(relative) || is_chapter_notes_path(relative) ||
        is_manuscript_note_path(relative))
        return true;
    // The tests below look at the file name alone, so a folder called "thoughts.md" would not
    // exclude what it holds.
    const auto slash = relative.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return core::ends_with_ascii_ci(name, "-prose-compilation.md") || core::ends_with_ascii_ci(name, "-compiled.md") ||
           core::equals_ascii_ci(name, "back-cover.md") || core::equals_ascii_ci(name, "thoughts.md");
}

bool is_included_manuscript_unit(std::string_view relative, std::string_view kind, const FrontMatterEntries& entries) {
    // All four conditions must hold: the place, no excluded file, the flag set to true, and a real
    // unit kind. An absent flag therefore keeps a file out of the manuscript.
    return is_manuscript_path(relative) && !is_non_unit_manuscript_file(relative) &&
           read_include_in_manuscript_flag(entries) && is_manuscript_unit_kind(kind);
}

bool missing_include_in_manuscript_flag(std::string_view relative, std::string_view kind,
                                        const FrontMatterEntries& entries) {
    // True for a unit that says nothing about inclusion, under either spelling of the key.
    // "include_in_manuscript: false" is an answer and does not count as missing, and acts and
    // parts are not expected to carry the flag.
    return is_manuscript_path(relative) && !is_non_unit_manuscript_file(relative) &&
           !has_key(entries, "include_in_manuscript") && !has_key(entries, "includeInManuscript") &&
           kind != "part" && kind != "act" && is_manuscript_unit_kind(kind);
}

bool is_chapter_document(std::string_view relative, std::string_view markdown) {
    return manuscript_unit_kind(relative, parse_front_matter(markdown).entries) == "chapter";
}

}  // namespace folionest::project
