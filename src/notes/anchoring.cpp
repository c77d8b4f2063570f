/*
 * Finds a stored passage again in edited text and measures positions in it. The search runs on
 * UTF-8 byte ranges, and the two offset converters translate to and from the stored UTF-16
 * positions. Both ways of finding a passage again try the stored position first, then search for
 * the words and use the text around them to choose between several matches. Annotations need one
 * clear exact match or stay unresolved, while links also match without regard to case and settle
 * for the first match.
 */
#include "notes/anchoring.hpp"

#include "core/text.hpp"

namespace folionest::notes {

namespace {

// Code points above U+FFFF take a surrogate pair in UTF-16, hence two units.
std::int64_t utf16_units(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

// Continues after the end of each match, so "aa" in "aaaa" gives 0-2 and 2-4 but not 1-3. An empty
// passage is turned away first: it would match at `from` without moving it on, and the loop would
// not end.
std::vector<ByteRange> exact_matches(std::string_view text, std::string_view passage) {
    std::vector<ByteRange> found;
    if (passage.empty()) return found;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto at = text.find(passage, from);
        if (at == std::string_view::npos) break;
        found.emplace_back(at, at + passage.size());
        from = at + passage.size();
    }
    return found;
}

// Accepts any alphabetic character, whether or not it has case.
bool is_cased_letter(char32_t cp) { return core::is_unicode_alphabetic(cp); }

// The text lower-cased one character at a time, with the original byte offset
// of every character boundary of the lowered text, so a match found there maps
// back exactly even where lower case changes a character's length.
struct LoweredText {
    std::string text;
    std::vector<std::size_t> lowered_starts;   // per character: start in `text`
    std::vector<std::size_t> original_starts;  // per character: start in the original
};

// Lowers the text and records where each character starts before and after. The Kelvin sign takes
// 3 bytes and its lower case "k" takes 1, so for that sign followed by "a" the original starts are
// 0, 3, 4 and the lowered ones 0, 1, 2; a match on "a" at 1-2 maps back to 3-4.
LoweredText lower_with_map(std::string_view original) {
    LoweredText out;
    std::vector<char32_t> cps;
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < original.size();) {
        starts.push_back(pos);
        cps.push_back(core::decode_utf8(original, pos));
    }
    // The extra entry gives the last character an end, so starts[i + 1] is valid for every i.
    starts.push_back(original.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        out.lowered_starts.push_back(out.text.size());
        out.original_starts.push_back(starts[i]);
        // Handled here because unicode_lower gets one character at a time and can't see its
        // neighbours.
        if (cps[i] == U'\u03A3') {
            // Final sigma: after a letter and not before one.
            const bool after_letter = i > 0 && is_cased_letter(cps[i - 1]);
            const bool before_letter = i + 1 < cps.size() && is_cased_letter(cps[i + 1]);
            core::append_utf8(out.text, after_letter && !before_letter ? U'\u03C2' : U'\u03C3');
            continue;
        }
        out.text += core::unicode_lower(original.substr(starts[i], starts[i + 1] - starts[i]));
    }
    // The end of the text counts as a boundary too; without it, a match reaching the end could not
    // be mapped back.
    out.lowered_starts.push_back(out.text.size());
    out.original_starts.push_back(original.size());
    return out;
}

// Maps a boundary in the lowered text to the original. An offset inside the lowered form of a
// single character has no counterpart and gives none.
std::optional<std::size_t> original_of(const LoweredText& lowered, std::size_t offset) {
    // lowered_starts is ascending; find an exact boundary.
    std::size_t lo = 0, hi = lowered.lowered_starts.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (lowered.lowered_starts[mid] < offset) lo = mid + 1;
        else hi = mid;
    }
    // Several characters may lower to nothing; the first one at this offset wins.
    if (lo < lowered.lowered_starts.size() && lowered.lowered_starts[lo] == offset)
        return lowered.original_starts[lo];
    return std::nullopt;
}

// True when both stored offsets fall on character boundaries and the text between them is still
// exactly the passage. Callers may then convert the same offsets without checking again.
bool stored_position_holds(std::string_view text, const PassageInputs& in) {
    const auto start = byte_offset_of_utf16(text, in.start);
    const auto end = byte_offset_of_utf16(text, in.end);
    if (!start || !end || *start > *end || *end > text.size()) return false;
    return text.substr(*start, *end - *start) == in.passage;
}

}  // namespace

std::size_t front_matter_body_offset(std::string_view text) {
    // A byte-order mark is never part of the body.
    const std::size_t mark = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::string_view rest = text.substr(mark);
    if (rest.size() < 3 || !rest.starts_with("---")) return mark;
    // Searching from 3 lets the newline of the opening line start the closing mark, so an empty
    // block closes as well. For "---\na: 1\n---\nText" the match is at 8, `c` is 12 and the body
    // starts at 13.
    const auto close = rest.find("\n---", 3);
    if (close == std::string_view::npos) return mark;
    const std::size_t c = close + 4;
    const auto after = rest.substr(c);
    if (after.starts_with("\r\n")) return mark + c + 2;
    if (after.starts_with("\n")) return mark + c + 1;
    return mark + c;
}

std::int64_t utf16_length(std::string_view text) { return utf16_offset_of_byte(text, text.size()); }

std::int64_t utf16_offset_of_byte(std::string_view text, std::size_t b) {
    const std::size_t limit = std::min(b, text.size());
    std::int64_t n = 0;
    for (std::size_t pos = 0; pos < limit;) n += utf16_units(core::decode_utf8(text, pos));
    return n;
}

// Walks the text until the count reaches `u`. With one letter before an emoji, 1 gives byte 1, 2
// falls inside the pair and gives none, and 3 gives byte 5. The text's end is a valid position.
std::optional<std::size_t> byte_offset_of_utf16(std::string_view text, std::int64_t u) {
    if (u < 0) return std::nullopt;
    std::int64_t n = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (n == u) return pos;
        n += utf16_units(core::decode_utf8(text, pos));
        if (n > u) return std::nullopt;
    }
    return n == u ? std::optional<std::size_t>(text.size()) : std::nullopt;
}

std::vector<ByteRange> find_passage_matches(std::string_view text, std::string_view passage) {
    const auto trimmed = core::trim(passage);
    if (trimmed.empty()) return {};
    auto found = exact_matches(text, trimmed);
    // The search that ignores case runs only when there is no exact match, so the two kinds are
    // never mixed in one result.
    if (!found.empty()) return found;
    const LoweredText lowered = lower_with_map(text);
    const std::string needle = lower_with_map(trimmed).text;
    std::vector<ByteRange> mapped;
    for (const auto& [s, e] : exact_matches(lowered.text, needle)) {
        const auto start = original_of(lowered, s);
        const auto end = original_of(lowered, e);
        if (start && end && *start < *end) mapped.emplace_back(*start, *end);
    }
    return mapped;
}

std::string context_before(std::string_view text, std::size_t b) {
    const auto head = text.substr(0, std::min(b, text.size()));
    const std::size_t chars = core::utf8_length(head);
    // With 200 characters before `b`, the first 120 are skipped and the last 80 kept. Cutting by
    // characters keeps a UTF-8 sequence whole.
    if (chars <= kContextChars) return std::string(head);
    const auto skip = core::utf8_prefix(head, chars - kContextChars).size();
    return std::string(head.substr(skip));
}

std::string context_after(std::string_view text, std::size_t b) {
    return std::string(core::utf8_prefix(text.substr(std::min(b, text.size())), kContextChars));
}

// One fitting side is enough, so an edit on the other side does no harm. An empty side is left out
// because it would fit everywhere.
bool passage_context_matches(std::string_view text, ByteRange range, std::string_view prefix,
                             std::string_view suffix) {
    if (!prefix.empty() && context_before(text, range.first).ends_with(prefix)) return true;
    return !suffix.empty() && context_after(text, range.second).starts_with(suffix);
}

// Searches for the passage as stored, without trimming or ignoring case. Several matches count
// only if the context fits exactly one of them; otherwise the old offsets come back as
// "unresolved".
Reanchored reanchor_prose_annotation(std::string_view body, const PassageInputs& a) {
    const Reanchored unchanged{"unresolved", a.start, a.end};
    if (a.passage.empty()) return unchanged;
    if (stored_position_holds(body, a)) return {"active", a.start, a.end};
    auto matches = exact_matches(body, a.passage);
    auto at = [&](const ByteRange& r) {
        return Reanchored{"active", utf16_offset_of_byte(body, r.first), utf16_offset_of_byte(body, r.second)};
    };
    if (matches.size() == 1) return at(matches.front());
    std::vector<ByteRange> fitting;
    for (const auto& r : matches)
        if (passage_context_matches(body, r, a.prefix, a.suffix)) fitting.push_back(r);
    if (fitting.size() == 1) return at(fitting.front());
    return unchanged;
}

// Takes the first match, even if there are more. Without one, both offsets stay 0 and the status
// becomes "unresolved".
NewLinkAnchor anchor_new_link_passage(std::string_view target, std::string_view passage) {
    NewLinkAnchor anchor;
    const auto matches = find_passage_matches(target, passage);
    if (!matches.empty()) {
        const auto [s, e] = matches.front();
        anchor.start = utf16_offset_of_byte(target, s);
        anchor.end = utf16_offset_of_byte(target, e);
        anchor.prefix = context_before(target, s);
        anchor.suffix = context_after(target, e);
    }
    anchor.status = anchor.end > anchor.start ? "active" : "unresolved";
    return anchor;
}

std::optional<ByteRange> relocate_link_passage(std::string_view target, const PassageInputs& link) {
    if (stored_position_holds(target, link)) {
        return ByteRange{*byte_offset_of_utf16(target, link.start), *byte_offset_of_utf16(target, link.end)};
    }
    const auto matches = find_passage_matches(target, link.passage);
    if (matches.empty()) return std::nullopt;
    if (matches.size() == 1) return matches.front();
    // The first match from the left with a fitting prefix or suffix wins, even if a later one fits
    // both. If none fits, the first match is used.
    for (const auto& r : matches) {
        if (!link.prefix.empty() && context_before(target, r.first).ends_with(link.prefix)) return r;
        if (!link.suffix.empty() && context_after(target, r.second).starts_with(link.suffix)) return r;
    }
    return matches.front();
}

}  // namespace folionest::notes
