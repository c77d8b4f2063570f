/*
 * Small tables check how codex type words, folder names, short codes and character roles map to
 * each other. Free type words are matched loosely and folder names exactly, and in both directions
 * anything unknown ends up as a concept. Role detection instead gives no value when nothing fits.
 */
#include <gtest/gtest.h>

#include "codex/types.hpp"
#include "project/folders.hpp"

using namespace folionest::codex;

TEST(CodexTypes, TypeWordsToFolders) {
    // Case and surrounding blanks are ignored, but not every likely word is known: "org" and
    // "char" are short codes, not type words, and fall to concepts.
    const std::pair<const char*, const char*> cases[] = {
        {"character", "characters"}, {" People ", "characters"}, {"PERSON", "characters"},
        {"places", "locations"},     {"organizations", "organizations"}, {"org", "concepts"},
        {"Objects", "items"},        {" Timeline_event\t", "events"},   {"timeline", "events"},
        {"Style", "style"},          {"styles", "concepts"},            {"concept", "concepts"},
        {"", "concepts"},            {"widgets", "concepts"},           {"char", "concepts"},
    };
    for (auto [word, folder] : cases) EXPECT_EQ(codex_folder_for_type(word), folder) << word;
}

TEST(CodexTypes, FoldersToTypesAndCodes) {
    // Folder names are neither trimmed nor case folded, so " items" and "Characters" both count as
    // unknown.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"characters", "character", "char"}, {"locations", "location", "loc"},
        {"organizations", "organization", "org"}, {"items", "item", "item"},
        {"concepts", "concept", "concept"},   {"events", "event", "event"},
        {"style", "style", "style"},          {"Characters", "concept", "concept"},
        {" items", "concept", "concept"},
    };
    for (auto [folder, type, code] : cases) {
        EXPECT_EQ(codex_entry_type_for_folder(folder), type) << folder;
        EXPECT_EQ(codex_short_type(folder), code) << folder;
    }
    // Each project folder must survive the trip to its type and back; one without its own type
    // word would come back as concepts.
    for (auto folder : folionest::project::kCodexTypeFolders) EXPECT_EQ(codex_folder_for_type(codex_entry_type_for_folder(folder)), folder);
}

TEST(CodexTypes, CharacterRoles) {
    // One of the two texts must contain "role", and "parole" is enough for that. The role itself
    // must be a whole word, so "mentors" is refused. Where a role stands in the text does not
    // decide: protagonist beats the earlier Narrator.
    const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
        {"Elena", "Story role: Co-Protagonist", "co-protagonist"},
        {"Elena", "She is the protagonist", std::nullopt},  // no "role"
        {"Role", "a secondary antagonist, and a foil", "secondary antagonist"},
        {"Role: mentor", "", "mentor"},
        {"Role: mentors", "", std::nullopt},
        {"role", "really", std::nullopt},                  // "ally" inside a word
        {"parole officer", "the love-interest", "love interest"},
        {"Role: the Narrator", "also Protagonist", "protagonist"},  // longer phrase first
    };
    for (auto [a, b, want] : cases) EXPECT_EQ(detect_character_role(a, b), want) << a << " | " << b;
}
