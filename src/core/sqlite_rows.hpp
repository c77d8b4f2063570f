#pragma once
// Checked readers of one column of an SQLite row, shared by the per-book
// stores, and the macro their row readers read each field with.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <sqlite3.h>

namespace folionest::core {

// One text or integer column of the current row; NULL or another storage
// class is an error naming the column.
std::expected<std::string, std::string> column_text(sqlite3_stmt* row, int column);
std::expected<std::int64_t, std::string> column_int64(sqlite3_stmt* row, int column);

// NULL is none; any other value (and a column past the row's end) goes
// through `read`, whose error stands.
template <typename Read>
auto column_or_null(Read read, sqlite3_stmt* row, int column)
    -> std::expected<std::optional<typename std::invoke_result_t<Read, sqlite3_stmt*, int>::value_type>,
                     std::string> {
    using Value = typename std::invoke_result_t<Read, sqlite3_stmt*, int>::value_type;
    if (column < sqlite3_column_count(row) && sqlite3_column_type(row, column) == SQLITE_NULL)
        return std::optional<Value>{};
    auto value = read(row, column);
    if (!value) return std::unexpected(value.error());
    return std::optional<Value>(std::move(*value));
}

inline std::expected<std::optional<std::string>, std::string> column_optional_text(sqlite3_stmt* row, int column) {
    return column_or_null(column_text, row, column);
}

}  // namespace folionest::core

// Reads `reader(row, column)` into `target`, returning the reader's error
// from the enclosing row reader.
#define FOLIONEST_READ_COLUMN(target, reader, column)                \
    do {                                                             \
        auto read_value = reader(row, column);                       \
        if (!read_value) return std::unexpected(read_value.error()); \
        target = std::move(*read_value);                             \
    } while (false)
