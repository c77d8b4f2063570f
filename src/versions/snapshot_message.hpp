/*
 * Declares the path from a book's pending changes to a suggested commit message: change lines, a
 * summary read from the book's folder, an AI request carrying that summary, and a clean-up of the
 * raw reply. The steps that can fail return std::expected with a plain string as the error, so a
 * caller must test the result before reading it.
 */
#pragma once
// A proposed snapshot message: the model sees only the changed files' paths,
// their kinds of change and line counts, never the book's text.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers/requests.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "versions/history.hpp"
#include "versions/requests.hpp"

namespace folionest::versions {

struct BookSnapshotMessageResult {
    std::string message;
    std::string summary;
    // Empty when the message has no provenance id, so test it before reading.
    std::optional<std::string> provenanceId;
};
// Names the fields a second time: a field added to the struct has to be considered here as well.
FOLIONEST_RESULT(BookSnapshotMessageResult, message, summary, provenanceId)

inline constexpr std::string_view kNoChangedFiles = "No changed files.";
inline constexpr std::string_view kSnapshotMessageSystemText =
    "Write one concise Git commit message for a writer-facing book snapshot. Use plain language, no Markdown, no "
    "quotation marks, and no technical Git jargon in the final message.";
inline constexpr std::string_view kSnapshotMessageUserIntro =
    "Create a commit message from this privacy-conscious change summary. Do not infer plot details that are not "
    "present.";

std::vector<std::string> format_snapshot_change_lines(const std::vector<BookSnapshotChange>& changes);
std::expected<std::string, std::string> summarize_book_snapshot_changes(const std::filesystem::path& book_root);
// Takes a view but returns a string of its own, so the result outlives the reply's buffer.
std::string clean_snapshot_message_reply(std::string_view reply);
// Returns the request itself, not an expected: a failure to summarize has to be handled before
// this call.
providers::GenerateAIResponseRequest snapshot_message_ai_request(const GenerateBookSnapshotMessageRequest& request,
                                                                const std::string& book_root,
                                                                const std::string& summary);

std::expected<BookSnapshotMessageResult, std::string> compose_book_snapshot_message(
    const core::ApplicationHandle& app, GenerateBookSnapshotMessageRequest request);
// Command `generate_book_snapshot_message`.
std::expected<BookSnapshotMessageResult, std::string> generate_book_snapshot_message(
    const core::ApplicationHandle& app, GenerateBookSnapshotMessageRequest request);

}  // namespace folionest::versions
