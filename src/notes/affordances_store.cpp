/*
 * Opens a book's SQLite store, brings its tables up to date and turns result rows into records.
 * open_affordances_store finds the file, runs the schema and adds the one column an older table
 * may lack. On the connection it returns, callers prepare statements, bind text and hand the
 * current row to a row reader, which counts on the column order of the matching list in the
 * header. StoreTransaction can group writes on the same connection, which has to outlive it.
 * Errors travel as text taken from the connection, so that text is read before another SQLite call
 * can replace it.
 */
#include "notes/affordances_store.hpp"

#include <vector>

#include "project/folders.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::notes {

namespace {

constexpr const char* kSchema =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;"
    "CREATE TABLE IF NOT EXISTS note_source_links ("
    " id TEXT PRIMARY KEY,"
    " note_path TEXT NOT NULL,"
    " note_anchor_offset INTEGER NOT NULL,"
    " target_path TEXT NOT NULL,"
    " target_start_offset INTEGER NOT NULL DEFAULT 0,"
    " target_end_offset INTEGER NOT NULL DEFAULT 0,"
    " target_selected_text TEXT NOT NULL,"
    " target_prefix_text TEXT NOT NULL DEFAULT '',"
    " target_suffix_text TEXT NOT NULL DEFAULT '',"
    " label TEXT NOT NULL DEFAULT '',"
    " status TEXT NOT NULL DEFAULT 'active',"
    " source TEXT NOT NULL DEFAULT 'explicit',"
    " migration_key TEXT NOT NULL UNIQUE,"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS note_source_links_note_idx ON note_source_links (note_path, note_anchor_offset);"
    "CREATE INDEX IF NOT EXISTS note_source_links_target_idx ON note_source_links (target_path);"
    "CREATE TABLE IF NOT EXISTS prose_annotations ("
    " id TEXT PRIMARY KEY,"
    " document_path TEXT NOT NULL,"
    " mark TEXT NOT NULL,"
    " label TEXT NOT NULL,"
    " comment TEXT NOT NULL DEFAULT '',"
    " selected_text_snapshot TEXT NOT NULL,"
    " anchor_start INTEGER NOT NULL DEFAULT 0,"
    " anchor_end INTEGER NOT NULL DEFAULT 0,"
    " prefix_text TEXT NOT NULL DEFAULT '',"
    " suffix_text TEXT NOT NULL DEFAULT '',"
    " status TEXT NOT NULL DEFAULT 'active',"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS prose_annotations_document_idx ON prose_annotations (document_path, anchor_start);"
    "CREATE INDEX IF NOT EXISTS prose_annotations_status_idx ON prose_annotations (status);"
    "CREATE TABLE IF NOT EXISTS document_positions ("
    " document_path TEXT PRIMARY KEY,"
    " mode TEXT NOT NULL DEFAULT 'preview',"
    " cursor_offset INTEGER NOT NULL DEFAULT 0,"
    " selection_anchor_offset INTEGER NOT NULL DEFAULT 0,"
    " selection_head_offset INTEGER NOT NULL DEFAULT 0,"
    " viewport_anchor_offset INTEGER NOT NULL DEFAULT 0,"
    " scroll_top REAL NOT NULL DEFAULT 0,"
    " updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS image_layouts ("
    " id TEXT PRIMARY KEY,"
    " document_path TEXT NOT NULL,"
    " image_src TEXT NOT NULL,"
    " image_alt TEXT NOT NULL DEFAULT '',"
    " size_preset TEXT NOT NULL DEFAULT 'full',"
    " width_percent INTEGER NOT NULL DEFAULT 100,"
    " alignment TEXT NOT NULL DEFAULT 'center',"
    " caption TEXT,"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL,"
    " UNIQUE (document_path, image_src));"
    "CREATE INDEX IF NOT EXISTS image_layouts_document_idx ON image_layouts (document_path);";

std::expected<std::vector<std::string>, std::string> column_names(sqlite3* db, const std::string& table) {
    const std::string sql = "PRAGMA table_info(" + table + ")";
    auto statement = prepare_statement(db, sql.c_str());
    if (!statement) return std::unexpected(statement.error());
    std::vector<std::string> names;
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) break;
        // A failed step must not pass for the end of the list: a list cut short would look like a
        // missing column and set off the ALTER TABLE.
        if (rc != SQLITE_ROW) return std::unexpected(store_error_text(db));
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 1));
        names.emplace_back(name ? name : "");
    }
    return names;
}

}  // namespace

// Copies the message, since SQLite may overwrite its own buffer at the next call on the
// connection. The fixed sentence covers a null handle, which SQLite leaves when it can't allocate
// a connection.
std::string store_error_text(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "The affordances store could not be opened.";
}

// Compiles only the first statement in `sql`; text after it is ignored. The result owns the
// statement and finalizes it, so it should go before its connection does.
std::expected<StoreStatement, std::string> prepare_statement(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::unexpected(store_error_text(db));
    }
    return StoreStatement(raw);
}

std::expected<StoreConnection, std::string> open_affordances_store(const std::filesystem::path& book_root) {
    auto checked = project::metadata_store_path(book_root, kAffordancesStoreFile, false);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const auto& file = *checked;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before the result code is checked, because SQLite usually hands back a handle even
    // when opening fails, and that handle must be closed too.
    StoreConnection db(raw);
    if (rc != SQLITE_OK) return std::unexpected(store_error_text(raw));
    char* error = nullptr;
    // The statements run in order and stop at the first failure. No transaction surrounds them, so
    // tables already created stay, and the next opening carries on from there.
    if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : store_error_text(db.get());
        // The message was allocated by SQLite and must be released by it, after the copy into
        // `text`. Freeing null does nothing.
        sqlite3_free(error);
        return std::unexpected(text);
    }
    // The schema has just run, so the table exists. If the column is absent, the table was created
    // before the schema had it.
    auto names = column_names(db.get(), "document_positions");
    if (!names) return std::unexpected(names.error());
    bool has_viewport = false;
    for (const auto& name : *names) has_viewport = has_viewport || name == "viewport_anchor_offset";
    if (!has_viewport) {
        // SQLite adds a NOT NULL column only with a default that isn't null; rows already there
        // then read 0.
        const std::string alter =
            "ALTER TABLE document_positions ADD COLUMN viewport_anchor_offset INTEGER NOT NULL DEFAULT 0";
        if (sqlite3_exec(db.get(), alter.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : store_error_text(db.get());
            sqlite3_free(error);
            return std::unexpected(text);
        }
    }
    return db;
}

// `open` is set only once the statement has succeeded, so a failed begin leaves nothing to roll
// back.
std::expected<void, std::string> StoreTransaction::begin(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(store_error_text(db));
    open = true;
    return {};
}

// When COMMIT fails, for instance because the database is busy, `open` stays true. The caller can
// try again, and otherwise the destructor rolls back.
std::expected<void, std::string> StoreTransaction::commit() {
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(store_error_text(db));
    open = false;
    return {};
}

// Does nothing after a commit or an earlier rollback, so the destructor can call it in every case.
// The result of ROLLBACK is ignored.
void StoreTransaction::rollback() {
    if (open) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    open = false;
}

// `index` counts from 1, as SQLite parameters do. The length is passed in bytes, so the view needs
// no terminating zero.
void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The numbers are positions in kProseAnnotationColumns, so a query must select that list first and
// in that order. A change to the list has to be repeated here.
std::expected<ProseAnnotation, std::string> prose_annotation_from_row(sqlite3_stmt* row) {
    ProseAnnotation a;
    FOLIONEST_READ_COLUMN(a.id, column_text, 0);
    FOLIONEST_READ_COLUMN(a.documentPath, column_text, 1);
    FOLIONEST_READ_COLUMN(a.mark, column_text, 2);
    FOLIONEST_READ_COLUMN(a.label, column_text, 3);
    FOLIONEST_READ_COLUMN(a.comment, column_text, 4);
    FOLIONEST_READ_COLUMN(a.selectedTextSnapshot, column_text, 5);
    FOLIONEST_READ_COLUMN(a.anchorStart, column_int64, 6);
    FOLIONEST_READ_COLUMN(a.anchorEnd, column_int64, 7);
    FOLIONEST_READ_COLUMN(a.prefixText, column_text, 8);
    FOLIONEST_READ_COLUMN(a.suffixText, column_text, 9);
    FOLIONEST_READ_COLUMN(a.status, column_text, 10);
    FOLIONEST_READ_COLUMN(a.createdAt, column_text, 11);
    FOLIONEST_READ_COLUMN(a.updatedAt, column_text, 12);
    return a;
}

// The positions follow kNoteSourceLinkColumns, not the table. There migration_key stands at 12,
// between source and created_at, so a SELECT * would put the key into createdAt and the creation
// time into updatedAt.
std::expected<NoteSourceLink, std::string> note_source_link_from_row(sqlite3_stmt* row) {
    NoteSourceLink l;
    FOLIONEST_READ_COLUMN(l.id, column_text, 0);
    FOLIONEST_READ_COLUMN(l.notePath, column_text, 1);
    FOLIONEST_READ_COLUMN(l.noteAnchorOffset, column_int64, 2);
    FOLIONEST_READ_COLUMN(l.targetPath, column_text, 3);
    FOLIONEST_READ_COLUMN(l.targetStartOffset, column_int64, 4);
    FOLIONEST_READ_COLUMN(l.targetEndOffset, column_int64, 5);
    FOLIONEST_READ_COLUMN(l.targetSelectedText, column_text, 6);
    FOLIONEST_READ_COLUMN(l.targetPrefixText, column_text, 7);
    FOLIONEST_READ_COLUMN(l.targetSuffixText, column_text, 8);
    FOLIONEST_READ_COLUMN(l.label, column_text, 9);
    FOLIONEST_READ_COLUMN(l.status, column_text, 10);
    FOLIONEST_READ_COLUMN(l.source, column_text, 11);
    FOLIONEST_READ_COLUMN(l.createdAt, column_text, 12);
    FOLIONEST_READ_COLUMN(l.updatedAt, column_text, 13);
    return l;
}

}  // namespace folionest::notes
