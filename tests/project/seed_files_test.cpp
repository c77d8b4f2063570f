/*
 * Pins the fixed documents written into a series project: two style texts and a story order file.
 * The first test compares paths, byte lengths and line endings; the second runs one style text
 * through the front matter parser to show that it reads back as written.
 */
#include "project/seed_files.hpp"

#include <gtest/gtest.h>

#include "project/front_matter.hpp"

using namespace folionest::project;

TEST(SeedFiles, FixedTextsAndSizes) {
    auto style = style_codex_seed_files();
    ASSERT_EQ(style.size(), 2u);
    EXPECT_EQ(style[0].path, "codex/style/series-style-guide.md");
    EXPECT_EQ(style[1].path, "codex/style/dialogue-rules.md");
    // Byte counts, so even a one-space edit to a seed text has to be matched here.
    EXPECT_EQ(style[0].contents.size(), 783u);
    EXPECT_EQ(style[1].contents.size(), 1220u);
    auto story = story_order_seed_file();
    ASSERT_EQ(story.size(), 1u);
    EXPECT_EQ(story[0].path, "story.yml");
    EXPECT_EQ(story[0].contents.size(), 264u);
    EXPECT_TRUE(story[0].contents.starts_with("schema_version: 1\nmanuscript_order: []\nchat_entrypoints:\n"));
    for (const auto& f : {style[0], style[1], story[0]}) {
        EXPECT_TRUE(f.contents.ends_with("\n") && !f.contents.ends_with("\n\n")) << f.path;
        EXPECT_EQ(f.contents.find('\r'), std::string::npos);
        EXPECT_EQ(f.contents.find(" \n"), std::string::npos) << f.path;
    }
    EXPECT_TRUE(style[0].contents.ends_with("\n## Do Not Contradict\n"));
    EXPECT_NE(style[0].contents.find("## Examples\n\n## Anti-Examples\n\n## Notes\n\n"), std::string::npos);
    EXPECT_NE(style[1].contents.find("\n\"Mara, you're late.\"\n"), std::string::npos);
    // A second call gives the same bytes, so the text can hold no time stamp or generated id.
    EXPECT_EQ(style_codex_seed_files()[1].contents, style[1].contents);
}

TEST(SeedFiles, StyleFrontMatterReadsBack) {
    auto fm = parse_front_matter(style_codex_seed_files()[1].contents);
    EXPECT_EQ(front_matter_value(fm.entries, "id"), "style.dialogue-rules");
    EXPECT_EQ(front_matter_list(fm.entries, "tags"), (std::vector<std::string>{"dialogue", "formatting"}));
    EXPECT_EQ(front_matter_list(fm.entries, "do_not_contradict").size(), 1u);
    // A key that is absent gives an empty result, not an error.
    EXPECT_FALSE(front_matter_value(fm.entries, "created_at"));
    EXPECT_TRUE(fm.body.starts_with("## Rule\n\nSpoken dialogue"));
}
