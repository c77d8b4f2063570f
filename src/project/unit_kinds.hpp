#pragma once
// Manuscript unit kinds and the document type and status recorded for a file:
// the book's vocabulary, read by the manifest and folders as well as the manuscript.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project/front_matter.hpp"

namespace folionest::project {

bool is_manuscript_unit_kind(std::string_view word);
// The type word under which a document is recorded in the manifest.
std::string front_matter_unit_type(std::string_view relative, const FrontMatterEntries& entries);
// "final", "revised" and "archived" stay; anything else is "draft".
std::string normalize_document_status(std::optional<std::string_view> status);
bool is_manuscript_note_path(std::string_view relative);
// The digits after the first part beginning with act-, part-, chapter-,
// scene- or section- (a run too long for 64 bits is passed over).
std::optional<std::int64_t> path_has_unit_prefix(std::string_view relative);

// The unit kind of a file from its front matter, else its path ("note" when
// it is no unit).
std::string manuscript_unit_kind(std::string_view relative, const FrontMatterEntries& entries);
// "act", "chapter", "scene" or "page".
std::string structural_unit_level(std::string_view word);
std::string detect_document_type(std::string_view relative, const FrontMatterEntries& entries);
bool read_include_in_manuscript_flag(const FrontMatterEntries& entries);
// Beat sheets, chapter notes, manuscript notes and compiled exports.
bool is_non_unit_manuscript_file(std::string_view relative);
bool is_included_manuscript_unit(std::string_view relative, std::string_view kind,
                                 const FrontMatterEntries& entries);
bool missing_include_in_manuscript_flag(std::string_view relative, std::string_view kind,
                                        const FrontMatterEntries& entries);
bool is_chapter_document(std::string_view relative, std::string_view markdown);

}  // namespace folionest::project
