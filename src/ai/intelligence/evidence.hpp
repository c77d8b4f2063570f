#pragma once
// The manuscript text the AI features read: one block per included unit,
// each excerpt cut to an equal share of a fixed budget.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "commands/json.hpp"

namespace folionest::ai::intelligence {

struct ManuscriptEvidence {
    std::uint64_t evidenceCount = 0;
    std::string context;
};
FOLIONEST_RESULT(ManuscriptEvidence, evidenceCount, context)

inline constexpr std::size_t kEvidenceUnitLimit = 40;
inline constexpr std::size_t kEvidenceTotalBudget = 48000;
inline constexpr std::size_t kEvidenceMinUnitBudget = 1600;
inline constexpr std::size_t kEvidenceMaxUnitBudget = 5000;

// The excerpt budget of one unit when `units` get a block.
std::size_t evidence_unit_budget(std::size_t units);

// Reads the book folder afresh; the error is the walk's or a read's text.
std::expected<ManuscriptEvidence, std::string> collect_manuscript_evidence(const std::filesystem::path& book);

// Command `get_manuscript_intelligence_context`.
std::expected<ManuscriptEvidence, std::string> get_manuscript_intelligence_context(std::string projectPath);

}  // namespace folionest::ai::intelligence
