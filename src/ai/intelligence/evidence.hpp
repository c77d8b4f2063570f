#pragma once
// The manuscript text the AI features read: one block per included unit,
// each excerpt cut to an equal share of a fixed budget.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"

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

// A manuscript unit the AI features read, in path order.
struct IncludedUnit {
    std::string path;
    std::string title;
    std::string body;
    std::string kind;
};

// Every included unit of the book, sorted by relative path; the error is the
// walk's or a read's text.
std::expected<std::vector<IncludedUnit>, std::string> collect_included_units(const std::filesystem::path& book);
// The body without a first heading that only repeats the title.
std::string unit_excerpt_source(const IncludedUnit& unit);
// "path:", "title:" and the excerpt fenced as Markdown.
std::string unit_block(const IncludedUnit& unit, std::string_view excerpt);

// The excerpt budget of one unit when `units` get a block.
std::size_t evidence_unit_budget(std::size_t units);

// Reads the book folder afresh; the error is the walk's or a read's text.
std::expected<ManuscriptEvidence, std::string> collect_manuscript_evidence(const std::filesystem::path& book);

// Command `get_manuscript_intelligence_context`.
std::expected<ManuscriptEvidence, std::string> get_manuscript_intelligence_context(std::string projectPath);

}  // namespace folionest::ai::intelligence
