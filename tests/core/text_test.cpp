/*
 * Checks the text helpers for shortening, slugs, identifiers and search folding. Lengths count
 * characters rather than bytes, and each helper treats letters outside ASCII in its own way.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace folionest::core;

TEST(TruncateText, CountsCharactersAndNeverSplitsOne) {
    EXPECT_EQ(truncate_text(" abc ", 5), "abc");
    EXPECT_EQ(truncate_text("abc", 3), "abc");
    // The marker comes on top of the limit: three characters are kept and then the marker is
    // added.
    EXPECT_EQ(truncate_text("abcd", 3), "abc\n[truncated]");
    EXPECT_EQ(truncate_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\n[truncated]");
    EXPECT_EQ(truncate_text("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80\n[truncated]");
}

TEST(Slugify, Table) {
    EXPECT_EQ(slugify("Hello, World!"), "hello-world");
    // A letter outside ASCII vanishes without leaving a hyphen, so the result is caf-noir and not
    // caf--noir.
    EXPECT_EQ(slugify("Caf\u00e9 Noir"), "caf-noir");
    EXPECT_EQ(slugify("\u65e5\u672c\u8a9e"), "");
    EXPECT_EQ(slugify("--a---b--"), "a-b");
    EXPECT_EQ(slugify("?!."), "");
    EXPECT_EQ(slugify("Chapter 12"), "chapter-12");
}

TEST(IsIdentifier, Table) {
    EXPECT_FALSE(is_identifier("a"));
    EXPECT_TRUE(is_identifier("ab"));
    // The accepted lengths run from 2 to 24.
    EXPECT_TRUE(is_identifier(std::string(24, 'a')));
    EXPECT_FALSE(is_identifier(std::string(25, 'a')));
    EXPECT_FALSE(is_identifier("1a"));
    EXPECT_FALSE(is_identifier("_a"));
    EXPECT_TRUE(is_identifier("plot-hole_2"));
    EXPECT_FALSE(is_identifier("caf\u00e9"));
}

TEST(FoldForSearch, CaseAndAccentsSetAside) {
    // Folding can lengthen a text, as the sharp s becomes ss and the fi ligature two letters,
    // while Japanese passes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Türpe", "turpe"},           {"TÜRPE", "turpe"},
        {"Bissyandé", "bissyande"},   {"Straße", "strasse"},
        {"Østergaard, Søren", "ostergaard, soren"},
        {"Aksın, Özge", "aksin, ozge"}, {"İstanbul", "istanbul"},
        {"Łódź", "lodz"},             {"ﬁne", "fine"},
        {"Plain ASCII 2017", "plain ascii 2017"}, {"日本語", "日本語"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(fold_for_search(text), folded) << text;
}
