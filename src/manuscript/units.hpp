#pragma once
// Creating, moving, reordering and renaming manuscript units, and the
// manuscript order file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// How a change to the reading order numbers the units: every one 1000 apart
// (the normalization command), or only those whose number must change.
enum class Numbering { keep_what_fits, every_unit };
// New numbers for units in reading order from their current ones (none: a
// unit without a number): the longest run whose numbers already rise, with
// room for the units between, keeps them; the others are spread between
// their neighbours, 1000 apart after the last kept one. Strictly rising.
std::vector<std::int64_t> rising_order_numbers(const std::vector<std::optional<std::int64_t>>& current);

// A change to the reading order writes its journal first: a run killed half
// way (a unit's number written, the next not yet) is finished at the next
// opening, so the book reads in the old order or the new, never a third.
std::expected<ManuscriptSequenceNormalization, std::string> apply_manuscript_sequence(
    const fs::path& project, Numbering numbering = Numbering::keep_what_fits);
std::expected<std::vector<TreeEntry>, std::string> collect_manuscript_sequence(const fs::path& project);
std::expected<ManuscriptSequenceNormalization, std::string> write_manuscript_order(
    const fs::path& project, const std::vector<TreeEntry>& units, std::vector<ManuscriptPathMapping> mappings,
    Numbering numbering = Numbering::keep_what_fits);
// The first half of a removal from the manuscript (the wastebasket): the
// moves, journalled, so a run killed before apply_manuscript_sequence has
// renumbered what stays is finished at the next opening. `before_moves` runs
// once the journal is down (the wastebasket's record).
std::expected<void, std::string> start_manuscript_removal(
    const fs::path& project, const std::vector<ManuscriptPathMapping>& moves,
    const std::function<std::expected<void, std::string>()>& before_moves = {});
// Puts units back into the manuscript (the wastebasket's restore): the moves,
// then `sequence` as the book's order, numbered as a reorder numbers it, as
// one journalled change. `now_at` names where a unit lies until it moves.
std::expected<ManuscriptSequenceNormalization, std::string> restore_manuscript_units(
    const fs::path& project, const std::vector<ManuscriptPathMapping>& moves, const std::vector<std::string>& sequence,
    const std::unordered_map<std::string, std::string>& now_at);
// Finishes a change to the reading order that a killed run left half done.
std::expected<void, std::string> finish_interrupted_order_change(const fs::path& project);
// Finishes an addition of a unit that a killed run left half done: the new
// unit whole and the later units moved up, or the book as it was.
std::expected<void, std::string> finish_interrupted_unit_creation(const fs::path& project);
// The order file's text with its manuscript_order block replaced.
std::string replace_manuscript_order_block(std::string_view story, const std::vector<std::string>& paths);

std::expected<ManuscriptMoveResult, std::string> move_manuscript_entry(const MoveManuscriptEntryRequest& request);
// Where a chapter dropped into `destination` goes (its name, or the first
// free "-N" form where its sidecars fit too) and the moves of it and its
// sidecars; nothing is moved.
std::expected<std::pair<std::string, std::vector<ManuscriptPathMapping>>, std::string> plan_chapter_move(
    const fs::path& project, std::string_view source, std::string_view destination);
std::vector<ManuscriptPathMapping> chapter_sidecar_path_pairs(std::string_view old_path, std::string_view new_path);
std::expected<void, std::string> rewrite_moved_path_references(const fs::path& project,
                                                               const std::vector<ManuscriptPathMapping>& pairs);
std::expected<ManuscriptMoveResult, std::string> reorder_manuscript_unit(const ReorderManuscriptUnitRequest& request);

}  // namespace folionest::manuscript
