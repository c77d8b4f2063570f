/*
 * Declares the records and calls that turn one act into summary material. read_act_summary_input
 * reports the act's path and title, its chapters and their joined text, or an error string; the
 * summary request is built from that. The command at the end takes a request and answers with a
 * result that lists chapter paths instead of chapter bodies.
 */
#pragma once
// The chapters filed under one act, laid out as one context for a summary.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/intelligence/requests.hpp"
#include "core/json.hpp"

namespace folionest::ai::intelligence {

struct ActChapter {
    std::optional<std::int64_t> order;
    std::string relativePath;
    std::string title;
    std::string body;
};

// chapterContext and chapters must describe the same chapters: act_summary_user_message sends the
// text of the first and takes the count from the second.
struct ActSummaryInput {
    std::string actPath;
    std::string actTitle;
    std::string chapterContext;
    std::vector<ActChapter> chapters;
};

struct ActSummaryInputResult {
    std::string actTitle;
    std::uint64_t chapterCount = 0;
    std::string chapterContext;
    std::vector<std::string> chapterPaths;
};
FOLIONEST_RESULT(ActSummaryInputResult, actTitle, chapterCount, chapterContext, chapterPaths)

bool is_act_chapter_candidate_path(std::string_view relative);

// The act's chapters in the book's order, as the tree shows them.
void sort_act_chapters(std::vector<ActChapter>& chapters);

std::expected<std::vector<ActChapter>, std::string> collect_act_chapters(const std::filesystem::path& project,
                                                                         const std::string& actPath);
std::expected<ActSummaryInput, std::string> read_act_summary_input(const std::filesystem::path& project,
                                                                   std::string_view relativePath);

// Command `build_act_summary_input_for_manuscript_unit`.
std::expected<ActSummaryInputResult, std::string> build_act_summary_input_for_manuscript_unit(
    BuildActSummaryInputRequest request);

}  // namespace folionest::ai::intelligence
