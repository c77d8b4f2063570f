#pragma once
// New unit files, free unit names and the order numbers of units.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"

namespace folionest::manuscript {

namespace fs = std::filesystem;

// Order numbers saturate here rather than wrap.
inline constexpr std::int64_t kMaxOrder = std::numeric_limits<std::int64_t>::max();

std::string render_manuscript_unit_file(std::string_view unit_type, std::string_view title, std::int64_t order,
                                        std::string_view identifier);
std::string render_new_manuscript_unit_file(std::string_view unit_type, std::string_view title, std::int64_t order);
fs::path unique_unit_file_path(const fs::path& folder, std::string_view unit_type, std::string_view identifier);
std::expected<std::uint64_t, std::string> next_prefixed_number_in_folder(const fs::path& folder,
                                                                         std::string_view prefix);
std::optional<std::uint64_t> trailing_name_number(const fs::path& path);
std::expected<std::int64_t, std::string> next_unit_order(const fs::path& project);
// The largest order of the units below `folder` (relative to the project), if any.
std::expected<std::optional<std::int64_t>, std::string> last_unit_order_under(const fs::path& project,
                                                                             std::string_view folder);
// Every other unit from `from_order` up moves up by `step`, except the units
// below `kept_folder` (the after file's own contents), which stay with it.
std::expected<void, std::string> shift_unit_orders(const fs::path& project, const fs::path& after_file,
                                                   std::int64_t from_order, std::int64_t step,
                                                   std::string_view kept_folder = {});
std::expected<std::optional<std::int64_t>, std::string> chapter_number_of(const fs::path& project,
                                                                          std::string_view relative);
// A chapter that takes a number: an included chapter of the manuscript.
bool is_numbered_chapter(std::string_view relative, const project::FrontMatterEntries& entries);
// Numbered chapters in reading order: by order, then by path.
struct ChapterPlace {
    std::int64_t order;
    std::string path;
};
void sort_chapter_places(std::vector<ChapterPlace>& chapters);
// The same numbering on files already read (the tree listing reuses it).
std::optional<std::int64_t> chapter_number_among(const std::vector<project::MarkdownFile>& files,
                                                 std::string_view relative);
bool is_act_path(std::string_view path);
fs::path act_folder_path(const fs::path& project, std::string_view relative);
bool is_major_manuscript_unit_kind(std::string_view kind);
bool is_standalone_page_kind(std::string_view kind);
// The digits after the first act-, part-, chapter-, scene- or section- prefix.
std::optional<std::int64_t> unit_prefix_number(std::string_view relative);

}  // namespace folionest::manuscript
