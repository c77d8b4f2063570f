#pragma once
// The book context the three cover commands send to the model, and the small
// text and path rules they share.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace folionest::covers {

inline constexpr std::size_t kMaxCodexSummaryLines = 60;
inline constexpr std::size_t kBookOverviewChars = 10000;
inline constexpr std::string_view kContextBlockSeparator = "\n\n---\n\n";

// Four blocks: the author's direction, the manuscript-page evidence, the
// codex summaries and the book file; the error is the walk's or a read's.
std::expected<std::string, std::string> build_cover_concepts_prompt(const std::filesystem::path& book,
                                                                    std::string_view bookText,
                                                                    std::string_view direction);

// Trimmed, or "Not provided" when absent or blank.
std::string text_or_not_provided(const std::optional<std::string>& text);

// The trimmed path, `fallback` when blank, kept inside the book ("Path must
// stay inside the project.").
std::expected<std::string, std::string> relative_path_or_default(std::string_view text, std::string_view fallback);

}  // namespace folionest::covers
