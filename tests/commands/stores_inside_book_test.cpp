// Every store, log, journal, lock and build folder the app keeps below a
// book's .folionest folder, with one of them a link to a place outside the
// book: every writer runs, and nothing outside changes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>

#include "ai/chat/session_store.hpp"
#include "ai/providers/provenance.hpp"
#include "ai/providers/request_log.hpp"
#include "ai/providers/usage.hpp"
#include "health/index_store.hpp"
#include "layout/settings.hpp"
#include "manuscript/tree.hpp"
#include "notes/affordances_store.hpp"
#include "project/app_log.hpp"
#include "project/book_lock.hpp"
#include "project/book_settings.hpp"
#include "project/journal.hpp"
#include "project/library_fixture.hpp"
#include "project/metadata_paths.hpp"
#include "project/project_trash.hpp"
#include "research/store.hpp"
#include "support/temp_dir.hpp"
#include "versions/project_snapshot.hpp"

namespace folionest {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::LibraryHome;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every entry below `root` with its bytes (a folder's as "/", a link's as its target).
std::map<std::string, std::string> picture_of(const fs::path& root) {
    // The iterator does not enter linked folders by default, so the picture covers just what lies
    // below root, and a link counts as one entry.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        // Asked first, because is_directory follows a link and would record a linked folder as
        // "/", hiding a changed target.
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "/";
        else out[rel] = read_file(it->path());
    }
    return out;
}

// Another program's SQLite file, with a table of its own.
void make_other_database(const fs::path& file) {
    // A real database, so that a writer opening it through the link could add tables without an
    // error and be caught by the changed bytes. A failed ASSERT in here ends only this helper, not
    // the test that called it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE theirs (x); INSERT INTO theirs VALUES (1);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// Runs every writer of the app's own files once.
void run_every_writer(const fs::path& book) {
    // The results are dropped because a writer may refuse, or may put a store of its own in the
    // link's place. Either will do for the caller, which looks only at what happened outside the
    // book.
    const std::string path = book.string();
    (void)project::append_app_log_event(path, "info", "test", "probe", std::nullopt, std::nullopt, std::nullopt,
                                      std::string("line"), Json::object());
    (void)providers::append_provider_request_log(path, "op", "chat", "ask", "https://example.invalid/v1",
                                                 Json{{"input", "chapter text"}}, std::nullopt, nullptr,
                                                 std::nullopt, 0);
    (void)providers::append_provenance_record(book, Json{{"feature", "chat"}});
    providers::AIUsageContext usage;
    usage.operationId = "op";
    usage.provider = "openai";
    usage.model = "m";
    usage.feature = "chat";
    usage.stage = "ask";
    usage.projectPath = path;
    (void)providers::append_usage_record(usage, "succeeded", 1, std::nullopt, std::nullopt, Json::object());
    (void)ai::chat::open_ai_chat_store(book);
    (void)notes::open_affordances_store(book);
    (void)research::open_research_database(book);
    (void)call_command("rebuild_project_index", {{"projectPath", path}});
    (void)manuscript::list_tree_entries(path, "Manuscript");
    (void)project::write_book_journal(book, "probe", Json::object());
    // Clearing straight after writing runs the journal's removal too, which must not reach a file
    // outside either.
    project::clear_book_journal(book, "probe");
    { auto lock = project::BookLock::take(book); }
    (void)layout::save_book_layout_settings({path, Json::object()});
    (void)project::sync_book_settings(book, read_file(book / "book.md"));
    (void)versions::create_project_snapshot({path, {"book.md"}, "probe"});
    // Written anew on each run, since the trash call that follows may have moved the last one
    // away.
    write_file(book / "notes" / "scrap.md", "scrap\n");
    (void)project::move_to_project_trash({path, {"notes/scrap.md"}});
}

// For each case a new book has one of its own entries swapped for a link to another folder, then
// the writers run and pictures of that folder from before and after are compared. New folders per
// case keep one link's effects out of the next.
TEST(StoresInsideBook, NothingOutsideChangesThroughALinkedStoreOrLog) {
    struct Case {
        const char* linked;  // below .folionest; "" is the folder itself
        bool folder;         // the link names a folder (else a SQLite file)
    };
    // The entry "index.sqlite-journal" has the name SQLite gives the rollback journal beside
    // index.sqlite, so there the library itself could write through the link.
    const Case cases[] = {
        {"", true},
        {"logs", true},
        {"ai", true},
        {"journal", true},
        {"snapshots", true},
        {"trash", true},
        {"build", true},
        {"index.sqlite", false},
        {"index.sqlite-journal", false},
        {"ai-chat.sqlite", false},
        {"affordances.sqlite", false},
        {"research.sqlite", false},
        {"book.lock", false},
        {"settings.json", false},
        {"layout-settings.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linked);
        LibraryHome home;
        ASSERT_TRUE(home.create_book("tale", "Tale").ok);
        const fs::path book = home.library() / "tale";
        write_file(book / "manuscript" / "chapter-1.md", "---\ntitle: One\n---\nThe sea.\n");
        TempDir outside;
        const fs::path target = outside / "theirs";
        if (c.folder) {
            fs::create_directories(target);
            // With "logs" linked, this file stands where logs/app.jsonl would be, so an appended
            // line would change bytes that are already there.
            write_file(target / "app.jsonl", "their line\n");
        } else {
            make_other_database(target);
        }
        // The folder itself is a case apart: joining an empty name would leave a trailing slash on
        // the path, which then would not name the link.
        const fs::path link = std::string(c.linked).empty() ? book / ".folionest" : book / ".folionest" / c.linked;
        fs::remove_all(link);
        fs::create_symlink(target, link);
        const auto before = picture_of(outside.path());

        run_every_writer(book);
        // The second run meets what the first left, such as stores already made or a link already
        // replaced.
        run_every_writer(book);

        const auto after = picture_of(outside.path());
        // The loop below walks only the entries found afterwards, so a deleted one would go
        // unseen; the equal count catches it.
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [name, bytes] : after) {
            const auto was = before.find(name);
            EXPECT_TRUE(was != before.end() && was->second == bytes) << name << " changed outside the book";
        }
    }
}

// Sets two treatments of a linked store apart: rebuilding the index puts a real file in the link's
// place, while the chat store and the log are refused with an error.
TEST(StoresInsideBook, RebuildableStoreIsMadeAnewAndKeptStoresAreRefused) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    const fs::path book = home.library() / "tale";
    TempDir outside;
    make_other_database(outside / "index.sqlite");
    make_other_database(outside / "chat.sqlite");
    fs::remove(book / ".folionest" / "index.sqlite");
    fs::create_symlink(outside / "index.sqlite", book / ".folionest" / "index.sqlite");
    fs::create_symlink(outside / "chat.sqlite", book / ".folionest" / "ai-chat.sqlite");
    fs::remove_all(book / ".folionest" / "logs");
    fs::create_symlink(outside.path(), book / ".folionest" / "logs");

    auto rebuilt = call_command("rebuild_project_index", {{"projectPath", book.string()}});
    ASSERT_TRUE(rebuilt.ok) << rebuilt.text;
    // Needed beside the next check, because is_regular_file follows links and would also be true
    // for the database outside.
    EXPECT_FALSE(fs::is_symlink(book / ".folionest" / "index.sqlite"));
    EXPECT_TRUE(fs::is_regular_file(book / ".folionest" / "index.sqlite"));

    auto chat = ai::chat::open_ai_chat_store(book);
    ASSERT_FALSE(chat);
    EXPECT_EQ(chat.error(), "Folionest keeps .folionest/ai-chat.sqlite inside the book, and it is a link to a place "
                            "outside the book, so nothing was written there.");
    auto logged = project::append_metadata_log_line(book, "logs/app.jsonl", "x\n");
    ASSERT_FALSE(logged);
    // The text names "logs", the part of the path that is the link, and not the file below it.
    EXPECT_EQ(logged.error(), project::metadata_link_out_text("logs"));
    // A link to a place inside the book is followed.
    fs::remove(book / ".folionest" / "logs");
    fs::create_directories(book / "kept-logs");
    fs::create_symlink(book / "kept-logs", book / ".folionest" / "logs");
    ASSERT_TRUE(project::append_metadata_log_line(book, "logs/app.jsonl", "x\n"));
    EXPECT_EQ(read_file(book / "kept-logs" / "app.jsonl"), "x\n");
}

}  // namespace
}  // namespace folionest
