/*
 * Asks the configured AI provider to propose a title for a captured note and returns the cleaned
 * reply with the provider, model and provenance id. The command resolves the book, reads and
 * parses the note, and confirms that it is a captured one before captured_note_title_request turns
 * it into a model request. Nothing is written to the note here.
 */
#include "notes/captured_note_title.hpp"

#include "ai/chat/review.hpp"
#include "ai/providers/gateway.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "notes/captured_notes.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::notes {

namespace fs = std::filesystem;

namespace {

// Limits the note body alone; the advisor and chapter labels are added on top of it.
constexpr std::size_t kNotePromptCharacters = 6000;
constexpr std::uint32_t kTitleOutputTokens = 80;

}  // namespace

// Works from the parsed note without reading files, so the caller must have checked that it is a
// captured note.
providers::GenerateAIResponseRequest captured_note_title_request(const GenerateCapturedAINoteTitleRequest& request,
                                                                const std::string& bookRoot,
                                                                const project::FrontMatter& note) {
    const std::string advisor =
        providers::board_name_or_default(project::front_matter_value(note.entries, "board_member_name"));
    const std::string chapter = providers::captured_scope_label(
        project::front_matter_value(note.entries, "linked_chapter_title"), note.entries);
    const std::string prompt = "Advisor: " + advisor + "\n\nChapter: " + chapter + "\n\nSaved note content:\n\n" +
                               core::truncate_text(note.body, kNotePromptCharacters);

    providers::GenerateAIResponseRequest out;
    out.projectPath = bookRoot;
    // Set before the model, because the choice below reads the normalized provider: "openai" gets
    // an OpenAI model name and any other value an Ollama one.
    out.provider = providers::normalize_ai_provider(request.provider);
    out.mode = "ai-note-title";
    out.model = out.provider == "openai" ? providers::resolve_openai_model(request.model)
                                         : providers::resolve_ollama_model(request.model);
    out.messages = {{"system", kCapturedNoteTitleInstructions}, {"user", prompt}};
    out.ollamaBaseUrl = request.ollamaBaseUrl;
    out.executionTier = request.executionTier;
    out.aiGatewayUrl = request.aiGatewayUrl;
    out.aiAccessToken = request.aiAccessToken;
    out.responseFormat = "text";
    out.reasoningEffort = "none";
    out.verbosity = "low";
    out.sourceDocumentId = project::forward_slashes(request.notePath);
    out.maxOutputTokens = kTitleOutputTokens;
    return out;
}

std::expected<CapturedNoteTitleResult, std::string> generate_captured_ai_note_title(
    const core::ApplicationHandle& app, GenerateCapturedAINoteTitleRequest request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(std::move(book.error()));
    if (auto checked = project::validate_relative_path(request.notePath, "Note path"); !checked)
        return std::unexpected(std::move(checked.error()));
    if (!project::is_markdown_file(fs::path(request.notePath)))
        return std::unexpected("Not a Markdown note: " + request.notePath);
    auto text = core::read_utf8_file(project::join_relative(*book, request.notePath));
    if (!text) return std::unexpected("Could not read captured note: " + text.error());
    const project::FrontMatter note = project::parse_front_matter(*text);
    // Checked before the request is built, so the text of other notes is not sent to the provider.
    if (!is_captured_ai_note(note.entries))
        return std::unexpected(std::string("Only captured Editorial Board notes can generate advisor titles."));

    auto answer = ai::chat::run_ai_response_request(
        app, captured_note_title_request(request, core::path_text(*book), note));
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The reply may come back quoted or with heading marks, so it gets the same cleaning as a
    // title that is stored. An empty reply becomes "Captured editorial note" and not an error.
    return CapturedNoteTitleResult{clean_captured_note_title(answer->content), std::move(answer->provider),
                                   std::move(answer->model), std::move(answer->provenanceId)};
}

}  // namespace folionest::notes
