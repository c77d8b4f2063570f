// The work of the commands the page sends together, counted as files opened:
// after an autosave, on opening a book, and in a book that had no index. None
// of it may grow with the book.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "health/index_store.hpp"
#include "manuscript/book_fixture.hpp"
#include "manuscript/kept_numbering.hpp"
#include "manuscript/tree.hpp"
#include "project/folders.hpp"
#include "project/library_fixture.hpp"
#include "support/opened_files.hpp"

namespace {

namespace fs = std::filesystem;
using folionest::Json;
using folionest::testing::BookFixture;
using folionest::testing::call_command;
using folionest::testing::OpenedFiles;
using folionest::testing::unit_text;
namespace health = folionest::health;
namespace manuscript = folionest::manuscript;

std::string chapter_path(int i) { return "manuscript/chapter-" + std::to_string(i) + ".md"; }

std::string chapter_text(int i) {
    return "---\ntype: manuscript_unit\nunit_type: chapter\norder: " + std::to_string(i * 1000) +
           "\ninclude_in_manuscript: true\n---\n\nAnna walked home in chapter " + std::to_string(i) + ".\n";
}

// Every file (or those named) a minute old and past the change time's tick:
// stamps can answer for them.
void settle(const BookFixture& book, const std::vector<std::string>& only = {}) {
    const auto then = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    if (!only.empty())
        for (const auto& relative : only) fs::last_write_time(book.root() / relative, then);
    else
        for (const auto& entry : fs::recursive_directory_iterator(book.root()))
            if (entry.is_regular_file() && entry.path().extension() == ".md") fs::last_write_time(entry.path(), then);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// A book of `chapters` chapters, a codex entry and two notes, nothing of it new.
void write_book(const BookFixture& book, int chapters) {
    fs::create_directories(book.root() / ".folionest");
    for (int i = 1; i <= chapters; ++i) book.put(chapter_path(i), chapter_text(i));
    fs::create_directories(book.root() / "codex/characters");
    book.put("codex/characters/anna.md", "---\nname: Anna\naliases: [Annie]\n---\n\n# Anna\n");
    fs::create_directories(book.root() / "notes");
    book.put("notes/idea.md", "---\ntype: note\ntitle: An idea\n---\n\nA note.\n");
    book.put("notes/other.md", "---\ntype: note\nlinked_chapter: manuscript/chapter-2.md\n---\n\n# Other\n");
    settle(book);
}

Json answer_of(const std::string& name, const Json& args) {
    auto answer = call_command(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
    return answer.ok ? answer.json() : Json();
}

// What the page sends after an autosave of a chapter: the save, then the
// Manuscript and Notes listings and the annotation badges.
std::size_t autosave_road(const BookFixture& book, OpenedFiles& opened, int chapter, const std::string& words) {
    opened.take();
    answer_of("save_markdown_document",
              {{"request", {{"projectPath", book.path()}, {"relativePath", chapter_path(chapter)},
                            {"markdown", chapter_text(chapter) + words}}}});
    const Json rows = answer_of("list_tree_entries", {{"projectPath", book.path()}, {"section", "Manuscript"}});
    EXPECT_TRUE(rows.is_array());
    answer_of("list_tree_entries", {{"projectPath", book.path()}, {"section", "Notes"}});
    answer_of("list_prose_annotation_summaries", {{"request", {{"projectPath", book.path()}}}});
    return opened.take().size();
}

std::size_t autosave_cost(int chapters) {
    BookFixture book;
    write_book(book, chapters);
    EXPECT_TRUE(health::rebuild_project_index(book.path()));
    // The book as the page opens it: its trees listed once.
    answer_of("list_tree_entries", {{"projectPath", book.path()}, {"section", "Manuscript"}});
    const Json notes = answer_of("list_tree_entries", {{"projectPath", book.path()}, {"section", "Notes"}});
    EXPECT_EQ(notes.size(), 2u);
    OpenedFiles opened(book.root());
    autosave_road(book, opened, 5, "More words.\n");
    const std::size_t read_before = manuscript::note_listing_files_read();
    const std::size_t second = autosave_road(book, opened, 5, "More words still.\n");
    // The Notes listing read the saved chapter alone (it is too new to be kept).
    EXPECT_LE(manuscript::note_listing_files_read() - read_before, 1u);
    return second;
}

}  // namespace

TEST(PageRoads, AutosaveOpensAsManyFilesInALongBook) {
    const std::size_t small = autosave_cost(20);
    const std::size_t large = autosave_cost(400);
    EXPECT_EQ(small, large);
    EXPECT_LT(large, 60u);
}

// The Notes listing follows a note changed, added or removed behind it.
TEST(PageRoads, NotesListingSeesChangedNotes) {
    BookFixture book;
    write_book(book, 3);
    auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& row : answer_of("list_tree_entries", {{"projectPath", book.path()}, {"section", "Notes"}}))
            out.push_back(row["title"].get<std::string>());
        return out;
    };
    EXPECT_EQ(titles(), (std::vector<std::string>{"An idea", "Other"}));
    book.put("notes/idea.md", "---\ntype: note\ntitle: A better idea\n---\n\nA note.\n");
    book.put("notes/third.md", "---\ntype: note\ntitle: Third\n---\n");
    fs::remove(book.root() / "notes/other.md");
    book.put(chapter_path(2), "---\ntype: note\ntitle: Was a chapter\n---\n");
    EXPECT_EQ(titles(), (std::vector<std::string>{"A better idea", "Third", "Was a chapter"}));
}

namespace {

std::vector<std::string> dump_store(const BookFixture& book) {
    const fs::path file = book.root() / ".folionest/index.sqlite";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> rows;
    for (const char* sql : {
             "SELECT path, kind, title, content_hash, bytes, modified_ms FROM files ORDER BY path",
             "SELECT f.path, m.key, m.value FROM frontmatter m JOIN files f ON f.id = m.file_id ORDER BY 1, 2",
             "SELECT path, title, body FROM files_fts ORDER BY path",
             "SELECT f.path, o.type, o.name FROM objects o JOIN files f ON f.id = o.file_id ORDER BY 1, 2, 3",
             "SELECT path, title, unit_type, parent_path, order_index FROM manuscript_units ORDER BY path",
             "SELECT f.path, m.alias, m.entry_paths, m.mention_count FROM codex_mentions m JOIN files f ON f.id = m.file_id "
             "ORDER BY 1, 2",
             "SELECT path, title, note_type, linked_chapter FROM notes ORDER BY path",
             "SELECT n.path, t.title, t.body FROM notes_fts t JOIN notes n ON n.id = t.rowid ORDER BY 1",
             "SELECT path, name, aliases FROM codex_entries ORDER BY path",
             "SELECT path, kind, sort_order, included, title, words FROM unit_facts ORDER BY path",
         }) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                const auto* text = sqlite3_column_text(s, c);
                row += (text ? reinterpret_cast<const char*>(text) : "NULL") + std::string("|");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return rows;
}

std::size_t open_cost(int chapters) {
    BookFixture book;
    write_book(book, chapters);
    const Json rebuilt = answer_of("rebuild_project_index", {{"projectPath", book.path()}});
    OpenedFiles opened(book.root());
    const Json inspected = answer_of("inspect_project", {{"projectPath", book.path()}});
    EXPECT_EQ(inspected, rebuilt);
    return opened.take().size();
}

}  // namespace

// Opening an unchanged book reads none of its files: the index's stamps
// answer, and the answer is the rebuild's.
TEST(PageRoads, OpeningAnUnchangedBookOpensAsManyFilesInALongBook) {
    const std::size_t small = open_cost(20);
    const std::size_t large = open_cost(400);
    EXPECT_EQ(small, large);
    EXPECT_LT(large, 60u);  // the folders listed and the store, no chapter
}

// After chapters are changed, added and removed, and a file cannot be read,
// the inspection leaves the store as a rebuild makes it and answers as one.
TEST(PageRoads, InspectionAfterChangesEqualsARebuild) {
    BookFixture book;
    write_book(book, 12);
    ASSERT_TRUE(health::rebuild_project_index(book.path()));
    book.put(chapter_path(3), chapter_text(3) + "Annie and Anna.\n");
    book.put(chapter_path(13), chapter_text(13));
    book.put("notes/idea.md", "---\ntype: note\ntitle: Changed idea\n---\n\nNew text.\n");
    book.put("manuscript/bad.md", std::string("---\nunit_type: chapter\n---\n\nBad \xff bytes.\n"));
    fs::remove(book.root() / chapter_path(7));
    fs::remove(book.root() / "notes/other.md");
    settle(book, {chapter_path(3), chapter_path(13), "notes/idea.md", "manuscript/bad.md"});
    book.put(chapter_path(4), chapter_text(4) + "Too new to keep.\n");
    OpenedFiles opened(book.root());
    const Json inspected = answer_of("inspect_project", {{"projectPath", book.path()}});
    // Of the book's files, only the changed ones are read.
    std::set<std::string> read;
    for (const auto& file : opened.take())
        if (file.ends_with(".md")) read.insert(file);
    EXPECT_EQ(read, (std::set<std::string>{"manuscript/bad.md", "manuscript/chapter-13.md", "manuscript/chapter-3.md",
                                           "manuscript/chapter-4.md", "notes/idea.md"}));
    const auto refreshed = dump_store(book);
    const Json again = answer_of("inspect_project", {{"projectPath", book.path()}});
    EXPECT_EQ(again, inspected);
    const Json rebuilt = answer_of("rebuild_project_index", {{"projectPath", book.path()}});
    EXPECT_EQ(inspected, rebuilt);
    EXPECT_EQ(refreshed, dump_store(book));
    EXPECT_EQ(inspected["invalidUtf8Files"], Json::array({"manuscript/bad.md"}));

    // A codex entry changed: every chapter's mentions are counted again.
    book.put("codex/characters/anna.md", "---\nname: Anna\naliases: [Walked]\n---\n\n# Anna\n");
    const Json after_codex = answer_of("inspect_project", {{"projectPath", book.path()}});
    const auto codex_refreshed = dump_store(book);
    EXPECT_EQ(after_codex, answer_of("rebuild_project_index", {{"projectPath", book.path()}}));
    EXPECT_EQ(codex_refreshed, dump_store(book));
}

namespace {

struct NoIndexCost {
    std::size_t first = 0, second = 0, read = 0;
};

// One-process saves (each as a new process would: nothing kept between
// them) in a book that had no index; `with_index` builds one first.
NoIndexCost no_index_cost(int chapters, bool with_index) {
    BookFixture book;
    write_book(book, chapters);
    if (with_index) {
        EXPECT_TRUE(health::rebuild_project_index(book.path()));
    }
    EXPECT_TRUE(folionest::project::ensure_metadata_folders(book.root()));  // watched from the start
    OpenedFiles opened(book.root());
    NoIndexCost cost;
    auto save = [&](const std::string& words) {
        manuscript::forget_kept_books();
        opened.take();
        answer_of("save_markdown_document",
                  {{"request", {{"projectPath", book.path()}, {"relativePath", chapter_path(5)},
                                {"markdown", chapter_text(5) + words}}}});
        return opened.take().size();
    };
    cost.first = save("One.\n");
    cost.second = save("Two.\n");
    manuscript::forget_kept_books();
    opened.take();
    answer_of("read_markdown_document", {{"projectPath", book.path()}, {"relativePath", chapter_path(7)}});
    cost.read = opened.take().size();
    return cost;
}

}  // namespace

// A book without an index gets one from its first save: the second save and
// a read open as many files as in a book that had one, at 20 and 400 chapters.
TEST(PageRoads, BookWithoutAnIndexGetsOneFromItsFirstSave) {
    const NoIndexCost small = no_index_cost(20, false);
    const NoIndexCost large = no_index_cost(400, false);
    const NoIndexCost indexed = no_index_cost(400, true);
    EXPECT_GT(large.first, 400u);  // the first save builds it
    EXPECT_EQ(small.second, large.second);
    EXPECT_EQ(large.second, indexed.second);
    EXPECT_EQ(small.read, large.read);
    EXPECT_EQ(large.read, indexed.read);
    EXPECT_LT(large.second, 100u);
}

// A book listed first in a process takes its notes from the index: no file
// it keeps a stamp for is read, and the rows are those the files give.
TEST(PageRoads, FirstNotesListingAnswersFromTheIndex) {
    BookFixture book;
    write_book(book, 30);
    book.put("notes/full.md",
             "---\ntype: note\ndescription: Short\nimage: pic.png\norder: 7\nboard_member_id: m1\n"
             "board_member_name: \"Mina\"\nlinked_chapter: \"  \"\n---\n\n# Heading title\n");
    book.put("notes/bare.md", "---\ntype: note\n---\n\nNo heading.\n");
    book.put("manuscript/chapter-9.notes.md", "---\nunit_type: note\n---\n\n# Chapter nine notes\n");
    settle(book);
    ASSERT_TRUE(health::rebuild_project_index(book.path()));
    const Json args = {{"projectPath", book.path()}, {"section", "Notes"}};
    manuscript::forget_kept_notes();
    OpenedFiles opened(book.root());
    const Json kept = answer_of("list_tree_entries", args);
    for (const auto& file : opened.take()) EXPECT_FALSE(file.ends_with(".md")) << file;
    fs::remove(book.root() / ".folionest/index.sqlite");
    manuscript::forget_kept_notes();
    const Json read = answer_of("list_tree_entries", args);
    EXPECT_EQ(kept, read);
    std::vector<std::string> titles;
    for (const auto& row : read) titles.push_back(row["title"].get<std::string>());
    EXPECT_EQ(titles, (std::vector<std::string>{"An idea", "bare", "Heading title", "Other"}));
}

namespace {

struct ListingWalks {
    std::size_t manuscript = 0, notes = 0;
    bool operator==(const ListingWalks&) const = default;
};
ListingWalks listing_walks() { return {manuscript::manuscript_listing_walks(), manuscript::note_listing_walks()}; }

Json tree_of(const BookFixture& book, const std::string& section) {
    return answer_of("list_tree_entries", {{"projectPath", book.path()}, {"section", section}});
}

// The listings as a process that kept nothing would give them.
std::pair<Json, Json> fresh_trees(const BookFixture& book) {
    manuscript::forget_kept_books();
    manuscript::forget_kept_notes();
    return {tree_of(book, "Manuscript"), tree_of(book, "Notes")};
}

// The listings after an autosave walk no folder, at 20 chapters as at 400.
ListingWalks autosave_walks(int chapters) {
    BookFixture book;
    write_book(book, chapters);
    EXPECT_TRUE(health::rebuild_project_index(book.path()));
    tree_of(book, "Manuscript");
    tree_of(book, "Notes");
    OpenedFiles opened(book.root());
    autosave_road(book, opened, 5, "More words.\n");
    const ListingWalks before = listing_walks();
    const Json rows = tree_of(book, "Manuscript");
    autosave_road(book, opened, 5, "More words still.\n");
    const ListingWalks after = listing_walks();
    const Json saved_rows = tree_of(book, "Manuscript");
    const Json notes = tree_of(book, "Notes");
    EXPECT_NE(rows, saved_rows);  // the saved chapter's count moved
    EXPECT_EQ(fresh_trees(book), std::make_pair(saved_rows, notes));
    return {after.manuscript - before.manuscript, after.notes - before.notes};
}

}  // namespace

TEST(PageRoads, ListingsAfterAnAutosaveWalkNoFolder) {
    EXPECT_EQ(autosave_walks(20), (ListingWalks{0, 0}));
    EXPECT_EQ(autosave_walks(400), (ListingWalks{0, 0}));
}

// Kept listings follow what other programs do to the book, answering as a
// fresh listing does after each change.
TEST(PageRoads, KeptListingsFollowOutsideChanges) {
    BookFixture book;
    write_book(book, 6);
    ASSERT_TRUE(health::rebuild_project_index(book.path()));
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a chapter retitled", [&] { book.put(chapter_path(2), chapter_text(2) + "\n# Now titled\n"); }},
        {"a chapter left out of the book",
         [&] {
             book.put(chapter_path(1), "---\ntype: manuscript_unit\nunit_type: chapter\norder: 1000\n"
                                       "include_in_manuscript: false\n---\n\nLeft out.\n");
         }},
        {"a chapter moved in order",
         [&] { book.put(chapter_path(3), "---\ntype: manuscript_unit\nunit_type: chapter\norder: 99000\n---\n\nLate.\n"); }},
        {"a chapter added", [&] { book.put(chapter_path(7), chapter_text(7)); }},
        {"a chapter removed", [&] { fs::remove(book.root() / chapter_path(4)); }},
        {"a chapter made a note", [&] { book.put(chapter_path(5), "---\ntype: note\ntitle: Was five\n---\n"); }},
        {"a note edited", [&] { book.put("notes/idea.md", "---\ntype: note\ntitle: Edited idea\n---\n"); }},
        {"a note removed", [&] { fs::remove(book.root() / "notes/other.md"); }},
        {"a folder of notes added",
         [&] {
             fs::create_directories(book.root() / "notes/more");
             book.put("notes/more/third.md", "---\ntype: note\ntitle: Third\n---\n");
         }},
        {"a hidden folder in the manuscript",
         [&] {
             fs::create_directories(book.root() / "manuscript/.drafts");
             book.put("manuscript/.drafts/old.md", chapter_text(1));
         }},
        {"a part's index retitled",
         [&] {
             fs::create_directories(book.root() / "manuscript/part-1");
             book.put("manuscript/part-1/chapter-9.md", chapter_text(9));
         }},
        {"the part's index", [&] { book.put("manuscript/part-1/index.md", "---\ntitle: The first part\n---\n"); }},
    };
    fresh_trees(book);
    for (const auto& [what, change] : changes) {
        tree_of(book, "Manuscript");
        tree_of(book, "Notes");
        change();
        const std::pair<Json, Json> kept{tree_of(book, "Manuscript"), tree_of(book, "Notes")};
        EXPECT_EQ(kept, fresh_trees(book)) << what;
    }
}
