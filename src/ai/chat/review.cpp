/*
 * Takes one request from raw input to an answer with a provenance id. run_ai_response_request
 * settles the folder, provider, mode and model, sends the messages to the chosen provider, checks
 * the answer's length and then appends the provenance record. The checks on folder, mode and
 * messages come before the model call, so a request they refuse never reaches a provider. Each
 * step returns early with its error text, and the answer is handed out only once its record is
 * written.
 */
#include "ai/chat/review.hpp"

#include "ai/providers/loop.hpp"
#include "ai/providers/ollama.hpp"
#include "ai/providers/provenance.hpp"
#include "ai/providers/request_rules.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"

namespace folionest::ai::chat {

namespace {

// Absent, "" and "  " all become JSON null. Text with any content is returned as it stands, so " a
// " keeps its spaces.
Json text_or_null_when_blank(const std::optional<std::string>& text) {
    if (!text || core::trim(*text).empty()) return nullptr;
    return *text;
}

}  // namespace

// Every key is set on each call: a missing list of codex entries becomes an empty array and blank
// source texts become null, so a reader need not test whether a key exists. acceptedByUser starts
// as false because nobody has judged the answer when the record is made.
Json review_provenance_metadata(const GenerateAIResponseRequest& request, const std::string& provider,
                                const std::string& model, const std::string& mode, const std::string& operationId,
                                const std::vector<std::string>& usageEventIds) {
    Json record = Json::object();
    record["provider"] = provider;
    record["model"] = model;
    record["mode"] = mode;
    record["sourceDocumentId"] = text_or_null_when_blank(request.sourceDocumentId);
    record["sourceSelectionHash"] = text_or_null_when_blank(request.sourceSelectionHash);
    record["codexEntryIds"] = request.codexEntryIds ? Json(*request.codexEntryIds) : Json::array();
    record["promptTemplateVersion"] = providers::kPromptTemplateVersion;
    record["operationId"] = operationId;
    record["usageEventIds"] = Json(usageEventIds);
    record["acceptedByUser"] = false;
    return record;
}

std::expected<AIResponseResult, std::string> run_ai_response_request(const core::ApplicationHandle& app,
                                                                     GenerateAIResponseRequest request) {
    auto folder = project::resolve_project_path(request.projectPath);
    if (!folder) return std::unexpected(std::move(folder.error()));
    const std::string provider = providers::normalize_ai_provider(request.provider);
    std::string mode(core::trim(request.mode));
    // Note titles skip validate_review_mode, and the trimmed text is kept as the mode. For other
    // modes the validator's return value replaces the input, so the provenance record and the
    // result both carry that value.
    if (mode != "ai-note-title") {
        auto valid = providers::validate_review_mode(mode);
        if (!valid) return std::unexpected(std::move(valid.error()));
        mode = std::move(*valid);
    }
    if (request.messages.empty()) return std::unexpected(std::string("Add a prompt before asking AI for feedback."));
    // The normalized provider is compared with "ollama" here and again for the request itself.
    // Every other value takes the OpenAI model resolver and the call with tools, so a new provider
    // needs a branch in both places.
    const std::string model = provider == "ollama" ? providers::resolve_ollama_model(request.model)
                                                   : providers::resolve_openai_model(request.model);
    auto answer = provider == "ollama" ? providers::request_ollama_chat(model, request)
                                       : providers::request_responses_with_tools(app, request, model);
    if (!answer) return std::unexpected(std::move(answer.error().message));
    // An answer over the limit is refused whole, not cut, and leaves no provenance record from
    // this function because the append comes later.
    if (auto tooLong = providers::refuse_long_answer("The answer", answer->text, providers::kMaxChatAnswerChars))
        return std::unexpected(std::move(*tooLong));

    // When the append fails the caller gets that error in place of the answer, so no text leaves
    // here without a provenance id.
    auto provenanceId = providers::append_provenance_record(
        *folder, review_provenance_metadata(request, provider, model, mode, answer->operationId, answer->usageEventIds));
    if (!provenanceId) return std::unexpected(std::move(provenanceId.error()));
    return AIResponseResult{provider, model, mode, std::move(answer->text), std::move(*provenanceId)};
}

std::expected<AIResponseResult, std::string> generate_ai_response(const core::ApplicationHandle& app,
                                                                  GenerateAIResponseRequest request) {
    return run_ai_response_request(app, std::move(request));
}

}  // namespace folionest::ai::chat
