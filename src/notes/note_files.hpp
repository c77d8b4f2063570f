#pragma once
// Project notes and chapter-notes sidecars: the files, where they go and the
// commands that create them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/free_names.hpp"
#include "manuscript/records.hpp"
#include "notes/requests.hpp"

namespace folionest::notes {

// The whole text of a new, empty scratch note numbered `number`, optionally
// linked to a chapter. Reads the clock and draws a new id; never fails.
std::string render_note_file(std::string_view title, std::uint64_t number,
                             std::optional<std::string_view> linked_chapter = std::nullopt);

// The folder (relative to `project`) that receives new items of a sidebar
// section: the first of its candidates that exists, else the first one; none
// when the section owns no folder. Creates nothing.
std::optional<std::string> ensure_section_folder(const std::filesystem::path& project, std::string_view section);

// The text of a new chapter-notes sidecar for the manuscript file `chapter`.
std::string chapter_notes_front_matter(std::string_view chapter);

// Claims `file` exclusively and writes `text` (see core/free_names).
using core::create_file_exclusively;

std::expected<manuscript::TreeEntryResult, std::string> create_project_note(const CreateProjectNoteRequest& request);
std::expected<manuscript::MarkdownDocument, std::string> open_or_create_chapter_notes_for_manuscript_unit(
    const OpenOrCreateChapterNotesRequest& request);

}  // namespace folionest::notes
