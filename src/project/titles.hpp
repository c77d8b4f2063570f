/*
 * Declares helpers that turn document text, paths and names into titles, and others that return a
 * path in a folder for a given name. The optional results tell "nothing found" apart from an empty
 * string, while read_project_title reports its failure as text, which trash_library_project
 * replaces by the folder name where it can.
 */
#pragma once
// Titles, headings and free file names.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace folionest::project {

namespace fs = std::filesystem;

std::string derive_document_title(std::string_view relative, std::string_view text);
std::expected<std::string, std::string> read_project_title(const fs::path& folder,
                                                           std::string_view main_file,
                                                           std::string_view default_title);

// line_end lies past the line break, so the two offsets span the whole heading line and not just
// its text.
struct HeadingText {
    std::string text;
    std::size_t line_start = 0;
    std::size_t line_end = 0;  // just after the line break
};
std::optional<HeadingText> first_heading_text(std::string_view text);

std::string clean_chapter_title(std::string_view title);
std::optional<std::string> strip_chapter_label(std::string_view title);
std::string title_from_name(std::string_view name);
std::string title_from_file_name(std::string_view name);
std::string capitalize_first(std::string_view word);
std::optional<std::string> strip_markdown_extension(std::string_view file_name);

fs::path unique_path(const fs::path& folder, std::string_view name);
fs::path unique_document_path(const fs::path& folder, std::string_view file_name);
fs::path unique_asset_path(const fs::path& folder, std::string_view file_name);

}  // namespace folionest::project
