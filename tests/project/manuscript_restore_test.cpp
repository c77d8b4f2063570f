// The book's wastebasket as the Wastebasket page uses it: what it lists, and
// a restore that puts an item back where it stood in the book's order.
#include <gtest/gtest.h>

#include "manuscript/tree.hpp"
#include "project/library_fixture.hpp"

namespace folionest::project {
namespace {

namespace fs = std::filesystem;
using folionest::testing::Answer;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::write_file;

// Builds a unit file whose order line stands above include_in_manuscript. The first case table
// relies on that when it compares only the text from that line on. The body repeats the title, so
// a test can tell whose words a file holds.
std::string unit(const std::string& type, const std::string& title, long order) {
    return "---\ntype: manuscript_unit\nunit_type: " + type + "\ntitle: \"" + title + "\"\norder: " +
           std::to_string(order) + "\ninclude_in_manuscript: true\n---\n\n" + title + " words.\n";
}

// Act 1 (chapters a, b, c), Act 2 (chapters d, e), then chapter f at the top.
struct Book {
    LibraryHome home;
    // Points into the library that home sets up, so it is of use only while home lives.
    fs::path root;
    Book() {
        root = home.library() / "tale";
        EXPECT_TRUE(home.create_book("tale", "Tale", "blank").ok);
        // One counter runs through the whole book and does not restart in each folder: act-1 gets
        // 1000, b 3000, c 4000, act-2 5000 and f 8000. Later tests pick numbers such as 3500 to
        // fall between two of these.
        long order = 0;
        for (const auto& [path, type, title] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"act-1.md", "act", "Act 1"},
                 {"act-1/a.md", "chapter", "A"},
                 {"act-1/b.md", "chapter", "B"},
                 {"act-1/c.md", "chapter", "C"},
                 {"act-2.md", "act", "Act 2"},
                 {"act-2/d.md", "chapter", "D"},
                 {"act-2/e.md", "chapter", "E"},
                 {"f.md", "chapter", "F"}})
            write_file(root / "manuscript" / path, unit(type, title, order += 1000));
    }
    // Reads the order through the same tree the application opens, not from the files. Folder rows
    // and other sections are skipped, and substr(11) cuts off "manuscript/". If the tree cannot be
    // opened the list is empty, so a comparison with the expected order fails.
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        if (auto rows = manuscript::open_tree_entries(root.string(), "Manuscript"))
            for (const auto& row : *rows)
                if (row.isDocument && row.relativePath.starts_with("manuscript/")) out.push_back(row.relativePath.substr(11));
        return out;
    }
    Answer trash(const std::string& relative) const {
        return call_command("trash_manuscript_entry", {{"request", {{"projectPath", root.string()}, {"relativePath", relative}}}});
    }
    // A failed call is recorded as a test failure and gives an empty array. Callers that take the
    // first item should be sure that something is in the wastebasket.
    Json listed() const {
        auto answer = call_command("list_manuscript_wastebasket", {{"projectPath", root.string()}});
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? answer.json() : Json::array();
    }
    Answer restore(const std::string& id) const {
        return call_command("restore_manuscript_entry", {{"request", {{"projectPath", root.string()}, {"itemId", id}}}});
    }
};

// Each act file comes directly before the chapters in its folder, and f.md, which belongs to no
// act, comes last.
const std::vector<std::string> kWhole{"act-1.md", "act-1/a.md", "act-1/b.md", "act-1/c.md",
                                      "act-2.md", "act-2/d.md", "act-2/e.md", "f.md"};

TEST(ManuscriptRestore, AnActAChapterAndTheWholeManuscriptComeBackWhereTheyStood) {
    struct Case {
        const char* trashed;
        const char* kind;
        const char* title;
        // Counts chapters only: the whole manuscript has eight units but gives 6, since the two
        // acts are left out. A chapter counts as 1 for itself.
        int chapters;
    } cases[] = {
        {"manuscript/act-2.md", "act", "Act 2", 2},
        {"manuscript/act-1/b.md", "chapter", "B", 1},
        {"manuscript/act-1.md", "act", "Act 1", 3},
        {"manuscript", "manuscript", "Manuscript", 6},
    };
    for (const auto& c : cases) {
        // Every case gets a fresh book, so renumbering by one restore cannot affect the next.
        Book book;
        ASSERT_EQ(book.order(), kWhole);
        const std::string before = read_file(book.root / "manuscript/act-1/c.md");
        auto trashed = book.trash(c.trashed);
        ASSERT_TRUE(trashed.ok) << trashed.text;
        EXPECT_EQ(trashed.json()["chapters"], c.chapters) << c.trashed;
        const Json listed = book.listed();
        ASSERT_EQ(listed.size(), 1u) << c.trashed;
        EXPECT_EQ(listed[0]["kind"], c.kind);
        EXPECT_EQ(listed[0]["title"], c.title);
        EXPECT_EQ(listed[0]["chapters"], c.chapters);
        EXPECT_EQ(listed[0]["itemId"], trashed.json()["itemId"]);
        EXPECT_TRUE(listed[0]["trashedAt"].get<std::string>().starts_with("unix:"));

        auto restored = book.restore(listed[0]["itemId"]);
        ASSERT_TRUE(restored.ok) << restored.text;
        EXPECT_EQ(restored.json()["relativePath"], c.trashed);
        EXPECT_EQ(book.order(), kWhole) << c.trashed;
        EXPECT_TRUE(book.listed().empty());
        // A finished restore leaves nothing behind: neither the item's folder nor the journal for
        // the change of order.
        EXPECT_TRUE(fs::is_empty(book.root / ".folionest/wastebasket/items"));
        EXPECT_FALSE(fs::exists(book.root / ".folionest/journal/manuscript-order.json"));
        // The words are the writer's as they were; only a number may move.
        const std::string after = read_file(book.root / "manuscript/act-1/c.md");
        // The order line lies before "include_in", so cutting there allows a new number while the
        // rest of the file must match exactly.
        EXPECT_EQ(after.substr(after.find("include_in")), before.substr(before.find("include_in")));
        // The item is gone after the first restore, so using its id again has to fail and not make
        // a second copy.
        EXPECT_FALSE(book.restore(listed[0]["itemId"]).ok);
    }
}

// What came since: a file of the item's name (it comes back under a free
// name), units added after the one it followed, its folder gone, and a
// record of the version before, which says nothing of its place.
TEST(ManuscriptRestore, WhatCameSinceMovesUpOrMakesRoom) {
    {
        Book book;
        ASSERT_TRUE(book.trash("manuscript/act-1/b.md").ok);
        // The newcomer takes both the old file name and a number, 3500, between b's 3000 and c's
        // 4000. The restored chapter must still come directly after a.md, which it followed
        // before, so it is listed ahead of the newcomer as b-2.md.
        write_file(book.root / "manuscript/act-1/b.md", unit("chapter", "New B", 3500));
        auto restored = book.restore(book.listed()[0]["itemId"]);
        ASSERT_TRUE(restored.ok) << restored.text;
        EXPECT_EQ(restored.json()["relativePath"], "manuscript/act-1/b-2.md");
        EXPECT_EQ(book.order(), (std::vector<std::string>{"act-1.md", "act-1/a.md", "act-1/b-2.md", "act-1/b.md",
                                                         "act-1/c.md", "act-2.md", "act-2/d.md", "act-2/e.md", "f.md"}));
        EXPECT_NE(read_file(book.root / "manuscript/act-1/b.md").find("New B words."), std::string::npos);
    }
    {
        // An act back with its folder while a chapter of its name stands there.
        Book book;
        ASSERT_TRUE(book.trash("manuscript/act-2.md").ok);
        fs::create_directories(book.root / "manuscript/act-2");
        write_file(book.root / "manuscript/act-2/x.md", unit("chapter", "X", 4500));
        auto restored = book.restore(book.listed()[0]["itemId"]);
        ASSERT_TRUE(restored.ok) << restored.text;
        // The name act-2.md is free here, but the folder act-2 is taken. The act's file and folder
        // must keep matching names, so both move to act-2-2 and X stays in the folder it was
        // written to.
        EXPECT_EQ(restored.json()["relativePath"], "manuscript/act-2-2.md");
        EXPECT_TRUE(fs::exists(book.root / "manuscript/act-2-2/d.md"));
        EXPECT_TRUE(fs::exists(book.root / "manuscript/act-2/x.md"));
    }
    {
        // Its act went to the wastebasket after it: it comes back after the last unit.
        Book book;
        // The chapter has to go first to become an item of its own; the act that follows takes
        // only e.md with it.
        ASSERT_TRUE(book.trash("manuscript/act-2/d.md").ok);
        ASSERT_TRUE(book.trash("manuscript/act-2.md").ok);
        std::string chapter_id;
        // Two items are listed, so the chapter is picked by its kind and not by its place in the
        // list.
        for (const auto& item : book.listed())
            if (item["kind"] == "chapter") chapter_id = item["itemId"];
        auto restored = book.restore(chapter_id);
        ASSERT_TRUE(restored.ok) << restored.text;
        EXPECT_EQ(restored.json()["relativePath"], "manuscript/d.md");
        EXPECT_EQ(book.order(), (std::vector<std::string>{"act-1.md", "act-1/a.md", "act-1/b.md", "act-1/c.md", "f.md", "d.md"}));
    }
    {
        // The whole manuscript back into one that was begun again.
        Book book;
        ASSERT_TRUE(book.trash("manuscript").ok);
        // The new f.md keeps its name, so the old one returns as f-2.md. The other units meet no
        // clash and keep their names.
        write_file(book.root / "manuscript/f.md", unit("chapter", "Fresh", 1000));
        auto restored = book.restore(book.listed()[0]["itemId"]);
        ASSERT_TRUE(restored.ok) << restored.text;
        EXPECT_EQ(book.order(), (std::vector<std::string>{"act-1.md", "act-1/a.md", "act-1/b.md", "act-1/c.md", "act-2.md",
                                                         "act-2/d.md", "act-2/e.md", "f-2.md", "f.md"}));
    }
    {
        // A record written before the place was kept: the unit's own number places it.
        Book book;
        ASSERT_TRUE(book.trash("manuscript/act-1/b.md").ok);
        const std::string id = book.listed()[0]["itemId"];
        const fs::path record = book.root / ".folionest/wastebasket/items" / id / ".folionest/trashed.json";
        Json old = Json::parse(read_file(record));
        // Without these two fields neither the unit it followed nor the chapter count is stored.
        // The count must still come out as 1, and the chapter's own order of 3000 puts it back
        // between a at 2000 and c at 4000.
        old.erase("unitFollowed");
        old.erase("unitChapters");
        write_file(record, old.dump() + "\n");
        EXPECT_EQ(book.listed()[0]["chapters"], 1);
        ASSERT_TRUE(book.restore(id).ok);
        EXPECT_EQ(book.order(), kWhole);
    }
}

TEST(ManuscriptRestore, RefusesWhatIsNotItsOwn) {
    Book book;
    // An id names a folder under the wastebasket's items, so parent steps, a nested path and an
    // empty id must be refused just like an id that does not exist.
    for (const char* id : {"..", "../..", "a/b", "", "missing"}) {
        auto answer = book.restore(id);
        EXPECT_FALSE(answer.ok) << id;
    }
    EXPECT_EQ(book.order(), kWhole);
}

}  // namespace
}  // namespace folionest::project

namespace folionest::project {
namespace {

// What the tree's other sections put in the wastebasket comes back too, named for what it is.
TEST(ManuscriptRestore, NotesAndCodexEntriesComeBackUnderTheirKind) {
    Book book;
    write_file(book.root / "notes/note-1.md", "---\ntype: note\ntitle: \"Harbour facts\"\n---\n\nTides.\n");
    write_file(book.root / "codex/characters/mara.md", "---\ntype: character\ntitle: \"Mara\"\n---\n\nA sailor.\n");
    ASSERT_TRUE(book.trash("notes/note-1.md").ok);
    ASSERT_TRUE(book.trash("codex/characters/mara.md").ok);
    std::map<std::string, std::string> kinds;
    // Keyed by title, so the check does not depend on the order of the list. The codex entry is
    // expected under its own type, "character".
    for (const auto& item : book.listed()) kinds[item["title"]] = item["kind"];
    EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"Harbour facts", "note"}, {"Mara", "character"}}));
    // The list is fetched once before the loop, so restoring an item does not disturb the
    // iteration.
    for (const auto& item : book.listed()) ASSERT_TRUE(book.restore(item["itemId"]).ok);
    // A note has no place in the manuscript's order, so it must come back byte for byte, with no
    // order line added.
    EXPECT_EQ(read_file(book.root / "notes/note-1.md"), "---\ntype: note\ntitle: \"Harbour facts\"\n---\n\nTides.\n");
    EXPECT_TRUE(fs::exists(book.root / "codex/characters/mara.md"));
    EXPECT_EQ(book.order(), kWhole);
}

}  // namespace
}  // namespace folionest::project
