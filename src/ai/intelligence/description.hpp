#pragma once
// A short codex item description drafted from the book's manuscript prose.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/intelligence/requests.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::ai::intelligence {

struct CodexItemDescriptionResult {
    std::string description;
    std::string contextSource;
    std::optional<std::string> provenanceId;
};
FOLIONEST_RESULT(CodexItemDescriptionResult, description, contextSource, provenanceId)

// ("manuscript prose", blocks) or ("empty", "").
struct ItemDescriptionContext {
    std::string source;
    std::string text;
};

inline constexpr std::size_t kDescriptionUnitBudget = 5000;
inline constexpr std::size_t kDescriptionTotalBudget = 48000;
inline constexpr std::size_t kDescriptionWordLimit = 100;

// The same for every item of a book: units in path order until the excerpts
// pass the total budget (the unit that passes it stays).
std::expected<ItemDescriptionContext, std::string> build_codex_item_description_input(
    const std::filesystem::path& book);

// Plain text of at most 100 words: fences, quotes, headings and line breaks gone.
std::string clean_item_description(std::string_view output);

std::string item_description_question(std::string_view contextSource, std::string_view itemName,
                                      std::string_view itemPath, std::string_view context);

// Command `generate_codex_item_description`.
std::expected<CodexItemDescriptionResult, std::string> generate_codex_item_description(
    const core::ApplicationHandle& app, GenerateCodexItemDescriptionRequest request);

}  // namespace folionest::ai::intelligence
