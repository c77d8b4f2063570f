/*
 * The exact text that render_codex_entry_file gives a new codex entry is pinned here. The first
 * test builds the whole expected file for seven folders from three parts in order: shared front
 * matter, the folder's own keys, then the section headings. Since full strings are compared, a
 * moved key or a lost trailing space is enough to fail. The second test searches for fragments
 * instead, using values that need trimming, quoting or dropping. A change of layout therefore has
 * to be made both in the renderer and in the table below.
 */
#include <gtest/gtest.h>

#include "codex/templates.hpp"
#include "core/text.hpp"

using namespace folionest::codex;
using folionest::core::join;

namespace {

// The lists are [] because the table's entries set nothing but folder and name. The space after
// "short_description:" is part of the expected text, while "image:" and the two dates have none.
// The image line sits between global and created_at, and only for folders that have one.
std::string head(const std::string& id, const std::string& type, const std::string& name, bool global, bool image) {
    std::string t = "---\nid: " + id + "\ntype: " + type + "\nname: " + name +
                    "\naliases: []\nshort_description: \ncategories: []\ntags: []\nglobal: " +
                    (global ? "true" : "false") + "\n";
    if (image) t += "image:\n";
    return t + "created_at:\nupdated_at:\n";
}

// The first line closes the front matter. Each heading then gets a blank line before it and no
// body, so Rule and Notes give "---\n\n## Rule\n\n## Notes\n".
std::string sections(const std::vector<std::string>& headings) {
    std::string t = "---\n";
    for (const auto& h : headings) t += "\n## " + h + "\n";
    return t;
}

}  // namespace

TEST(CodexTemplates, ExactFileOfEveryType) {
    // The flags hold what the folder itself decides: global is true for style alone, and
    // characters, locations, organizations and items carry an image line.
    struct Case {
        const char* folder;
        std::string id, type;
        bool global, image;
        std::vector<std::string> block, headings;
    };
    // These lines close the key block of locations, organizations, events and concepts. Characters
    // spells them out itself, style has just the last two and items has none of them.
    const std::vector<std::string> tail = {"continuity_notes:", "ai_context:", "do_not_contradict: []"};
    auto with_tail = [&](std::vector<std::string> v) {
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // An id is the folder's short code, a dot and the name in lower case with hyphens, so
    // locations and "Harbor Keeper" give loc.harbor-keeper. Keys with a space after the colon,
    // such as "parent_location: ", belong to text fields of the template that were left empty
    // here; removing that space breaks the comparison.
    const Case cases[] = {
        {"characters", "char.harbor-keeper", "character", false, true,
         {"role:", "pov_allowed: false", "species:", "pronouns:", "age:", "birth_date:", "death_date:",
          "home_location:", "current_location:", "affiliations: []", "relationships: []", "related_entries: []",
          "soul_path:", "appearance:", "voice:", "motivation:", "conflict:", "arc:", "secrets:", "flaws:",
          "skills: []", "habits: []", "background:", "continuity_notes:", "ai_context:", "do_not_contradict: []"},
         {"Summary", "Appearance", "Voice", "Motivation", "Conflict", "Arc", "Relationships", "Character Soul",
          "Background", "Continuity Notes", "AI Context", "Do Not Contradict"}},
        {"locations", "loc.harbor-keeper", "location", false, true,
         with_tail({"parent_location: ", "location_type:", "scale:", "geography:", "population:", "culture:",
                    "built_form:", "sensory_details:", "rules_or_constraints:", "services:", "transit:",
                    "associated_characters: []", "associated_organizations: []", "related_entries: []",
                    "story_anchors: []"}),
         {"Summary", "Geography", "Culture", "Built Form", "Sensory Details", "Rules or Constraints",
          "Services and Transit", "Associated Characters", "Story Anchors", "Continuity Notes", "AI Context",
          "Do Not Contradict"}},
        {"organizations", "org.harbor-keeper", "organization", false, true,
         with_tail({"organization_type:", "purpose: ", "beliefs:", "structure:", "leadership:", "members: []",
                    "allies: []", "opponents: []", "controlled_locations: []", "resources: []", "rules: []",
                    "history:", "public_reputation:", "private_truth:", "related_entries: []", "story_anchors: []"}),
         {"Summary", "Purpose", "Beliefs", "Structure", "Leadership", "Members", "Allies and Opponents", "Resources",
          "Rules", "History", "Story Anchors", "Continuity Notes", "AI Context", "Do Not Contradict"}},
        {"items", "item.harbor-keeper", "item", false, true, {"function:", "significance: "},
         {"Function", "Significance", "Notes"}},
        {"events", "event.harbor-keeper", "event", false, false,
         with_tail({"date:", "time:", "calendar:", "sequence:", "book:", "act:", "chapter:", "scene:", "location:",
                    "source_paths: []", "participants: []", "organizations: []", "items: []", "concepts: []",
                    "summary:", "cause:", "consequences:", "reader_knows: false", "known_by_characters: []",
                    "character_state_changes: []", "revealed_in:", "spoiler_level:", "related_entries: []"}),
         {"Summary", "Date and Time", "Location", "Participants", "Cause", "Consequences", "Reader Knowledge",
          "Character Knowledge", "State Changes", "Related Entries", "Continuity Notes", "AI Context",
          "Do Not Contradict"}},
        {"style", "style.harbor-keeper", "style", true, false,
         {"scope:", "severity: normal", "rule:", "examples: []", "anti_examples: []", "applies_to:", "rationale:",
          "related_entries: []", "ai_context:", "do_not_contradict: []"},
         {"Rule", "Examples", "Anti-Examples", "Notes", "AI Context", "Do Not Contradict"}},
        {"concepts", "concept.harbor-keeper", "concept", false, false,
         with_tail({"concept_type:", "summary:", "rules: []", "limitations: []", "exceptions: []", "history:",
                    "cultural_meaning:", "legal_status:", "scientific_basis:", "related_characters: []",
                    "related_locations: []", "related_organizations: []", "related_items: []",
                    "related_events: []"}),
         {"Summary", "Rules", "Limitations", "Exceptions", "History", "Cultural Meaning", "Legal Status",
          "Scientific Basis", "Related Entries", "Continuity Notes", "AI Context", "Do Not Contradict"}},
    };
    for (const Case& c : cases) {
        CodexEntryTemplate t;
        t.folder = c.folder;
        t.name = "Harbor Keeper";
        // join puts line breaks between the keys but none after the last one, so one is added
        // before the sections begin.
        const std::string want = head(c.id, c.type, "Harbor Keeper", c.global, c.image) + join(c.block, "\n") +
                                 "\n" + sections(c.headings);
        EXPECT_EQ(render_codex_entry_file(t), want) << c.folder;
        // Only the number of headings is compared here, as their wording is already covered by the
        // full text above.
        EXPECT_EQ(codex_section_headings(c.folder).size(), c.headings.size()) << c.folder;
    }
    // An unknown folder name (the comparison is exact) gets the concept layout.
    CodexEntryTemplate odd;
    odd.folder = "Characters";
    odd.name = "X";
    const std::string text = render_codex_entry_file(odd);
    // The line break at the front makes this match a whole line.
    EXPECT_NE(text.find("\ntype: concept\n"), std::string::npos);
    EXPECT_NE(text.find("concept_type:"), std::string::npos);
    EXPECT_TRUE(text.ends_with("## Do Not Contradict\n"));
}

TEST(CodexTemplates, ValuesListsAndQuoting) {
    CodexEntryTemplate t;
    t.folder = "organizations";
    t.name = "The Keeper: Second Watch";
    // Five aliases become four lines: the first is trimmed, the empty one is dropped, "Old #1" is
    // quoted, the line break turns into a space and the inner quotes are escaped.
    t.aliases = {"  Keeper ", "", "Old #1", "line\nbreak", "\"Red\""};
    t.shortDescription = "  A harbor guide.  ";
    t.purpose = "Guard \"the\" light: always";
    t.members = {" Mara "};
    // A parent location belongs to locations and a significance to items, so an organization must
    // leave both out. Both values start with the same word, which lets one search at the end cover
    // them.
    t.parentLocation = "Dropped";
    t.significance = "Dropped too";
    // An entry of blanks counts as empty, so the list is written as [] as if nothing had been
    // given.
    t.categories = {" "};
    t.tags = {"sea"};
    t.global = true;
    const std::string text = render_codex_entry_file(t);
    // The colon and the space after it become a single hyphen.
    EXPECT_NE(text.find("id: org.the-keeper-second-watch\n"), std::string::npos) << text;
    // Unquoted, a colon followed by a space would be read by YAML as the start of a mapping.
    EXPECT_NE(text.find("name: \"The Keeper: Second Watch\"\n"), std::string::npos);
    // Using one long fragment also fixes the order of the keys from aliases to global.
    EXPECT_NE(text.find("aliases:\n  - Keeper\n  - \"Old #1\"\n  - line break\n  - \"\\\"Red\\\"\"\nshort_description: "
                        "A harbor guide.\ncategories: []\ntags:\n  - sea\nglobal: true\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("purpose: \"Guard \\\"the\\\" light: always\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("members:\n  - Mara\n"), std::string::npos);
    EXPECT_EQ(text.find("Dropped"), std::string::npos);

    CodexEntryTemplate signs;
    signs.folder = "locations";
    // A name without letters or digits leaves nothing to build an id from, so untitled-entry takes
    // its place.
    signs.name = "???";
    EXPECT_NE(render_codex_entry_file(signs).find("id: loc.untitled-entry\n"), std::string::npos);

    CodexEntryTemplate style;
    style.folder = "style";
    style.name = "Voice";
    // An explicit false must win over the true that style entries get when the field is not set.
    style.global = false;
    // When a file stem is given, the id is built from it and not from the name: style.voice-2
    // instead of style.voice.
    style.fileStem = "voice-2";
    const std::string s = render_codex_entry_file(style);
    EXPECT_NE(s.find("id: style.voice-2\n"), std::string::npos);
    EXPECT_NE(s.find("global: false\n"), std::string::npos);
}
