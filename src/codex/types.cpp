/*
 * Maps codex folder names to entry types and id codes through one table, maps typed words to
 * folders through another, and finds story roles in free text. Lookups by folder compare exactly,
 * while typed words are cleaned up first; both fall back to the concept kind, so there is no
 * failure for callers to handle. The views returned point at string literals and stay valid for
 * the whole program.
 */
#include "codex/types.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "codex/headings.hpp"
#include "core/text.hpp"

namespace folionest::codex {

namespace {

struct Kind {
    std::string_view folder;
    std::string_view type;
    std::string_view code;
};

constexpr std::array<Kind, 7> kKinds = {{{"characters", "character", "char"},
                                         {"locations", "location", "loc"},
                                         {"organizations", "organization", "org"},
                                         {"items", "item", "item"},
                                         {"concepts", "concept", "concept"},
                                         {"events", "event", "event"},
                                         {"style", "style", "style"}}};

const Kind& kind_of_folder(std::string_view folder) {
    for (const Kind& k : kKinds)
        if (k.folder == folder) return k;
    // Index 4 is the "concepts" row, so reordering kKinds or inserting a row before it changes
    // what an unknown folder becomes.
    return kKinds[4];
}

// Stored order; the search takes the longest first.
constexpr std::array<std::string_view, 19> kRolePhrases = {
    "protagonist",     "co-protagonist",       "deuteragonist",        "antagonist",
    "secondary antagonist", "foil",            "mentor",               "ally",
    "confidant",       "love interest",        "rival",                "catalyst",
    "threshold guardian", "comic relief",      "supporting character", "minor character",
    "background character", "viewpoint character", "narrator"};

}  // namespace

std::string_view codex_entry_type_for_folder(std::string_view folder) { return kind_of_folder(folder).type; }

std::string_view codex_short_type(std::string_view folder) { return kind_of_folder(folder).code; }

std::string_view codex_folder_for_type(std::string_view type_word) {
    std::string word = core::ascii_lower(core::trim(type_word));
    std::replace(word.begin(), word.end(), '_', '-');
    struct Word {
        std::string_view word;
        std::string_view folder;
    };
    // Rows must be lower case and hyphenated to match the cleaned word: " Timeline_Event " arrives
    // as "timeline-event" and gives "events".
    static constexpr Word kWords[] = {
        {"character", "characters"},   {"characters", "characters"},       {"person", "characters"},
        {"people", "characters"},      {"location", "locations"},          {"locations", "locations"},
        {"place", "locations"},        {"places", "locations"},            {"organization", "organizations"},
        {"organizations", "organizations"}, {"item", "items"},             {"items", "items"},
        {"object", "items"},           {"objects", "items"},               {"event", "events"},
        {"events", "events"},          {"timeline", "events"},             {"timeline-event", "events"},
        {"style", "style"},
    };
    for (const Word& w : kWords)
        if (w.word == word) return w.folder;
    // "concept" and "concepts" have no row of their own and arrive here along with unknown words.
    return "concepts";
}

std::optional<std::string> detect_character_role(std::string_view first, std::string_view second) {
    std::string joined = core::ascii_lower(std::string(first) + "\n" + std::string(second));
    // Without this gate, a text that merely mentions a mentor or a rival would be taken to name a
    // role.
    if (joined.find("role") == std::string::npos) return std::nullopt;
    // Padding with blanks makes a substring test a whole-word test.
    const std::string words = " " + normalize_match_key(joined) + " ";
    // Built once, on the first text that passes the gate. Longest first keeps "secondary
    // antagonist" from being reported as the "antagonist" inside it. The stable sort keeps table
    // order among equal lengths, so of two phrases of 20 characters "secondary antagonist" is
    // tried before "supporting character".
    static const std::vector<std::string_view> kSearchOrder = [] {
        std::vector<std::string_view> order(kRolePhrases.begin(), kRolePhrases.end());
        std::stable_sort(order.begin(), order.end(),
                         [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
        return order;
    }();
    for (std::string_view phrase : kSearchOrder) {
        // The phrase is normalized the same way as the text, so both are compared in one form; the
        // stored spelling is returned, not this key.
        const std::string key = normalize_match_key(phrase);
        if (words.find(" " + key + " ") != std::string::npos) return std::string(phrase);
    }
    return std::nullopt;
}

}  // namespace folionest::codex
