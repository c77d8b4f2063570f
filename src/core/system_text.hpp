#pragma once
// The texts of what the system hands over, as error sentences quote them:
// operating-system errors, JSON and SQLite failures, and paths.
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace folionest::core {

namespace fs = std::filesystem;

// "{message} (os error {code})" for an operating-system error.
std::string io_error_text(const std::error_code& error);
std::string io_error_text(const fs::filesystem_error& error);
// The JSON reader's message, with " at line L column C" when known.
std::string json_error_text(std::string_view message, std::size_t line, std::size_t column);
std::string json_error_text(std::string_view message);
// The JSON library's own message, without its "[json.exception...] " tag.
std::string json_error_text(const std::exception& error);
// SQLite's message for a result code (or the given message when there is one).
std::string sqlite_error_text(int code, const char* message = nullptr);
std::string strip_prefix_error_text();

// The UTF-8 text of a path (invalid bytes as U+FFFD).
std::string path_text(const fs::path& path);

}  // namespace folionest::core
