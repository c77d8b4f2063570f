/*
 * Checks how codex entry files are recognised, parsed, scored and looked up. Parsing turns one
 * Markdown file into a name, title, aliases, summary and excerpt; a query is then scored against
 * these, and a lookup returns the best file. Name lookups and word searches are separate paths:
 * the first ignores the body text, the second counts it. Only the last test writes files, to cover
 * walking a project, equal scores and bad bytes.
 */
#include <gtest/gtest.h>

#include "codex/entries.hpp"
#include "support/temp_dir.hpp"

using namespace folionest;
using namespace folionest::codex;
using folionest::testing::TempDir;
using folionest::testing::write_file;

namespace {

// Hands the text over directly, so the book path needs no real directory. The folder is passed
// apart from the path and drives the type and the name rules, so a case outside characters must
// set both.
CodexEntryContext parse(const std::string& path, const std::string& text, const std::string& folder = "characters") {
    project::MarkdownFile file;
    file.relative_path = path;
    file.text = text;
    return parse_codex_entry_file("/books/tide", file, folder);
}

}  // namespace

TEST(CodexEntries, EntryPaths) {
    // A file is left out when its name is or ends in "compilation", in any letter case. At the
    // start of the name the word does no harm, so compilation-notes.md is an entry. A folder such
    // as people/ also counts without codex/ above it.
    const std::pair<const char*, bool> cases[] = {
        {"codex/characters/elena.md", true},          {"people/elena.md", true},
        {"codex/characters/Compilation.MD", false},   {"codex/locations/city-compilation.mdx", false},
        {"notes/elena.md", false},                    {"codex/items/compilation-notes.md", true},
    };
    for (auto [path, want] : cases) EXPECT_EQ(is_codex_entry_path(path), want) << path;
}

TEST(CodexEntries, Names) {
    struct Case {
        const char* path;
        const char* folder;
        const char* text;
        const char* name;
    };
    // A front matter name wins, then a name field in the body, then the heading, then the file
    // name. An empty "Name:" is passed over for the next filled one. "Planet:" is cut from a
    // heading only in locations, while the dossier label is cut in any letter case. A heading that
    // is generic ("Codex") or cleans to nothing gives the file name in title case, but with no
    // heading at all the raw "elena-marsh" stays.
    const Case cases[] = {
        {"codex/characters/x.md", "characters", "---\nname: Elena Marsh\n---\n# Someone Else\n", "Elena Marsh"},
        {"codex/characters/x.md", "characters", "# Sheet\n- **Name:** Elena\n", "Elena"},
        {"codex/characters/x.md", "characters", "# Sheet\nName: \n**Name**: `Ana`\n", "Ana"},
        {"codex/locations/x.md", "locations", "## Planet: Arrakis\n", "Arrakis"},
        {"codex/characters/x.md", "characters", "## Planet: Arrakis\n", "Planet: Arrakis"},
        {"codex/locations/x.md", "locations", "# Map\nCommon Name: The Reach\n", "The Reach"},
        {"codex/characters/x.md", "characters", "# Character Dossier \xE2\x80\x94 Mara Venn\n", "Mara Venn"},
        {"codex/characters/x.md", "characters", "# character dossier: Mara\n", "Mara"},
        {"codex/characters/elena-marsh.md", "characters", "# Codex\n", "Elena Marsh"},
        {"codex/characters/elena-marsh.md", "characters", "Just prose.\n", "elena-marsh"},
        {"codex/characters/elena-marsh.md", "characters", "# **\n", "Elena Marsh"},
        {"codex/characters/x.md", "characters", "# \"*Quoted*\"\n", "Quoted"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.path, c.text, c.folder).name, c.name) << c.text;
}

TEST(CodexEntries, TitleSummaryAndExcerpt) {
    auto e = parse("codex/characters/elena.md",
                   "---\nname: Elena\naliases: [Ell, \"The Pilot\"]\n---\n\n# \n## Elena Marsh ##\n![x](p.png)\n"
                   "[[link]]\nOne.\n- Two.\nThree.\nFour.\n");
    EXPECT_EQ(e.projectPath, "/books/tide");
    EXPECT_EQ(e.entryType, "character");
    // The bare "# " has no text and does not count as a heading, so the next one gives the title,
    // closing hashes included.
    EXPECT_EQ(e.title, "Elena Marsh ##");
    EXPECT_EQ(e.aliases, (std::vector<std::string>{"Ell", "The Pilot"}));
    // Headings, the image and the lone link are skipped, then the first three remaining lines are
    // joined with spaces; "Four." is the fourth and is left out.
    EXPECT_EQ(e.summary, "One. - Two. Three.");
    EXPECT_TRUE(e.sourceExcerpt.starts_with("# \n## Elena Marsh"));

    // With both keys present, ai_context is taken over short_description.
    EXPECT_EQ(parse("codex/characters/a.md", "---\nshort_description: Short\nai_context: Model note\n---\nBody\n").summary,
              "Model note");
    // The order of list marks matters: after "* - " the label is not recognised, so the line stays
    // as plain prose.
    EXPECT_EQ(parse("codex/characters/a.md", "First line.\n* - Logline: \nOther.\n").summary, "First line. * - Logline: Other.");
    // After "- * " the label is recognised, and its empty value is the answer; the summary does
    // not fall back to the prose.
    EXPECT_EQ(parse("codex/characters/a.md", "First line.\n- * Logline: \nOther.\n").summary, "");
    EXPECT_EQ(parse("codex/characters/a.md", "Intro.\nLOGLINE: A pilot returns.\n").summary, "A pilot returns.");
    // A summary is cut at 700 characters without a marker, unlike the excerpt below.
    EXPECT_EQ(parse("codex/characters/a.md", std::string(800, 'w') + "\n").summary, std::string(700, 'w'));

    // A blank body: the excerpt is the whole file.
    EXPECT_EQ(parse("codex/characters/a.md", "---\nname: A\n---\n\n").sourceExcerpt, "---\nname: A\n---");
    const auto long_body = parse("codex/characters/a.md", "---\nname: A\n---\n" + std::string(2000, 'z'));
    EXPECT_EQ(long_body.sourceExcerpt, std::string(1800, 'z') + "\n[excerpt truncated]");
}

TEST(CodexEntries, MatchScores) {
    const auto e = parse("codex/characters/elena-marsh.md", "---\nname: Elena Marsh\naliases: [Pilot Ell]\n---\n");
    // 100 means the whole name, an alias or the file name matches once case and separators are
    // evened out, 80 that one of them contains the query, 60 that one holds all its words in
    // another order. "elena pilot" scores 0 because its words come from two different names. A
    // query that cleans to nothing must score 0, since an empty text is contained in every name.
    const std::pair<const char*, int> cases[] = {
        {"elena_marsh", 100}, {"Elena Marsh", 100}, {"pilot ell", 100}, {"elena-marsh.md", 100},
        {"marsh", 80},        {"marsh elena", 60},  {"ell pilot", 60},  {"elena pilot", 0},
        {"", 0},              {"?!", 0},
    };
    for (auto [query, score] : cases) EXPECT_EQ(score_codex_entry_match(query, e), score) << query;
}

TEST(CodexEntries, PerFileRulesAndSearchScore) {
    project::MarkdownFile f{"codex/locations/harbor.md",
                            "---\nname: Harbor\nshort_description: Where the tide keeper waits\n---\n"
                            "The lighthouse and the pier.\n"};
    // A file outside the asked folder gives no entry rather than one with the wrong type.
    EXPECT_FALSE(read_codex_folder_entry("/p", "characters", f));
    auto item = read_codex_folder_entry("/p", "locations", f);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, "Harbor");
    EXPECT_FALSE(match_codex_entry_file("/p", "locations", "pier", f));  // names only
    EXPECT_EQ(match_codex_entry_file("/p", "locations", "harb", f)->score, 80);

    // Words only in the excerpt: 10 + 10 + 25.
    EXPECT_EQ(search_codex_entry_file("/p", "lighthouse pier", std::nullopt, f)->score, 45);
    // Name match 100, the word found (10), all words found (25).
    EXPECT_EQ(search_codex_entry_file("/p", "harbor", std::nullopt, f)->score, 135);
    // Both words stand in the summary, which ranks above the same number of words found only in
    // the body: 65 against 45.
    EXPECT_EQ(search_codex_entry_file("/p", "tide keeper", std::string_view("locations"), f)->score, 65);
    EXPECT_FALSE(search_codex_entry_file("/p", "zeppelin", std::nullopt, f));
    // The type filter comes first: the name matches fully, but the file is not an item.
    EXPECT_FALSE(search_codex_entry_file("/p", "harbor", std::string_view("items"), f));
    // A query of punctuation leaves no words to look for and finds nothing, instead of matching
    // every file.
    EXPECT_FALSE(search_codex_entry_file("/p", "...", std::nullopt, f));
}

TEST(CodexEntries, FindEntryByName) {
    TempDir dir;
    write_file(dir / "codex/characters/mara-venn.md", "---\nname: Mara Venn\n---\n");
    // Written before a-mara.md, so the order of creation cannot explain which of the two wins.
    write_file(dir / "codex/characters/b-mara.md", "---\nname: Mara\n---\n");
    write_file(dir / "codex/characters/a-mara.md", "---\nname: Mara\n---\n");
    write_file(dir / "codex/characters/mara-compilation.md", "---\nname: Mara\n---\n");
    write_file(dir / "codex/locations/mara.md", "---\nname: Mara\n---\n");
    // Not valid UTF-8: read with U+FFFD, never fails the lookup.
    write_file(dir / "codex/characters/broken.md", "---\nname: Br\xFFoken\n---\n");

    auto found = find_codex_entry(dir.path(), "characters", "Mara");
    ASSERT_TRUE(found) << found.error();
    // The outer value reports whether the lookup worked, the inner one whether an entry matched;
    // both must be checked before use.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->path, "codex/characters/a-mara.md");  // equal scores: the smaller path

    auto venn = find_codex_entry(dir.path(), "characters", "venn");
    ASSERT_TRUE(venn && *venn);
    EXPECT_EQ((*venn)->path, "codex/characters/mara-venn.md");

    // The replaced byte splits the name, so "broken" matches through the file name.
    auto broken = find_codex_entry(dir.path(), "characters", "broken");
    ASSERT_TRUE(broken && *broken);
    EXPECT_EQ((*broken)->name, "Br\xEF\xBF\xBDoken");

    // The project has no items folder, which means no match and not an error; a missing project
    // below is an error.
    auto none = find_codex_entry(dir.path(), "items", "Mara");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(codex_entry_not_found_message(dir.path(), "characters", "Zed"),
              "No character entry found for \"Zed\" in " + dir.path().string());

    auto failed = find_codex_entry(dir / "missing", "characters", "Mara");
    EXPECT_FALSE(failed);
}
