#pragma once
// Creating, moving, reordering and renaming manuscript units, and the
// manuscript order file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manuscript/records.hpp"
#include "manuscript/requests.hpp"

namespace folionest::manuscript {

namespace fs = std::filesystem;

std::expected<TreeEntryResult, std::string> create_manuscript_unit(const CreateManuscriptUnitRequest& request);
std::string render_section_item_file(std::string_view kind, std::string_view title, std::uint64_t number);
std::expected<TreeEntryResult, std::string> create_section_item(const CreateSectionItemRequest& request);
std::expected<TreeEntryResult, std::string> rename_manuscript_entry(const RenameManuscriptEntryRequest& request);

std::expected<ManuscriptSequenceNormalization, std::string> normalize_manuscript_sequence(
    const NormalizeManuscriptSequenceRequest& request);
std::expected<ManuscriptSequenceNormalization, std::string> apply_manuscript_sequence(const fs::path& project);
std::expected<std::vector<TreeEntry>, std::string> collect_manuscript_sequence(const fs::path& project);
std::expected<ManuscriptSequenceNormalization, std::string> write_manuscript_order(
    const fs::path& project, const std::vector<TreeEntry>& units, std::vector<ManuscriptPathMapping> mappings);
// The order file's text with its manuscript_order block replaced.
std::string replace_manuscript_order_block(std::string_view story, const std::vector<std::string>& paths);

std::expected<ManuscriptMoveResult, std::string> move_manuscript_entry(const MoveManuscriptEntryRequest& request);
std::expected<std::pair<std::string, std::vector<ManuscriptPathMapping>>, std::string> move_chapter_with_sidecars(
    const fs::path& project, std::string_view source, std::string_view destination);
std::vector<ManuscriptPathMapping> chapter_sidecar_path_pairs(std::string_view old_path, std::string_view new_path);
std::expected<void, std::string> rewrite_moved_path_references(const fs::path& project,
                                                               const std::vector<ManuscriptPathMapping>& pairs);
std::expected<ManuscriptMoveResult, std::string> reorder_manuscript_unit(const ReorderManuscriptUnitRequest& request);

}  // namespace folionest::manuscript
