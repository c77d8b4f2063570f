/*
 * These tests write small Markdown files into a temporary project, call list_codex_entries on it
 * and compare what comes back. One shared fixture supplies the files for most tests, and its front
 * matter varies so that fallback names, type mapping, sorting and each filter show up in different
 * entries. The request is filled by position as project path, query, type and global flag, so the
 * order of the braces matters. The result holds either the items or an error text, and is tested
 * before it is read.
 */
#include <gtest/gtest.h>

#include "codex/listing.hpp"
#include "core/text.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace folionest;
using namespace folionest::codex;
using folionest::testing::TempDir;
using folionest::testing::write_file;

namespace {

// Ten files are written but nine are listed: notes/elena.md must stay out, and if it came in there
// would be a third Elena and the size checks would fail.
struct Fixture {
    TempDir dir;
    Fixture() {
        write_file(dir / "codex/characters/elena.md",
                   "---\nname: Elena\naliases: [Ell]\nshort_description: Pilot\ntags: [crew]\n---\n");
        // This file uses title and description instead of name and short_description, and the
        // tests still expect Bob and Cook from it.
        write_file(dir / "codex/characters/bob.md", "---\ntitle: Bob\ndescription: Cook\n---\n");
        write_file(dir / "codex/characters/alice.md", "# alice\n");
        // With neither front matter nor a heading, the expected name zed can only come from the
        // file name.
        write_file(dir / "people/zed.md", "no heading\n");
        write_file(dir / "codex/characters/compilation.md", "---\nname: Cast\n---\n");
        // The upper-case TRUE must still read as true, and the quotes around the second category
        // must not end up in its value.
        write_file(dir / "codex/style/voice.md", "---\nname: Voice\nglobal: TRUE\ncategories: [prose, \"tone\"]\n---\n");
        write_file(dir / "codex/events/elena.md", "---\nname: Elena\n---\n");
        write_file(dir / "codex/locations/elodie.md", "---\nname: \xC3\x89lodie\n---\n");
        // The byte FF can't occur in valid UTF-8. The entry must still be listed, with that byte
        // replaced by U+FFFD, which is EF BF BD in the expected names.
        write_file(dir / "codex/concepts/broken.md", "---\nname: Br\xFFoken\n---\n");
        write_file(dir / "notes/elena.md", "---\nname: Elena\n---\n");
    }
    // Filters left out stay nullopt, which means no filtering. A failed listing marks the test as
    // failed and gives an empty list, so a caller that expects no names can't pass by accident.
    std::vector<std::string> names(std::optional<std::string> query = std::nullopt,
                                   std::optional<std::string> type = std::nullopt,
                                   std::optional<bool> global = std::nullopt) {
        auto listed = list_codex_entries({dir.path().string(), query, type, global});
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> out;
        if (listed)
            for (const auto& item : *listed) out.push_back(item.name);
        return out;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(CodexListing, FieldsAndSort) {
    Fixture f;
    auto listed = list_codex_entries({f.dir.path().string(), std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(listed) << listed.error();
    Names names, paths;
    for (const auto& item : *listed) {
        names.push_back(item.name);
        paths.push_back(item.path);
    }
    // Case folded; equal names keep path order; non-ASCII sorts after ASCII.
    EXPECT_EQ(names, (Names{"alice", "Bob", "Br\xEF\xBF\xBDoken", "Cast", "Elena", "Elena", "Voice", "zed",
                            "\xC3\x89lodie"}));
    // Places 4 and 5 are both named Elena, so only the paths can show which came first.
    EXPECT_EQ(paths[4], "codex/characters/elena.md");
    EXPECT_EQ(paths[5], "codex/events/elena.md");

    const CodexListItem& elena = (*listed)[4];
    EXPECT_EQ(elena.entryType, "character");
    EXPECT_EQ(elena.aliases, Names{"Ell"});
    EXPECT_EQ(elena.shortDescription, "Pilot");
    EXPECT_EQ(elena.tags, Names{"crew"});
    EXPECT_FALSE(elena.global);
    EXPECT_EQ((*listed)[1].shortDescription, "Cook");
    const CodexListItem& voice = (*listed)[6];
    EXPECT_EQ(voice.entryType, "style");
    EXPECT_TRUE(voice.global);
    EXPECT_EQ(voice.categories, (Names{"prose", "tone"}));
    EXPECT_EQ((*listed)[7].entryType, "character");  // people/ counts as characters

    // The ordered JSON type keeps keys in insertion order, so this comparison fixes the key order
    // too, and shows that an empty list is written as [] rather than left out.
    OrderedJson json = elena;
    EXPECT_EQ(json.dump(), R"({"path":"codex/characters/elena.md","entryType":"character","name":"Elena",)"
                           R"("aliases":["Ell"],"shortDescription":"Pilot","categories":[],"tags":["crew"],"global":false})");
}

TEST(CodexListing, Filters) {
    Fixture f;
    EXPECT_EQ(f.names("ELENA"), (Names{"Elena", "Elena"}));
    EXPECT_EQ(f.names("ell"), Names{"Elena"});  // the alias
    // The words cook, crew and tone occur in no name, so these three queries prove that the
    // description, tags and categories are searched as well.
    EXPECT_EQ(f.names("cook"), Names{"Bob"});
    EXPECT_EQ(f.names("CREW"), Names{"Elena"});
    EXPECT_EQ(f.names("TONE"), Names{"Voice"});
    EXPECT_EQ(f.names("\xC3\xA9lodie"), Names{});  // non-ASCII letters match exactly only
    EXPECT_EQ(f.names(" ").size(), 9u);              // not trimmed: the blanks between parts match
    EXPECT_EQ(f.names("").size(), 9u);

    for (const char* type : {"person", "People", "characters"})
        EXPECT_EQ(f.names(std::nullopt, type), (Names{"alice", "Bob", "Cast", "Elena", "zed"})) << type;
    // The plural "styles" is not a known type word and falls back to concepts, so Broken is
    // returned and Voice is not.
    EXPECT_EQ(f.names(std::nullopt, "styles"), Names{"Br\xEF\xBF\xBDoken"});
    // An empty type is still a filter and also falls back to concepts; only nullopt switches the
    // filter off.
    EXPECT_EQ(f.names(std::nullopt, ""), Names{"Br\xEF\xBF\xBDoken"});
    EXPECT_EQ(f.names(std::nullopt, std::nullopt, true), Names{"Voice"});
    // False is a filter of its own: it drops Voice from the nine entries and leaves eight.
    EXPECT_EQ(f.names(std::nullopt, std::nullopt, false).size(), 8u);
    EXPECT_EQ(f.names("elena", "event"), Names{"Elena"});
}

TEST(CodexListing, EmptyAndErrors) {
    TempDir empty;
    auto none = list_codex_entries({empty.path().string(), std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    auto missing = list_codex_entries({(empty / "nope").string(), std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Project path is not a directory: " + (empty / "nope").string());
}

TEST(CodexListing, MarkedWindowsAndUnreadableEntries) {
    Fixture f;
    // The file starts with a UTF-8 byte order mark, ends its lines with CRLF and writes its tags
    // as a block list. None of this may leak into the name or the tag.
    write_file(f.dir / "codex/items/lamp.md", "\xEF\xBB\xBF---\r\nname: Brass Lamp\r\ntags:\r\n  - light\r\n---\r\n");
    write_file(f.dir / "codex/items/locked.md", "---\nname: Hidden\n---\n");
    write_file(f.dir / "codex/items/sealed/key.md", "---\nname: Key\n---\n");
    folionest::testing::give_to_nobody(f.dir.path());
    std::filesystem::permissions(f.dir / "codex/items/locked.md", std::filesystem::perms::none);
    std::filesystem::permissions(f.dir / "codex/items/sealed", std::filesystem::perms::none);
    // Root is not held back by permission bits, so the listing has to run as another user for the
    // two closed paths to matter.
    auto answer = folionest::testing::run_as_nobody([&] {
        auto listed = list_codex_entries({f.dir.path().string(), std::nullopt, "item", std::nullopt});
        if (!listed) return "failed: " + listed.error();
        std::string out;
        for (const auto& item : *listed) out += item.name + " [" + core::join(item.tags, ",") + "]\n";
        return out;
    });
    // Access is restored before the skip, which returns at once, because the contents of a
    // directory without permissions can't be removed by an ordinary owner.
    std::filesystem::permissions(f.dir / "codex/items/sealed", std::filesystem::perms::owner_all);
    if (!answer) GTEST_SKIP() << "cannot run as another user";
    // An unreadable file is still listed under its file name without tags, while an unreadable
    // folder adds nothing and does not fail the listing.
    EXPECT_EQ(*answer, "Brass Lamp [light]\nlocked []\n");
}
