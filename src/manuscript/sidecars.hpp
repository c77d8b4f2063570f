#pragma once
// Companion files of a unit (beat sheet, chapter notes, notes folder) and the
// display helpers for chapter titles.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project/front_matter.hpp"

namespace folionest::manuscript {

std::string beat_sheet_path_for_unit(std::string_view unit);
std::string chapter_notes_path_for_unit(std::string_view unit);
std::string chapter_notes_directory(std::string_view unit);
std::optional<std::string> beat_sheet_target_path(std::string_view sheet, const project::FrontMatterEntries& entries);
std::optional<std::string> chapter_notes_target_path(std::string_view notes,
                                                     const project::FrontMatterEntries& entries);
// A chapter's own title, before numbering: its front matter title, else its
// title heading's text as the reader sees it (inline syntax read).
std::string chapter_own_title(const project::FrontMatterEntries& entries, std::string_view body);
std::string numbered_chapter_title(std::string_view title, std::optional<std::int64_t> number);
std::string strip_title_heading(std::string_view body, std::string_view title, std::string_view word,
                                std::int64_t number);

}  // namespace folionest::manuscript
