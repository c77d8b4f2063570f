/*
 * Turns a book folder into the text the AI features read. Markdown files are filtered down to
 * included manuscript units and sorted by path, and each unit's excerpt is cut and wrapped in a
 * labelled block. The evidence collector then joins the blocks under a shared budget, while other
 * callers can use the same steps with budgets of their own.
 */
#include "ai/intelligence/evidence.hpp"

#include <algorithm>
#include <vector>

#include "ai/chat/character_context.hpp"
#include "core/text.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::ai::intelligence {

std::size_t evidence_unit_budget(std::size_t units) {
    // Zero is handled first because the next line divides by it. Otherwise 20 units get 2400 each,
    // 5 units are held to 5000 instead of 9600, and 40 units are raised from 1200 to 1600, so the
    // floor can take the sum past the total budget.
    if (units == 0) return kEvidenceMaxUnitBudget;
    return std::clamp(kEvidenceTotalBudget / units, kEvidenceMinUnitBudget, kEvidenceMaxUnitBudget);
}

std::expected<std::vector<IncludedUnit>, std::string> collect_included_units(const std::filesystem::path& book) {
    auto files = project::collect_markdown_files(book);
    if (!files) return std::unexpected(files.error());
    std::vector<IncludedUnit> units;
    for (auto& file : *files) {
        const std::string_view path = file.relative_path;
        if (!project::is_manuscript_path(path) || project::is_beat_sheet_path(path)) continue;
        if (path.ends_with("characters-compilation.md") || path.ends_with("locations-compilation.md")) continue;
        if (manuscript::is_non_unit_manuscript_file(path)) continue;
        auto fm = project::parse_front_matter(file.text);
        if (!manuscript::read_include_in_manuscript_flag(fm.entries)) continue;
        std::string kind = manuscript::manuscript_unit_kind(path, fm.entries);
        if (!manuscript::is_manuscript_unit_kind(kind)) continue;
        // The relative path is copied, not moved, because path is a view of it and is still needed
        // to derive the title.
        units.push_back({file.relative_path, project::derive_document_title(path, file.text), std::move(fm.body),
                         std::move(kind)});
    }
    // Paths compare byte by byte, so "chapter-10.md" comes before "chapter-2.md".
    std::stable_sort(units.begin(), units.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return units;
}

std::string unit_excerpt_source(const IncludedUnit& unit) {
    return manuscript::strip_title_heading(unit.body, unit.title, manuscript::structural_unit_level(unit.kind), 0);
}

std::string unit_block(const IncludedUnit& unit, std::string_view excerpt) {
    std::string block;
    // The labels and fences add 31 characters, so the 32 spare ones let the block be built without
    // growing again.
    block.reserve(unit.path.size() + unit.title.size() + excerpt.size() + 32);
    block.append("path: ").append(unit.path).append("\ntitle: ").append(unit.title).append("\n```markdown\n");
    block.append(excerpt).append("\n```");
    return block;
}

std::expected<ManuscriptEvidence, std::string> collect_manuscript_evidence(const std::filesystem::path& book) {
    auto units = collect_included_units(book);
    if (!units) return std::unexpected(units.error());
    ManuscriptEvidence evidence;
    // The count is taken before the cut to 40: a book of 60 units reports 60 but supplies at most
    // 40 blocks.
    evidence.evidenceCount = units->size();
    if (units->size() > kEvidenceUnitLimit) units->resize(kEvidenceUnitLimit);
    // The share is set before blank units are skipped, so what they leave unused is not passed on
    // to the others.
    const std::size_t budget = evidence_unit_budget(units->size());
    std::vector<std::string> blocks;
    for (const auto& unit : *units) {
        const std::string excerpt = chat::cut_at_sentence(unit_excerpt_source(unit), budget);
        if (core::trim(excerpt).empty()) continue;
        blocks.push_back(unit_block(unit, excerpt));
    }
    evidence.context = core::join(blocks, "\n\n");
    return evidence;
}

std::expected<ManuscriptEvidence, std::string> get_manuscript_intelligence_context(std::string projectPath) {
    auto book = project::resolve_book_root(projectPath);
    if (!book) return std::unexpected(book.error());
    return collect_manuscript_evidence(*book);
}

}  // namespace folionest::ai::intelligence
