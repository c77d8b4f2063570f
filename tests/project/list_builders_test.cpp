/*
 * Runs the text helpers on literal strings and compares each whole result, so order, trimming and
 * dropped blanks are checked together. Lines, split names and lookup keys come back as plain
 * strings, while a migration proposal comes back as a record that also converts to JSON.
 */
#include "project/list_builders.hpp"

#include <gtest/gtest.h>

using namespace folionest::project;
using V = std::vector<std::string>;

TEST(LineBuilders, Table) {
    EXPECT_EQ(nonblank_lines("a\r\n  \r\n b \nc"), (V{"a", "b", "c"}));
    EXPECT_EQ(non_heading_lines("# H\ntext\n  ## h2\n"), (V{"text"}));
    EXPECT_EQ(content_lines("# H\n[[link]]\n![img](a)\n!\n[ x\n[\nplain"), (V{"!", "[ x", "[", "plain"}));
    // A marker needs a space after it, so "-x" and "-" stay as text. Only that one space is
    // consumed, which leaves "-  two" with two spaces after the bullet.
    EXPECT_EQ(plain_block_lines({"- item", "* star", "> quote", "-x", "  ", "-", "-  two"}),
              (V{"\u2022 item", "\u2022 star", "quote", "-x", "-", "\u2022  two"}));
}

TEST(TranscriptLines, LabelsAndDropsSystem) {
    struct Msg {
        std::string role, content;
    };
    // Role matching is case-sensitive: "Assistant" gets the User label, and its empty content
    // still yields an entry.
    std::vector<Msg> messages = {{"system", "rules"}, {"user", " hi "}, {"assistant", "hello"}, {"Assistant", ""}};
    EXPECT_EQ(transcript_lines(messages), (V{"User:\nhi", "Assistant:\nhello", "User:\n"}));
}

TEST(SplitAndDistinct, Table) {
    // The pieces are "", "Ann", "", "Bob" and ""; the blank ones are dropped.
    EXPECT_EQ(split_trimmed(" and Ann and  and Bob and ", " and "), (V{"Ann", "Bob"}));
    EXPECT_EQ(split_trimmed("a and b", " AND "), (V{"a and b"}));
    EXPECT_EQ(distinct_trimmed_values({" Tag", "tag ", "TAG", "", "\u00c9t\u00e9", "\u00e9t\u00e9", "other"}),
              (V{"Tag", "\u00c9t\u00e9", "\u00e9t\u00e9", "other"}));
}

TEST(KeyBuilders, Table) {
    EXPECT_EQ(ascii_word_key("Don't-Stop \u00e9t\u00e92"), "dontstopt2");
    // The limit counts raw words before blank keys are dropped: "..." uses one of the four places,
    // so "Returns" is never reached.
    EXPECT_EQ(key_words("The ... Great Gatsby Returns Again", 4), (V{"the", "great", "gatsby"}));
    EXPECT_EQ(key_words("a b", 0), V{});
    EXPECT_EQ(key_words("  One  two ", 5), (V{"one", "two"}));
    EXPECT_EQ(alphanumeric_key("\u00c9t\u00e9, 2024!"), "\u00e9t\u00e92024");
}

TEST(BuildMigrationProposal, Table) {
    // With no front matter, no heading and nothing before ".md", the title falls back to the
    // number passed in.
    auto bare = build_migration_proposal("docs/.md", "plain text", 3);
    EXPECT_EQ(bare.title, "Document 3");
    EXPECT_FALSE(bare.id);
    EXPECT_EQ(bare.metadataAction, "Add missing Folionest metadata");
    EXPECT_EQ(bare.currentPath, "docs/.md");
    EXPECT_EQ(bare.proposedPath, "docs/.md");

    auto named = build_migration_proposal("codex/characters/ann.md", "---\ntitle:\nname: Ann\nid: c1\n---\n", 1);
    EXPECT_EQ(named.title, "Ann");
    EXPECT_EQ(named.id, "c1");
    EXPECT_EQ(named.metadataAction, "Keep existing metadata");
    EXPECT_EQ(named.detectedType, "character");
    EXPECT_EQ(build_migration_proposal("a.md", "---\nname: N\ntitle: T\n---\n", 1).title, "T");
    folionest::OrderedJson j = bare;
    EXPECT_EQ(folionest::to_compact_json(j),
              "{\"currentPath\":\"docs/.md\",\"proposedPath\":\"docs/.md\",\"detectedType\":\"note\",\"title\":"
              "\"Document 3\",\"metadataAction\":\"Add missing Folionest metadata\",\"id\":null}");
}
