#pragma once
// The sidebar tree: section folders, rows of one section and their order.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manuscript/records.hpp"
#include "project/front_matter.hpp"

namespace folionest::manuscript {

std::vector<std::string_view> section_folder(std::string_view section);
std::expected<std::vector<TreeEntry>, std::string> list_tree_entries(std::string_view project_path,
                                                                     std::string_view section);
// The listing the page asks for: its manuscript comes first when a book
// opens, so what a killed run left half done (a restore, a new order) is
// finished before it is read.
std::expected<std::vector<TreeEntry>, std::string> open_tree_entries(std::string_view project_path,
                                                                     std::string_view section);
// How many files the Notes listings of this process have read, to count work.
std::size_t note_listing_files_read();
// How many Notes listings looked at every file's stamp (the others looked
// only at the files the kept book's events named).
std::size_t note_listing_walks();
// Drops what the Notes listings kept, as a new process starts.
void forget_kept_notes();
// How many Manuscript listings of this process walked the book's folders
// (the others took the last listing and read again only the changed rows).
std::size_t manuscript_listing_walks();
std::optional<std::string> codex_description_status(std::string_view section,
                                                    const project::FrontMatterEntries& entries,
                                                    std::string_view body);
std::string markdown_section_body(std::string_view text, std::string_view heading, std::size_t level);
std::string folder_entry_kind(std::string_view relative);
// The first number from `from` whose "Note N" no note of the gallery shows
// (the notes of `chapter`, or the book's own notes when none) and for which
// `free` holds (its file name is not taken): no two notes of a gallery share
// a title.
std::expected<std::uint64_t, std::string> free_note_number(std::string_view project_path,
                                                           const std::optional<std::string>& chapter, std::uint64_t from,
                                                           const std::function<bool(std::uint64_t)>& free);
void number_chapter_titles(std::vector<TreeEntry>& rows);
void sort_manuscript_entries(std::vector<TreeEntry>& rows);

}  // namespace folionest::manuscript
