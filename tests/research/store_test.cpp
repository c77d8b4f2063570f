/*
 * Tests how the research store is created, migrated, refused and replaced, and pins the small text
 * rules that saving and importing rely on. Each store test builds its starting state by hand in a
 * temporary book folder, calls the research functions, then reads the SQLite file back with plain
 * SQL or as raw bytes, so a result does not depend on the code under test to report it. Raw setup
 * has to come before the first research call on that folder, because opening is what creates or
 * upgrades the store. The last two tests compare given inputs with exact outputs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "research/bibliography.hpp"
#include "research/import.hpp"
#include "research_fixture.hpp"

using namespace folionest;
using folionest::testing::ResearchBook;

namespace {

// Reads the file in binary so that comparisons hold byte for byte. A file that cannot be opened
// reads as an empty string, not as an error.
std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs raw statements on a store file, creating the file if it is absent but not its folder, which
// must already exist. A failed ASSERT here ends this helper alone: the calling test is marked
// failed but runs on.
void exec(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

}  // namespace

// Opening an empty folder builds the whole layout: the attachments folder, the tables and the
// indexes. A change to the schema has to update the version and the counts here together.
TEST(ResearchStore, NewStoreHasTheCurrentSchema) {
    ResearchBook book;
    ASSERT_TRUE(research::open_research_database(book.dir.path()));
    EXPECT_TRUE(std::filesystem::is_directory(book.dir.path() / "research" / "attachments"));
    EXPECT_EQ(book.sql("PRAGMA user_version"), "2");
    EXPECT_EQ(book.sql("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "6");
    // The name pattern leaves out the indexes SQLite makes by itself for keys, whose names begin
    // with sqlite_autoindex.
    EXPECT_EQ(book.sql("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'research_%'"), "15");
    // Opening again changes nothing.
    ASSERT_TRUE(research::open_research_database(book.dir.path()));
    EXPECT_EQ(book.sql("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'research_%'"), "15");
}

// Upgrading from version 1 adds the collection column with its index and rewrites scope ids that
// were folder paths or missing. The spaces around the project id in the manifest check that it is
// trimmed before it goes into those ids.
TEST(ResearchStore, VersionOneStoreIsBroughtUpToDate) {
    ResearchBook book;
    book.put("folionest.project.json", R"({"projectId":" proj-1 "})");
    // SQLite creates a missing file but not a missing folder, so this must precede exec.
    std::filesystem::create_directories(book.dir.path() / ".folionest");
    const std::string folder = book.path();
    // The six rows cover the scope ids an old store can hold. Book items a and b hold folder
    // paths, this book's and another, and both become proj-1, while c holds a plain id and keeps
    // it. Series items d (none) and e (a path ending in :series) become proj-1:series, and f keeps
    // other:series because it is not a path.
    const std::string sql =
        "CREATE TABLE research_items (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, scope_type TEXT NOT NULL,"
        " scope_id TEXT NULL, title TEXT NOT NULL, kind TEXT NOT NULL, source_type TEXT NULL, summary TEXT NULL,"
        " body TEXT NULL, tags_json TEXT NOT NULL DEFAULT '[]', status TEXT NOT NULL DEFAULT 'active',"
        " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "INSERT INTO research_items VALUES ('a','p','book','" + folder + "','A','idea',NULL,NULL,NULL,'[]','active','1','1');"
        "INSERT INTO research_items VALUES ('b','p','book','/elsewhere','B','idea',NULL,NULL,NULL,'[]','active','1','1');"
        "INSERT INTO research_items VALUES ('c','p','book','kept','C','idea',NULL,NULL,NULL,'[]','active','1','1');"
        "INSERT INTO research_items VALUES ('d','p','series',NULL,'D','idea',NULL,NULL,NULL,'[]','active','1','1');"
        "INSERT INTO research_items VALUES ('e','p','series','/x/y:series','E','idea',NULL,NULL,NULL,'[]','active','1','1');"
        "INSERT INTO research_items VALUES ('f','p','series','other:series','F','idea',NULL,NULL,NULL,'[]','active','1','1');"
        "PRAGMA user_version = 1;";
    exec(book.store_file(), sql.c_str());
    ASSERT_TRUE(research::open_research_database(book.dir.path()));
    EXPECT_EQ(book.sql("PRAGMA user_version"), "2");
    EXPECT_EQ(book.sql("SELECT count(*) FROM pragma_table_info('research_items') WHERE name = 'collection_id'"), "1");
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_items WHERE collection_id IS NULL"), "6");
    // The inner query sorts the rows before they are joined. A scope id left NULL would make its
    // whole piece NULL, and group_concat skips those, so the row would be missing from the text.
    EXPECT_EQ(book.sql("SELECT group_concat(id || '=' || scope_id, ' ') FROM (SELECT * FROM research_items ORDER BY id)"),
              "a=proj-1 b=proj-1 c=kept d=proj-1:series e=proj-1:series f=other:series");
    EXPECT_EQ(book.sql("SELECT count(*) FROM sqlite_master WHERE name = 'research_items_collection_idx'"), "1");
}

// A store of the release before has no table of kept keys: it gains one as
// it opens, keeps its items and its version, and an import then keeps the
// key of an entry it skips.
TEST(ResearchStore, StoreWithoutKeptKeysGainsThem) {
    ResearchBook book;
    auto source = book.item("Caring for Security", "source");
    research::ResearchSourceMetadataInput meta;
    meta.citationKey = "kocksch2018";
    meta.doi = "10.1145/3274361";
    source.sourceMetadata = meta;
    book.save(source);
    // The version stays at 2 after the drop, so the number alone cannot tell such a store from a
    // complete one; opening has to notice the absent table.
    exec(book.store_file(), "DROP TABLE research_citation_aliases;");
    // The entry shares its DOI with the saved source but has another key, so the import counts it
    // as a duplicate and skips it.
    book.put("copy.ris", "TY  - JOUR\nID  - copy2018\nDO  - 10.1145/3274361\nER  -\n");
    auto imported = research::import_research_sources({book.path(), (book.dir / "copy.ris").string(), "global", {}});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->skipped, 1u);
    EXPECT_EQ(book.sql("PRAGMA user_version"), "2");
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_items"), "1");
    auto found = research::resolve_research_citation({book.path(), "copy2018"});
    // The outer result tells whether the lookup ran, the inner one whether it found a source; both
    // must hold before the item is read.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->item.title, "Caring for Security");
}

// Version 3 is one above the current schema. Opening must fail without writing a byte, and a
// listing must pass on the same message instead of an empty list.
TEST(ResearchStore, NewerStoreIsRefusedUntouched) {
    ResearchBook book;
    std::filesystem::create_directories(book.dir.path() / ".folionest");
    exec(book.store_file(), "CREATE TABLE other (x); PRAGMA user_version = 3;");
    const std::string before = read_bytes(book.store_file());
    auto db = research::open_research_database(book.dir.path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "This Research Desk database was created by a newer Folionest version.");
    EXPECT_EQ(read_bytes(book.store_file()), before);
    auto listed = research::list_research_items({.projectPath = book.path()});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), db.error());
}

// A damaged store goes aside whole, with the journal that belongs to it (a
// journal left in place would be played into the new store), and never over
// one set aside before.
TEST(ResearchStore, ANewStoreKeepsTheDamagedOneAside) {
    ResearchBook book;
    const auto metadata = book.dir.path() / ".folionest";
    book.put(".folionest/research.sqlite", "first damaged store");
    book.put(".folionest/research.sqlite.damaged", "set aside before");
    book.put(".folionest/research.sqlite-journal", "its journal");
    auto aside = research::start_new_research_store(book.dir.path());
    ASSERT_TRUE(aside) << aside.error();
    // The name ending in .damaged is taken, so the next free one carries the number 2.
    EXPECT_EQ(*aside, metadata / "research.sqlite.damaged-2");
    EXPECT_EQ(read_bytes(metadata / "research.sqlite.damaged-2"), "first damaged store");
    // SQLite looks for a journal under the database's name plus -journal, so the journal has to
    // follow the store's new name to stay paired with it.
    EXPECT_EQ(read_bytes(metadata / "research.sqlite.damaged-2-journal"), "its journal");
    EXPECT_EQ(read_bytes(metadata / "research.sqlite.damaged"), "set aside before");
    EXPECT_FALSE(std::filesystem::exists(metadata / "research.sqlite-journal"));
    // The helper would open an absent file as an empty database with version 0, so the 2 shows
    // that a real store was put in place.
    EXPECT_EQ(book.sql("PRAGMA user_version"), "2");
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_items"), "0");
}

// Preparing a book that has no store succeeds and leaves the folder as it was, unlike opening,
// which creates the store and the attachments folder.
TEST(ResearchStore, PrepareCreatesNothingWithoutAStore) {
    ResearchBook book;
    ASSERT_TRUE(research::prepare_research_database(book.dir.path()));
    EXPECT_FALSE(std::filesystem::exists(book.dir.path() / ".folionest"));
    EXPECT_FALSE(std::filesystem::exists(book.dir.path() / "research"));
}

// The project id comes from the manifest, with the folder's name as the fallback. The scope id
// then depends on the scope type, the project id and the id the caller gave.
TEST(ResearchStore, ProjectIdAndScopeIds) {
    ResearchBook book;
    const auto folder = book.dir.path();
    const std::string name = folder.filename().string();
    struct Case {
        const char* manifest;
        std::string expected;
    };
    // A projectId that is present but unusable, such as 5 or blanks, still hides project_id: the
    // answer is the folder name, not x.
    const Case cases[] = {
        {nullptr, name},
        {R"({"projectId": 5, "project_id": "x"})", name},
        {R"({"projectId": "  ", "project_id": "x"})", name},
        {R"({"project_id": "  spaced  "})", "spaced"},
        {"not json", name},
    };
    for (const auto& c : cases) {
        // Removes the previous case's manifest, so that the case without one really has none.
        std::filesystem::remove(folder / "folionest.project.json");
        if (c.manifest) book.put("folionest.project.json", c.manifest);
        EXPECT_EQ(research::resolve_research_project_id(folder), c.expected) << (c.manifest ? c.manifest : "none");
    }
    // With a trailing slash the last path component is empty, so the name has to be taken from the
    // folder before it.
    EXPECT_EQ(research::resolve_research_project_id(book.path() + "/"), name);

    using research::resolve_research_scope_id;
    // A book scope ignores the given id and a global scope has none. A series keeps a plain id,
    // trimmed, but other:series, a path or no id at all gives this project's own p:series. The
    // upgrade above differs: it leaves other:series in stored rows.
    EXPECT_EQ(resolve_research_scope_id(folder, "p", "book", "anything"), "p");
    EXPECT_EQ(resolve_research_scope_id(folder, "p", "global", "x"), std::nullopt);
    EXPECT_EQ(resolve_research_scope_id(folder, "p", "series", " saga "), "saga");
    EXPECT_EQ(resolve_research_scope_id(folder, "p", "series", "other:series"), "p:series");
    EXPECT_EQ(resolve_research_scope_id(folder, "p", "series", "/abs"), "p:series");
    EXPECT_EQ(resolve_research_scope_id(folder, "p", "series", book.path()), "p:series");
    EXPECT_EQ(resolve_research_scope_id(folder, "p", "series", std::nullopt), "p:series");
}

TEST(ResearchStore, RecordReadersAndSmallRules) {
    using research::research_body_excerpt;
    EXPECT_EQ(research_body_excerpt(" \n\t "), std::nullopt);
    EXPECT_EQ(research_body_excerpt("  a \n\n b  "), "a b");
    // 360 characters is the longest excerpt. White space is collapsed before measuring, so
    // trailing blanks add no dots, while one more word does.
    const std::string exact(360, 'x');
    EXPECT_EQ(research_body_excerpt(exact + "   "), exact);
    EXPECT_EQ(research_body_excerpt(exact + " y"), exact + "...");
    // The accented letter is character 360 but takes two bytes, 361 in all. It must survive whole,
    // which shows that the limit counts characters.
    const std::string multi = std::string(359, 'x') + "\u00e9" + "z";
    EXPECT_EQ(research_body_excerpt(multi), std::string(359, 'x') + "\u00e9...");

    using research::text_list_from_json;
    EXPECT_EQ(text_list_from_json(std::string(" [\"a\",\"b\"] ")), (std::vector<std::string>{"a", "b"}));
    // One wrong element or trailing text empties the whole list; nothing is kept in part and no
    // error is raised.
    for (const char* bad : {"{}", "\"a\"", "[1]", "[\"a\"] x", "nope"})
        EXPECT_TRUE(text_list_from_json(std::string(bad)).empty()) << bad;

    using research::sanitize_attachment_file_name;
    EXPECT_EQ(sanitize_attachment_file_name("Field notes (copy).pdf"), "Field-notes--copy-.pdf");
    // Each character outside the permitted set becomes one dash, however many bytes it has, and
    // leading dashes are then dropped: -t--2024--v2-.pdf loses its first.
    EXPECT_EQ(sanitize_attachment_file_name("\u00c9t\u00e9 2024 (v2).pdf"), "t--2024--v2-.pdf");
    EXPECT_EQ(sanitize_attachment_file_name("///"), "attachment");
    EXPECT_EQ(sanitize_attachment_file_name("-notes-.txt"), "notes-.txt");
    EXPECT_EQ(sanitize_attachment_file_name(".hidden"), ".hidden");

    // The form for comparing identifiers drops case and hyphens, so differently typed copies
    // match; the form as given strips only the resolver or label in front.
    EXPECT_EQ(research::normalize_research_identifier(" 10.1000/ABC-def "), "10.1000/abcdef");
    for (const char* doi : {"https://doi.org/10.1000/ABC-def", "DOI: 10.1000/ABC-def", "http://dx.doi.org/10.1000/ABC-def"}) {
        EXPECT_EQ(research::research_doi_as_given(doi), "10.1000/ABC-def") << doi;
        EXPECT_EQ(research::normalize_research_identifier(doi), "10.1000/abcdef") << doi;
    }
    EXPECT_EQ(research::derive_citation_key("The Art of War: A Study"), "the_art_of_war");
    const std::string fallback = research::derive_citation_key(". . .");
    // The title has no usable word, so the key is made up: the seven characters of source_ and
    // eight more.
    EXPECT_EQ(fallback.size(), 15u);
    EXPECT_TRUE(fallback.starts_with("source_"));
}
