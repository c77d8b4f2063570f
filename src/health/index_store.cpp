/*
 * Builds, refreshes and reads a SQLite store derived from a project's Markdown files.
 * inspect_project_index first tries refresh_index_store, which indexes again just the files whose
 * stamps differ, and turns to rebuild_index_store when that gives no answer; a rebuild fills a new
 * file beside the old store and renames it into place. Both ways send each file through
 * index_file, which spreads it over the tables inside one transaction that the caller opens,
 * commits or rolls back. The codex names must be gathered into a CodexMentionCounter before the
 * first chapter is indexed, because mentions are counted as a chapter is read. kept_note_facts and
 * UnitFactsStore later open the same store and answer from its rows, with file stamps to tell
 * whether a row still fits its file.
 */
#include "health/index_store.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "codex/types.hpp"
#include "core/free_names.hpp"
#include "core/hashing.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::health {

namespace fs = std::filesystem;
using project::FrontMatterEntries;

namespace {

// The three drop lists run in this order so that each table with a foreign key to files is gone
// before files itself. With foreign keys on, SQLite empties a parent table before dropping it, and
// that would cascade through any children still there.
constexpr const char* kDropChildren =
    "DROP TABLE IF EXISTS codex_entries_fts;"
    "DROP TABLE IF EXISTS codex_mentions;"
    "DROP TABLE IF EXISTS notes_fts;"
    "DROP TABLE IF EXISTS notes;"
    "DROP TABLE IF EXISTS codex_entries;";
constexpr const char* kDropFilesFts = "DROP TABLE IF EXISTS files_fts;";
constexpr const char* kDropRest =
    "DROP TABLE IF EXISTS report_references;"
    "DROP TABLE IF EXISTS mentions;"
    "DROP TABLE IF EXISTS links;"
    "DROP TABLE IF EXISTS planning_documents;"
    "DROP TABLE IF EXISTS story_timeline_events;"
    "DROP TABLE IF EXISTS story_state_artifacts;"
    "DROP TABLE IF EXISTS manuscript_units;"
    "DROP TABLE IF EXISTS objects;"
    "DROP TABLE IF EXISTS frontmatter;"
    "DROP TABLE IF EXISTS files;"
    "DROP TABLE IF EXISTS file_stamps;";

// An FTS5 table cannot take part in a foreign key, so its rows are tied to a plain table by rowid
// alone: files_fts to files.id, codex_entries_fts to codex_entries.id, notes_fts to notes.id.
// Deleting a files row cascades to the tables that reference it but leaves the FTS rows standing,
// and file_stamps too, which is keyed by path. Whoever deletes a file must clear those by hand, as
// refresh_index_store does.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  title TEXT,
  content_hash TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL,
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS frontmatter (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (file_id, key)
);
CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5(path, title, body);
CREATE TABLE IF NOT EXISTS objects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  name TEXT NOT NULL,
  source_path TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS objects_type_name_idx ON objects(type, name);
CREATE TABLE IF NOT EXISTS codex_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  path TEXT NOT NULL UNIQUE,
  scope_path TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL,
  name TEXT NOT NULL,
  aliases TEXT NOT NULL DEFAULT '[]',
  short_description TEXT NOT NULL DEFAULT '',
  categories TEXT NOT NULL DEFAULT '[]',
  tags TEXT NOT NULL DEFAULT '[]',
  global INTEGER NOT NULL DEFAULT 0,
  ai_context TEXT NOT NULL DEFAULT '',
  do_not_contradict TEXT NOT NULL DEFAULT '[]',
  modified_ms INTEGER NOT NULL,
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS codex_entries_type_name_idx ON codex_entries(type, name);
CREATE INDEX IF NOT EXISTS codex_entries_scope_idx ON codex_entries(scope_path);
CREATE INDEX IF NOT EXISTS codex_entries_global_idx ON codex_entries(global);
CREATE VIRTUAL TABLE IF NOT EXISTS codex_entries_fts USING fts5(type, name, aliases, short_description,
  categories, tags, ai_context, do_not_contradict, body, path);
CREATE TABLE IF NOT EXISTS notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  path TEXT NOT NULL UNIQUE,
  note_id TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL,
  aliases TEXT NOT NULL DEFAULT '[]',
  short_description TEXT NOT NULL DEFAULT '',
  categories TEXT NOT NULL DEFAULT '[]',
  tags TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'draft',
  note_type TEXT NOT NULL DEFAULT 'scratch',
  source TEXT NOT NULL DEFAULT '',
  linked_scene TEXT NOT NULL DEFAULT '',
  linked_chapter TEXT NOT NULL DEFAULT '',
  linked_codex_entries TEXT NOT NULL DEFAULT '[]',
  pinned INTEGER NOT NULL DEFAULT 0,
  favorite INTEGER NOT NULL DEFAULT 0,
  include_in_ai_context INTEGER NOT NULL DEFAULT 0,
  ai_context TEXT NOT NULL DEFAULT '',
  modified_ms INTEGER NOT NULL,
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS notes_type_title_idx ON notes(note_type, title);
CREATE INDEX IF NOT EXISTS notes_pinned_idx ON notes(pinned);
CREATE INDEX IF NOT EXISTS notes_favorite_idx ON notes(favorite);
CREATE INDEX IF NOT EXISTS notes_ai_context_idx ON notes(include_in_ai_context);
CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(note_type, title, aliases, short_description,
  categories, tags, status, source, linked_scene, linked_chapter, linked_codex_entries, ai_context, body, path);
CREATE TABLE IF NOT EXISTS codex_mentions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  alias TEXT NOT NULL,
  entry_paths TEXT NOT NULL,
  mention_count INTEGER NOT NULL DEFAULT 1,
  ambiguous INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS codex_mentions_file_idx ON codex_mentions(file_id);
CREATE INDEX IF NOT EXISTS codex_mentions_alias_idx ON codex_mentions(alias);
CREATE TABLE IF NOT EXISTS manuscript_units (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  path TEXT NOT NULL UNIQUE,
  title TEXT,
  unit_type TEXT NOT NULL,
  parent_path TEXT,
  order_index INTEGER,
  include_in_manuscript INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS manuscript_units_parent_idx ON manuscript_units(parent_path);
CREATE INDEX IF NOT EXISTS manuscript_units_type_idx ON manuscript_units(unit_type);
CREATE TABLE IF NOT EXISTS story_state_artifacts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  artifact_type TEXT NOT NULL,
  source_of_truth INTEGER NOT NULL DEFAULT 0,
  refresh_scope TEXT,
  source_hash TEXT NOT NULL DEFAULT '',
  generated_from TEXT NOT NULL DEFAULT '[]',
  modified_ms INTEGER NOT NULL,
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS story_state_artifacts_type_idx ON story_state_artifacts(artifact_type);
CREATE INDEX IF NOT EXISTS story_state_artifacts_refresh_idx ON story_state_artifacts(refresh_scope);
CREATE TABLE IF NOT EXISTS story_timeline_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_id TEXT NOT NULL,
  sequence TEXT NOT NULL DEFAULT '',
  source_path TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  participants TEXT NOT NULL DEFAULT '[]',
  known_by_characters TEXT NOT NULL DEFAULT '[]',
  character_state_changes TEXT NOT NULL DEFAULT '[]',
  modified_ms INTEGER NOT NULL,
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS story_timeline_events_event_idx ON story_timeline_events(event_id);
CREATE INDEX IF NOT EXISTS story_timeline_events_source_idx ON story_timeline_events(source_path);
CREATE TABLE IF NOT EXISTS planning_documents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  path TEXT NOT NULL UNIQUE,
  title TEXT,
  planning_type TEXT NOT NULL,
  target_path TEXT,
  include_in_manuscript INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS planning_documents_target_idx ON planning_documents(target_path);
CREATE TABLE IF NOT EXISTS links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  from_file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  to_path TEXT NOT NULL,
  relationship TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS links_from_file_idx ON links(from_file_id);
CREATE TABLE IF NOT EXISTS mentions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  object_type TEXT NOT NULL,
  object_name TEXT NOT NULL,
  mention_count INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS mentions_file_idx ON mentions(file_id);
CREATE TABLE IF NOT EXISTS report_references (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  report_file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  target_path TEXT NOT NULL,
  report_type TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS report_references_target_idx ON report_references(target_path);
CREATE TABLE IF NOT EXISTS file_stamps (
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL,
  changed_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  frontmatter INTEGER NOT NULL,
  valid_utf8 INTEGER NOT NULL
) WITHOUT ROWID;
)SQL";

// SQLite keeps one message per connection and a later call may replace it, so read this before a
// ROLLBACK or any further statement. A null handle gets the fixed sentence.
std::string db_error(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "The project index could not be written.";
}

// The string may hold several statements; they run in order and stop at the first that fails, so
// the earlier ones stay in force unless the caller has opened a transaction around them.
std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied out before its buffer is freed. sqlite3_free accepts null, so the
        // case without a message needs no test.
        std::string text = error ? error : db_error(db);
        sqlite3_free(error);
        return std::unexpected(text);
    }
    return {};
}

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// One prepared insert, values bound by number and run once per row.
class Insert {
public:
    // Calls are chained in the order of the statement's ?1, ?2 and so on, and the chain ends with
    // run. The connection is borrowed, so it must outlive the Insert, whose statement has to be
    // finalised before the connection can close.
    Insert(sqlite3* db, Statement statement) : db_(db), statement_(std::move(statement)) {}
    Insert& text(std::string_view value) {
        // SQLite numbers parameters from 1, so the index is raised before it is used: the first
        // call after a run binds ?1. SQLITE_TRANSIENT makes SQLite copy the bytes at once, which
        // lets callers pass temporaries such as the result of json_list.
        sqlite3_bind_text(statement_.get(), ++index_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Insert& maybe(const std::optional<std::string>& value) {
        if (value) return text(std::string_view(*value));
        // The null still takes up a number. Skipping it would shift the values that follow into
        // the wrong columns.
        sqlite3_bind_null(statement_.get(), ++index_);
        return *this;
    }
    Insert& integer(std::int64_t value) {
        sqlite3_bind_int64(statement_.get(), ++index_, value);
        return *this;
    }
    Insert& maybe(const std::optional<std::int64_t>& value) {
        if (value) return integer(*value);
        sqlite3_bind_null(statement_.get(), ++index_);
        return *this;
    }
    // Returns the rowid of the new row, which callers use as file_id or as the rowid of the
    // matching FTS row. For file_stamps, a WITHOUT ROWID table, SQLite does not update that
    // number, so there the result tells success and nothing more.
    std::expected<std::int64_t, std::string> run() {
        const int rc = sqlite3_step(statement_.get());
        // The statement is reset, cleared and counted back to zero even when the step failed, so
        // the next chain starts at ?1 with no value left over from this row.
        sqlite3_reset(statement_.get());
        sqlite3_clear_bindings(statement_.get());
        index_ = 0;
        if (rc != SQLITE_DONE) return std::unexpected(db_error(db_));
        return sqlite3_last_insert_rowid(db_);
    }

private:
    sqlite3* db_;
    Statement statement_;
    int index_ = 0;
};

// On failure the caller gets SQLite's message; prepared further down does the same work but
// answers null, for callers that react to a failure without reporting it.
std::expected<Insert, std::string> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::unexpected(db_error(db));
    }
    return Insert(db, Statement(raw));
}

// The members stand in the same order as the statements in prepare_inserts, which fills them by
// position. Adding one means changing the list here, the SQL array and the final initialiser
// together.
struct Inserts {
    Insert files, frontmatter, files_fts, objects, units, planning, codex, codex_fts, notes, notes_fts, mentions,
        stamps;
};

std::expected<Inserts, std::string> prepare_inserts(sqlite3* db) {
    // The include_in_manuscript column is fixed in the SQL: 1 for manuscript units, 0 for planning
    // documents. The stamps statement alone replaces an existing row; the others fail on a path
    // that is already stored where the column is unique, so old rows must be dropped first.
    const char* sql[] = {
        "INSERT INTO files (path, kind, title, content_hash, bytes, modified_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        "INSERT INTO frontmatter (file_id, key, value) VALUES (?1, ?2, ?3)",
        "INSERT INTO files_fts (rowid, path, title, body) VALUES (?1, ?2, ?3, ?4)",
        "INSERT INTO objects (file_id, type, name, source_path) VALUES (?1, ?2, ?3, ?4)",
        "INSERT INTO manuscript_units (file_id, path, title, unit_type, parent_path, order_index, "
        "include_in_manuscript) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)",
        "INSERT INTO planning_documents (file_id, path, title, planning_type, target_path, include_in_manuscript) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
        "INSERT INTO codex_entries (file_id, path, scope_path, type, name, aliases, short_description, categories, "
        "tags, global, ai_context, do_not_contradict, modified_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        "INSERT INTO codex_entries_fts (rowid, type, name, aliases, short_description, categories, tags, "
        "ai_context, do_not_contradict, body, path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        "INSERT INTO notes (file_id, path, note_id, title, aliases, short_description, categories, tags, status, "
        "note_type, source, linked_scene, linked_chapter, linked_codex_entries, pinned, favorite, "
        "include_in_ai_context, ai_context, modified_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
        "INSERT INTO notes_fts (rowid, note_type, title, aliases, short_description, categories, tags, status, "
        "source, linked_scene, linked_chapter, linked_codex_entries, ai_context, body, path) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        "INSERT INTO codex_mentions (file_id, alias, entry_paths, mention_count, ambiguous) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        "INSERT OR REPLACE INTO file_stamps (path, size, modified_ns, changed_ns, inode, frontmatter, valid_utf8) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    };
    // Insert has no default constructor, so the statements are gathered here first and moved into
    // the struct once all of them have been prepared. An early return finalises those already
    // made.
    std::vector<Insert> made;
    for (const char* text : sql) {
        auto insert = prepare(db, text);
        if (!insert) return std::unexpected(insert.error());
        made.push_back(std::move(*insert));
    }
    return Inserts{std::move(made[0]), std::move(made[1]), std::move(made[2]), std::move(made[3]),
                   std::move(made[4]), std::move(made[5]), std::move(made[6]), std::move(made[7]),
                   std::move(made[8]), std::move(made[9]), std::move(made[10]), std::move(made[11])};
}

// The plain tables keep lists as JSON text so they can be read back item by item, as
// refresh_index_store does with aliases. The FTS tables get the same items joined by spaces
// instead.
std::string json_list(const std::vector<std::string>& items) {
    return core::to_compact_json(OrderedJson(items));
}

std::string value_or(const FrontMatterEntries& entries, std::string_view key, std::string_view fallback = {}) {
    auto value = project::front_matter_value(entries, key);
    return value ? *value : std::string(fallback);
}

// Writes one row to notes and a matching one to notes_fts, or nothing at all when the path and
// front matter do not make the file a note. It is called for each indexed file and does the
// sorting out itself.
std::expected<void, std::string> index_note_file(Inserts& inserts, std::int64_t file_id, const std::string& path,
                                                 const FrontMatterEntries& entries,
                                                 const std::optional<std::string>& title, std::string_view body,
                                                 std::uint64_t modified_ms) {
    if (!project::is_note_document(path, entries)) return {};
    using project::front_matter_flag;
    using project::front_matter_list;
    using project::front_matter_value;
    // The title comes from the front matter, else from the title derived for the document, else it
    // is "Untitled Note", so the NOT NULL column is always filled.
    std::string note_title = front_matter_value(entries, "title").value_or(title.value_or("Untitled Note"));
    auto aliases = front_matter_list(entries, "aliases");
    auto categories = front_matter_list(entries, "categories");
    auto tags = front_matter_list(entries, "tags");
    auto linked = front_matter_list(entries, "linked_codex_entries");
    // The short_description key wins over description; with neither, the text is empty.
    std::string description = front_matter_value(entries, "short_description")
                                  .value_or(value_or(entries, "description"));
    std::string status = value_or(entries, "status", "draft");
    // The note_type key is asked first, then snippet_type. Whatever comes out passes through
    // normalize_note_type, so a type outside its list is stored as "scratch".
    std::string raw_type = front_matter_value(entries, "note_type")
                               .value_or(front_matter_value(entries, "snippet_type").value_or("scratch"));
    std::string note_type = normalize_note_type(raw_type);
    std::string source = value_or(entries, "source");
    std::string scene = value_or(entries, "linked_scene");
    std::string chapter = value_or(entries, "linked_chapter");
    std::string ai_context = value_or(entries, "ai_context");
    auto id = inserts.notes.integer(file_id)
                  .text(path)
                  .text(value_or(entries, "id"))
                  .text(note_title)
                  .text(json_list(aliases))
                  .text(description)
                  .text(json_list(categories))
                  .text(json_list(tags))
                  .text(status)
                  .text(note_type)
                  .text(source)
                  .text(scene)
                  .text(chapter)
                  .text(json_list(linked))
                  .integer(front_matter_flag(entries, "pinned") ? 1 : 0)
                  .integer(front_matter_flag(entries, "favorite") ? 1 : 0)
                  .integer(front_matter_flag(entries, "include_in_ai_context") ? 1 : 0)
                  .text(ai_context)
                  .integer(static_cast<std::int64_t>(modified_ms))
                  .run();
    if (!id) return std::unexpected(id.error());
    // The rowid is the id of the notes row just written. refresh_index_store finds the search row
    // to delete by that link, so the two numbers must stay equal.
    auto fts = inserts.notes_fts.integer(*id)
                   .text(note_type)
                   .text(note_title)
                   .text(core::join(aliases, " "))
                   .text(description)
                   .text(core::join(categories, " "))
                   .text(core::join(tags, " "))
                   .text(status)
                   .text(source)
                   .text(scene)
                   .text(chapter)
                   .text(core::join(linked, " "))
                   .text(ai_context)
                   .text(body)
                   .text(path)
                   .run();
    if (!fts) return std::unexpected(fts.error());
    return {};
}

// The names a codex entry is mentioned by; none for a file outside the codex.
std::optional<CodexTermSource> codex_term_source(const std::string& path, const FrontMatterEntries& entries,
                                                 const std::optional<std::string>& title) {
    // The name is chosen by the same rule as in index_codex_entry_file: the name key, then the
    // derived title, then the file's stem. The two must agree, because a rebuild counts mentions
    // with the names found here while a refresh counts with those read back from codex_entries.
    if (!project::codex_folder_of_path(path)) return std::nullopt;
    return CodexTermSource{path,
                           project::front_matter_value(entries, "name").value_or(title.value_or(file_stem_title(path))),
                           project::front_matter_list(entries, "aliases")};
}

// Writes the codex_entries row and its search row, or nothing for a path outside the codex
// folders. The caller passes the same arguments as for a note, and each of the two functions
// decides for itself whether the file concerns it.
std::expected<void, std::string> index_codex_entry_file(Inserts& inserts, std::int64_t file_id,
                                                        const std::string& path, const FrontMatterEntries& entries,
                                                        const std::optional<std::string>& title,
                                                        std::string_view body, std::uint64_t modified_ms) {
    auto folder = project::codex_folder_of_path(path);
    if (!folder) return {};
    using project::front_matter_list;
    using project::front_matter_value;
    // The type follows from the folder the entry lies in; a type key in the front matter plays no
    // part.
    const std::string type(codex::codex_entry_type_for_folder(*folder));
    std::string name = front_matter_value(entries, "name").value_or(title.value_or(file_stem_title(path)));
    auto aliases = front_matter_list(entries, "aliases");
    auto categories = front_matter_list(entries, "categories");
    auto tags = front_matter_list(entries, "tags");
    auto keep = front_matter_list(entries, "do_not_contradict");
    std::string description = front_matter_value(entries, "short_description")
                                  .value_or(value_or(entries, "description"));
    std::string ai_context = value_or(entries, "ai_context");
    auto id = inserts.codex.integer(file_id)
                  .text(path)
                  .text(codex_entry_scope_path(path))
                  .text(type)
                  .text(name)
                  .text(json_list(aliases))
                  .text(description)
                  .text(json_list(categories))
                  .text(json_list(tags))
                  .integer(project::front_matter_flag(entries, "global") ? 1 : 0)
                  .text(ai_context)
                  .text(json_list(keep))
                  .integer(static_cast<std::int64_t>(modified_ms))
                  .run();
    if (!id) return std::unexpected(id.error());
    // As with notes, the search row takes the id of the plain row as its rowid, so a hit in
    // codex_entries_fts leads back to its entry.
    auto fts = inserts.codex_fts.integer(*id)
                   .text(type)
                   .text(name)
                   .text(core::join(aliases, " "))
                   .text(description)
                   .text(core::join(categories, " "))
                   .text(core::join(tags, " "))
                   .text(ai_context)
                   .text(core::join(keep, " "))
                   .text(body)
                   .text(path)
                   .run();
    if (!fts) return std::unexpected(fts.error());
    return {};
}

// The code point that ends just before byte `end`, or none at the start.
std::optional<char32_t> code_point_before(std::string_view text, std::size_t end) {
    // At the start of the text there is no character before, and is_word_char takes the missing
    // one as no word character.
    if (end == 0) return std::nullopt;
    // Steps back over UTF-8 continuation bytes, those of the form 10xxxxxx, to the byte that
    // starts the character, looking at four bytes at most. For "é", bytes C3 A9, with end 2, start
    // goes from 1 to 0 and the decoder reads from there.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    return core::decode_utf8(text, pos);
}

// No neighbour counts as a boundary, so a term at the very start or end of a text can still be a
// whole word.
bool is_word_char(std::optional<char32_t> cp) { return cp && core::is_word_char(*cp); }

constexpr std::string_view kBuildPrefix = ".index.sqlite.tmp-";

// A rebuild killed part way leaves its new file behind; one older than this
// has no live writer any more.
constexpr auto kStaleBuildAge = std::chrono::minutes(10);

// Cleans up after rebuilds that never finished. Since a journal is named after its database with
// "-journal" added, the prefix test catches journals as well.
void remove_stale_builds(const fs::path& metadata) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(metadata, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kBuildPrefix)) continue;
        // The age and the removal use an error code of their own. A file that vanishes or cannot
        // be removed is passed over, while an error in ec would end the walk.
        std::error_code time_ec;
        const auto modified = fs::last_write_time(it->path(), time_ec);
        // A file younger than the limit may belong to a rebuild running in another process and is
        // left alone.
        if (!time_ec && now - modified > kStaleBuildAge) fs::remove(it->path(), time_ec);
    }
}

// The new store's file until it is complete: removed with its journal unless
// it took the old store's place.
struct PendingStore {
    fs::path file;
    bool placed = false;
    // The journal's name is the database's name plus "-journal". Errors are ignored: what cannot
    // be removed now is picked up by remove_stale_builds once it is old enough.
    ~PendingStore() {
        if (placed) return;
        std::error_code ec;
        fs::remove(file, ec);
        fs::remove(fs::path(file.string() + "-journal"), ec);
    }
};

}  // namespace

std::expected<IndexConnection, std::string> create_index_store_file(const fs::path& file) {
    // Claimed first, so a folder that takes no new file says why (SQLite
    // would only say "unable to open database file"); an empty file is a new
    // store to SQLite.
    if (auto claimed = core::create_file_exclusively(file, ""); !claimed) return std::unexpected(claimed.error());
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands back a connection even when opening failed, so it gets its owner before
    // the result is looked at. The error text is then read while that connection still lives.
    IndexConnection db(raw);
    if (rc != SQLITE_OK) return std::unexpected(core::sqlite_error_text(rc, raw ? sqlite3_errmsg(raw) : nullptr));
    for (const char* sql : {"PRAGMA foreign_keys = ON;", "PRAGMA busy_timeout = 5000;"})
        if (auto done = exec(db.get(), sql); !done) return std::unexpected(done.error());
    // The drops find nothing in a new file; they keep a reused one clean.
    if (auto begun = exec(db.get(), "BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    // All drops precede both schema scripts, and the whole run is one transaction: a failure part
    // way leaves the file without a half-made set of tables.
    for (const char* sql : {kDropChildren, kDropFilesFts, kDropRest, kUnitFactsDrop, kSchema, kUnitFactsSchema})
        if (auto done = exec(db.get(), sql); !done) {
            sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            return std::unexpected(done.error());
        }
    if (auto committed = exec(db.get(), "COMMIT"); !committed) return std::unexpected(committed.error());
    return db;
}

// The tests go from the particular to the general and the first hit decides: the two fixed file
// names, then codex folders, beat sheets and chapter notes, then the folder table. Moving the
// table up would let a broad folder such as "books" claim a beat sheet inside it. A path that
// matches nothing is a "note". The path is lowered first, so "Book.md" is a "book" too.
std::string index_object_type_for_folder(std::string_view relative) {
    const std::string lower = core::ascii_lower(relative);
    if (lower == "series.md") return "series";
    if (lower == "book.md") return "book";
    if (auto folder = project::codex_folder_of_path(lower)) return std::string(codex::codex_entry_type_for_folder(*folder));
    if (project::is_beat_sheet_path(lower)) return "beat_sheet";
    if (project::is_chapter_notes_path(lower)) return "chapter_notes";
    // Searched from the top, with the first matching folder taken. Several folders may share a
    // kind, as "manuscript" and "books" do.
    static constexpr std::pair<std::string_view, std::string_view> kFolders[] = {
        {"manuscript", "manuscript"}, {"notes", "note"}, {"characters", "character"}, {"people", "person"},
        {"places", "place"}, {"locations", "location"}, {"organizations", "organization"},
        {"timeline", "timeline"}, {"concepts", "concept"}, {"knowledge", "knowledge"},
        {"concord-technical-handbook", "canon"}, {"scenes", "scene"}, {"books", "manuscript"},
        {"reports", "report"}, {"sources", "source"}, {"visuals", "visual"}, {"coaching", "coaching"},
        {"publishing", "publishing"}};
    for (const auto& [folder, kind] : kFolders)
        if (project::path_in_folder(lower, folder)) return std::string(kind);
    return "note";
}

// Judges by paths alone. A top-level series.md, series folder or shared folder settles it at once
// as a series; otherwise two different book folders are needed. With "books/book-1/a.md" and
// "books/book-2/b.md" the set holds two names and the answer is "series"; with just the first path
// it is "book", and with no paths "unknown".
std::string index_project_kind(const std::vector<std::string>& relative_paths) {
    std::set<std::string> books;
    for (const auto& path : relative_paths) {
        const std::string lower = core::ascii_lower(path);
        if (lower == "series.md" || lower.starts_with("series/") || lower.starts_with("shared/")) return "series";
        auto parts = core::split_on(lower, '/');
        // Starts at 1 because each part is judged together with the one before it. The pair may
        // stand at any depth, and the first one found ends the search in that path.
        for (std::size_t i = 1; i < parts.size(); ++i)
            if (parts[i - 1] == "books" && parts[i].starts_with("book-")) {
                books.insert(std::string(parts[i]));
                break;
            }
    }
    if (books.size() >= 2) return "series";
    return relative_paths.empty() ? "unknown" : "book";
}

// Surrounding blanks are dropped, but case counts: " idea " gives "idea", while "Idea" is not in
// the list and gives "scratch".
std::string normalize_note_type(std::string_view text) {
    const std::string_view trimmed = core::trim(text);
    for (std::string_view known : {"idea", "ai-output", "revision-note", "beat-fragment", "research-note",
                                   "scene-fragment", "dialogue-option"})
        if (trimmed == known) return std::string(known);
    return "scratch";
}

// The scope is whatever lies before the first part named exactly "codex":
// "books/book-1/codex/characters/ann.md" gives "books/book-1". A codex at the top of the project
// and a path without a codex both give an empty scope.
std::string codex_entry_scope_path(std::string_view relative) {
    auto parts = core::split_on(relative, '/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] != "codex") continue;
        if (i == 0) return {};
        std::vector<std::string> before(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i));
        return core::join(before, "/");
    }
    return {};
}

std::string file_stem_title(std::string_view relative) {
    // Without a slash the whole text is the name. "codex/people/Ann.md" becomes "Ann"; the endings
    // are matched with their case.
    std::string_view name = relative.substr(relative.rfind('/') == std::string_view::npos ? 0 : relative.rfind('/') + 1);
    if (name.ends_with(".md")) name.remove_suffix(3);
    if (name.ends_with(".mdx")) name.remove_suffix(4);
    return std::string(name);
}

// Turns the codex names and aliases into a matcher in four steps: collect each distinct term with
// its entries, sort the terms, build the Aho-Corasick automaton, and flatten its table. Afterwards
// count reads the result without changing it, so one counter serves a whole index run.
CodexMentionCounter::CodexMentionCounter(const std::vector<CodexTermSource>& sources) {
    // Maps a term to its place in terms_ while the terms are collected. The sort further down
    // moves the terms, so these numbers must not be used after it.
    std::unordered_map<std::string, std::size_t> slot;
    auto add = [&](std::string_view raw, const std::string& path) {
        // Terms are trimmed and lowered in ASCII, to match the lowering in count. An empty term is
        // left out, since it would match at every position.
        std::string term = core::ascii_lower(core::trim(raw));
        if (term.empty()) return;
        // The current size is the place the new term will take when it is pushed on the next line.
        // A known term keeps its place and gains one more path.
        auto [it, fresh] = slot.try_emplace(term, terms_.size());
        if (fresh) terms_.push_back({term, {}});
        terms_[it->second].paths.push_back(path);
    };
    for (const auto& source : sources) {
        add(source.name, source.path);
        for (const auto& alias : source.aliases) add(alias, source.path);
    }
    // Longest terms first, and terms of equal length in the order of their sources. Mentions come
    // out in this order, so it decides the order of the rows written for a chapter.
    std::stable_sort(terms_.begin(), terms_.end(),
                     [](const Term& a, const Term& b) { return a.text.size() > b.text.size(); });
    for (auto& term : terms_) {
        // An entry whose alias equals its own name adds its path twice. Without this clean-up the
        // two paths would make the term look shared by two entries and so ambiguous.
        std::sort(term.paths.begin(), term.paths.end());
        term.paths.erase(std::unique(term.paths.begin(), term.paths.end()), term.paths.end());
    }
    // Aho-Corasick automaton over the terms' bytes, flattened into a full
    // transition table so the scan is one lookup per byte.
    std::vector<std::array<std::int32_t, 256>> go(1);
    go[0].fill(-1);
    outputs_.assign(1, {});
    for (std::size_t t = 0; t < terms_.size(); ++t) {
        std::int32_t state = 0;
        for (unsigned char byte : terms_[t].text) {
            if (go[static_cast<std::size_t>(state)][byte] < 0) {
                // The new state's number is the size before the append. The edge is written before
                // emplace_back, which may move the whole table, and outputs_ grows along so that
                // both are indexed by the same state.
                go[static_cast<std::size_t>(state)][byte] = static_cast<std::int32_t>(go.size());
                go.emplace_back();
                go.back().fill(-1);
                outputs_.emplace_back();
            }
            state = go[static_cast<std::size_t>(state)][byte];
        }
        // Terms are distinct, so at this point a state ends one term at most. The pass below adds
        // the shorter terms that end at the same byte.
        outputs_[static_cast<std::size_t>(state)].push_back(static_cast<std::int32_t>(t));
    }
    // For each state, the state of the longest proper suffix that also begins some term. States
    // one byte deep keep 0, the root.
    std::vector<std::int32_t> fail(go.size(), 0);
    std::vector<std::int32_t> queue;
    // A byte that starts no term leads from the root back to the root. The other edges seed the
    // queue for the breadth-first pass.
    for (int byte = 0; byte < 256; ++byte) {
        std::int32_t& next = go[0][static_cast<std::size_t>(byte)];
        if (next < 0) next = 0;
        else queue.push_back(next);
    }
    // States are taken in order of depth. A state's fail state is always shallower, so its row and
    // outputs are already complete when they are copied from here; any other order would copy
    // unfinished ones.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const auto state = static_cast<std::size_t>(queue[head]);
        const auto& suffix = outputs_[static_cast<std::size_t>(fail[state])];
        // Takes over the terms that end here as suffixes. With "joanna" and "anna" both listed,
        // the last state of "joanna" also reports "anna", which count could not see otherwise.
        outputs_[state].insert(outputs_[state].end(), suffix.begin(), suffix.end());
        for (int byte = 0; byte < 256; ++byte) {
            std::int32_t& next = go[state][static_cast<std::size_t>(byte)];
            const std::int32_t via_fail = go[static_cast<std::size_t>(fail[state])][static_cast<std::size_t>(byte)];
            // A missing edge borrows the target of the fail state, so the scan never has to walk
            // back. A real edge keeps its target, whose own fail state is that borrowed one, and
            // the target joins the queue.
            if (next < 0) {
                next = via_fail;
            } else {
                fail[static_cast<std::size_t>(next)] = via_fail;
                queue.push_back(next);
            }
        }
    }
    // Row s begins at s * 256. State 3 with the byte for "a", 97, is found at 768 + 97 = 865.
    next_.resize(go.size() * 256);
    for (std::size_t s = 0; s < go.size(); ++s) std::copy(go[s].begin(), go[s].end(), next_.begin() + static_cast<std::ptrdiff_t>(s * 256));
}

// One pass over the bytes finds all terms at once, letting different terms overlap: with "anna
// smith" and "anna" listed, a text naming Anna Smith counts for both. Only terms with at least one
// whole-word occurrence are returned.
std::vector<CodexMention> CodexMentionCounter::count(std::string_view text) const {
    std::vector<CodexMention> found;
    if (terms_.empty()) return found;
    // Per term: where its search resumes (occurrences never overlap, counted
    // or not) and how many whole-word occurrences it had.
    std::vector<std::size_t> resume(terms_.size(), 0);
    std::vector<std::uint64_t> counts(terms_.size(), 0);
    std::size_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Lowers ASCII letters alone, one byte for one byte. Offsets in the lowered stream
        // therefore equal offsets in the text, on which the computation of start below relies.
        const unsigned char lowered = (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + 32) : byte;
        state = static_cast<std::size_t>(next_[state * 256 + lowered]);
        for (std::int32_t t : outputs_[state]) {
            const auto term = static_cast<std::size_t>(t);
            const std::size_t end = i + 1;
            // The automaton reports a term at its last byte, so the start is worked out from the
            // term's length in bytes.
            const std::size_t start = end - terms_[term].text.size();
            // Occurrences of one term are taken from left to right without overlap, and the place
            // is moved on before the word test. For "ana" in "banana" the match at 1 to 4 sets
            // resume to 4 although it is inside a word, and the one starting at 3 is then skipped.
            if (start < resume[term]) continue;
            resume[term] = end;
            std::optional<char32_t> after;
            if (end < text.size()) {
                std::size_t pos = end;
                after = core::decode_utf8(text, pos);
            }
            // Both neighbours are read as whole code points, so an accented letter beside the term
            // is judged as a letter and not as stray bytes.
            if (!is_word_char(code_point_before(text, start)) && !is_word_char(after)) ++counts[term];
        }
    }
    // A term is ambiguous when two or more different entries carry it; the mention then lists all
    // their paths.
    for (std::size_t t = 0; t < terms_.size(); ++t)
        if (counts[t] > 0)
            found.push_back({terms_[t].text, terms_[t].paths, counts[t], terms_[t].paths.size() >= 2});
    return found;
}

// Builds the automaton anew on each call, which suits a single text. For many texts against the
// same names, make one CodexMentionCounter and reuse it.
std::vector<CodexMention> count_codex_mentions(std::string_view text, const std::vector<CodexTermSource>& sources) {
    return CodexMentionCounter(sources).count(text);
}

namespace {

// One file's rows in every table of the store (the unit facts of a
// manuscript file gathered into `facts`, written by the caller).
struct IndexedFile {
    // What the report needs of an indexed file once its rows have been written and its text is no
    // longer at hand.
    std::string kind;
    std::optional<std::string> title;
    bool frontmatter = false;
};

// The path must have no rows in the store yet, since files.path is unique; refresh_index_store
// drops the old rows first. On an error the rows written so far stay in the open transaction, and
// the caller has to roll it back.
std::expected<IndexedFile, std::string> index_file(Inserts& inserts, const CodexMentionCounter& counter,
                                                   const project::MarkdownFile& file, std::int64_t now_ns,
                                                   std::vector<StoredUnitFacts>& facts) {
    const std::string& path = file.relative_path;
    auto front = project::parse_front_matter(file.text);
    std::optional<std::string> title;
    if (auto derived = project::derive_document_title(path, file.text); !derived.empty()) title = derived;
    const std::string kind = index_object_type_for_folder(path);
    const IndexedFile indexed{kind, title, !front.entries.empty()};
    // The files row goes in first because its id is the foreign key of the rows that follow. The
    // hash is taken over the whole text, front matter included.
    auto id = inserts.files.text(path)
                  .text(kind)
                  .maybe(title)
                  .text(core::fnv1a_hex(file.text))
                  .integer(static_cast<std::int64_t>(file.size))
                  .integer(static_cast<std::int64_t>(file.modified_ms))
                  .run();
    if (!id) return std::unexpected(id.error());
    // A key written twice keeps its first non-empty value, as every
    // reader of front matter does; one broken file must not stop the
    // index of every book opening.
    // One pass: each key's row, in first-seen order, with its value.
    std::vector<std::pair<std::string_view, std::string_view>> keyed;
    // Both containers hold views into front.entries, which must therefore stay unchanged until the
    // rows are written.
    std::unordered_map<std::string_view, std::size_t> slot;
    for (const auto& [key, value] : front.entries) {
        // The primary key on file_id and key allows one row per key. "title: A" followed by
        // "title: B" stores A, while an empty "title:" followed by "title: B" stores B in the
        // first one's place.
        auto [it, fresh] = slot.try_emplace(key, keyed.size());
        if (fresh) keyed.emplace_back(key, value);
        else if (keyed[it->second].second.empty()) keyed[it->second].second = value;
    }
    // Inserted in first-seen order; kept_note_facts reads the entries back by rowid and so gets
    // them in that order.
    for (const auto& [key, stored] : keyed)
        if (auto row = inserts.frontmatter.integer(*id).text(key).text(stored).run(); !row)
            return std::unexpected(row.error());
    if (auto row = inserts.files_fts.integer(*id).text(path).text(title.value_or("")).text(front.body).run();
        !row)
        return std::unexpected(row.error());
    // An object needs a name, which the table demands, so a file without a title gets no objects
    // row.
    if (title)
        if (auto row = inserts.objects.integer(*id).text(kind).text(*title).text(path).run(); !row)
            return std::unexpected(row.error());
    // Starts as a success, so a file that is neither a planning document nor part of the
    // manuscript passes the check after the branches. The planning tests come before the
    // manuscript test, which keeps a beat sheet or chapter notes lying in a manuscript folder out
    // of manuscript_units.
    std::expected<std::int64_t, std::string> placed = 0;
    if (project::is_beat_sheet_path(path)) {
        placed = inserts.planning.integer(*id).text(path).maybe(title).text("beat_sheet")
                     .maybe(manuscript::beat_sheet_target_path(path, front.entries)).run();
    } else if (project::is_chapter_notes_path(path)) {
        placed = inserts.planning.integer(*id).text(path).maybe(title).text("chapter_notes")
                     .maybe(manuscript::chapter_notes_target_path(path, front.entries)).run();
    } else if (project::is_manuscript_path(path)) {
        placed = inserts.units.integer(*id).text(path).maybe(title)
                     .text(manuscript::manuscript_unit_kind(path, front.entries))
                     .maybe(project::parent_relative_path(path))
                     .maybe(project::manuscript_sort_order(path, front.entries)).run();
    }
    if (!placed) return std::unexpected(placed.error());
    if (auto done = index_note_file(inserts, *id, path, front.entries, title, front.body, file.modified_ms); !done)
        return std::unexpected(done.error());
    if (auto done = index_codex_entry_file(inserts, *id, path, front.entries, title, front.body,
                                           file.modified_ms);
        !done)
        return std::unexpected(done.error());
    // The stamp is what lets a later refresh skip this file. One that could not be read, or whose
    // stamp is not settled yet, gets none and is indexed again next time.
    if (!file.read_error && manuscript::stamp_is_settled(file.stamp, now_ns))
        if (auto row = inserts.stamps.text(path)
                           .integer(static_cast<std::int64_t>(file.stamp.size))
                           .integer(file.stamp.modified_ns)
                           .integer(file.stamp.changed_ns)
                           .integer(static_cast<std::int64_t>(file.stamp.inode))
                           .integer(front.entries.empty() ? 0 : 1)
                           .integer(file.valid_utf8 ? 1 : 0)
                           .run();
            !row)
            return std::unexpected(row.error());
    // Mentions and unit facts are kept for manuscript files alone. The count runs over the whole
    // text, so names in the front matter are counted too.
    if (!project::is_manuscript_path(path)) return indexed;
    for (const auto& mention : counter.count(file.text)) {
        auto row = inserts.mentions.integer(*id)
                       .text(mention.alias)
                       .text(json_list(mention.entry_paths))
                       .integer(static_cast<std::int64_t>(mention.mention_count))
                       .integer(mention.ambiguous ? 1 : 0)
                       .run();
        if (!row) return std::unexpected(row.error());
    }
    // A failed read leaves an empty text, whose facts would say nothing true of the unit.
    if (file.read_error) return indexed;
    if (auto row = manuscript::stored_unit_facts(manuscript::unit_facts_of_text(path, file.text, true),
                                                 file.stamp, true, now_ns))
        facts.push_back(std::move(*row));
    return indexed;
}

// Reads the codex first, fills a new store in one transaction, then closes it and renames it over
// the old one. Up to the rename, any error returns with the old store still in its place.
std::expected<ProjectIndexReport, std::string> rebuild_index_store(std::string_view project_path) {
    auto resolved = project::resolve_project_path(project_path);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& folder = *resolved;
    if (auto done = project::ensure_metadata_folders(folder); !done) return std::unexpected(done.error());
    if (auto done = project::remove_empty_generated_folders(folder); !done) return std::unexpected(done.error());
    std::vector<project::UnreadableFolder> unreadable_folders;
    // Listed first and read one at a time: a long book's text is never held
    // whole, only the file being indexed and the small facts kept of each.
    auto files = project::collect_markdown_stamps(folder, nullptr, &unreadable_folders);
    if (!files) return std::unexpected(files.error());
    // A file that cannot be read becomes an empty record with its error set, so it still gets a
    // files row and a place in the report and does not stop the rebuild.
    const auto read = [&folder](const project::StampedPath& listed) {
        auto file = project::read_markdown_file(folder / listed.relative_path, listed.relative_path, false);
        if (file) return std::move(*file);
        project::MarkdownFile failed;
        failed.relative_path = listed.relative_path;
        failed.valid_utf8 = false;
        failed.read_error = std::move(file.error());
        return failed;
    };
    // The codex's names come first, so each chapter's mentions are counted
    // while it is read; only the codex entries are read twice.
    std::vector<CodexTermSource> sources;
    // First pass: parses the codex files alone. All names must be known before the counter is
    // built, since the automaton cannot take new terms afterwards.
    for (const auto& listed : *files) {
        if (!project::codex_folder_of_path(listed.relative_path)) continue;
        const auto file = read(listed);
        std::optional<std::string> title;
        if (auto derived = project::derive_document_title(file.relative_path, file.text); !derived.empty())
            title = derived;
        if (auto source = codex_term_source(file.relative_path, project::parse_front_matter(file.text).entries, title))
            sources.push_back(std::move(*source));
    }
    const CodexMentionCounter counter(sources);

    // The new store is built beside the old one and takes its place only when
    // complete: a failed or killed rebuild keeps the old index, and a damaged
    // old file is never opened at all.
    auto checked = project::metadata_store_path(folder, kIndexStoreFile, true);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const fs::path metadata = checked->parent_path();
    const fs::path store = *checked;
    remove_stale_builds(metadata);
    // Twelve characters of a fresh UUID, without its dashes, give each rebuild a file of its own,
    // so two running at once do not write to the same one.
    std::string suffix = core::new_uuid_v4();
    std::erase(suffix, '-');
    // Must be declared before the connection. Locals are destroyed in reverse order, so on an
    // early return the database is closed before its file is removed.
    PendingStore pending{metadata / (std::string(kBuildPrefix) + suffix.substr(0, 12))};
    auto db = create_index_store_file(pending.file);
    if (!db) return std::unexpected(db.error());
    // One transaction for all rows; left to itself SQLite would commit, and sync to disk, after
    // each insert.
    if (auto begun = exec(db->get(), "BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
    auto fail = [&](std::string message) -> std::expected<ProjectIndexReport, std::string> {
        sqlite3_exec(db->get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return std::unexpected(std::move(message));
    };

    ProjectIndexReport report;
    report.projectPath = core::path_text(folder);
    // The report names the final path, although the rows are still being written to the pending
    // file.
    report.databasePath = core::path_text(store);
    {
        // The inner block ends the life of the prepared statements. sqlite3_close refuses with
        // SQLITE_BUSY while any statement is unfinalised, so they must be gone before the close
        // below.
        auto inserts = prepare_inserts(db->get());
        if (!inserts) return fail(inserts.error());
        // The units' facts, so the first listing and numbering after a
        // rebuild read no file that has not changed since.
        std::vector<StoredUnitFacts> facts;
        // Taken once, before the files are read, so all stamps are judged as settled or not
        // against the same moment.
        const std::int64_t now_ns = manuscript::unit_facts_now_ns();
        for (const auto& listed : *files) {
            const project::MarkdownFile file = read(listed);
            auto indexed = index_file(*inserts, counter, file, now_ns, facts);
            if (!indexed) return fail(indexed.error());
            if (indexed->frontmatter) ++report.frontmatterBlocks;
            // The first eight files in the order of the walk serve as samples.
            if (report.sampleFiles.size() < 8)
                report.sampleFiles.push_back({file.relative_path, indexed->kind, indexed->title, file.size,
                                              file.modified_ms});
            // The error is tested first because a failed read is also marked as invalid UTF-8;
            // each file lands in one of the two lists at most.
            if (file.read_error) report.unreadablePaths.push_back(file.relative_path);
            else if (!file.valid_utf8) report.invalidUtf8Files.push_back(file.relative_path);
        }
        if (auto done = insert_unit_facts(db->get(), facts); !done) return fail(done.error());
    }
    if (auto committed = exec(db->get(), "COMMIT"); !committed) return fail(committed.error());
    // The handle is released from its owner and closed by hand, because the result matters here:
    // the file may be renamed only after SQLite has let go of it.
    if (sqlite3_close(db->release()) != SQLITE_OK)
        return std::unexpected(std::string("The project index could not be written."));
    {
        // A journal left by the old store would be played back into the new one.
        std::error_code ec;
        for (const char* side : {"-journal", "-wal", "-shm"}) fs::remove(fs::path(store.string() + side), ec);
        // Where POSIX rules hold, the rename replaces the old store in one step, so another
        // process opening that path finds either the old store or the new one.
        fs::rename(pending.file, store, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        // From here the file is the store itself. Without this mark the destructor would go on to
        // delete under the pending name.
        pending.placed = true;
    }

    std::vector<std::string> paths;
    paths.reserve(files->size());
    for (const auto& file : *files) paths.push_back(file.relative_path);
    report.projectKind = index_project_kind(paths);
    // Both counts are the length of the walk, since a file that could not be read is indexed as
    // well, as an empty one.
    report.markdownFiles = files->size();
    report.indexedFiles = files->size();
    // Unreadable folders join the unreadable files in one list, which is sorted afterwards because
    // the two came from different sources.
    for (const auto& unreadable : unreadable_folders) report.unreadablePaths.push_back(unreadable.relative_path);
    std::sort(report.unreadablePaths.begin(), report.unreadablePaths.end());
    return report;
}

// A kept file's stamp and what the report tells of it.
struct KeptStamp {
    project::FileStamp stamp;
    bool frontmatter = false;
    bool valid_utf8 = true;
};

// Null on failure, with the reason discarded; most callers here take it as a sign that the store
// has another shape and give up on it.
Statement prepared(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return Statement(raw);
}

std::string column_text(sqlite3_stmt* s, int at) {
    // The text is fetched before its length, so sqlite3_column_bytes measures the UTF-8 form just
    // returned. A NULL column gives an empty string; where the difference matters, callers test
    // the column type first.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, at));
    return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, at)));
}

// For statements without result rows. Resetting at the start allows repeated use, and a DELETE
// that matches nothing still ends in SQLITE_DONE and counts as success.
bool run_with_id(sqlite3_stmt* s, std::int64_t id) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, id);
    return sqlite3_step(s) == SQLITE_DONE;
}

// Brings the store up to date with the files whose stamps changed since it
// kept them, as git's index does; none when only a rebuild will do (no
// store, one without stamps, or a codex entry changed, whose names every
// chapter's mentions are counted by). The answer is a rebuild's.
std::optional<std::expected<ProjectIndexReport, std::string>> refresh_index_store(const fs::path& folder) {
    // Three answers are possible: an empty optional asks the caller for a rebuild, an error inside
    // it is final, and a report means that the store now matches the walk.
    const fs::path store = folder / std::string(project::kMetadataFolder) / std::string(kIndexStoreFile);
    std::error_code ec;
    if (!fs::is_regular_file(store, ec)) return std::nullopt;
    if (auto done = project::ensure_metadata_folders(folder); !done) return std::unexpected(done.error());
    if (auto done = project::remove_empty_generated_folders(folder); !done) return std::unexpected(done.error());
    std::vector<project::UnreadableFolder> unreadable_folders;
    auto files = project::collect_markdown_stamps(folder, nullptr, &unreadable_folders);
    if (!files) return std::unexpected(files.error());

    sqlite3* raw = nullptr;
    // Opened without the CREATE flag, so a store that disappears after the check above is not
    // replaced by an empty database.
    const int rc = sqlite3_open_v2(store.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    IndexConnection db(raw);
    if (rc != SQLITE_OK) return std::nullopt;
    sqlite3* d = db.get();
    // Foreign keys are off by default on a new connection, and the deletes below rely on ON DELETE
    // CASCADE to clear a file's dependent rows.
    if (!exec(d, "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;")) return std::nullopt;
    std::unordered_map<std::string, KeptStamp> kept;
    {
        auto select = prepared(d, "SELECT path, size, modified_ns, changed_ns, inode, frontmatter, valid_utf8 FROM file_stamps");
        if (!select) return std::nullopt;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
            KeptStamp row;
            row.stamp.size = static_cast<std::uint64_t>(sqlite3_column_int64(select.get(), 1));
            row.stamp.modified_ns = sqlite3_column_int64(select.get(), 2);
            row.stamp.changed_ns = sqlite3_column_int64(select.get(), 3);
            row.stamp.inode = static_cast<std::uint64_t>(sqlite3_column_int64(select.get(), 4));
            row.frontmatter = sqlite3_column_int(select.get(), 5) != 0;
            row.valid_utf8 = sqlite3_column_int(select.get(), 6) != 0;
            kept.emplace(column_text(select.get(), 0), row);
        }
        // Anything but a clean end means the stamps are incomplete or damaged, and comparing
        // against part of them would be misleading.
        if (step != SQLITE_DONE) return std::nullopt;
    }
    std::vector<std::size_t> changed;  // indices into the walk
    std::set<std::string> walked;
    // Sorts the walk into unchanged and changed. A file counts as unchanged when it has a kept
    // stamp equal to the present one and an inode other than 0; the rest, new files among them,
    // are indexed again.
    for (std::size_t i = 0; i < files->size(); ++i) {
        const auto& listed = (*files)[i];
        walked.insert(listed.relative_path);
        const auto it = kept.find(listed.relative_path);
        if (it != kept.end() && listed.stamp.inode != 0 && it->second.stamp == listed.stamp) continue;
        if (project::codex_folder_of_path(listed.relative_path)) return std::nullopt;
        changed.push_back(i);
    }
    std::vector<std::string> gone;
    {
        // Looks in files and not in file_stamps, since a file may have been indexed without a
        // stamp. A stored path missing from the walk is gone, and a vanished codex entry asks for
        // a rebuild just as a changed one does.
        auto listed = prepared(d, "SELECT path FROM files");
        if (!listed) return std::nullopt;
        while (sqlite3_step(listed.get()) == SQLITE_ROW) {
            std::string path = column_text(listed.get(), 0);
            if (walked.contains(path)) continue;
            if (project::codex_folder_of_path(path)) return std::nullopt;
            gone.push_back(std::move(path));
        }
    }
    // With 100 files the limit is 100 / 2 + 16 = 66: at 66 changed and gone files the store is
    // refreshed, at 67 it is rebuilt. The added 16 keeps small projects from rebuilding over a
    // handful of edits.
    if (changed.size() + gone.size() > files->size() / 2 + 16) return std::nullopt;  // a rebuild is as quick
    // A file kept without a stamp (one that could not be read, or too new
    // when it was) is taken out before it is indexed again.
    std::vector<project::MarkdownFile> read;
    read.reserve(changed.size());
    std::uint64_t fresh_frontmatter = 0;
    // With nothing changed and nothing gone no transaction is opened, and the report is made from
    // the kept rows alone.
    if (!changed.empty() || !gone.empty()) {
        // Takes the write lock at once, so a store busy with another writer shows itself here,
        // before any work is done, and not at the first delete.
        if (!exec(d, "BEGIN IMMEDIATE")) return std::nullopt;
        auto fail = [&](std::string message) -> std::expected<ProjectIndexReport, std::string> {
            sqlite3_exec(d, "ROLLBACK", nullptr, nullptr, nullptr);
            return std::unexpected(std::move(message));
        };
        auto find_id = prepared(d, "SELECT id FROM files WHERE path = ?1");
        // Finds the search rows through notes, so it must run before the files row is deleted,
        // because that cascade removes the notes rows. codex_entries_fts needs no such statement,
        // since no codex path gets this far.
        auto drop_notes_fts = prepared(d, "DELETE FROM notes_fts WHERE rowid IN (SELECT id FROM notes WHERE file_id = ?1)");
        auto drop_files_fts = prepared(d, "DELETE FROM files_fts WHERE rowid = ?1");
        auto drop_file = prepared(d, "DELETE FROM files WHERE id = ?1");
        auto drop_stamp = prepared(d, "DELETE FROM file_stamps WHERE path = ?1");
        auto drop_facts = prepared(d, "DELETE FROM unit_facts WHERE path = ?1");
        // Ordered by id, the order in which the entries were inserted, so that terms of equal
        // length keep a stable order in the counter.
        auto sources = prepared(d, "SELECT path, name, aliases FROM codex_entries ORDER BY id");
        if (!find_id || !drop_notes_fts || !drop_files_fts || !drop_file || !drop_stamp || !drop_facts || !sources) {
            sqlite3_exec(d, "ROLLBACK", nullptr, nullptr, nullptr);
            return std::nullopt;
        }
        std::vector<CodexTermSource> terms;
        while (sqlite3_step(sources.get()) == SQLITE_ROW) {
            CodexTermSource source{column_text(sources.get(), 0), column_text(sources.get(), 1), {}};
            // Aliases were stored as JSON by json_list. If the text does not parse to an array,
            // the entry still counts by its name.
            if (auto aliases = core::parse_json_bounded(column_text(sources.get(), 2)); aliases && aliases->is_array())
                for (const auto& alias : *aliases)
                    if (alias.is_string()) source.aliases.push_back(alias.get<std::string>());
            terms.push_back(std::move(source));
        }
        const CodexMentionCounter counter(terms);
        // Removes all that the store holds of one path. Stamps and unit facts are keyed by path
        // and go first, even if files has no row for it; a path new to the store then ends with
        // true.
        auto drop = [&](const std::string& path) -> bool {
            sqlite3_reset(find_id.get());
            sqlite3_bind_text(find_id.get(), 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
            for (sqlite3_stmt* s : {drop_stamp.get(), drop_facts.get()}) {
                sqlite3_reset(s);
                sqlite3_bind_text(s, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(s) != SQLITE_DONE) return false;
            }
            if (sqlite3_step(find_id.get()) != SQLITE_ROW) return true;
            const std::int64_t id = sqlite3_column_int64(find_id.get(), 0);
            // Reset before the deletes, so that no open read on files is left while its row is
            // removed.
            sqlite3_reset(find_id.get());
            return run_with_id(drop_notes_fts.get(), id) && run_with_id(drop_files_fts.get(), id) &&
                   run_with_id(drop_file.get(), id);
        };
        // The message is read from the connection before fail runs its ROLLBACK, which could
        // replace it.
        for (const auto& path : gone)
            if (!drop(path)) return fail(db_error(d));
        auto inserts = prepare_inserts(d);
        if (!inserts) return fail(inserts.error());
        std::vector<StoredUnitFacts> facts;
        const std::int64_t now_ns = manuscript::unit_facts_now_ns();
        for (std::size_t i : changed) {
            const auto& listed = (*files)[i];
            // The old rows must go before index_file runs, or the unique path in files would
            // refuse the new one.
            if (!drop(listed.relative_path)) return fail(db_error(d));
            auto file = project::read_markdown_file(folder / listed.relative_path, listed.relative_path, false);
            // A read error is indexed as an empty file without a stamp, as in a rebuild, so the
            // next refresh tries the file again.
            project::MarkdownFile indexed;
            if (file) {
                indexed = std::move(*file);
            } else {
                indexed.relative_path = listed.relative_path;
                indexed.valid_utf8 = false;
                indexed.read_error = std::move(file.error());
            }
            auto done = index_file(*inserts, counter, indexed, now_ns, facts);
            if (!done) return fail(done.error());
            if (done->frontmatter) ++fresh_frontmatter;
            // The report needs just the flags of this file, so its text is given back before the
            // next one is read.
            indexed.text.clear();
            indexed.text.shrink_to_fit();
            read.push_back(std::move(indexed));
        }
        // The facts go into the same transaction as the other rows, so a reader never finds the
        // one renewed without the other.
        if (auto done = insert_unit_facts(d, facts); !done) return fail(done.error());
        if (auto committed = exec(d, "COMMIT"); !committed) return fail(committed.error());
    }

    ProjectIndexReport report;
    report.projectPath = core::path_text(folder);
    report.databasePath = core::path_text(store);
    report.frontmatterBlocks = fresh_frontmatter;
    auto sample = prepared(d, "SELECT kind, title, bytes, modified_ms FROM files WHERE path = ?1");
    if (!sample) return std::nullopt;
    std::size_t next_read = 0;
    std::vector<std::string> paths;
    paths.reserve(files->size());
    for (std::size_t i = 0; i < files->size(); ++i) {
        const std::string& path = (*files)[i].relative_path;
        paths.push_back(path);
        // changed holds ascending indices, so one cursor is enough: with changed = {2, 5}, i = 2
        // takes read[0], i = 5 takes read[1], and the other files give null.
        const project::MarkdownFile* fresh =
            next_read < changed.size() && changed[next_read] == i ? &read[next_read++] : nullptr;
        if (fresh) {
            if (fresh->read_error) report.unreadablePaths.push_back(path);
            else if (!fresh->valid_utf8) report.invalidUtf8Files.push_back(path);
        } else {
            // The lookup cannot miss: a file that is not in changed was found in kept when the
            // walk was sorted.
            const KeptStamp& row = kept.at(path);
            if (row.frontmatter) ++report.frontmatterBlocks;
            if (!row.valid_utf8) report.invalidUtf8Files.push_back(path);
        }
        // Past eight samples the loop goes on, because the paths and the counts must still cover
        // the remaining files.
        if (report.sampleFiles.size() >= 8) continue;
        sqlite3_reset(sample.get());
        sqlite3_bind_text(sample.get(), 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(sample.get()) != SQLITE_ROW) return std::nullopt;
        IndexedFileSummary summary{path, column_text(sample.get(), 0), std::nullopt,
                                   static_cast<std::uint64_t>(sqlite3_column_int64(sample.get(), 2)),
                                   static_cast<std::uint64_t>(sqlite3_column_int64(sample.get(), 3))};
        // An absent title stays absent in the report and does not turn into an empty one.
        if (sqlite3_column_type(sample.get(), 1) != SQLITE_NULL) summary.title = column_text(sample.get(), 1);
        report.sampleFiles.push_back(std::move(summary));
    }
    report.projectKind = index_project_kind(paths);
    report.markdownFiles = files->size();
    report.indexedFiles = files->size();
    for (const auto& unreadable : unreadable_folders) report.unreadablePaths.push_back(unreadable.relative_path);
    std::sort(report.unreadablePaths.begin(), report.unreadablePaths.end());
    return report;
}

}  // namespace

// Adds to rebuild_index_store what a caller may show: on failure the text is passed through
// disk_error_text together with the consequence.
std::expected<ProjectIndexReport, std::string> rebuild_project_index(std::string_view project_path) {
    auto rebuilt = rebuild_index_store(project_path);
    if (rebuilt) return rebuilt;
    return std::unexpected(core::disk_error_text(std::move(rebuilt.error()), "the project index was not rebuilt"));
}

// Never builds or changes the store. A store that is missing, cannot be opened or cannot be read
// through gives an empty list, so an empty answer does not prove that there are no notes.
std::vector<KeptNoteFacts> kept_note_facts(const fs::path& project) {
    std::vector<KeptNoteFacts> kept;
    const fs::path file = project / std::string(project::kMetadataFolder) / std::string(kIndexStoreFile);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return kept;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    IndexConnection db(raw);
    if (rc != SQLITE_OK) return kept;
    sqlite3_busy_timeout(db.get(), 5000);
    // One read transaction: the stamps and the rows they answer for agree.
    if (!exec(db.get(), "BEGIN")) return kept;
    // The join yields just those files that have a stamp. The last column tells whether the file
    // has a row in notes.
    auto rows = prepared(db.get(),
                         "SELECT s.path, s.size, s.modified_ns, s.changed_ns, s.inode, f.id, f.title, "
                         "EXISTS (SELECT 1 FROM notes n WHERE n.file_id = f.id) "
                         "FROM file_stamps s JOIN files f ON f.path = s.path");
    auto front = prepared(db.get(), "SELECT key, value FROM frontmatter WHERE file_id = ?1 ORDER BY rowid");
    if (!rows || !front) return kept;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        KeptNoteFacts facts;
        facts.path = column_text(rows.get(), 0);
        facts.stamp.size = static_cast<std::uint64_t>(sqlite3_column_int64(rows.get(), 1));
        facts.stamp.modified_ns = sqlite3_column_int64(rows.get(), 2);
        facts.stamp.changed_ns = sqlite3_column_int64(rows.get(), 3);
        facts.stamp.inode = static_cast<std::uint64_t>(sqlite3_column_int64(rows.get(), 4));
        facts.note = sqlite3_column_int(rows.get(), 7) != 0;
        // Other files are returned as well, with their stamp and note = false, so a caller can
        // recognise an unchanged file as no note; title and entries are filled for notes alone.
        if (facts.note) {
            if (sqlite3_column_type(rows.get(), 6) != SQLITE_NULL) facts.title = column_text(rows.get(), 6);
            sqlite3_reset(front.get());
            sqlite3_bind_int64(front.get(), 1, sqlite3_column_int64(rows.get(), 5));
            while (sqlite3_step(front.get()) == SQLITE_ROW)
                facts.entries.emplace_back(column_text(front.get(), 0), column_text(front.get(), 1));
        }
        kept.push_back(std::move(facts));
    }
    // A list cut short by an error would pass for a complete one, so it is emptied.
    if (step != SQLITE_DONE) kept.clear();
    return kept;
}

// Two levels of result are told apart here: an empty optional leads on to the full rebuild, while
// an error inside it is reported and no rebuild is tried.
std::expected<ProjectIndexReport, std::string> inspect_project_index(std::string_view project_path) {
    auto resolved = project::resolve_project_path(project_path);
    if (!resolved) return std::unexpected(resolved.error());
    if (auto refreshed = refresh_index_store(*resolved)) {
        if (*refreshed) return std::move(**refreshed);
        return std::unexpected(core::disk_error_text(std::move(refreshed->error()), "the project index was not rebuilt"));
    }
    return rebuild_project_index(project_path);
}

// Kept apart from the other tables because UnitFactsStore::open creates this one by itself in a
// store that lacks it.
const char* const kUnitFactsDrop = "DROP TABLE IF EXISTS unit_facts;";
// Keyed by path without a link to files, so no cascade reaches it and rows are deleted by path.
// The whole column says whether the fields from title onwards were gathered; sort_order, words,
// description and image may be NULL for a value that is not there.
const char* const kUnitFactsSchema = R"sql(
CREATE TABLE IF NOT EXISTS unit_facts (
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL,
  changed_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  whole INTEGER NOT NULL,
  kind TEXT NOT NULL,
  sort_order INTEGER,
  included INTEGER NOT NULL,
  title TEXT NOT NULL,
  words INTEGER,
  description TEXT,
  image TEXT
) WITHOUT ROWID;
)sql";

namespace {

struct FactsStatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using FactsStatement = std::unique_ptr<sqlite3_stmt, FactsStatementCloser>;

// For statements whose failure changes the course but is not reported; the message is dropped.
bool run_facts_sql(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void bind_facts_text(sqlite3_stmt* s, int at, const std::optional<std::string>& value) {
    if (value) sqlite3_bind_text(s, at, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(s, at);
}

// Keeps NULL apart from empty text, which column_text does not.
std::optional<std::string> facts_column_text(sqlite3_stmt* s, int at) {
    if (sqlite3_column_type(s, at) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, at));
    return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, at)));
}

}  // namespace

// Opens no transaction of its own; the callers in this file have one open around it. A path that
// occurs twice in rows ends with the later row, since each insert replaces the one before.
std::expected<void, std::string> insert_unit_facts(sqlite3* db, const std::vector<StoredUnitFacts>& rows) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db,
                                      "INSERT OR REPLACE INTO unit_facts (path, size, modified_ns, changed_ns, inode, "
                                      "whole, kind, sort_order, included, title, words, description, image) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                                      -1, &raw, nullptr);
    FactsStatement insert(raw);
    if (rc != SQLITE_OK) return std::unexpected(core::sqlite_error_text(rc, sqlite3_errmsg(db)));
    for (const auto& row : rows) {
        sqlite3_stmt* s = insert.get();
        // The reset comes first because the step of the previous row left the statement finished.
        // All thirteen parameters are bound anew each time, so no old value can remain.
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, row.path.data(), static_cast<int>(row.path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(row.stamp.size));
        sqlite3_bind_int64(s, 3, row.stamp.modified_ns);
        sqlite3_bind_int64(s, 4, row.stamp.changed_ns);
        sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(row.stamp.inode));
        sqlite3_bind_int(s, 6, row.whole ? 1 : 0);
        sqlite3_bind_text(s, 7, row.kind.data(), static_cast<int>(row.kind.size()), SQLITE_TRANSIENT);
        if (row.order) sqlite3_bind_int64(s, 8, *row.order);
        else sqlite3_bind_null(s, 8);
        sqlite3_bind_int(s, 9, row.included ? 1 : 0);
        sqlite3_bind_text(s, 10, row.title.data(), static_cast<int>(row.title.size()), SQLITE_TRANSIENT);
        if (row.words) sqlite3_bind_int64(s, 11, static_cast<sqlite3_int64>(*row.words));
        else sqlite3_bind_null(s, 11);
        bind_facts_text(s, 12, row.description);
        bind_facts_text(s, 13, row.image);
        if (const int step = sqlite3_step(s); step != SQLITE_DONE)
            return std::unexpected(core::sqlite_error_text(step, sqlite3_errmsg(db)));
    }
    return {};
}

// With whole false, the columns from title onwards are not fetched, which spares reading texts
// nobody asked for. On any failure the returned store has no connection: find then answers null,
// and put and save do nothing.
UnitFactsStore UnitFactsStore::open(const fs::path& project, bool whole) {
    UnitFactsStore store;
    std::error_code ec;
    const fs::path metadata = project / std::string(project::kMetadataFolder);
    const bool absent =
        fs::symlink_status(metadata / std::string(kIndexStoreFile), ec).type() == fs::file_type::not_found;
    // Made the first time it is needed, in a book that has its own metadata
    // folder: the commands after this one then read only what changed. A
    // plain folder is left as it is, and a book the rebuild cannot write to
    // stays without one.
    if (absent && !fs::is_directory(metadata, ec)) return store;
    // A link out standing at the index goes: the index is made anew inside the book.
    auto checked = project::metadata_store_path(project, kIndexStoreFile, true);
    if (!checked) return store;
    const fs::path& file = *checked;
    if (!fs::is_regular_file(file, ec)) {
        // Success is judged twice, by the rebuild's answer and by the file on disk. A failed
        // rebuild is not reported; the caller gets the empty store.
        if (!rebuild_index_store(core::path_text(project)) || !fs::is_regular_file(file, ec)) return store;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // The connection stays in this local until everything has loaded, so each early return closes
    // it and leaves the store without one.
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) return store;
    sqlite3_busy_timeout(db.get(), 5000);
    // A derived picture, rebuilt when damaged: its writes need not wait for
    // the disk, and a command never waits for them either.
    if (!run_facts_sql(db.get(), "PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF;")) return store;
    sqlite3_stmt* select = nullptr;
    // Prepared through a lambda because it may be needed twice: if the first try fails, the table
    // is created if missing and the same statement is tried again.
    auto prepare = [&] {
        return sqlite3_prepare_v2(db.get(),
                                  whole ? "SELECT path, size, modified_ns, changed_ns, inode, whole, kind, sort_order, "
                                          "included, title, words, description, image FROM unit_facts"
                                        : "SELECT path, size, modified_ns, changed_ns, inode, whole, kind, sort_order, "
                                          "included FROM unit_facts",
                                  -1, &select, nullptr);
    };
    if (prepare() != SQLITE_OK) {
        // A store built before the table was kept.
        if (!run_facts_sql(db.get(), kUnitFactsSchema) || prepare() != SQLITE_OK) return store;
    }
    FactsStatement rows(select);
    // The count merely sizes the map ahead of the load. If it fails, loading goes on all the same.
    if (sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM unit_facts", -1, &count, nullptr) == SQLITE_OK) {
        FactsStatement counted(count);
        if (sqlite3_step(count) == SQLITE_ROW) store.rows_.reserve(static_cast<std::size_t>(sqlite3_column_int64(count, 0)));
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
        StoredUnitFacts row;
        row.path = facts_column_text(select, 0).value_or(std::string());
        row.stamp.size = static_cast<std::uint64_t>(sqlite3_column_int64(select, 1));
        row.stamp.modified_ns = sqlite3_column_int64(select, 2);
        row.stamp.changed_ns = sqlite3_column_int64(select, 3);
        row.stamp.inode = static_cast<std::uint64_t>(sqlite3_column_int64(select, 4));
        // A row loaded without its long columns must not claim to be whole, or a reader would take
        // the empty title and absent words for the stored ones.
        row.whole = whole && sqlite3_column_int(select, 5) != 0;
        row.kind = facts_column_text(select, 6).value_or(std::string());
        if (sqlite3_column_type(select, 7) != SQLITE_NULL) row.order = sqlite3_column_int64(select, 7);
        row.included = sqlite3_column_int(select, 8) != 0;
        if (whole) {
            row.title = facts_column_text(select, 9).value_or(std::string());
            if (sqlite3_column_type(select, 10) != SQLITE_NULL)
                row.words = static_cast<std::uint64_t>(sqlite3_column_int64(select, 10));
            row.description = facts_column_text(select, 11);
            row.image = facts_column_text(select, 12);
        }
        // The key is copied beforehand because the row is moved in the same call, and the order in
        // which arguments are evaluated is not fixed.
        std::string key = row.path;
        store.rows_.emplace(std::move(key), std::move(row));
    }
    // Rows of a read that broke off are thrown away, and the store is returned without a
    // connection, so nothing is written back either.
    if (step != SQLITE_DONE) {
        store.rows_.clear();
        return store;
    }
    // The select is finalised before the connection is handed over, so the store receives one with
    // no statement left on it.
    rows.reset();
    store.db_ = std::move(db);
    return store;
}

// Rows still waiting are written here at the latest. A failure cannot be reported from a
// destructor and is swallowed by save.
UnitFactsStore::~UnitFactsStore() { save(); }

// Compares no stamps: the caller has to check the row's stamp against the file before relying on
// it. The pointer leads into rows_, so it lasts no longer than the store, and a put for the same
// path changes what it shows.
const StoredUnitFacts* UnitFactsStore::find(std::string_view path) const {
    auto it = rows_.find(path);
    return it == rows_.end() ? nullptr : &it->second;
}

void UnitFactsStore::put(StoredUnitFacts row) {
    if (!db_) return;
    // Queued for save as a copy, since the row itself is moved into the map below. From then on
    // find shows the new row, though the database gets it at the next save. Putting the same path
    // twice queues both, and the later one wins when they are written.
    changed_.push_back(row);
    std::string key = row.path;
    rows_.insert_or_assign(std::move(key), std::move(row));
}

// Writes the queued rows in one transaction, all or none. The queue is emptied whatever the
// outcome, so failed rows are not tried again; they stay in rows_ for this run and have to be
// worked out anew by a later one.
void UnitFactsStore::save() {
    if (!db_ || changed_.empty()) return;
    // Waits for another writer up to the busy timeout set in open, 5000 ms, and then gives the
    // rows up.
    if (!run_facts_sql(db_.get(), "BEGIN IMMEDIATE")) {
        changed_.clear();
        return;
    }
    if (insert_unit_facts(db_.get(), changed_)) run_facts_sql(db_.get(), "COMMIT");
    else run_facts_sql(db_.get(), "ROLLBACK");
    changed_.clear();
}

}  // namespace folionest::health
