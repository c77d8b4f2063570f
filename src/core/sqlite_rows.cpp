/*
 * Checks a column's storage class before reading it, because SQLite's own accessors would quietly
 * convert, for example the text "12" to the integer 12; a mismatch becomes an error giving the
 * class found, the index and the column name.
 */
#include "core/sqlite_rows.hpp"

namespace folionest::core {

namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

std::string column_type_error(sqlite3_stmt* row, int column) {
    const char* name = sqlite3_column_name(row, column);
    return std::string("Invalid column type ") + storage_class_name(sqlite3_column_type(row, column)) +
           " at index: " + std::to_string(column) + ", name: " + (name ? name : "");
}

}  // namespace

std::expected<std::string, std::string> column_text(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) != SQLITE_TEXT) return std::unexpected(column_type_error(row, column));
    // The text is fetched before its byte count, since the fetch may convert the encoding; the
    // explicit length keeps embedded NUL characters.
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    return std::string(value ? value : "", static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
}

std::expected<std::int64_t, std::string> column_int64(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) != SQLITE_INTEGER) return std::unexpected(column_type_error(row, column));
    return static_cast<std::int64_t>(sqlite3_column_int64(row, column));
}

}  // namespace folionest::core
