#pragma once
// The book's print layout settings: defaults, the normaliser that turns any
// JSON value into a complete record, and the settings file with its commands.
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "layout/requests.hpp"

namespace folionest::layout {

struct BookLayoutSettingsResult {
    Json settings;
    std::string settingsPath;
};
FOLIONEST_RESULT(BookLayoutSettingsResult, settings, settingsPath)

inline constexpr std::string_view kLayoutSettingsFile = "layout-settings.json";

Json default_book_layout_settings();
Json normalize_book_layout_settings(Json value);

// The text at the key path when it is one of `allowed`, else `fallback`.
std::string layout_choice_or_default(const Json& value, std::initializer_list<std::string_view> path,
                                     std::initializer_list<std::string_view> allowed, std::string_view fallback);
// The text at the key path when it is a non-empty text, else `fallback`.
std::string layout_text_or_default(const Json& value, std::initializer_list<std::string_view> path,
                                   std::string_view fallback);

// A JSON number, or a text holding a decimal number (inf and nan included);
// anything else reads as 0.
double layout_number(const Json* value);

// The settings file's bytes: pretty-printed, keys in byte order, no final
// line feed.
std::string layout_settings_file_text(const Json& settings);

std::expected<BookLayoutSettingsResult, std::string> get_book_layout_settings(std::string projectPath);
std::expected<BookLayoutSettingsResult, std::string> save_book_layout_settings(SaveBookLayoutSettingsRequest request);

}  // namespace folionest::layout
