#pragma once
// Captured AI chapter notes: an Editorial Board reply kept as a note, tied to
// its chapter by a SHA-256 hash of the chapter's body, listed in the chapter's
// notes sidecar and linked to the passages its markers name.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "manuscript/records.hpp"
#include "notes/records.hpp"
#include "notes/requests.hpp"
#include "project/front_matter.hpp"

namespace folionest::notes {

inline constexpr std::string_view kChapterHashAlgorithm = "sha256";
inline constexpr std::string_view kChapterHashScope = "body-after-frontmatter-normalized-lf";
inline constexpr std::string_view kCapturedNotesHeading = "## Captured Board Notes";

// SHA-256 (64 lower-case hex digits) of a chapter's body after its front
// matter, with CR LF and lone CR turned into LF.
std::string chapter_body_sha256_hex(std::string_view chapter_text);

// A captured note's title: quotes, '#', '*' and backquotes off both ends, the
// first line only, at most 90 characters; "Captured editorial note" when
// nothing is left. Never fails.
std::string clean_captured_note_title(std::string_view title);

// True when the front matter is that of a captured Editorial Board note (for
// a chapter: with its chapter keys and hash rule).
bool is_captured_ai_note(const project::FrontMatterEntries& entries);

// Appends "- [title](note)" with its "From:" line under the sidecar's
// "## Captured Board Notes" heading (added when missing); nothing when the
// sidecar already names the note. A sidecar that cannot be read is left alone.
std::expected<void, std::string> append_captured_board_note_entry(const std::filesystem::path& sidecar,
                                                                  std::string_view title,
                                                                  std::string_view note_path,
                                                                  std::string_view member_name,
                                                                  std::string_view captured_at);

std::expected<CapturedAIChapterNoteResult, std::string> create_captured_ai_chapter_note(
    const CreateCapturedAIChapterNoteRequest& request);
std::expected<CapturedNoteHashComparison, std::string> compare_captured_ai_chapter_note_hash(
    const CompareCapturedAIChapterNoteHashRequest& request);
std::expected<manuscript::MarkdownDocument, std::string> update_captured_ai_note_title(
    const UpdateCapturedAINoteTitleRequest& request);

}  // namespace folionest::notes
