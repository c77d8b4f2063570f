/*
 * Rebuilds the SQLite index of small books and reads the tables back with plain SQL, apart from
 * the code that wrote them. Further tests damage the index, stop a rebuild half way or take away
 * disk space and write access, and expect either a complete new index or the untouched old one.
 * The health check serves as the judge of whether an index is sound. The last two tests call the
 * functions behind the rows directly: kinds, scopes, titles and the counting of codex terms in
 * prose.
 */
#include "health/index_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>

#include "health/health_check.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::health;
using folionest::testing::TempDir;
using folionest::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Rows of one query, each row's columns joined with '|' (NULL as "~").
std::vector<std::string> rows(const fs::path& folder, const std::string& sql) {
    sqlite3* db = nullptr;
    // Opening creates the database if it is missing. Errors are not reported here: a query that
    // fails simply yields no rows, which shows up in the comparison by the caller.
    sqlite3_open((folder / ".folionest" / "index.sqlite").c_str(), &db);
    std::vector<std::string> out;
    // SQLite takes a plain C function pointer, so the lambda cannot capture anything and receives
    // the vector through the void pointer. Returning 0 lets the query go on; any other value would
    // stop it.
    sqlite3_exec(
        db, sql.c_str(),
        [](void* sink, int n, char** values, char**) {
            std::string row;
            for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "~");
            static_cast<std::vector<std::string>*>(sink)->push_back(row);
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

}  // namespace

TEST(IndexRebuild, BookFixtureReportAndRows) {
    TempDir dir;
    write_file(dir / "book.md", "---\ntitle: The Long Road\n---\n\n# The Long Road\n");
    // The prose is written for the mention counts: Anna once, Annie once, the captain twice in
    // different case, and Annabel, which must not count as Anna. The key tags is repeated on
    // purpose.
    write_file(dir / "manuscript/chapter-1.md",
               "---\nid: ch1\ntitle: Arrival\ninclude_in_manuscript: true\ntags: a\ntags: b\n---\n"
               "Anna met the captain. Annie laughed; Annabel did not. THE CAPTAIN left.\n");
    write_file(dir / "manuscript/chapter-1.beat-sheet.md", "---\nfor: manuscript/chapter-1.md\n---\nBeats\n");
    // Has no for key, so its target cannot be read from the front matter. The rows below expect
    // manuscript/prose.md for it.
    write_file(dir / "manuscript/notes.md", "---\ntype: chapter_notes\n---\nNotes\n");
    write_file(dir / "codex/characters/anna.md",
               "---\nname: Anna\naliases: [Annie, 'Ann', the captain]\n---\nA sailor.\n");
    // A single alias without brackets is to become a list of one. It is also one of Anna's
    // aliases, which makes the term ambiguous.
    write_file(dir / "codex/characters/bo.md", "---\nname: Bo\naliases: the captain\n---\n");
    // Each field tests one rule: the blank title gives way to the heading Sea, the note type loses
    // its outer spaces, TRUE in capitals counts as pinned, and the status keeps its capital.
    write_file(dir / "notes/idea.md", "---\ntitle:\nnote_type: \" idea \"\npinned: TRUE\nstatus: Final\n---\n# Sea\n");
    write_file(dir / ".hidden/x.md", "hidden");
    write_file(dir / "node_modules/y.md", "skipped");
    // The byte 0xE9 followed by a space is not valid UTF-8. The file is still indexed, and is also
    // named in the list of invalid files.
    write_file(dir / "bad.md", std::string("caf\xe9 ok\n"));

    auto report = rebuild_project_index(dir.path().string());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->projectKind, "book");
    // Ten Markdown files were written. The ones under .hidden and node_modules are passed over,
    // which leaves eight. All of these but bad.md have front matter, hence seven blocks.
    EXPECT_EQ(report->markdownFiles, 8u);
    EXPECT_EQ(report->indexedFiles, 8u);
    EXPECT_EQ(report->frontmatterBlocks, 7u);
    EXPECT_EQ(report->databasePath, (dir.path() / ".folionest" / "index.sqlite").string());
    ASSERT_EQ(report->sampleFiles.size(), 8u);
    EXPECT_EQ(report->sampleFiles[0].path, "bad.md");
    EXPECT_EQ(report->invalidUtf8Files, (std::vector<std::string>{"bad.md"}));

    const auto& d = dir.path();
    // Ids follow the sorted paths, so bad.md is 1 and manuscript/chapter-1.md is 6. The front
    // matter query below relies on that 6, and adding a file to the fixture would shift it.
    EXPECT_EQ(rows(d, "SELECT path, kind FROM files ORDER BY id"),
              (std::vector<std::string>{"bad.md|note", "book.md|book", "codex/characters/anna.md|character",
                                        "codex/characters/bo.md|character", "manuscript/chapter-1.beat-sheet.md|beat_sheet",
                                        "manuscript/chapter-1.md|manuscript", "manuscript/notes.md|chapter_notes",
                                        "notes/idea.md|note"}));
    // A repeated key keeps its first value and does not fail the rebuild.
    EXPECT_EQ(rows(d, "SELECT key, value FROM frontmatter WHERE file_id = 6 ORDER BY rowid"),
              (std::vector<std::string>{"id|ch1", "title|Arrival", "include_in_manuscript|true", "tags|a"}));
    // The beat sheet and the chapter notes lie in the manuscript folder too, but only the chapter
    // becomes a unit; the other two are planning documents.
    EXPECT_EQ(rows(d, "SELECT path, unit_type, parent_path, include_in_manuscript FROM manuscript_units"),
              (std::vector<std::string>{"manuscript/chapter-1.md|chapter|manuscript|1"}));
    EXPECT_EQ(rows(d, "SELECT planning_type, target_path FROM planning_documents ORDER BY id"),
              (std::vector<std::string>{"beat_sheet|manuscript/chapter-1.md", "chapter_notes|manuscript/prose.md"}));
    EXPECT_EQ(rows(d, "SELECT type, name, aliases, scope_path FROM codex_entries ORDER BY id"),
              (std::vector<std::string>{"character|Anna|[\"Annie\",\"Ann\",\"the captain\"]|",
                                        "character|Bo|[\"the captain\"]|"}));
    // The search table holds the aliases as words separated by spaces, while codex_entries keeps
    // them as a JSON array.
    EXPECT_EQ(rows(d, "SELECT aliases FROM codex_entries_fts WHERE rowid = 1"),
              (std::vector<std::string>{"Annie Ann the captain"}));
    EXPECT_EQ(rows(d, "SELECT title, note_type, pinned, status FROM notes WHERE path = 'notes/idea.md'"),
              (std::vector<std::string>{"Sea|idea|1|Final"}));
    // Terms are stored in lower case. The captain is counted twice and names both entries, so it
    // is marked ambiguous. Ann and Bo do not occur as whole words and get no row.
    EXPECT_EQ(rows(d, "SELECT alias, entry_paths, mention_count, ambiguous FROM codex_mentions ORDER BY alias"),
              (std::vector<std::string>{"anna|[\"codex/characters/anna.md\"]|1|0",
                                        "annie|[\"codex/characters/anna.md\"]|1|0",
                                        "the captain|[\"codex/characters/anna.md\",\"codex/characters/bo.md\"]|2|1"}));
    EXPECT_EQ(rows(d, "SELECT count(*) FROM files_fts WHERE files_fts MATCH 'laughed'"), (std::vector<std::string>{"1"}));
    // These tables must exist even though nothing fills them here. A missing table would make the
    // query fail and return no rows, which differs from the one row holding 0.
    for (const char* empty : {"links", "mentions", "report_references", "story_state_artifacts", "story_timeline_events"})
        EXPECT_EQ(rows(d, std::string("SELECT count(*) FROM ") + empty), (std::vector<std::string>{"0"})) << empty;

    // A second rebuild starts the ids again at 1.
    ASSERT_TRUE(rebuild_project_index(dir.path().string()));
    EXPECT_EQ(rows(d, "SELECT min(id), max(id) FROM files"), (std::vector<std::string>{"1|8"}));
}

TEST(IndexRebuild, EmptyFolderAndOldSchema) {
    TempDir dir;
    fs::create_directories(dir / ".folionest");
    {
        sqlite3* db = nullptr;
        sqlite3_open((dir / ".folionest/index.sqlite").c_str(), &db);
        // An index with a files table of only two columns. Had the rebuild kept this table, its
        // own columns would be missing; the eight columns counted below show that it was replaced.
        sqlite3_exec(db, "CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    auto report = rebuild_project_index(dir.path().string());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->projectKind, "unknown");
    // A folder without documents is not an error: the rebuild succeeds with no files and an
    // unknown kind. Only a folder that does not exist fails.
    EXPECT_EQ(report->markdownFiles, 0u);
    EXPECT_TRUE(report->sampleFiles.empty());
    EXPECT_EQ(rows(dir.path(), "SELECT count(*) FROM pragma_table_info('files')"), (std::vector<std::string>{"8"}));
    EXPECT_FALSE(rebuild_project_index((dir / "missing").string()));
}

// Keeps only issues of the index category, because these fixtures also lack things such as a
// manifest or document ids that have no bearing on the index.
std::vector<std::string> index_issues(const fs::path& folder) {
    std::vector<std::string> out;
    const auto report = run_project_health_check(folder.string()).value();
    for (const auto& issue : report.issues)
        if (issue.category == "index") out.push_back(issue.code + ": " + issue.message);
    return out;
}

// The leading dot matters: it picks out the temporary files of a rebuild and leaves out
// index.sqlite itself. The names are sorted because a directory is listed in no fixed order.
std::vector<std::string> leftovers(const fs::path& metadata) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(metadata))
        if (entry.path().filename().string().starts_with(".index.sqlite")) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(IndexRebuild, DamagedStoreIsNamedByTheCheckAndRebuilt) {
    TempDir dir;
    write_file(dir / "book.md", "---\ntitle: B\n---\n");
    std::string prose;
    // About 130 KB of prose makes the store many pages long, so that its middle, where two of the
    // cases below do their damage, holds real content.
    for (int i = 0; i < 4000; ++i) prose += "The river ran on past word " + std::to_string(i) + ".\n";
    write_file(dir / "manuscript/chapter-1.md", prose);
    ASSERT_TRUE(rebuild_project_index(dir.path().string()));
    EXPECT_TRUE(index_issues(dir.path()).empty());
    const fs::path store = dir / ".folionest/index.sqlite";
    const auto whole = fs::file_size(store);

    const std::string damaged = "INDEX_CORRUPT: The project index is damaged and can be rebuilt from local files.";
    struct Case { const char* name; std::function<void()> damage; };
    // The three cases differ in what is still right. The first has no valid header, the second has
    // a good header but lacks its second half, and the third has header and length intact with
    // blank bytes in the middle. Looking only at the header would miss the last two.
    for (const auto& [name, damage] : std::initializer_list<Case>{
             {"garbage", [&] { write_file(store, "this is not a database, but it opens"); }},
             {"cut in half", [&] { fs::resize_file(store, whole / 2); }},
             {"zeroed pages", [&] {
                  // Opening for both input and output keeps the existing content. With output
                  // alone the file would be emptied first, and the case would no longer test blank
                  // pages.
                  std::fstream f(store, std::ios::in | std::ios::out | std::ios::binary);
                  f.seekp(static_cast<std::streamoff>(whole / 2));
                  f << std::string(8192, '\0');
              }}}) {
        // Each case starts from a sound index, so the damage of one does not carry over into the
        // next.
        ASSERT_TRUE(rebuild_project_index(dir.path().string())) << name;
        damage();
        EXPECT_EQ(index_issues(dir.path()), (std::vector<std::string>{damaged})) << name;
        auto rebuilt = rebuild_project_index(dir.path().string());
        ASSERT_TRUE(rebuilt) << name << ": " << rebuilt.error();
        EXPECT_EQ(rows(dir.path(), "SELECT path FROM files ORDER BY id"),
                  (std::vector<std::string>{"book.md", "manuscript/chapter-1.md"}))
            << name;
        EXPECT_TRUE(index_issues(dir.path()).empty()) << name;
    }
}

TEST(IndexRebuild, FailedOrKilledRebuildKeepsTheOldIndex) {
    TempDir dir;
    write_file(dir / "book.md", "---\ntitle: B\n---\n");
    write_file(dir / "manuscript/chapter-1.md", "One.\n");
    ASSERT_TRUE(rebuild_project_index(dir.path().string()));
    const fs::path metadata = dir / ".folionest";
    // What a rebuild killed long ago left: its unfinished file and journal.
    write_file(metadata / ".index.sqlite.tmp-killed00000", "half a store");
    write_file(metadata / ".index.sqlite.tmp-killed00000-journal", "journal");
    // The times are set back an hour so that the two files look like the remains of a rebuild long
    // gone and not of one still at work.
    for (const char* old : {".index.sqlite.tmp-killed00000", ".index.sqlite.tmp-killed00000-journal"})
        fs::last_write_time(metadata / old, fs::file_time_type::clock::now() - std::chrono::hours(1));

    // The next rebuild runs out of room part way through (a full disk).
    std::string prose;
    for (int i = 0; i < 60000; ++i) prose += "Word " + std::to_string(i) + " follows word. ";
    write_file(dir / "manuscript/chapter-2.md", prose);
    // The cap leaves 64 KiB above the size of the old index, while the new chapter alone is about
    // 1.5 MB. The rebuild can therefore start writing but cannot finish.
    const auto limit = fs::file_size(metadata / "index.sqlite") + 64 * 1024;
    auto answer = folionest::testing::detail::run_child(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // The limit is set in a child because a lowered hard limit cannot in general be raised
            // again and would bind the tests that follow. Exceeding it raises SIGXFSZ, which ends
            // a process by default; with the signal ignored the write fails with an error that the
            // rebuild can report.
            const rlimit cap{limit, limit};
            return ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
        },
        [&] {
            auto report = rebuild_project_index(dir.path().string());
            return report ? std::string("built") : report.error();
        });
    ASSERT_TRUE(answer);
    EXPECT_NE(*answer, "built");
    // Chapter 2 is absent, so this is the old index and not a partly written new one. The
    // quick_check that follows shows that the file is also whole, since it answers with the single
    // row ok only then.
    EXPECT_EQ(rows(dir.path(), "SELECT path FROM files ORDER BY id"),
              (std::vector<std::string>{"book.md", "manuscript/chapter-1.md"}));
    EXPECT_EQ(rows(dir.path(), "PRAGMA quick_check"), (std::vector<std::string>{"ok"}));
    // Neither the failed rebuild's file nor the killed one's stays behind.
    EXPECT_TRUE(leftovers(metadata).empty());

    // With room again the rebuild takes the old index's place.
    ASSERT_TRUE(rebuild_project_index(dir.path().string()));
    // The same book as in the failed run, now with its third file indexed, which shows that the
    // failure left nothing behind that blocks a later rebuild.
    EXPECT_EQ(rows(dir.path(), "SELECT count(*) FROM files"), (std::vector<std::string>{"3"}));
}

// A rebuild with no room, or in a read-only book, says so in the app's words
// and leaves the old index in place.
TEST(IndexRebuild, AFullOrReadOnlyDiskIsToldAsSuch) {
    TempDir dir;
    fs::create_directories(dir / "small");
    // The work runs on a file system of 512 KiB and reports back as one string. Each way it can
    // end has its own text, so the comparison below also tells at which step it went wrong.
    auto full = folionest::testing::run_on_small_tmpfs(dir / "small", 512 * 1024, [&] {
        const fs::path book = dir / "small/book";
        write_file(book / "book.md", "---\ntitle: B\n---\n");
        write_file(book / "manuscript/chapter-1.md", "One.\n");
        if (!rebuild_project_index(book.string())) return std::string("no first index");
        std::string prose;
        // The 300 KiB of prose still fits on the disk beside the first index, but leaves at most
        // 212 KiB, too little for a new index that holds the text again.
        for (int i = 0; prose.size() < 300 * 1024; ++i) prose += "Word " + std::to_string(i) + " follows word. ";
        write_file(book / "manuscript/chapter-2.md", prose);
        auto rebuilt = rebuild_project_index(book.string());
        if (rebuilt) return std::string("built");
        // The suffix is added only if the old index has vanished, so one comparison checks both
        // the message and that the index is still there.
        return rebuilt.error() + (fs::exists(book / ".folionest/index.sqlite") ? "" : " (index gone)");
    });
    if (!full) GTEST_SKIP() << "no mount namespace for a small disk";
    EXPECT_EQ(*full, "The disk holding this book is full, so the project index was not rebuilt. Free some space and "
                     "try again.");

    write_file(dir / "book.md", "---\ntitle: B\n---\n");
    write_file(dir / "manuscript/chapter-1.md", "One.\n");
    ASSERT_TRUE(rebuild_project_index(dir.path().string()));
    auto read_only = folionest::testing::run_on_read_only_folder(dir.path(), [&] {
        auto rebuilt = rebuild_project_index(dir.path().string());
        return rebuilt ? std::string("built") : rebuilt.error();
    });
    // The small disk could be set up if the test got this far, so a missing answer here counts as
    // a failure and not as a reason to skip.
    ASSERT_TRUE(read_only);
    EXPECT_EQ(*read_only, "This book's folder is read-only, so the project index was not rebuilt. Make the folder "
                          "writable (or copy the book to one that is) and try again.");
    EXPECT_EQ(rows(dir.path(), "SELECT path FROM files ORDER BY id"),
              (std::vector<std::string>{"book.md", "manuscript/chapter-1.md"}));
}

TEST(IndexRebuild, KindsAndProjectKinds) {
    struct Case { const char* path; const char* kind; };
    // The kind follows from the folders and the file name, not from the content. Series.md matches
    // despite its capital, people gives the same kind as characters, and a codex folder inside a
    // book is still recognised. A notes folder below manuscript stays manuscript, and a path that
    // fits nothing becomes a note.
    for (auto [path, kind] : std::initializer_list<Case>{{"Series.md", "series"}, {"people/bob.md", "character"},
                                                        {"characters/anna.md", "character"}, {"scenes/a.md", "scene"},
                                                        {"books/book-one/book.md", "manuscript"},
                                                        {"books/book-one/codex/characters/x.md", "character"},
                                                        {"manuscript/notes/idea.md", "manuscript"},
                                                        {"places/port.md", "place"}, {"misc.md", "note"}})
        EXPECT_EQ(index_object_type_for_folder(path), kind) << path;
    // What counts is how many different books the paths name: book-one and book-two make a series,
    // while two files of book-one make a single book. A shared folder is enough for a series, and
    // no paths at all give unknown.
    EXPECT_EQ(index_project_kind({"books/book-one/a.md", "books/book-two/b.md"}), "series");
    EXPECT_EQ(index_project_kind({"books/book-one/a.md", "books/book-one/b.md"}), "book");
    EXPECT_EQ(index_project_kind({"shared/x.md"}), "series");
    EXPECT_EQ(index_project_kind({}), "unknown");
    // The scope is the part of the path before the codex folder, so an entry in the codex at the
    // top of the project has an empty scope.
    EXPECT_EQ(codex_entry_scope_path("books/one/codex/characters/a.md"), "books/one");
    EXPECT_EQ(codex_entry_scope_path("codex/characters/a.md"), "");
    EXPECT_EQ(normalize_note_type("Idea"), "scratch");
    EXPECT_EQ(file_stem_title("a/b/c.mdx"), "c");
}

TEST(CodexMentions, WholeWordsAndOverlap) {
    // The alias anna repeats the name Anna, and the second alias is blank. Neither may add a count
    // or list the entry's path twice.
    const std::vector<CodexTermSource> sources = {{"codex/characters/anna.md", "Anna", {"anna", " "}},
                                                  {"codex/items/aa.md", "aa", {}},
                                                  {"codex/characters/elise.md", "Élise", {}}};
    struct Case { const char* text; const char* term; std::uint64_t count; };
    // The apostrophe ends a word, but the underscore and the letter é belong to one, so anna_b and
    // éanna do not match. In aaa the term aa is only part of a word. The last case expects nothing
    // under élise, since the capital É of the name is not turned into a small letter.
    for (auto [text, term, count] : std::initializer_list<Case>{{"Anna's book", "anna", 1},
                                                               {"Annabel and anna_b", "anna", 0},
                                                               {"ANNA, anna. (Anna)", "anna", 3},
                                                               {"aaa", "aa", 0},
                                                               {"aa aa", "aa", 2},
                                                               {"éanna", "anna", 0},
                                                               {"élise", "élise", 0}}) {
        // A term that is not found may be missing from the result altogether, so the count starts
        // at zero and absence is read as no mentions.
        std::uint64_t found = 0;
        for (const auto& mention : count_codex_mentions(text, sources))
            if (mention.alias == term) {
                found = mention.mention_count;
                EXPECT_EQ(mention.entry_paths.size(), 1u);
            }
        EXPECT_EQ(found, count) << text << " / " << term;
    }
}
