/*
 * Checks creating a codex entry from a request: the cleaned title, the folder and file name, the
 * front matter, and the record in the project manifest. Requests go through create_codex_entry,
 * and the tests then read files or the manifest back from the book rather than trusting the
 * returned entry alone. Name clashes depend on what earlier calls in the same test left on disk,
 * so the order of calls matters. Failures are checked for their message and for leaving nothing
 * behind.
 */
#include <gtest/gtest.h>

#include "codex/create.hpp"
#include "manuscript/book_fixture.hpp"
#include "project/folders.hpp"
#include "project/manifest.hpp"

using namespace folionest;
using namespace folionest::codex;
using folionest::testing::BookFixture;

namespace {

// Sets only the fields these tests always need; the optional ones keep their defaults until a test
// assigns them.
CreateCodexEntryRequest request(const std::string& project, const std::string& type, const std::string& name) {
    CreateCodexEntryRequest r;
    r.projectPath = project;
    r.entryType = type;
    r.name = name;
    return r;
}

// Builds the manifest from the book on disk and writes it, replacing a broken one if present.
// ASSERT needs a void function and returns only from this helper, so the calling test carries on
// after a failure here.
void add_manifest(const BookFixture& book) {
    auto manifest = project::build_project_manifest(book.root());
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_TRUE(project::write_project_manifest(book.root(), *manifest));
}

}  // namespace

TEST(CodexCreate, WritesTheEntryAndRecordsIt) {
    BookFixture book;
    add_manifest(book);
    auto made = create_codex_entry(request(book.path(), "character", "  Harbor Keeper  "));
    ASSERT_TRUE(made) << made.error();
    const auto& e = made->entry;
    EXPECT_EQ(e.title, "Harbor Keeper");
    EXPECT_EQ(e.relativePath, "codex/characters/harbor-keeper.md");
    EXPECT_EQ(e.kind, "character");
    // The two folders above the file, codex and characters, give a depth of 2.
    EXPECT_EQ(e.depth, 2u);
    EXPECT_TRUE(e.isDocument);
    EXPECT_FALSE(e.orderIndex);
    EXPECT_FALSE(e.wordCount);
    EXPECT_FALSE(e.shortDescription);
    // Comparing the start of the file fixes the order of the first keys as well as their values.
    EXPECT_TRUE(book.get(e.relativePath).starts_with("---\nid: char.harbor-keeper\ntype: character\nname: Harbor Keeper\n"));

    // The same name again: a free name, and an id of its own in the manifest.
    auto again = create_codex_entry(request(book.path(), "people", "Harbor Keeper"));
    // "people" leads to the same folder as "character", which is what makes the two names collide.
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->entry.relativePath, "codex/characters/harbor-keeper-2.md");
    // The id takes the number from the file name, so both entries stay distinct in the manifest.
    EXPECT_NE(book.get("codex/characters/harbor-keeper-2.md").find("\nid: char.harbor-keeper-2\n"), std::string::npos);
    EXPECT_TRUE(book.get("codex/characters/harbor-keeper.md").find("harbor-keeper-2") == std::string::npos);

    auto manifest = project::read_project_manifest(book.root());
    ASSERT_TRUE(manifest) << manifest.error();
    std::vector<std::pair<std::string, std::string>> codex_docs;
    for (const auto& d : manifest->documents)
        if (d.path.starts_with("codex/")) codex_docs.emplace_back(d.id, d.path);
    // Comparing the whole list also catches duplicate records and a changed order, not just a
    // missing entry.
    EXPECT_EQ(codex_docs, (std::vector<std::pair<std::string, std::string>>{
                              {"char.harbor-keeper", "codex/characters/harbor-keeper.md"},
                              {"char.harbor-keeper-2", "codex/characters/harbor-keeper-2.md"}}));
    for (const auto& d : manifest->documents) {
        if (d.id == "char.harbor-keeper") {
            EXPECT_EQ(d.title, "Harbor Keeper");
        }
    }
}

TEST(CodexCreate, TypesFieldsAndFolders) {
    BookFixture book;
    // The project path points at a folder inside the book, yet the entry lands under the book's
    // root. An unknown type becomes a concept, and a name that cleans to nothing gives
    // "untitled-entry".
    auto r = request((book.root() / "manuscript").string(), "gadget", "!!!");
    r.shortDescription = "  A harbor guide.  ";
    auto concept_entry = create_codex_entry(r);
    ASSERT_TRUE(concept_entry) << concept_entry.error();
    EXPECT_EQ(concept_entry->entry.relativePath, "codex/concepts/untitled-entry.md");
    EXPECT_EQ(concept_entry->entry.kind, "concept");
    EXPECT_EQ(concept_entry->entry.shortDescription, "A harbor guide.");
    EXPECT_NE(book.get("codex/concepts/untitled-entry.md").find("\nshort_description: A harbor guide.\n"),
              std::string::npos);

    // The type is matched despite its capitals and underscore, and the event goes to codex/events.
    auto ev = request(book.path(), "Timeline_Event", "Storm");
    ev.shortDescription = "   ";
    // Members and a current location do not belong to an event, so both values are dropped without
    // an error.
    ev.members = {"Crew"};
    ev.currentLocation = "Pier";
    auto event = create_codex_entry(ev);
    ASSERT_TRUE(event) << event.error();
    EXPECT_EQ(event->entry.relativePath, "codex/events/storm.md");
    // A blank description is unset in the answer, but the file keeps the key with an empty value.
    EXPECT_FALSE(event->entry.shortDescription);
    const std::string text = book.get("codex/events/storm.md");
    EXPECT_NE(text.find("\nshort_description: \n"), std::string::npos);
    EXPECT_EQ(text.find("Crew"), std::string::npos);
    EXPECT_EQ(text.find("Pier"), std::string::npos);

    // Line breaks never reach the file or the answer; a colon is quoted.
    auto lines = request(book.path(), "item", "Lamp\r\nof: Dawn");
    lines.shortDescription = "Two\nlines";
    auto lamp = create_codex_entry(lines);
    ASSERT_TRUE(lamp) << lamp.error();
    // The pair \r\n turns into one space, not two.
    EXPECT_EQ(lamp->entry.title, "Lamp of: Dawn");
    EXPECT_EQ(lamp->entry.shortDescription, "Two lines");
    // In YAML a colon followed by a space would start a nested mapping, hence the quotes around
    // the name. The id is built from the cleaned file name and needs none.
    EXPECT_TRUE(book.get("codex/items/lamp-of-dawn.md")
                    .starts_with("---\nid: item.lamp-of-dawn\ntype: item\nname: \"Lamp of: Dawn\"\naliases: []\n"
                                 "short_description: Two lines\n"));

    // An organization does keep its members, written as a YAML list, unlike the event above.
    auto org = request(book.path(), "organization", "Lamp Guild");
    org.members = {"Crew"};
    org.owner = "Nobody";
    ASSERT_TRUE(create_codex_entry(org));
    EXPECT_NE(book.get("codex/organizations/lamp-guild.md").find("\nmembers:\n  - Crew\n"), std::string::npos);
}

TEST(CodexCreate, Refusals) {
    BookFixture book;
    auto blank = create_codex_entry(request(book.path(), "character", " \t "));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Title is required.");
    // The title is checked before the folder is made, so a refused request leaves no empty
    // directory.
    EXPECT_FALSE(book.has("codex/characters"));

    // An existing directory is not enough: without a book in it or above it the request is
    // refused.
    folionest::testing::TempDir loose;
    auto not_book = create_codex_entry(request(loose.path().string(), "character", "Mara"));
    ASSERT_FALSE(not_book);
    EXPECT_EQ(not_book.error(), "Not a book project: " + loose.path().string());

    // A dangling link where the file would go is never written through.
    std::filesystem::create_directories(book.root() / "codex/items");
    // The link's target does not exist, so a check that follows links would call lamp.md free. The
    // answer lamp-2.md shows that the link itself counts as taken.
    std::filesystem::create_symlink(book.root() / "elsewhere.md", book.root() / "codex/items/lamp.md");
    auto item = create_codex_entry(request(book.path(), "item", "Lamp"));
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(item->entry.relativePath, "codex/items/lamp-2.md");
    EXPECT_FALSE(book.has("elsewhere.md"));
}

TEST(CodexCreate, AnUnreadableManifestFailsBeforeAnythingIsWritten) {
    BookFixture book;
    book.put(std::string(project::kManifestFile), "{ not json");
    // Tried twice because a file left by the first failure could change how the second one ends.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto failed = create_codex_entry(request(book.path(), "character", "Broke"));
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("Could not parse folionest.project.json")) << failed.error();
    }
    EXPECT_FALSE(book.has("codex/characters"));
    add_manifest(book);
    auto created = create_codex_entry(request(book.path(), "character", "Broke"));
    ASSERT_TRUE(created) << created.error();
    // The name is broke.md and not broke-2.md, so neither failed attempt had taken it.
    EXPECT_EQ(created->entry.relativePath, "codex/characters/broke.md");
}
