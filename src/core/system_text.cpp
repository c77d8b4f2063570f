#include "core/system_text.hpp"

#include <sqlite3.h>

#include "core/text.hpp"

namespace folionest::core {

std::string io_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    return error.message();
}

std::string io_error_text(const fs::filesystem_error& error) { return io_error_text(error.code()); }

std::string json_error_text(std::string_view message, std::size_t line, std::size_t column) {
    return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string json_error_text(std::string_view message) { return std::string(message); }

std::string json_error_text(const std::exception& error) {
    std::string_view what = error.what();
    if (what.starts_with("[json.exception.")) {
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

std::string sqlite_error_text(int code, const char* message) {
    if (message && *message) return message;
    return sqlite3_errstr(code);
}

std::string strip_prefix_error_text() { return "prefix not found"; }

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

}  // namespace folionest::core
