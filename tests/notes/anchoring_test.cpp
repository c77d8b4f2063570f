/*
 * Tests how a passage is found again in a text that has changed, and how location markers are
 * lifted out of a note. Searches work on byte offsets, whereas stored anchors count UTF-16 units,
 * so several cases place multi-byte characters ahead of the passage. Annotations and links follow
 * different rules when a passage occurs more than once: an annotation stays unresolved unless its
 * offsets or context settle it, a link falls back to the first occurrence.
 */
#include <gtest/gtest.h>

#include "notes/anchoring.hpp"
#include "notes/markers.hpp"

namespace folionest::notes {
namespace {

TEST(NotesAnchoring, BodyOffsetFollowsTheClosingDelimiter) {
    struct Case {
        const char* text;
        std::size_t offset;
    };
    // In the first row the opening line takes 4 bytes, "a: 1" with its break 5, and the closing
    // line with CR LF 5, giving 14. With a byte-order mark the sum is 3 + 5 + 6 + 5 = 19. An
    // unclosed block is no block, so its body starts at 0.
    const Case cases[] = {
        {"---\na: 1\n---\r\nBody", 14}, {"---\na: 1\n---\nBody", 13}, {"---\nno close\n", 0},
        {"---", 0},                     {"---\na\n----\nx", 9},      {"Plain text", 0},
        // A byte-order mark is never part of the body, with a block or without one.
        {"\xEF\xBB\xBF---\r\na: 1\r\n---\r\nBody", 19}, {"\xEF\xBB\xBFPlain", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(front_matter_body_offset(c.text), c.offset) << c.text;
}

TEST(NotesAnchoring, Utf16OffsetsAroundASurrogatePair) {
    // The emoji takes 4 bytes but 2 UTF-16 units, so "b" is at byte 5 and unit 3. Unit 2 falls
    // inside the pair and has no byte offset. The end of the text (unit 4, byte 6) is valid, one
    // past it is not.
    const std::string text = "a\U0001F600b";
    EXPECT_EQ(utf16_offset_of_byte(text, 1), 1);
    EXPECT_EQ(utf16_offset_of_byte(text, 5), 3);
    EXPECT_EQ(byte_offset_of_utf16(text, 2), std::nullopt);
    EXPECT_EQ(byte_offset_of_utf16(text, 3), 5u);
    EXPECT_EQ(byte_offset_of_utf16(text, 4), 6u);
    EXPECT_EQ(byte_offset_of_utf16(text, 5), std::nullopt);
    EXPECT_EQ(byte_offset_of_utf16(text, -1), std::nullopt);
}

TEST(NotesAnchoring, CaseInsensitiveFallbackMapsThroughCharactersThatChangeLength) {
    // The Kelvin sign (3 bytes) lowers to "k" (1 byte); "İ" (2 bytes) to "i̇" (3).
    const std::string text = "\u212A and \u0130 then Target here";
    // Target starts at byte 16 of the text but at byte 15 of its lower-cased form. Offsets found
    // there and used unmapped would cut out " Targe", so they have to be carried back through the
    // characters that changed length.
    const auto matches = find_passage_matches(text, "  target  ");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(text.substr(matches[0].first, matches[0].second - matches[0].first), "Target");
    EXPECT_TRUE(find_passage_matches(text, "   ").empty());
    // Exact occurrences win and never overlap.
    EXPECT_EQ(find_passage_matches("aaaa", "aa").size(), 2u);
}

TEST(NotesAnchoring, ContextWindowsCountCharacters) {
    const std::string before(90, 'x');
    const std::string text = before + "\u00e9PASS";
    const auto start = text.find("PASS");
    // The window is 80 characters, not bytes: 79 x and one "é", which make 81 bytes.
    EXPECT_EQ(context_before(text, start), std::string(79, 'x') + "\u00e9");
    EXPECT_EQ(context_after(text, text.size()), "");
    EXPECT_EQ(context_before("ab", 1), "a");
    // The "é" stands directly before the passage, so a prefix made of x alone cannot match there.
    EXPECT_FALSE(passage_context_matches(text, {start, text.size()}, std::string(81, 'x'), ""));
}

TEST(NotesAnchoring, ReanchoringAProseAnnotation) {
    const std::string body = "One word. Then word again.";
    // Stored offsets still hold: kept even though the snapshot occurs twice.
    auto kept = reanchor_prose_annotation(body, {"word", 4, 8, "", ""});
    EXPECT_EQ(kept.status, "active");
    EXPECT_EQ(kept.start, 4);
    // Two occurrences, no context: unresolved at the old offsets.
    auto lost = reanchor_prose_annotation(body, {"word", 0, 4, "", ""});
    EXPECT_EQ(lost.status, "unresolved");
    EXPECT_EQ(lost.start, 0);
    // A prefix that fits only the second occurrence picks it.
    auto picked = reanchor_prose_annotation(body, {"word", 0, 4, "Then ", ""});
    // "Then " ends at offset 15, where the second "word" starts; the first, at 4, has "One "
    // before it.
    EXPECT_EQ(picked.status, "active");
    EXPECT_EQ(picked.start, 15);
    EXPECT_EQ(picked.end, 19);
    // No case-insensitive search for annotations.
    EXPECT_EQ(reanchor_prose_annotation(body, {"ONE", 1, 2, "", ""}).status, "unresolved");
    // An empty snapshot would fit at every offset, so it counts as not found.
    EXPECT_EQ(reanchor_prose_annotation(body, {"", 1, 2, "", ""}).status, "unresolved");
}

TEST(NotesAnchoring, NewLinksAndRelocation) {
    const std::string text = "x fog y fog z fog w";
    // Of the three occurrences at 2, 8 and 14 the first is taken and counts as active, with its
    // surroundings stored as context for later searches.
    auto anchor = anchor_new_link_passage(text, "fog");
    EXPECT_EQ(anchor.start, 2);
    EXPECT_EQ(anchor.prefix, "x ");
    EXPECT_EQ(anchor.suffix, " y fog z fog w");
    EXPECT_EQ(anchor.status, "active");
    auto missing = anchor_new_link_passage(text, "rain");
    EXPECT_EQ(missing.status, "unresolved");
    EXPECT_EQ(missing.start, 0);
    EXPECT_EQ(missing.end, 0);

    // Context that fits nowhere does not make the search fail; the first occurrence is returned.
    // With " w" as suffix just the third one fits, at 14.
    EXPECT_EQ(relocate_link_passage(text, {"fog", 0, 0, "nope", "nope"})->first, 2u);
    EXPECT_EQ(relocate_link_passage(text, {"fog", 0, 0, "", " w"})->first, 14u);
    // Links do get the search without regard to case that annotations are denied.
    EXPECT_EQ(relocate_link_passage(text, {"FOG", 0, 0, "", ""})->first, 2u);
    EXPECT_FALSE(relocate_link_passage(text, {"rain", 0, 0, "", ""}));
}

TEST(NotesMarkers, TakesMarkersOutOfANote) {
    auto plain = parse_note_location_markers("No markers here.");
    EXPECT_EQ(plain.text, "No markers here.");
    EXPECT_TRUE(plain.markers.empty());
    EXPECT_EQ(parse_note_location_markers("").text, "");

    auto one = parse_note_location_markers("Before [[locate: the fog ]] after");
    // Just the marker is cut, so the spaces on both sides remain. Its anchor is the length of the
    // text before it, 7 for "Before ".
    EXPECT_EQ(one.text, "Before  after");
    ASSERT_EQ(one.markers.size(), 1u);
    EXPECT_EQ(one.markers[0].passage, "the fog");
    EXPECT_EQ(one.markers[0].source, "explicit");
    EXPECT_EQ(one.markers[0].anchor_offset, 7u);

    // The first "]]" ends a marker, so a marker opened inside another becomes part of the outer
    // passage. Blank, capitalised and unclosed ones are not markers and stay in the text as typed.
    auto mixed = parse_note_location_markers(
        "\U0001F600[[locate-inferred:a\nb]][[locate:c]] [[locate:  ]] [[Locate:d]] [[locate:e [[locate-inferred:f]] "
        "[[locate:open");
    EXPECT_EQ(mixed.text, "\U0001F600 [[locate:  ]] [[Locate:d]]  [[locate:open");
    ASSERT_EQ(mixed.markers.size(), 3u);
    EXPECT_EQ(mixed.markers[0].passage, "a\nb");
    EXPECT_EQ(mixed.markers[0].source, "inferred");
    // Anchors count UTF-16 units of the text with markers removed: the emoji makes 2, and the
    // second marker follows at once with the same anchor.
    EXPECT_EQ(mixed.markers[0].anchor_offset, 2u);
    EXPECT_EQ(mixed.markers[1].anchor_offset, 2u);
    EXPECT_EQ(mixed.markers[2].passage, "e [[locate-inferred:f");
    EXPECT_EQ(mixed.markers[2].source, "explicit");
    // The count is 2 for the emoji, 1 for a space, 13 for the blank marker left in, 1, 12 for the
    // capitalised one and 1, so 30.
    EXPECT_EQ(mixed.markers[2].anchor_offset, 30u);
}

}  // namespace
}  // namespace folionest::notes
