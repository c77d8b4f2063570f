#pragma once
// The per-user editor and AI preferences file: reading it back, the
// normalisation of every field, and the two commands.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/application.hpp"
#include "preferences/requests.hpp"

namespace folionest::preferences {

// The field's place in declared order for a key spelled exactly, or nothing
// for a key the reader skips.
std::optional<std::size_t> identify_editor_preferences_field(std::string_view key);
// The record from the file's text (object or array form, missing fields at
// their defaults), or the JSON reader's message. A known key given twice, in
// the record or in one of its rows, rejects the whole text.
std::expected<EditorPreferences, std::string> parse_editor_preferences(std::string_view text);

// One of the nine document fonts; "Georgia" for anything else.
std::string normalize_document_font(std::string_view font);
// "tokens" for exactly "tokens" (untrimmed), else "cost".
std::string normalize_usage_budget_mode(std::string_view mode);
// What a load does to a stored record (reasoning effort, verbosity, image size
// and quality are left as stored).
EditorPreferences normalize_loaded_preferences(EditorPreferences prefs);
// What a save does: every field into its allowed set or range.
EditorPreferences normalize_saved_preferences(EditorPreferences prefs);
// Pretty JSON, two-space indent, keys in declared order, one final line feed.
std::string render_editor_preferences(const EditorPreferences& prefs);

std::expected<std::filesystem::path, std::string> editor_preferences_path(const core::ApplicationHandle& app);
// The stored record, normalised; the default record when there is no file or
// its text does not decode; the read error when it cannot be read as text.
std::expected<EditorPreferences, std::string> load_ai_provider_settings(const core::ApplicationHandle& app);

std::expected<EditorPreferences, std::string> get_editor_preferences(const core::ApplicationHandle& app);
std::expected<EditorPreferences, std::string> save_editor_preferences(const core::ApplicationHandle& app,
                                                                      EditorPreferences preferences);

}  // namespace folionest::preferences
