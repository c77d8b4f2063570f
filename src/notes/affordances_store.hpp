#pragma once
// The per-book SQLite store of what the writer attaches to the text without
// changing it: note source links, prose annotations, editor positions and
// image layouts.
#include <expected>
#include <filesystem>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/sqlite_rows.hpp"
#include "notes/records.hpp"

namespace folionest::notes {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using StoreConnection = std::unique_ptr<sqlite3, SqliteCloser>;

struct SqliteStatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StoreStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementCloser>;

inline constexpr const char* kAffordancesStoreFile = "affordances.sqlite";

// Opens (creating when missing) the store of the book at `book_root`, with
// its tables and indexes in place. The connection lives for one command.
std::expected<StoreConnection, std::string> open_affordances_store(const std::filesystem::path& book_root);

// The connection's current error text.
std::string store_error_text(sqlite3* db);

// Prepares one statement; the error is the database's own text.
std::expected<StoreStatement, std::string> prepare_statement(sqlite3* db, const char* sql);

// The checked column readers, under the names the notes code uses.
using core::column_int64;
using core::column_text;

// The 13 columns of prose_annotations, in table order.
inline constexpr const char* kProseAnnotationColumns =
    "id, document_path, mark, label, comment, selected_text_snapshot, anchor_start, anchor_end, prefix_text, "
    "suffix_text, status, created_at, updated_at";
std::expected<ProseAnnotation, std::string> prose_annotation_from_row(sqlite3_stmt* row);

// The 14 columns of note_source_links but migration_key, in table order.
inline constexpr const char* kNoteSourceLinkColumns =
    "id, note_path, note_anchor_offset, target_path, target_start_offset, target_end_offset, "
    "target_selected_text, target_prefix_text, target_suffix_text, label, status, source, created_at, updated_at";
std::expected<NoteSourceLink, std::string> note_source_link_from_row(sqlite3_stmt* row);

// A deferred transaction that rolls back unless committed.
struct StoreTransaction {
    sqlite3* db = nullptr;
    bool open = false;
    std::expected<void, std::string> begin(const char* sql = "BEGIN DEFERRED");
    std::expected<void, std::string> commit();
    void rollback();
    ~StoreTransaction() { rollback(); }
};

// Binds a text parameter (copied).
void bind_text(sqlite3_stmt* statement, int index, std::string_view text);

}  // namespace folionest::notes
