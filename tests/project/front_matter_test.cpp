/*
 * Fixes how the block between two --- lines at the start of a text is read and changed. Parsing
 * splits a text into ordered entries and a body, the lookups work on those entries, and quoting
 * prepares a value so that parsing gives it back. The setters edit the text itself and keep its
 * byte-order mark and line breaks. Without a block, set_front_matter_field changes nothing, while
 * put_front_matter_field and set_front_matter_title add one.
 */
#include "project/front_matter.hpp"

#include <gtest/gtest.h>

using namespace folionest::project;

namespace {
// Names the type of a braced list, which auto cannot deduce from nested braces.
FrontMatterEntries E(std::initializer_list<FrontMatterEntry> e) { return FrontMatterEntries(e); }
}  // namespace

TEST(ParseFrontMatter, Cases) {
    struct Case {
        std::string text;
        FrontMatterEntries entries;
        std::string body;
    };
    // The opening fence must be the very start, apart from a byte-order mark; with a space before
    // it or no closing fence, the whole text is body. The closing match takes just three dashes,
    // so ---- leaves "-" at the head of the body. A fence directly after the opening one does not
    // close the block: the k: v below it is still read.
    const std::vector<Case> cases = {
        {"---\ntitle: A\n---\n\nBody", E({{"title", "A"}}), "Body"},
        // Windows line breaks and a byte-order mark: the same block; the body never holds the mark.
        {"---\r\ntitle: A\r\nid: x\r\n---\r\n\r\nBody\r\n", E({{"title", "A"}, {"id", "x"}}), "Body\r\n"},
        {"\xEF\xBB\xBF---\ntitle: A\n---\n", E({{"title", "A"}}), ""},
        {"\xEF\xBB\xBF---\r\ntags:\r\n  - one\r\n---\r\nB", E({{"tags", "one"}}), "B"},
        {"\xEF\xBB\xBFPlain", {}, "Plain"},
        {"---\r\n---\r\nk: v\r\n---\r\nBody", E({{"k", "v"}}), "Body"},
        {" ---\ntitle: A\n---\n", {}, " ---\ntitle: A\n---\n"},
        {"---\ntitle: A\n", {}, "---\ntitle: A\n"},
        {"---", {}, "---"},
        {"---\nname: Dogs'\nnote: it's here\n---\n", E({{"name", "Dogs"}, {"note", "it's here"}}), ""},
        {"---\ntitle: \"Part: One\"\n---\n", E({{"title", "Part: One"}}), ""},
        {"---\ntags:\n  - one\n  - \"two\"\n---\n", E({{"tags", "one, two"}}), ""},
        {"---\ntags:\n\n- one\n---\n", E({{"tags", ""}}), ""},
        {"---\ntags: []\n- a\n- \n---\n", E({{"tags", "a, "}}), ""},
        {"---\ntags:\n-\n- a\n---\n", E({{"tags", ""}}), ""},
        {"---\na: 1\na: 2\n---\n", E({{"a", "1"}, {"a", "2"}}), ""},
        {"---\n# c: x\n---\n", E({{"# c", "x"}}), ""},
        {"---\nk: v\n----\nrest", E({{"k", "v"}}), "-\nrest"},
        {"---\nk: v\n--- tail\n", E({{"k", "v"}}), " tail\n"},
        {"---\n---\nk: v\n---\nBody", E({{"k", "v"}}), "Body"},
        {"---\n  indented: yes\n---\n", E({{"indented", "yes"}}), ""},
        {"---\nlist: [a, b]\n---\n", E({{"list", "[a, b]"}}), ""},
        // Values written inside double quotes lose exactly that pair and their escapes.
        {"---\ntitle: \"The \\\"Real\\\" Story\"\n---\n", E({{"title", "The \"Real\" Story"}}), ""},
        {"---\npath: \"C:\\\\Books\\\\x\"\n---\n", E({{"path", "C:\\Books\\x"}}), ""},
        {"---\nq: 'single'\n---\n", E({{"q", "single"}}), ""},
        // A blurb typed with line breaks keeps them; an escaped backslash before "n" stays a backslash.
        {"---\nb: \"One.\\n\\nTwo: \\\"x\\\"\"\n---\n", E({{"b", "One.\n\nTwo: \"x\""}}), ""},
        {"---\np: \"C:\\\\new\"\n---\n", E({{"p", "C:\\new"}}), ""},
        {"---\nb: One.\\nTwo\n---\n", E({{"b", "One.\\nTwo"}}), ""},
    };
    // Entries compare as an ordered list, so both a: 1 and a: 2 must survive. List items join with
    // a comma and a space, but a blank line or a bare dash straight after tags: ends the list and
    // leaves it empty.
    for (const auto& c : cases) {
        FrontMatter fm = parse_front_matter(c.text);
        EXPECT_EQ(fm.entries, c.entries) << c.text;
        EXPECT_EQ(fm.body, c.body) << c.text;
    }
}

TEST(FrontMatterLookups, ValueFlagAndList) {
    auto e = E({{"a", ""}, {"a", "2"}, {"f", "TRUE"}, {"g", "yes"},
                {"l", "['x', \"y\", , z]"}});
    // An empty value is passed over in favour of a later one with the same key, so a gives 2. Keys
    // are compared with case, unlike the flag's TRUE below.
    EXPECT_EQ(front_matter_value(e, "a"), "2");
    EXPECT_FALSE(front_matter_value(e, "A"));
    EXPECT_TRUE(front_matter_flag(e, "f"));
    EXPECT_FALSE(front_matter_flag(e, "g"));
    EXPECT_FALSE(front_matter_flag(e, "missing"));
    EXPECT_EQ(front_matter_list(e, "l"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_TRUE(front_matter_list(e, "missing").empty());
}

TEST(QuoteFrontMatterValue, Cases) {
    // Quotes are added where a bare value would be misread: for a colon, a leading # or a quote
    // mark at either end. Quote marks in the middle stay bare. Once a value is quoted, its
    // backslashes and quote marks are escaped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Chapter One ", "Chapter One"},
        {"Part: One", "\"Part: One\""},
        {"C:\\Books", "\"C:\\\\Books\""},
        {"say \"hi\": now", "\"say \\\"hi\\\": now\""},
        {"#1", "\"#1\""},
        {"", ""},
        {"   ", ""},
        {"line one\r\nline two\nthree", "line one line two three"},
        {"- item", "- item"},
        {"The \"Real\" Story", "The \"Real\" Story"},
        // Would lose their quotes, or read as an empty list, if left bare.
        {"\"Hi\"", "\"\\\"Hi\\\"\""},
        {"Dogs'", "\"Dogs'\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(quote_front_matter_value(in), out) << in;
}

TEST(QuoteFrontMatterValue, EveryQuotedValueReadsBackAsWritten) {
    for (std::string value : {"The \"Real\" Story", "A: B", "C:\\Books\\", "\"Hi\"", "Dogs'", "'tis", "# one",
                              "back\\slash: \"both\"", "plain"}) {
        // None of these values has outer spaces or line breaks, because quoting trims the former
        // and turns the latter into single spaces.
        const std::string text = "---\nv: " + quote_front_matter_value(value) + "\n---\n";
        EXPECT_EQ(front_matter_value(parse_front_matter(text).entries, "v"), value) << value;
    }
    const std::string text = "---\nd: " + quote_front_matter_value("two\nlines: here") + "\n---\n";
    EXPECT_EQ(front_matter_value(parse_front_matter(text).entries, "d"), "two lines: here");
}

TEST(SetFrontMatterField, ReplacesInsertsOrLeavesAlone) {
    EXPECT_EQ(set_front_matter_field("---\ntitle: A\nstatus: draft\n---\nBody\n", "status", "final"),
              "---\ntitle: A\nstatus: final\n---\nBody\n");
    // A new key becomes the last line before the closing fence.
    EXPECT_EQ(set_front_matter_field("---\ntitle: A\n---\nBody", "order", "3"), "---\ntitle: A\norder: 3\n---\nBody");
    EXPECT_EQ(set_front_matter_field("---\r\n", "k", "v"), "---\r\n");
    EXPECT_EQ(set_front_matter_field("---\ntitle: A\n", "k", "v"), "---\ntitle: A\n");
    EXPECT_EQ(set_front_matter_field("Hello", "k", "v"), "Hello");
    // Every byte outside the changed line stays: line breaks, the byte-order mark, the body.
    EXPECT_EQ(set_front_matter_field("---\r\na: 1\r\n---\r\nB\r\nC\n", "a", "2"), "---\r\na: 2\r\n---\r\nB\r\nC\n");
    EXPECT_EQ(set_front_matter_field("\xEF\xBB\xBF---\r\na: 1\r\n---\r\nB", "k", "v"),
              "\xEF\xBB\xBF---\r\na: 1\r\nk: v\r\n---\r\nB");
    EXPECT_EQ(set_front_matter_field("---\na: 1\n---", "k", "v"), "---\na: 1\nk: v\n---");
    // The first a matches despite its indent, which is lost in the new line, and the second stays.
    // The indented fence still closes the block here, or the text would have come back unchanged.
    EXPECT_EQ(set_front_matter_field("---\n  a: 1\na: 2\n ---\n", "a", "3"), "---\na: 3\na: 2\n ---\n");
    // A value never carries a raw line break into the block.
    EXPECT_EQ(set_front_matter_field("---\na: 1\n---\n", "a", "x\ninjected: yes"), "---\na: x injected: yes\n---\n");
}

TEST(PutFrontMatterField, AddsABlockWhenThereIsNone) {
    EXPECT_EQ(put_front_matter_field("Hello", "k", "v"), "---\nk: v\n---\n\nHello");
    EXPECT_EQ(put_front_matter_field("---\na: 1\n---\n", "k", "v"), "---\na: 1\nk: v\n---\n");
    EXPECT_EQ(put_front_matter_field("---\nno close\n", "k", "v"), "---\nno close\n");
    // A block the file already has is the one written to, however its lines end.
    EXPECT_EQ(put_front_matter_field("\xEF\xBB\xBF---\r\nid: a\r\n---\r\n\r\nText\r\n", "include_in_manuscript", "true"),
              "\xEF\xBB\xBF---\r\nid: a\r\ninclude_in_manuscript: true\r\n---\r\n\r\nText\r\n");
    // A fence line the reader does not take is still never pushed down under a new block.
    EXPECT_EQ(put_front_matter_field("--- \nid: a\n---\n", "id", "b"), "--- \nid: a\n---\n");
    // A new block goes after the mark and uses the text's own line breaks.
    EXPECT_EQ(put_front_matter_field("\xEF\xBB\xBFHello\r\nWorld\r\n", "k", "v"),
              "\xEF\xBB\xBF---\r\nk: v\r\n---\r\n\r\nHello\r\nWorld\r\n");
}

TEST(SetFrontMatterLine, ReplacesFirstMatchOrAppends) {
    // Keys match with the spaces around them trimmed, so the second line is replaced and the later
    // type: x is left alone.
    std::vector<std::string> lines = {"title: A", " type : chapter", "type: x"};
    set_front_matter_line(lines, "type", "scene");
    set_front_matter_line(lines, "order", "1");
    EXPECT_EQ(lines, (std::vector<std::string>{"title: A", "type: scene", "type: x", "order: 1"}));
}

TEST(SetFrontMatterTitle, WritesTitleAndHeading) {
    const std::string once = set_front_matter_title("Old text", "Winter", {});
    EXPECT_EQ(once, "---\ntitle: \"Winter\"\n---\n\n# Winter\n\nOld text\n");
    // Running it on its own output must change nothing, or each save would add another heading.
    EXPECT_EQ(set_front_matter_title(once, "Winter", {}), once);

    // The title is replaced in place, the blank line inside the block goes, and the extra field is
    // appended. In the body ## Sub is passed over, as the first level-one heading takes the title.
    // Quote marks and backslashes are escaped in the field but stand bare in the heading.
    EXPECT_EQ(set_front_matter_title("---\ntitle: \"Old\"\n\nunit_type: chapter\n---\n\n## Sub\n# Old\nText\n",
                                     "New \"Q\" \\ x", {{"type", "manuscript"}}),
              "---\ntitle: \"New \\\"Q\\\" \\\\ x\"\nunit_type: chapter\ntype: manuscript\n---\n\n## Sub\n# New \"Q\" \\ x\nText\n");
    EXPECT_EQ(set_front_matter_title("\xEF\xBB\xBF---\r\nid: a\r\ntitle: Old\r\n---\r\n\r\n# Old\r\nText\r\n", "New", {}),
              "\xEF\xBB\xBF---\r\nid: a\r\ntitle: \"New\"\r\n---\r\n\r\n# New\r\nText\r\n");
    EXPECT_EQ(front_matter_value(parse_front_matter(set_front_matter_title("", "The \"Real\" Story", {})).entries,
                                 "title"),
              "The \"Real\" Story");
}
