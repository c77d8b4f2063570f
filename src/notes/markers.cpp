/*
 * Splits a note's text into clean text and location markers in one pass from left to right. At
 * each step the nearer of the two openings wins, the text before it is copied out, and the marker
 * is either recorded at the current UTF-16 length or copied back as written. That length counts
 * the cleaned text alone, so earlier markers do not shift later offsets.
 */
#include "notes/markers.hpp"

#include "core/text.hpp"
#include "notes/anchoring.hpp"

namespace folionest::notes {

namespace {
constexpr std::string_view kExplicit = "[[locate:";
constexpr std::string_view kInferred = "[[locate-inferred:";
constexpr std::string_view kClosing = "]]";
}  // namespace

ParsedNoteMarkers parse_note_location_markers(std::string_view text) {
    ParsedNoteMarkers out;
    std::size_t p = 0;
    // UTF-16 length of out.text, kept as it grows.
    std::int64_t units = 0;
    auto append = [&](std::string_view piece) {
        out.text += piece;
        units += utf16_length(piece);
    };
    while (p < text.size()) {
        const auto explicit_at = text.find(kExplicit, p);
        const auto inferred_at = text.find(kInferred, p);
        bool inferred = inferred_at != std::string_view::npos &&
                        (explicit_at == std::string_view::npos || inferred_at < explicit_at);
        const std::size_t o = inferred ? inferred_at : explicit_at;
        if (o == std::string_view::npos) break;
        append(text.substr(p, o - p));
        const std::size_t opened = o + (inferred ? kInferred.size() : kExplicit.size());
        const auto k = text.find(kClosing, opened);
        if (k == std::string_view::npos) {
            // With no closing left, no later opening can be complete either, so the rest is copied
            // whole.
            append(text.substr(o));
            return out;
        }
        const auto passage = core::trim(text.substr(opened, k - opened));
        if (passage.empty()) {
            append(text.substr(o, k + kClosing.size() - o));
        } else {
            // For "ab[[locate:x]]cd" the marker gets offset 2 and the text becomes "abcd".
            out.markers.push_back(
                {std::string(passage), inferred ? "inferred" : "explicit", static_cast<std::uint64_t>(units)});
        }
        p = k + kClosing.size();
    }
    if (p < text.size()) append(text.substr(p));
    return out;
}

}  // namespace folionest::notes
