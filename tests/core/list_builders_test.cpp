/*
 * Checks the helpers that cut text into trimmed lists and those that reduce names to keys for
 * comparison. Each table pins which pieces are dropped, which are kept as they stand and what
 * happens to letters outside ASCII.
 */
#include "core/list_builders.hpp"

#include <gtest/gtest.h>

using namespace folionest::core;
using V = std::vector<std::string>;

TEST(LineBuilders, Table) {
    EXPECT_EQ(nonblank_lines("a\r\n  \r\n b \nc"), (V{"a", "b", "c"}));
    EXPECT_EQ(non_heading_lines("# H\ntext\n  ## h2\n"), (V{"text"}));
    EXPECT_EQ(content_lines("# H\n[[link]]\n![img](a)\n!\n[ x\n[\nplain"), (V{"!", "[ x", "[", "plain"}));
    // Only the marker is replaced, and only when a space follows: "-x" and a lone "-" stay, and "-
    // two" keeps both its spaces.
    EXPECT_EQ(plain_block_lines({"- item", "* star", "> quote", "-x", "  ", "-", "-  two"}),
              (V{"\u2022 item", "\u2022 star", "quote", "-x", "-", "\u2022  two"}));
}

TEST(TranscriptLines, LabelsAndDropsSystem) {
    struct Msg {
        std::string role, content;
    };
    std::vector<Msg> messages = {{"system", "rules"}, {"user", " hi "}, {"assistant", "hello"}, {"Assistant", ""}};
    // Roles match by exact case, so "Assistant" is labelled User; empty content still yields its
    // label line.
    EXPECT_EQ(transcript_lines(messages), (V{"User:\nhi", "Assistant:\nhello", "User:\n"}));
}

TEST(SplitAndDistinct, Table) {
    EXPECT_EQ(split_trimmed(" and Ann and  and Bob and ", " and "), (V{"Ann", "Bob"}));
    EXPECT_EQ(split_trimmed("a and b", " AND "), (V{"a and b"}));
    EXPECT_EQ(distinct_trimmed_values({" Tag", "tag ", "TAG", "", "\u00c9t\u00e9", "\u00e9t\u00e9", "other"}),
              (V{"Tag", "\u00c9t\u00e9", "\u00e9t\u00e9", "other"}));
}

TEST(KeyBuilders, Table) {
    EXPECT_EQ(ascii_word_key("Don't-Stop \u00e9t\u00e92"), "dontstopt2");
    // The limit counts words before empty keys are dropped: "..." uses up the second of four
    // places, leaving three keys.
    EXPECT_EQ(key_words("The ... Great Gatsby Returns Again", 4), (V{"the", "great", "gatsby"}));
    EXPECT_EQ(key_words("a b", 0), V{});
    EXPECT_EQ(key_words("  One  two ", 5), (V{"one", "two"}));
    EXPECT_EQ(alphanumeric_key("\u00c9t\u00e9, 2024!"), "\u00e9t\u00e92024");
}
