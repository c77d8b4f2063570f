#pragma once
// The per-book SQLite store of what the writer attaches to the text without
// changing it: note source links, prose annotations, editor positions and
// image layouts.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <sqlite3.h>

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

}  // namespace folionest::notes
