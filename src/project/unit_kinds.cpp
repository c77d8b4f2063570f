/*
 * Reads a document's type word, its status and the number in its path. Front matter is asked first
 * and the path second: a word that is not recognised falls through instead of failing, so a file
 * ends up as "note" at worst. The functions hold no state between calls.
 */
#include "project/unit_kinds.hpp"

#include <array>

#include "core/text.hpp"
#include "project/folders.hpp"

namespace folionest::project {

namespace {
// "note" is left out because a note is no unit; front_matter_unit_type accepts that word
// separately.
constexpr std::array<std::string_view, 17> kUnitKinds = {
    "act",       "part",      "page",       "scene",       "essay",        "chapter",
    "section",   "preface",   "appendix",   "prologue",    "epigraph",     "quotation",
    "dedication", "back_matter", "front_matter", "copyright_page", "manuscript_unit"};
}  // namespace

bool is_manuscript_unit_kind(std::string_view word) {
    for (std::string_view kind : kUnitKinds)
        if (kind == word) return true;
    return false;
}

std::string front_matter_unit_type(std::string_view relative, const FrontMatterEntries& entries) {
    auto unit = front_matter_value(entries, "unit_type");
    if (!unit) unit = front_matter_value(entries, "unitType");
    if (unit && (is_manuscript_unit_kind(*unit) || *unit == "note")) return *unit;

    if (auto type = front_matter_value(entries, "type")) {
        for (std::string_view same : {"act", "book", "note", "scene", "world", "chapter", "location", "research",
                                      "character", "beat_sheet", "chapter_notes"})
            if (*type == same) return *type;
        // Narrower words are folded into the wider type, so "type: item" is recorded as "world".
        for (std::string_view world : {"item", "style", "event", "concept", "organization"})
            if (*type == world) return "world";
        if (*type == "place") return "location";
        if (*type == "person") return "character";
    }

    // The needles are looked for anywhere in the lowered path, folders included, so the order
    // decides. "characters/mira.md" also contains "act" (char-act-ers) and is a character only
    // because that test comes before the one for "act".
    const std::string lower = core::ascii_lower(relative);
    auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
    if (lower == "book.md") return "book";
    if (has("character")) return "character";
    if (has("location") || has("places")) return "location";
    if (has("research") || has("sources")) return "research";
    if (has("world") || has("codex") || has("lore")) return "world";
    if (has("scene")) return "scene";
    if (has("chapter")) return "chapter";
    if (has("act")) return "act";
    return "note";
}

std::string normalize_document_status(std::optional<std::string_view> status) {
    if (status && (*status == "final" || *status == "revised" || *status == "archived")) return std::string(*status);
    return "draft";
}

bool is_manuscript_note_path(std::string_view relative) {
    if (!is_manuscript_path(relative)) return false;
    // Goes through the path part by part, the file name included; on the last one slash is npos
    // and substr takes the rest.
    for (std::size_t start = 0;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (core::equals_ascii_ci(part, "notes") || core::ends_with_ascii_ci(part, ".notes")) return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

std::optional<std::int64_t> path_has_unit_prefix(std::string_view relative) {
    for (std::string_view part : core::split_on(relative, '/')) {
        for (std::string_view prefix : {"act-", "part-", "chapter-", "scene-", "section-"}) {
            if (!part.starts_with(prefix)) continue;
            std::string_view rest = part.substr(prefix.size());
            std::size_t n = 0;
            while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
            // A prefix without digits does not end the search: "act-one/scene-3.md" passes over
            // the act and gives 3, while "part-2/chapter-07.md" stops at 2.
            if (n == 0) continue;
            if (auto v = core::parse_i64(rest.substr(0, n))) return v;
        }
    }
    return std::nullopt;
}

}  // namespace folionest::project
