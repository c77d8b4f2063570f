/*
 * Checks text helpers for codex Markdown: reading heading lines, reducing text to a match key,
 * cleaning emphasis, title case, cutting excerpts and pulling out a section. They work on strings
 * alone and share no state. Section lookup brings several rules together: heading levels set where
 * a section ends, and headings are compared by key after their emphasis is cleaned.
 */
#include <gtest/gtest.h>

#include "codex/headings.hpp"

using namespace folionest::codex;

TEST(CodexHeadings, HeadingLines) {
    struct Case {
        const char* line;
        int level;  // 0: not a heading
        const char* text;
    };
    // One to six hashes make a heading, and some text must follow. The space after the hashes is
    // optional, so "#tag" counts, and closing hashes or trailing spaces stay in the text.
    const Case cases[] = {
        {"####### Seven", 0, ""}, {"###", 0, ""},          {"## ", 0, ""},       {"plain", 0, ""},
        {"   ## Indented", 2, "Indented"}, {"#tag", 1, "tag"}, {"## Goals ##", 2, "Goals ##"},
        {"###### Six  ", 6, "Six  "},
    };
    for (const Case& c : cases) {
        auto h = parse_markdown_heading_line(c.line);
        if (c.level == 0) {
            EXPECT_FALSE(h) << c.line;
            continue;
        }
        ASSERT_TRUE(h) << c.line;
        EXPECT_EQ(h->level, c.level) << c.line;
        EXPECT_EQ(h->text, c.text) << c.line;
    }
}

TEST(CodexHeadings, KeysAndCleanup) {
    // An ending is dropped only in lower case and repeatedly: "a.md.md" gives "a", but "Notes.MD"
    // keeps "md" as a word. Anything beyond ASCII letters and digits acts as a separator, so "é"
    // disappears.
    const std::pair<const char*, const char*> keys[] = {
        {"  Goals & Motivations ", "goals motivations"}, {"Jean-Luc.md", "jean luc"}, {"Café Noir", "caf noir"},
        {"AI_Context", "ai context"}, {"Notes.MD", "notes md"}, {"a.md.md", "a"}, {"Lore.mdx", "lore"},
        {"!!!", ""}, {"", ""},
    };
    for (auto [in, out] : keys) EXPECT_EQ(normalize_match_key(in), out) << in;

    // Outer quotes go before outer spaces, so a quote followed by a space is shielded and stays.
    // Underscores are removed even inside a word.
    const std::pair<const char*, const char*> cleaned[] = {
        {"**Role**", "Role"}, {"snake_case", "snakecase"}, {"\"Quoted\"", "Quoted"},
        {"'\"both\"'", "both"}, {"ends with quote\" ", "ends with quote\""}, {" `code` ", "code"},
    };
    for (auto [in, out] : cleaned) EXPECT_EQ(strip_markdown_emphasis(in), out) << in;

    EXPECT_EQ(title_case_words("  two   words "), "Two Words");
    EXPECT_EQ(title_case_words("secondary antagonist"), "Secondary Antagonist");
    // Only a word's first character is raised and the rest is left alone. A hyphen starts no new
    // word, and "ß" grows into two letters.
    EXPECT_EQ(title_case_words("co-protagonist ßig éLAN"), "Co-protagonist SSig ÉLAN");
    EXPECT_EQ(title_case_words(" \t "), "");
}

TEST(CodexHeadings, ExcerptLimitCountsCharacters) {
    const std::string exact(1800, 'a');
    EXPECT_EQ(excerpt_text(exact), exact);
    EXPECT_EQ(excerpt_text(exact + "b"), exact + "\n[excerpt truncated]");
    // Length is measured before trailing blanks are trimmed: 1790 + 20 is 1810, over 1800, so the
    // marker is added although only 1790 letters remain.
    const std::string padded = std::string(1790, 'x') + std::string(20, ' ');
    EXPECT_EQ(excerpt_text(padded), std::string(1790, 'x') + "\n[excerpt truncated]");
    // Two-byte characters: 1800 of them are not cut, and a cut never splits one.
    std::string wide;
    for (int i = 0; i < 1801; ++i) wide += "é";
    const std::string cut = excerpt_text(wide);
    // 1800 characters of two bytes each end at byte 3600.
    EXPECT_EQ(cut.substr(0, 3600), wide.substr(0, 3600));
    EXPECT_EQ(cut.substr(3600), "\n[excerpt truncated]");
    EXPECT_EQ(excerpt_text("  hi  \n"), "hi");
}

TEST(CodexHeadings, Sections) {
    const std::string md =
        "# Elena\nIntro.\n## Goals\nWants the harbour.\n### Detail\nMore.\n## Fears\nWater.\n## Role in Plot\nLead.\n"
        "## Role\nShort.\n## **Backstory**\nBorn at sea.";
    struct Case {
        const char* heading;
        bool found;
        std::string text;
    };
    // A section runs to the next heading of the same or a higher level, so "### Detail" stays
    // inside Goals. A blank or unknown heading gives the whole text with found set to false, so
    // callers must look at the flag.
    const Case cases[] = {
        {"Goals", true, "## Goals\nWants the harbour.\n### Detail\nMore."},
        {"role", true, "## Role in Plot\nLead."},       // first heading containing the key
        {"story", true, "## **Backstory**\nBorn at sea."},  // containment by characters; emphasis cleaned
        {"ELENA", true, md},                              // level 1 runs to the end
        {"  ", false, md},
        {"Allies", false, md},
    };
    for (const Case& c : cases) {
        SectionExcerpt s = extract_markdown_section(md, c.heading);
        EXPECT_EQ(s.found, c.found) << c.heading;
        EXPECT_EQ(s.text, c.text) << c.heading;
    }

    // Cleaning turns the heading into "GoalsAndFears", while the underscores in the query become
    // spaces, so the keys differ.
    EXPECT_FALSE(extract_markdown_section("## Goals_And_Fears\nx", "Goals_And_Fears").found);

    const std::string crlf = "## A\r\none\r\n## B\r\ntwo\r\n";
    // A found section is rebuilt from its lines with plain \n; a miss keeps the original \r\n and
    // only loses the blank end.
    EXPECT_EQ(extract_markdown_section(crlf, "A").text, "## A\none");
    EXPECT_EQ(extract_markdown_section(crlf, "zzz").text, "## A\r\none\r\n## B\r\ntwo");
    EXPECT_EQ(extract_markdown_section("text\n## Last", "last").text, "## Last");
}
