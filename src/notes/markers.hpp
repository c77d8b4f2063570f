#pragma once
// Location markers written inline in a note: "[[locate:passage]]" by the
// writer, "[[locate-inferred:passage]]" by the AI. Used when notes are saved
// and when older notes are migrated into note source links.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::notes {

struct NoteLocationMarker {
    std::string passage;            // trimmed, never empty
    std::string source;             // "explicit" or "inferred"
    std::uint64_t anchor_offset = 0;  // UTF-16 units into the cleaned text
};

struct ParsedNoteMarkers {
    std::string text;  // the input without its markers
    std::vector<NoteLocationMarker> markers;
};

// Takes every marker with a non-empty passage out of `text`; a marker with a
// blank passage and an unclosed opening stay as written. Never fails.
ParsedNoteMarkers parse_note_location_markers(std::string_view text);

}  // namespace folionest::notes
