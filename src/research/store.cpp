#include "research/store.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/free_names.hpp"
#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::research {

namespace fs = std::filesystem;
using notes::bind_text;
using notes::prepare_statement;
using core::trim;

namespace {

// The whole script runs on each open, so each statement must be harmless when its object already
// exists. IF NOT EXISTS does not alter an older table, which is why a new column needs its own
// migration step and an index on it cannot stand here. The unique index on citation_key skips NULL
// and empty keys, so many sources may go without one. The cascades need foreign_keys to be
// switched on for the connection.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS research_items ("
    " id TEXT PRIMARY KEY,"
    " project_id TEXT NOT NULL,"
    " scope_type TEXT NOT NULL,"
    " scope_id TEXT NULL,"
    " title TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " collection_id TEXT NULL,"
    " source_type TEXT NULL,"
    " summary TEXT NULL,"
    " body TEXT NULL,"
    " tags_json TEXT NOT NULL DEFAULT '[]',"
    " status TEXT NOT NULL DEFAULT 'active',"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS research_items_scope_idx ON research_items(scope_type, scope_id);"
    "CREATE INDEX IF NOT EXISTS research_items_kind_idx ON research_items(kind);"
    "CREATE INDEX IF NOT EXISTS research_items_status_idx ON research_items(status);"
    "CREATE INDEX IF NOT EXISTS research_items_title_idx ON research_items(title);"
    "CREATE TABLE IF NOT EXISTS research_source_metadata ("
    " id TEXT PRIMARY KEY,"
    " research_item_id TEXT NOT NULL REFERENCES research_items(id) ON DELETE CASCADE,"
    " citation_key TEXT NULL,"
    " authors_json TEXT NULL,"
    " editors_json TEXT NULL,"
    " title TEXT NULL,"
    " container_title TEXT NULL,"
    " publisher TEXT NULL,"
    " issued_date TEXT NULL,"
    " accessed_date TEXT NULL,"
    " url TEXT NULL,"
    " doi TEXT NULL,"
    " isbn TEXT NULL,"
    " page_range TEXT NULL,"
    " volume TEXT NULL,"
    " issue TEXT NULL,"
    " source_format TEXT NULL,"
    " raw_import_json TEXT NULL);"
    "CREATE INDEX IF NOT EXISTS research_source_metadata_item_idx ON research_source_metadata(research_item_id);"
    "CREATE UNIQUE INDEX IF NOT EXISTS research_source_metadata_citation_key_idx ON "
    "research_source_metadata(citation_key) WHERE citation_key IS NOT NULL AND citation_key <> '';"
    "CREATE INDEX IF NOT EXISTS research_source_metadata_doi_idx ON research_source_metadata(doi);"
    "CREATE INDEX IF NOT EXISTS research_source_metadata_isbn_idx ON research_source_metadata(isbn);"
    "CREATE TABLE IF NOT EXISTS research_attachments ("
    " id TEXT PRIMARY KEY,"
    " research_item_id TEXT NOT NULL REFERENCES research_items(id) ON DELETE CASCADE,"
    " file_path TEXT NOT NULL,"
    " original_filename TEXT NULL,"
    " mime_type TEXT NULL,"
    " size_bytes INTEGER NULL,"
    " created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS research_attachments_item_idx ON research_attachments(research_item_id);"
    "CREATE TABLE IF NOT EXISTS research_links ("
    " id TEXT PRIMARY KEY,"
    " research_item_id TEXT NOT NULL REFERENCES research_items(id) ON DELETE CASCADE,"
    " target_type TEXT NOT NULL,"
    " target_id TEXT NOT NULL,"
    " target_path TEXT NULL,"
    " target_label TEXT NULL,"
    " relationship_type TEXT NOT NULL DEFAULT 'related',"
    " created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS research_links_item_idx ON research_links(research_item_id);"
    "CREATE INDEX IF NOT EXISTS research_links_target_idx ON research_links(target_type, target_id);"
    "CREATE INDEX IF NOT EXISTS research_links_path_idx ON research_links(target_path);"
    "CREATE TABLE IF NOT EXISTS research_notes ("
    " id TEXT PRIMARY KEY,"
    " research_item_id TEXT NOT NULL REFERENCES research_items(id) ON DELETE CASCADE,"
    " note_type TEXT NOT NULL DEFAULT 'general',"
    " body TEXT NOT NULL,"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS research_notes_item_idx ON research_notes(research_item_id);"
    // Further citation keys of an item: those of entries an import skipped as
    // the same work. Added to stores of this version as they open; a release
    // that does not know the table reads the store as before.
    "CREATE TABLE IF NOT EXISTS research_citation_aliases ("
    " citation_key TEXT PRIMARY KEY,"
    " research_item_id TEXT NOT NULL REFERENCES research_items(id) ON DELETE CASCADE,"
    " created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS research_citation_aliases_item_idx ON research_citation_aliases(research_item_id);";

// The reader takes columns by position, so their order here must match research_summary_from_row.
// The LEFT JOIN keeps items that have no source metadata. Links and attachments are counted in
// subqueries rather than joined, since joining both would multiply the rows: 2 links and 3
// attachments would give 6.
constexpr const char* kSummarySql =
    "SELECT i.id, i.project_id, i.scope_type, i.scope_id, i.title, i.kind, i.collection_id, i.source_type,"
    " i.summary, i.body, i.tags_json, i.status, i.created_at, i.updated_at, sm.citation_key,"
    " (SELECT COUNT(*) FROM research_links l WHERE l.research_item_id = i.id),"
    " (SELECT COUNT(*) FROM research_attachments a WHERE a.research_item_id = i.id)"
    " FROM research_items i LEFT JOIN research_source_metadata sm ON sm.research_item_id = i.id"
    " WHERE i.id = ?1";

// sqlite3_exec runs the statements of the text in turn and stops at the first that fails; outside
// a transaction, those before it stay applied.
std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite owns the message, so it is copied before sqlite3_free releases it. Where no
        // message was given, freeing null does nothing and the text comes from the connection.
        std::string text = error ? error : research_sqlite_error_text(db);
        sqlite3_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}


// Gives the folder one spelling with forward slashes. The backfill and resolve_research_scope_id
// both compare stored or given ids with this text, so they must go on sharing the same form.
std::string folder_text(const fs::path& folder) {
    return core::replace_all(core::utf8_lossy(folder.string()), "\\", "/");
}

// Tells three outcomes apart: an error, an empty optional when no row matches, and the first
// column of the first row. Further rows are not read, so a query that can match several must order
// them itself.
std::expected<std::optional<std::string>, std::string> run_optional_text_query(sqlite3* db, const char* sql,
                                                                              std::string_view param) {
    auto statement = prepare_statement(db, sql);
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, param);
    const int rc = sqlite3_step(statement->get());
    if (rc == SQLITE_DONE) return std::optional<std::string>{};
    if (rc != SQLITE_ROW) return std::unexpected(research_sqlite_error_text(db));
    auto text = notes::column_text(statement->get(), 0);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// The reader turns the current row into an expected record. One row that cannot be read fails the
// whole call, so a caller does not get a shortened list that looks complete.
template <class Record, class Reader>
std::expected<std::vector<Record>, std::string> read_rows(sqlite3* db, const char* sql, std::string_view id,
                                                          Reader reader) {
    auto statement = prepare_statement(db, sql);
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, id);
    std::vector<Record> out;
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(research_sqlite_error_text(db));
        auto record = reader(statement->get());
        if (!record) return std::unexpected(record.error());
        out.push_back(std::move(*record));
    }
    return out;
}

// Every name as given, in order: two co-authors may share a name.
std::string names_json(const std::optional<std::vector<std::string>>& names) {
    // A missing list is written as an empty JSON array, the same as a list holding nothing but
    // blanks. With " Lee ", "" and "Lee" the result is ["Lee","Lee"]: trimmed, the blank dropped,
    // the repeat kept.
    Json out = Json::array();
    if (names)
        for (const auto& name : *names)
            if (std::string trimmed(trim(name)); !trimmed.empty()) out.push_back(std::move(trimmed));
    return core::to_compact_json(out);
}

// research_fold(text): the text as the desk's search compares it. With a
// second argument of 1 the text is a JSON list of names, compared one name
// to a line, so a query never meets the list's quotes and commas.
void research_fold_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // The text is asked for before its byte count, because sqlite3_value_text may convert the
    // value and the count has to describe the converted form.
    const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // A NULL column, such as the citation key of an item without source metadata, becomes empty
    // text here, so the LIKE tests compare text instead of NULL.
    if (!raw) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    std::string text(raw, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    if (argc == 2 && sqlite3_value_int(argv[1]) == 1) text = core::join(text_list_from_json(text), "\n");
    const std::string folded = core::fold_for_search(text);
    // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because folded is destroyed
    // when this function returns.
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// SQL functions belong to one connection, so this must run on the connection that will prepare the
// query. Registering again merely replaces the same definition. The one- and two-argument forms
// are separate entries in SQLite, hence the loop.
std::expected<void, std::string> register_research_fold(sqlite3* db) {
    for (const int args : {1, 2}) {
        if (sqlite3_create_function_v2(db, "research_fold", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                       research_fold_function, nullptr, nullptr, nullptr) != SQLITE_OK)
            return std::unexpected(research_sqlite_error_text(db));
    }
    return {};
}

// Text that is nothing but a prefix also counts as no DOI: "doi:" is stripped to an empty string
// and becomes a NULL column.
std::optional<std::string> doi_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string doi = research_doi_as_given(*text);
    if (doi.empty()) return std::nullopt;
    return doi;
}

}  // namespace

// Keeps an absent value apart from an empty one. In the upsert a NULL clears the column; in the
// list query it switches a filter off.
void bind_optional(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
    if (text) bind_text(statement, index, *text);
    else sqlite3_bind_null(statement, index);
}

// Extended result codes carry the primary code in their low byte, so the mask lets the variants
// match as well. SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11, which is SQLITE_CORRUPT.
bool is_damaged_store_code(int code) {
    code &= 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Reads the last error of the connection, so it has to be called before another SQLite call on
// that connection replaces it. A null handle skips the damage test and goes straight to the
// general error text.
std::string research_sqlite_error_text(sqlite3* db) {
    if (db && is_damaged_store_code(sqlite3_extended_errcode(db))) return std::string(kResearchStoreDamaged);
    return notes::store_error_text(db);
}

// The path is trimmed first and must then be absolute, so the result does not depend on the
// working directory. The folder has to exist already; a failed lookup, for instance for lack of
// permission, gives the same refusal as a missing folder.
std::expected<fs::path, std::string> resolve_research_project_folder(std::string_view project_path) {
    const std::string trimmed(trim(project_path));
    if (trimmed.empty()) return std::unexpected("Project path is required.");
    if (!fs::path(trimmed).is_absolute()) return std::unexpected(core::not_absolute_refusal(trimmed, "Project path"));
    std::error_code ec;
    if (!fs::is_directory(trimmed, ec)) return std::unexpected("Project folder does not exist: " + trimmed);
    return fs::path(trimmed);
}

// Milliseconds since the Unix epoch as decimal text. The tables sort such columns as text, which
// follows time as long as the stamps have the same number of digits. A clock at or before the
// epoch gives "0" rather than a negative number, whose sign would upset that order.
std::string research_timestamp_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms <= 0 ? "0" : std::to_string(ms);
}

// table_info yields one row per column with the name at index 1. If the table does not exist there
// are no rows and the answer is false, so the schema script must have run for the answer to mean
// that the column is missing.
std::expected<bool, std::string> has_collection_id_column(sqlite3* db) {
    auto statement = prepare_statement(db, "PRAGMA table_info(research_items)");
    if (!statement) return std::unexpected(statement.error());
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) return false;
        if (rc != SQLITE_ROW) return std::unexpected(research_sqlite_error_text(db));
        auto name = notes::column_text(statement->get(), 1);
        if (!name) return std::unexpected(name.error());
        if (*name == "collection_id") return true;
    }
}

// Replaces scope ids that are missing or hold a folder path with ids made from the project id, so
// that items still belong to the project after the folder moves. With project id "novel", a book
// row holding "/old/novel" becomes "novel" and a series row holding "/old/novel:series" becomes
// "novel:series". Other ids, such as a series name someone chose, stay as stored. Running it again
// gives the same rows, so it can be part of each open.
std::expected<void, std::string> backfill_research_scope_ids(sqlite3* db, const fs::path& folder) {
    const std::string project_id = resolve_research_project_id(folder);
    const std::string text = folder_text(folder);
    struct Update {
        const char* sql;
        std::string value;
        std::string compared;
    };
    // Both statements use ?1 for the new id and ?2 for this folder's own path. The exact
    // comparison with ?2 also catches paths that do not begin with a slash, which the LIKE
    // patterns miss.
    const Update updates[] = {
        {"UPDATE research_items SET scope_id = ?1 WHERE scope_type = 'book' AND (scope_id IS NULL OR scope_id = '' "
         "OR scope_id = ?2 OR scope_id LIKE '/%')",
         project_id, text},
        {"UPDATE research_items SET scope_id = ?1 WHERE scope_type = 'series' AND (scope_id IS NULL OR scope_id = '' "
         "OR scope_id = ?2 OR scope_id LIKE '/%:series')",
         project_id + ":series", text + ":series"},
    };
    for (const auto& update : updates) {
        auto statement = prepare_statement(db, update.sql);
        if (!statement) return std::unexpected(statement.error());
        bind_text(statement->get(), 1, update.value);
        bind_text(statement->get(), 2, update.compared);
        if (sqlite3_step(statement->get()) != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db));
    }
    return {};
}

namespace {

// Creates what is missing and migrates an older store to the current schema.
std::expected<void, std::string> bring_research_store_up_to_date(sqlite3* db, const fs::path& folder) {
    // Both settings last only as long as the connection, so they are made on each open. Without
    // foreign_keys, deleting an item would leave its metadata, links, notes and attachment rows
    // behind. The timeout lets a statement wait up to 5 seconds for a lock held by another
    // connection.
    if (auto done = exec(db, "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;"); !done)
        return std::unexpected(done.error());
    // A database that was just created reports user_version 0, so it takes the same path as an old
    // store.
    std::int64_t version = 0;
    {
        auto statement = prepare_statement(db, "PRAGMA user_version");
        if (!statement) return std::unexpected(statement.error());
        if (sqlite3_step(statement->get()) != SQLITE_ROW) return std::unexpected(research_sqlite_error_text(db));
        version = sqlite3_column_int64(statement->get(), 0);
    }
    // This test comes before the schema script so that tables laid out by a later version are not
    // touched.
    if (version > kResearchSchemaVersion)
        return std::unexpected("This Research Desk database was created by a newer Folionest version.");
    if (auto done = exec(db, kSchema); !done) return std::unexpected(done.error());
    auto has_column = has_collection_id_column(db);
    if (!has_column) return std::unexpected(has_column.error());
    // An older research_items table passes through the schema script unchanged, so the column is
    // added here. The check is needed because SQLite's ADD COLUMN has no IF NOT EXISTS form and
    // fails on a repeat.
    if (!*has_column) {
        if (auto done = exec(db, "ALTER TABLE research_items ADD COLUMN collection_id TEXT NULL;"); !done)
            return std::unexpected(done.error());
    }
    // Kept out of the schema script because the column may not exist until the step above; on an
    // older table the index would fail there and stop the script.
    if (auto done = exec(db,
                         "CREATE INDEX IF NOT EXISTS research_items_collection_idx ON research_items(collection_id);");
        !done)
        return std::unexpected(done.error());
    if (auto done = backfill_research_scope_ids(db, folder); !done) return std::unexpected(done.error());
    // The version is written last, so a store whose migration stopped halfway keeps its old
    // number. The earlier steps can all be repeated, and the next open goes through them again.
    if (auto done = exec(db, "PRAGMA user_version = 2;"); !done) return std::unexpected(done.error());
    return {};
}

}  // namespace

// Opening has side effects: it creates the attachments folder, the database file if there is none,
// and any missing tables. The caller receives the connection only after the store has been brought
// up to date.
std::expected<StoreConnection, std::string> open_research_database(const fs::path& folder) {
    auto checked = project::metadata_store_path(folder, kResearchStoreFile, false);
    if (!checked) return std::unexpected(std::move(checked.error()));
    {
        std::error_code ec;
        // Folders that already exist are not an error here; ec is set only when one cannot be
        // made.
        fs::create_directories(folder / "research" / "attachments", ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
    }
    const fs::path& file = *checked;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands back a handle even when opening fails, so the owner takes it before rc
    // is tested. It also keeps the handle alive while the error text is read from it on the next
    // line.
    StoreConnection db(raw);
    if (rc != SQLITE_OK) return std::unexpected(research_sqlite_error_text(raw));
    // SQLite reads the file lazily, so a file that is not a database often opens without complaint
    // and first fails in one of these statements. That is why damage is tested again below.
    auto opened = bring_research_store_up_to_date(db.get(), folder);
    if (!opened) {
        // A file SQLite cannot read as a store is said as such, whichever
        // statement met it first.
        if (is_damaged_store_code(sqlite3_extended_errcode(db.get())))
            return std::unexpected(std::string(kResearchStoreDamaged));
        return std::unexpected(std::move(opened.error()));
    }
    return db;
}

// Moves an existing store and its side files out of the way, then opens a fresh one in its place.
// The result is the path the old file was moved to, or the store's own path when there was nothing
// to move. If opening fails after the move, the old file stays under its new name.
std::expected<fs::path, std::string> start_new_research_store(const fs::path& folder) {
    auto made = project::metadata_folder_path(folder, "");
    if (!made) return std::unexpected(std::move(made.error()));
    const fs::path metadata = *made;
    const fs::path store = metadata / std::string(kResearchStoreFile);
    std::optional<fs::path> aside;
    // With no store file present, its side files are not looked at and aside stays empty, which
    // selects the store's own path in the return value.
    if (core::entry_exists(store)) {
        auto moved = core::move_to_free_name(store, metadata, std::string(kResearchStoreFile) + ".damaged");
        if (!moved) return std::unexpected(std::move(moved.error()));
        aside = std::move(*moved);
        // A journal left beside the damaged file would be played into the
        // new store: it goes aside with the file it belongs to.
        for (const char* side : {"-journal", "-wal", "-shm"}) {
            // SQLite finds these files by adding the suffix to the database's full file name.
            // Adding the same suffix to the name the store was given keeps the set together, so
            // the old file can still be opened along with its journal.
            const fs::path from(store.native() + side);
            if (!core::entry_exists(from)) continue;
            if (auto moved_side = core::rename_no_replace(from, fs::path(aside->native() + side)); moved_side) {
                // Kept under a name of its own where that one is taken; removed
                // only where it cannot be kept at all.
                if (!core::move_to_free_name(from, metadata, aside->filename().string() + side)) {
                    std::error_code ec;
                    fs::remove(from, ec);
                }
            }
        }
    }
    // Opened for its effect: the new file and its tables exist once this succeeds, and the
    // connection is not passed on.
    auto db = open_research_database(folder);
    if (!db) return std::unexpected(std::move(db.error()));
    return aside.value_or(store);
}

// Brings an existing store up to date ahead of use. A project without one is left without one and
// counts as success, since open_research_database would otherwise create the file.
std::expected<void, std::string> prepare_research_database(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / ".folionest" / "research.sqlite", ec)) return {};
    auto db = open_research_database(folder);
    if (!db) return std::unexpected(db.error());
    return {};
}

// Looks for an id in the project manifest, then falls back to the folder's name, then to "book".
// An unreadable manifest, invalid UTF-8 or broken JSON leads to the fallback without an error, so
// the caller gets a non-empty id in any case.
std::string resolve_research_project_id(const fs::path& folder) {
    if (auto read = core::read_file_bytes(folder / "folionest.project.json")) {
        const std::string& text = *read;
        if (core::is_valid_utf8(text)) {
            // Failed parsing turns into a JSON null, which the is_object test then turns away.
            const Json manifest = core::parse_json_bounded(text).value_or(Json());
            if (manifest.is_object()) {
                const Json* member = nullptr;
                // The first spelling wins by being present, not by being usable: if projectId is
                // there but blank or not a string, project_id is not tried and the folder name is
                // used.
                if (manifest.contains("projectId")) member = &manifest["projectId"];
                else if (manifest.contains("project_id")) member = &manifest["project_id"];
                if (member && member->is_string()) {
                    const std::string id(trim(member->get_ref<const std::string&>()));
                    if (!id.empty()) return id;
                }
            }
        }
    }
    // Trailing slashes are removed because filename() of "/books/novel/" is empty, while
    // "/books/novel" gives "novel". The root "/" keeps its one slash, has an empty filename, and
    // ends up as "book".
    std::string path = folder.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string name = fs::path(path).filename().string();
    if (name.empty() || name == "." || name == ".." || name == "/" || !core::is_valid_utf8(name)) return "book";
    return name;
}

// Anything unrecognized, including empty text, becomes "book". The comparison minds case, so
// "Series" is a book scope too.
std::string normalize_research_scope_type(std::string_view scope_type) {
    const std::string_view t = trim(scope_type);
    if (t == "series") return "series";
    if (t == "global") return "global";
    return "book";
}

// Since unknown types normalize to "book", they need a scope id as well; global scope alone goes
// without.
std::expected<void, std::string> validate_research_scope(std::string_view scope_type,
                                                         const std::optional<std::string>& scope_id) {
    if (normalize_research_scope_type(scope_type) == "global") return {};
    if (!scope_id || trim(*scope_id).empty())
        return std::unexpected("Book and series research scopes require a scope id.");
    return {};
}

// Expects scope_type to be normalized already, as it compares the text exactly. Global scope has
// no id, and book scope takes the project id whatever the caller sent. For a series under project
// "novel", a missing id, "/old/novel" or "other:series" all give "novel:series", while a chosen
// name such as "saga" is kept.
std::optional<std::string> resolve_research_scope_id(const fs::path& folder, std::string_view project_id,
                                                     std::string_view scope_type,
                                                     const std::optional<std::string>& scope_id) {
    if (scope_type == "global") return std::nullopt;
    if (scope_type != "series") return std::string(project_id);
    const std::string series_key = std::string(project_id) + ":series";
    if (!scope_id) return series_key;
    const std::string trimmed(trim(*scope_id));
    if (trimmed.empty() || trimmed == folder_text(folder) || trimmed.starts_with('/') ||
        trimmed.ends_with(":series"))
        return series_key;
    return trimmed;
}

// Makes hyphen and underscore spellings equal: " journal-article " becomes "journal_article". Case
// is left alone, so "Collection" does not equal "collection".
std::string normalize_research_token(std::string_view text) {
    return core::replace_all(trim(text), "-", "_");
}

// Blank text becomes an absent value, so bind_optional stores NULL rather than an empty string.
std::optional<std::string> optional_trimmed_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view t = trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Removes one known prefix, in any ASCII case, and keeps the spelling of the rest: "DOI:
// 10.1000/AbC" becomes "10.1000/AbC". The second trim takes away the space after the prefix.
std::string research_doi_as_given(std::string_view text) {
    std::string_view doi = trim(text);
    for (const std::string_view prefix : {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/",
                                          "http://dx.doi.org/", "doi.org/", "dx.doi.org/", "doi:"}) {
        if (core::starts_with_ascii_ci(doi, prefix)) {
            doi = trim(doi.substr(prefix.size()));
            break;
        }
    }
    return std::string(doi);
}

// Builds a form for comparing, not for showing. "doi:10.1000/AB-C" loses its prefix, is lowered,
// and loses its hyphen to become "10.1000/abc". Identifiers without a DOI prefix go through the
// same steps, so an ISBN matches with or without hyphens.
std::string normalize_research_identifier(std::string_view text) {
    std::string out;
    for (const char c : core::ascii_lower(research_doi_as_given(text)))
        if (c != ' ' && c != '-') out += c;
    return out;
}

// Strips leading @ signs, so "@@key1" and "key1" are stored alike. Lookups compare keys exactly
// and need this same form.
std::string stored_citation_key(std::string_view key) {
    std::string_view t = trim(key);
    while (t.starts_with('@')) t.remove_prefix(1);
    return std::string(t);
}

// Returns the trimmed id to store, or an empty optional when no collection was asked for, which is
// not an error. The tests that need no database come first: a collection may not be placed in a
// collection, and an item may not hold itself.
std::expected<std::optional<std::string>, std::string> check_research_collection(
    const std::optional<std::string>& collection_id, std::string_view item_id, std::string_view kind, sqlite3* db) {
    if (!collection_id || trim(*collection_id).empty()) return std::optional<std::string>{};
    if (normalize_research_token(kind) == "collection")
        return std::unexpected("A collection cannot be inside another collection in v1.");
    const std::string trimmed(trim(*collection_id));
    if (trimmed == item_id) return std::unexpected("A research item cannot be inside itself.");
    // Archived collections are filtered out here, so choosing one gets the same answer as an id
    // that does not exist.
    auto found = run_optional_text_query(db, "SELECT kind FROM research_items WHERE id = ?1 AND status <> 'archived'",
                                         trimmed);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected("Choose an existing collection.");
    if (normalize_research_token(**found) != "collection")
        return std::unexpected("Research items can only be placed inside a collection.");
    return std::optional<std::string>(trimmed);
}

// Replaces the whole source record of an item: a field missing from the input clears the stored
// one instead of keeping it. The item must already exist, because research_item_id is a foreign
// key.
std::expected<void, std::string> upsert_research_source_metadata(sqlite3* db, std::string_view item_id,
                                                                 const ResearchSourceMetadataInput& input) {
    auto existing = run_optional_text_query(db, "SELECT id FROM research_source_metadata WHERE research_item_id = ?1",
                                            item_id);
    if (!existing) return std::unexpected(existing.error());
    // The table does not force one metadata row per item; reusing the id found above does. With
    // that id the insert meets ON CONFLICT(id) and becomes an update, whereas a new UUID adds a
    // row.
    const std::string id = *existing ? **existing : core::new_uuid_v4();

    std::optional<std::string> key;
    // A blank key is stored as NULL, which the unique index leaves out, so sources without a key
    // do not collide.
    if (input.citationKey && !trim(*input.citationKey).empty()) key = stored_citation_key(*input.citationKey);

    auto statement = prepare_statement(
        db,
        "INSERT INTO research_source_metadata (id, research_item_id, citation_key, authors_json, editors_json, title,"
        " container_title, publisher, issued_date, accessed_date, url, doi, isbn, page_range, volume, issue,"
        " source_format, raw_import_json)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)"
        " ON CONFLICT(id) DO UPDATE SET citation_key = excluded.citation_key, authors_json = excluded.authors_json,"
        " editors_json = excluded.editors_json, title = excluded.title, container_title = excluded.container_title,"
        " publisher = excluded.publisher, issued_date = excluded.issued_date,"
        " accessed_date = excluded.accessed_date, url = excluded.url, doi = excluded.doi, isbn = excluded.isbn,"
        " page_range = excluded.page_range, volume = excluded.volume, issue = excluded.issue,"
        " source_format = excluded.source_format, raw_import_json = excluded.raw_import_json");
    if (!statement) return std::unexpected(statement.error());
    sqlite3_stmt* s = statement->get();
    bind_text(s, 1, id);
    bind_text(s, 2, item_id);
    bind_optional(s, 3, key);
    // Name lists are bound as JSON text even when absent, so these two columns receive "[]" where
    // the other fields receive NULL.
    bind_text(s, 4, names_json(input.authors));
    bind_text(s, 5, names_json(input.editors));
    bind_optional(s, 6, optional_trimmed_text(input.title));
    bind_optional(s, 7, optional_trimmed_text(input.containerTitle));
    bind_optional(s, 8, optional_trimmed_text(input.publisher));
    bind_optional(s, 9, optional_trimmed_text(input.issuedDate));
    bind_optional(s, 10, optional_trimmed_text(input.accessedDate));
    bind_optional(s, 11, optional_trimmed_text(input.url));
    bind_optional(s, 12, doi_or_none(input.doi));
    bind_optional(s, 13, optional_trimmed_text(input.isbn));
    bind_optional(s, 14, optional_trimmed_text(input.pageRange));
    bind_optional(s, 15, optional_trimmed_text(input.volume));
    bind_optional(s, 16, optional_trimmed_text(input.issue));
    bind_optional(s, 17, optional_trimmed_text(input.sourceFormat));
    bind_optional(s, 18, optional_trimmed_text(input.rawImportJson));
    // A citation key that another source already holds fails here, as ON CONFLICT(id) covers a
    // clash of ids and not one on the key's unique index.
    if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db));
    return {};
}

// An unknown id is an error here, unlike in load_research_item_created_at, which answers it with
// an empty optional.
std::expected<ResearchItemSummary, std::string> load_research_item_summary(sqlite3* db, std::string_view id) {
    auto statement = prepare_statement(db, kSummarySql);
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, id);
    const int rc = sqlite3_step(statement->get());
    if (rc == SQLITE_DONE) return std::unexpected("Query returned no rows");
    if (rc != SQLITE_ROW) return std::unexpected(research_sqlite_error_text(db));
    return research_summary_from_row(statement->get());
}

// Gathers an item from five queries and gives up at the first that fails, so a returned detail has
// all its parts. The summary comes first, which makes an unknown id fail before the other tables
// are read.
std::expected<ResearchItemDetail, std::string> load_research_item_detail(sqlite3* db, std::string_view id) {
    ResearchItemDetail detail;
    auto summary = load_research_item_summary(db, id);
    if (!summary) return std::unexpected(summary.error());
    detail.item = std::move(*summary);
    // As in the other reads below, the column order of the SELECT is what the row reader relies
    // on; change the two together.
    auto metadata = read_rows<ResearchSourceMetadata>(
        db,
        "SELECT id, research_item_id, citation_key, authors_json, editors_json, title,\n"
        "                    container_title, publisher, issued_date, accessed_date, url, doi, isbn,\n"
        "                    page_range, volume, issue, source_format, raw_import_json\n"
        "             FROM research_source_metadata WHERE research_item_id = ?1",
        id, research_source_metadata_from_row);
    if (!metadata) return std::unexpected(metadata.error());
    // An item without a source is normal, and sourceMetadata then keeps its initial state.
    if (!metadata->empty()) detail.sourceMetadata = std::move(metadata->front());
    auto attachments = read_rows<ResearchAttachment>(
        db,
        "SELECT id, research_item_id, file_path, original_filename, mime_type, size_bytes, created_at\n"
        "             FROM research_attachments WHERE research_item_id = ?1 ORDER BY created_at DESC",
        id, research_attachment_from_row);
    if (!attachments) return std::unexpected(attachments.error());
    detail.attachments = std::move(*attachments);
    auto links = read_rows<ResearchLink>(
        db,
        "SELECT id, research_item_id, target_type, target_id, target_path, target_label, relationship_type, "
        "created_at\n"
        "             FROM research_links WHERE research_item_id = ?1 ORDER BY created_at DESC",
        id, research_link_from_row);
    if (!links) return std::unexpected(links.error());
    detail.links = std::move(*links);
    auto notes_rows = read_rows<ResearchNote>(db,
                                              "SELECT id, research_item_id, note_type, body, created_at, updated_at\n"
                                              "             FROM research_notes WHERE research_item_id = ?1 ORDER "
                                              "BY created_at DESC",
                                              id, research_note_from_row);
    if (!notes_rows) return std::unexpected(notes_rows.error());
    detail.notes = std::move(*notes_rows);
    return detail;
}

// An empty optional means that there is no such item, so a caller can tell a new id from an
// existing one without treating it as a failure.
std::expected<std::optional<std::string>, std::string> load_research_item_created_at(sqlite3* db,
                                                                                     std::string_view id) {
    return run_optional_text_query(db, "SELECT created_at FROM research_items WHERE id = ?1", id);
}

// Works in two stages: one statement applies the filters and settles the order of the ids, then
// each id is loaded through load_research_item_summary, so list entries have the same shape as a
// single summary. Filters that are absent or blank do not narrow the result; those given must all
// hold.
std::expected<std::vector<ResearchItemSummary>, std::string> query_research_items(
    sqlite3* db, const ListResearchItemsRequest& request) {
    // The limit is 200 when not given and is held between 1 and 500: 0 becomes 1 and 10000 becomes
    // 500. A negative number must not reach SQLite, which takes a negative LIMIT as no limit.
    std::int64_t limit = request.limit.value_or(200);
    if (limit < 1) limit = 1;
    if (limit > 500) limit = 500;
    auto filter = [](const std::optional<std::string>& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        const std::string_view t = trim(*value);
        if (t.empty()) return std::nullopt;
        return std::string(t);
    };
    // Kinds, statuses and link target types get the underscore form that normalize_research_token
    // produces, so "in-progress" also finds "in_progress". Ids, paths and tags go through filter
    // alone, because a hyphen in them matters.
    auto token = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
        auto f = filter(value);
        if (!f) return f;
        return core::replace_all(*f, "-", "_");
    };
    // Blank means any scope, so the filter runs before normalizing; otherwise empty text would
    // turn into "book" and hide the rest.
    std::optional<std::string> scope = filter(request.scopeType);
    if (scope) scope = normalize_research_scope_type(*scope);
    // The text filter meets the item's texts and its source's names, container
    // and year, with case and accents set aside on both sides.
    std::optional<std::string> query = filter(request.query);
    if (query) query = core::fold_for_search(*query);
    // Must come before the statement is prepared, since SQLite looks up function names while
    // preparing and would refuse research_fold.
    if (auto registered = register_research_fold(db); !registered) return std::unexpected(registered.error());

    // Each "?n IS NULL OR" pair lets an unbound filter pass. The three link filters sit in one
    // EXISTS, so a single link has to satisfy all that are given, and an item with several
    // matching links still appears once. GROUP BY does the same for the metadata join. Rows come
    // most recently updated first, with ties ordered by title without regard to ASCII case, and
    // the limit is applied after sorting.
    auto statement = prepare_statement(
        db,
        "SELECT i.id FROM research_items i LEFT JOIN research_source_metadata sm ON sm.research_item_id = i.id"
        " WHERE (?1 IS NULL OR i.scope_type = ?1) AND (?2 IS NULL OR i.kind = ?2) AND (?3 IS NULL OR i.status = ?3)"
        " AND (?4 IS NULL OR i.tags_json LIKE '%' || ?4 || '%')"
        " AND (?5 IS NULL OR research_fold(i.title) LIKE '%' || ?5 || '%'"
        "  OR research_fold(i.summary) LIKE '%' || ?5 || '%'"
        "  OR research_fold(i.body) LIKE '%' || ?5 || '%'"
        "  OR research_fold(sm.citation_key) LIKE '%' || ?5 || '%'"
        "  OR research_fold(sm.title) LIKE '%' || ?5 || '%'"
        "  OR research_fold(sm.authors_json, 1) LIKE '%' || ?5 || '%'"
        "  OR research_fold(sm.editors_json, 1) LIKE '%' || ?5 || '%'"
        "  OR research_fold(sm.container_title) LIKE '%' || ?5 || '%'"
        "  OR research_fold(sm.issued_date) LIKE '%' || ?5 || '%')"
        " AND ((?6 IS NULL AND ?7 IS NULL AND ?8 IS NULL) OR EXISTS (SELECT 1 FROM research_links l"
        "  WHERE l.research_item_id = i.id AND (?6 IS NULL OR l.target_type = ?6)"
        "  AND (?7 IS NULL OR l.target_id = ?7) AND (?8 IS NULL OR l.target_path = ?8)))"
        " GROUP BY i.id ORDER BY i.updated_at DESC, i.title COLLATE NOCASE ASC LIMIT ?9");
    if (!statement) return std::unexpected(statement.error());
    sqlite3_stmt* s = statement->get();
    bind_optional(s, 1, scope);
    bind_optional(s, 2, token(request.kind));
    bind_optional(s, 3, token(request.status));
    bind_optional(s, 4, filter(request.tag));
    bind_optional(s, 5, query);
    bind_optional(s, 6, token(request.linkedTargetType));
    bind_optional(s, 7, filter(request.linkedTargetId));
    bind_optional(s, 8, filter(request.linkedTargetPath));
    sqlite3_bind_int64(s, 9, limit);
    std::vector<std::string> ids;
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(research_sqlite_error_text(db));
        auto id = notes::column_text(s, 0);
        if (!id) return std::unexpected(id.error());
        ids.push_back(std::move(*id));
    }
    std::vector<ResearchItemSummary> out;
    out.reserve(ids.size());
    // Walking the ids in turn keeps the order that the query chose. This costs one more query per
    // item, at most 500 because of the limit above.
    for (const auto& id : ids) {
        auto summary = load_research_item_summary(db, id);
        if (!summary) return std::unexpected(summary.error());
        out.push_back(std::move(*summary));
    }
    return out;
}

// The key is matched exactly, so it should be in the form stored_citation_key gives. If "k1" is
// item A's own key and also an alias of item B, A has rank 0 and B rank 1, and LIMIT 1 returns A.
// An empty optional means that neither table knows the key.
std::expected<std::optional<std::string>, std::string> find_item_by_citation_key(sqlite3* db, std::string_view key) {
    // An item's own key comes first; another key kept for it after.
    return run_optional_text_query(db,
                                   "SELECT research_item_id FROM (SELECT research_item_id, 0 AS rank"
                                   " FROM research_source_metadata WHERE citation_key = ?1"
                                   " UNION ALL SELECT research_item_id, 1 FROM research_citation_aliases"
                                   " WHERE citation_key = ?1) ORDER BY rank LIMIT 1",
                                   key);
}

}  // namespace folionest::research
