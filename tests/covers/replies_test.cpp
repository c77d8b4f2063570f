// Reading and finishing what the model answers the cover commands.
#include <gtest/gtest.h>

#include "covers/replies.hpp"

namespace folionest::covers {
namespace {

// Both sentences are the fixed opening of a read error. The tables add "." where the error stops
// there and ": " where the reader's own message follows, so a rewording in the parser has to be
// matched here.
constexpr const char* kUnreadableConcepts = "The AI returned cover concepts in an unreadable format";
constexpr const char* kUnreadableStyle = "The AI returned style defaults in an unreadable format";

// "ok" holds the brief that comes back; otherwise the start of the error.
struct ReadCase {
    std::string reply;
    bool ok;
    // Compared whole on success, against the brief in the first table and art_style in the style
    // table, but only as a prefix on failure. An entry ending in ": " therefore accepts whatever
    // reader message comes after it.
    std::string expect;
};

TEST(CoverConceptsReply, FencesProseAndStrictReading) {
    const std::string object = R"({"brief":"B","concepts":[{"title":"T"}]})";
    // Prose around one object is tolerated, but two objects with words between them fail, since
    // the span from the first "{" to the last "}" is not one JSON value. In "} before {" the
    // braces stand the wrong way round, so it gets the same bare sentence as a reply without
    // braces.
    const std::vector<ReadCase> cases = {
        {"```json\n" + object + "\n```", true, "B"},
        {"```JSON\n" + object + "\n```", true, "B"},
        {"```javascript\n" + object + "\n```", true, "B"},
        {"```\n" + object + "\n```", true, "B"},
        {"```json\n" + object, true, "B"},  // no closing fence: the braces still hold it
        {"Here you go:\n" + object + "\nEnjoy.", true, "B"},
        {"  \n" + object + "\n\t", true, "B"},
        {"{}", true, ""},
        {R"(["b", "c", []])", true, "b"},
        {object + " and then " + object, false, std::string(kUnreadableConcepts) + ": "},
        {R"({"brief":"A","brief":"B"})", false, std::string(kUnreadableConcepts) + ": duplicate field `brief`"},
        {R"({"concepts":[{"title":"T","title":"U"}]})", false,
         std::string(kUnreadableConcepts) + ": duplicate field `title`"},
        {R"({"brief":null})", false, std::string(kUnreadableConcepts) + ": invalid type: null, expected a string"},
        {R"({"concepts":{}})", false, std::string(kUnreadableConcepts) + ": invalid type: map, expected a sequence"},
        {R"({"concepts":[{"tone":3}]})", false, std::string(kUnreadableConcepts) + ": invalid type: integer `3`"},
        // An array without braces has no object to fall back on.
        {R"(["b","c",[],"d"])", false, std::string(kUnreadableConcepts) + "."},
        {"no braces at all", false, std::string(kUnreadableConcepts) + "."},
        {"} before {", false, std::string(kUnreadableConcepts) + "."},
        {"```json```", false, std::string(kUnreadableConcepts) + "."},
        {"``````", false, std::string(kUnreadableConcepts) + "."},
    };
    for (const auto& c : cases) {
        auto r = parse_book_cover_concepts(c.reply);
        // A mismatch can leave r holding either side, so the message picks the one that exists.
        // ASSERT ends the test here, which keeps the next lines from reading a brief out of an
        // error.
        ASSERT_EQ(r.has_value(), c.ok) << c.reply << " -> " << (r ? r->brief : r.error());
        if (c.ok) EXPECT_EQ(r->brief, c.expect) << c.reply;
        else EXPECT_EQ(r.error().substr(0, c.expect.size()), c.expect) << c.reply << " -> " << r.error();
    }
    // The reader's message says where the fault is.
    EXPECT_EQ(parse_book_cover_concepts(R"({"brief":"A","brief":"B"})").error(),
              std::string(kUnreadableConcepts) + ": duplicate field `brief` at line 1 column 22");
}

TEST(CoverConceptsReply, MembersAndArrayForms) {
    // Unknown members are skipped whatever they hold, as "notes" and "other" show. A concept may
    // be an empty object, or an array that fills fields by position, id and then title, with the
    // rest left blank.
    auto r = read_book_cover_concepts_response(
        R"({"contextSummary":"S","notes":{"x":[1,null]},"visual_premise":"v","brief":"B",)"
        R"("concepts":[{},["id-1","Title"],{"visualPremise":"P","spinePrompt":"s","other":null}]})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->brief, "B");
    EXPECT_EQ(r->contextSummary, "S");
    ASSERT_EQ(r->concepts.size(), 3u);
    EXPECT_EQ(r->concepts[0].title, "");
    EXPECT_EQ(r->concepts[1].id, "id-1");
    EXPECT_EQ(r->concepts[1].title, "Title");
    EXPECT_EQ(r->concepts[1].frontPrompt, "");
    EXPECT_EQ(r->concepts[2].visualPremise, "P");
    EXPECT_EQ(r->concepts[2].spinePrompt, "s");
    // Anything but white space after the value.
    EXPECT_FALSE(read_book_cover_concepts_response("{} x"));
    EXPECT_TRUE(read_book_cover_concepts_response("{} \r\n\t"));
    EXPECT_FALSE(read_book_cover_concepts_response(R"("text")"));
    // Called directly, the reader returns its message without the sentence the parse function puts
    // in front. Columns count from 1 and point at the first surplus element: "d" opens at the 13th
    // character here, and "H" at the 26th in the style array below.
    EXPECT_EQ(read_book_cover_concepts_response(R"(["b","c",[],"d"])").error(),
              "invalid length 4, expected fewer elements in array at line 1 column 13");
    EXPECT_EQ(read_book_cover_style_defaults(R"(["A","R","C","L","M","G","H"])").error(),
              "invalid length 7, expected fewer elements in array at line 1 column 26");
    // The length limit holds for a nested concept array too, and one such concept fails the whole
    // reply instead of being dropped.
    EXPECT_FALSE(read_book_cover_concepts_response(R"({"concepts":[["a","b","c","d","e","f","g","h","i","j","k"]]})"));
}

BookCoverConceptCandidate titled(std::string id, std::string title) {
    BookCoverConceptCandidate c;
    c.id = std::move(id);
    c.title = std::move(title);
    return c;
}

TEST(CoverConceptsReply, FinishingKeepsThreeTitledConcepts) {
    BookCoverConceptsResponse five;
    five.brief = "  A brief.  ";
    // Of the six, the first falls out for its blank title and the next three fill the limit, so
    // "Fifth" and "Sixth" are cut although their titles are fine.
    five.concepts = {titled("", "  "), titled("  Storm Over  HARBOR ", " Storm "), titled("", "The Lark Sails"),
                     titled("?!", "¿¡"), titled("", "Fifth"), titled("", "Sixth")};
    // Filled in so that the empty back and spine prompts expected below prove they were cleared,
    // not merely never set. Only the front prompt survives, trimmed.
    five.concepts[1].backPrompt = "back";
    five.concepts[1].spinePrompt = "spine";
    five.concepts[1].frontPrompt = "\n front \n";
    auto r = finalize_book_cover_concepts(five);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->brief, "A brief.");
    EXPECT_EQ(r->contextSummary, "Suggested 3 cover concepts.");
    ASSERT_EQ(r->concepts.size(), 3u);
    // A given id wins over the title "Storm" as the source. It is trimmed and lowercased, and the
    // double space becomes a single hyphen.
    EXPECT_EQ(r->concepts[0].id, "storm-over-harbor");
    EXPECT_EQ(r->concepts[0].title, "Storm");
    EXPECT_EQ(r->concepts[0].frontPrompt, "front");
    EXPECT_EQ(r->concepts[0].backPrompt, "");
    EXPECT_EQ(r->concepts[0].spinePrompt, "");
    // With an empty id, the title is turned into one by the same rule.
    EXPECT_EQ(r->concepts[1].id, "the-lark-sails");
    EXPECT_EQ(r->concepts[2].id, "concept-4");  // its place in the reply, the dropped one counted
    // A title only has to be non-blank to be kept. Neither "?!" nor "¿¡" leaves anything to build
    // an id from, hence the numbered one above.
    EXPECT_EQ(r->concepts[2].title, "¿¡");

    BookCoverConceptsResponse one;
    one.concepts = {titled("same", "A")};
    EXPECT_EQ(finalize_book_cover_concepts(one)->contextSummary, "Suggested 1 cover concept.");
    // A missing brief is replaced by this stock sentence and is no error, whereas missing concepts
    // are.
    EXPECT_EQ(finalize_book_cover_concepts(one)->brief, "Cover concepts generated from the current book context.");
    one.concepts.push_back(titled("same", "B"));
    auto two = finalize_book_cover_concepts(one);
    EXPECT_EQ(two->contextSummary, "Suggested 2 cover concepts.");
    EXPECT_EQ(two->concepts[1].id, "same");  // ids are not made unique

    BookCoverConceptsResponse blank;
    blank.concepts = {titled("id", " \t ")};
    EXPECT_EQ(finalize_book_cover_concepts(blank).error(), "The AI did not return any cover concepts.");
    // "{}" reads without error, so this failure comes from the finishing step, not from the
    // parser.
    EXPECT_EQ(finalize_book_cover_concepts(*parse_book_cover_concepts("{}")).error(),
              "The AI did not return any cover concepts.");
}

// Runs reading and finishing in one go. Both steps report through the same error type, so the
// table below tells an unreadable reply from an incomplete one by its text alone.
std::expected<BookCoverStyleDefaults, std::string> style_of(std::string_view reply) {
    auto parsed = parse_book_cover_style_defaults(reply);
    if (!parsed) return parsed;
    return finalize_book_cover_style_defaults(std::move(*parsed));
}

TEST(CoverStyleReply, ReadingTable) {
    const std::string full =
        R"({"art_style":" Painterly ","rendering_style":"Soft","color_palette":"Sea","lighting_description":"Dusk",)"
        R"("mood_description":"Calm","genre_visual_language":"Maritime"})";
    // The first five fields must be non-blank after trimming, while genre_visual_language may be
    // absent, as in the entry with "extra" and "count". In array form five or six elements pass
    // and a seventh fails the read.
    const std::vector<ReadCase> cases = {
        {full, true, "Painterly"},
        {"```json\n" + full + "\n```", true, "Painterly"},
        {"```JSON\n" + full + "\n```", true, "Painterly"},
        {"```json\n" + full, true, "Painterly"},
        {"The picks:\n" + full + "\nThanks.", true, "Painterly"},
        {R"({"art_style":"A","rendering_style":"R","color_palette":"C","lighting_description":"L",)"
         R"("mood_description":"M","extra":{"n":1},"count":3})",
         true, "A"},
        {R"(["A","R","C","L","M","G"])", true, "A"},
        {R"(["A","R","C","L","M","G","H"])", false, std::string(kUnreadableStyle) + "."},
        {R"({"art_style":null})", false, std::string(kUnreadableStyle) + ": invalid type: null, expected a string"},
        {R"({"art_style":"A","art_style":"B"})", false, std::string(kUnreadableStyle) + ": duplicate field `art_style`"},
        {full + " x " + full, false, std::string(kUnreadableStyle) + ": "},
        {"nothing", false, std::string(kUnreadableStyle) + "."},
        {"} {", false, std::string(kUnreadableStyle) + "."},
        {"{}", false, "The AI did not return complete style and mood defaults."},
        {R"({"art_style":"A","rendering_style":"R","color_palette":"C","lighting_description":"L"})", false,
         "The AI did not return complete style and mood defaults."},
        {R"({"art_style":"A","rendering_style":"R","color_palette":"C","lighting_description":"L",)"
         R"("mood_description":"  "})",
         false, "The AI did not return complete style and mood defaults."},
    };
    for (const auto& c : cases) {
        auto r = style_of(c.reply);
        ASSERT_EQ(r.has_value(), c.ok) << c.reply << " -> " << (r ? r->art_style : r.error());
        if (c.ok) EXPECT_EQ(r->art_style, c.expect) << c.reply;
        else EXPECT_EQ(r.error().substr(0, c.expect.size()), c.expect) << c.reply << " -> " << r.error();
    }
    auto picked = style_of(full);
    // Comparing the dumped text pins the member names and their order as well as the trimmed
    // values.
    EXPECT_EQ(OrderedJson(*picked).dump(),
              R"({"art_style":"Painterly","rendering_style":"Soft","color_palette":"Sea","lighting_description":"Dusk",)"
              R"("mood_description":"Calm","genre_visual_language":"Maritime"})");
    auto noGenre = style_of(R"(["A","R","C","L"," M "])");
    ASSERT_TRUE(noGenre);
    EXPECT_EQ(noGenre->mood_description, "M");
    EXPECT_EQ(noGenre->genre_visual_language, "");
}

TEST(CoverImagePromptReply, CleanedToOneLine) {
    struct Case {
        std::string reply;
        std::string prompt;  // empty: the reply fails
    };
    // An opening fence's label is dropped only when it is all letters: "markdown" goes, while
    // "mark-down" and "md2" stay as words. Straight quotes come off the ends in one pass, double
    // ones before single, so "'A lighthouse.'" loses both kinds but '"A lighthouse."' keeps its
    // double quotes. The two ends need not match, which is why ""'' comes out empty.
    const std::vector<Case> cases = {
        {"```markdown\nA lighthouse at dusk.\n```", "A lighthouse at dusk."},
        {"```\nA lighthouse, at dusk.\n```", "A lighthouse, at dusk."},
        {"```\nLighthouse\n```", ""},
        {"```markdown\nLighthouse\n```", "Lighthouse"},
        {"```mark-down\nLighthouse\n```", "mark-down Lighthouse"},
        {"```md2\nLighthouse\n```", "md2 Lighthouse"},
        {"A lighthouse.\n```", "A lighthouse. ```"},
        {"Here it is: ```A lighthouse```", "Here it is: ```A lighthouse```"},
        {"First part.\r\n\r\n  Second part.  \n\nThird.", "First part. Second part. Third."},
        {"\"'A lighthouse.'\"", "A lighthouse."},
        {"'\"A lighthouse.\"'", "\"A lighthouse.\""},
        {"\u201cA lighthouse.\u201d", "\u201cA lighthouse.\u201d"},
        {"  \n\t ", ""},
        {"\"\"''", ""},
        {"```", ""},
    };
    for (const auto& c : cases) {
        auto r = parse_book_cover_image_prompt(c.reply);
        if (c.prompt.empty()) {
            // Reading r->prompt is fine in this message: it is evaluated only when the assertion
            // fails, and then r holds a value.
            ASSERT_FALSE(r) << c.reply << " -> " << r->prompt;
            EXPECT_EQ(r.error(), "The AI did not return a cover description.");
            continue;
        }
        ASSERT_TRUE(r) << c.reply;
        EXPECT_EQ(r->prompt, c.prompt) << c.reply;
        // The summary is a fixed sentence, whatever the reply says.
        EXPECT_EQ(r->contextSummary, "Drafted a front cover visual description from the current book context.");
    }
}

}  // namespace
}  // namespace folionest::covers
