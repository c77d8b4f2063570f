#pragma once
// Finding an annotated or linked passage again after the prose was edited.
// Offsets that leave this module count UTF-16 code units; inside it they are
// byte offsets into UTF-8 text. Nothing here reads a file or fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace folionest::notes {

using ByteRange = std::pair<std::size_t, std::size_t>;

// Where the body begins after a "---" front matter block and a byte-order mark
// (0 without either).
std::size_t front_matter_body_offset(std::string_view text);

std::int64_t utf16_length(std::string_view text);
// UTF-16 units before byte `b` (clamped to the text's end).
std::int64_t utf16_offset_of_byte(std::string_view text, std::size_t b);
// The byte offset of UTF-16 position `u`; none when negative, past the end or
// between the halves of a surrogate pair.
std::optional<std::size_t> byte_offset_of_utf16(std::string_view text, std::int64_t u);

// The trimmed passage's occurrences, left to right and non-overlapping;
// exact first, then ignoring case.
std::vector<ByteRange> find_passage_matches(std::string_view text, std::string_view passage);

inline constexpr std::size_t kContextChars = 80;
std::string context_before(std::string_view text, std::size_t b);
std::string context_after(std::string_view text, std::size_t b);
bool passage_context_matches(std::string_view text, ByteRange range, std::string_view prefix,
                             std::string_view suffix);

struct PassageInputs {
    std::string_view passage;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string_view prefix;
    std::string_view suffix;
};

struct Reanchored {
    std::string status;  // "active" or "unresolved"
    std::int64_t start = 0;
    std::int64_t end = 0;
};
// `body` is the document text after its front matter.
Reanchored reanchor_prose_annotation(std::string_view body, const PassageInputs& annotation);

struct NewLinkAnchor {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string prefix;
    std::string suffix;
    std::string status;
};
NewLinkAnchor anchor_new_link_passage(std::string_view target, std::string_view passage);

// The stored range when it still holds the passage, else the best match.
std::optional<ByteRange> relocate_link_passage(std::string_view target, const PassageInputs& link);

}  // namespace folionest::notes
