/*
 * Runs one chat turn from request to reply record and passes on cancel requests. The project and
 * mode are checked first, then the provider is called, and the answer must pass the cancel and
 * length checks before a provenance record is appended. Only then is the reply marked ok and given
 * its content. Failures around the turn, such as a bad path or an unwritten record, are errors,
 * while failures of the turn itself are replies with a message.
 */
#include "ai/chat/turn.hpp"

#include "ai/chat/review.hpp"
#include "ai/providers/cancel.hpp"
#include "ai/providers/loop.hpp"
#include "ai/providers/ollama.hpp"
#include "ai/providers/provenance.hpp"
#include "ai/providers/request_rules.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"

namespace folionest::ai::chat {

std::expected<AIChatResponseResult, std::string> generate_ai_chat_response(const core::ApplicationHandle& app,
                                                                           GenerateAIResponseRequest request,
                                                                           const providers::ToolLayer& tools) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(std::move(book.error()));
    const std::string provider = providers::normalize_ai_provider(request.provider);
    auto mode = providers::validate_review_mode(request.mode);
    if (!mode) return std::unexpected(std::move(mode.error()));
    if (*mode != "chat") return std::unexpected(std::string("Choose chat mode before sending a chat message."));

    AIChatResponseResult reply;
    // Filled in before the first early return, so a failed reply also names its provider and mode.
    reply.provider = provider;
    reply.mode = *mode;
    if (request.messages.empty()) {
        // No default model here: nothing was asked of any provider.
        reply.model = std::string(core::trim(request.model));
        reply.message = "Add a prompt before chatting.";
        return reply;
    }
    reply.model = provider == "ollama" ? providers::resolve_ollama_model(request.model)
                                       : providers::resolve_openai_model(request.model);
    auto answer = provider == "ollama" ? providers::request_ollama_chat(reply.model, request)
                                       : providers::request_responses_with_tools(app, request, reply.model, tools);
    if (!answer) {
        reply.message = std::move(answer.error().message);
        reply.debug = std::move(answer.error().requests);
        reply.tierRefused = answer.error().tierRefused;
        return reply;
    }
    // Comes before the provenance write, so a turn found cancelled here leaves no record and its
    // answer is dropped.
    if (providers::client_operation_cancelled(request.clientOperationId)) {
        reply.message = providers::kRequestCancelled;
        return reply;
    }
    // An overlong answer is refused whole, not cut short; its traces still go back to the panel.
    if (auto tooLong = providers::refuse_long_answer("The chat reply", answer->text, providers::kMaxChatAnswerChars)) {
        reply.message = std::move(*tooLong);
        reply.debug = std::move(answer->requests);
        return reply;
    }

    Json metadata = review_provenance_metadata(request, provider, reply.model, reply.mode, answer->operationId,
                                               answer->usageEventIds);
    // The key is written even without a response id, as an explicit null.
    metadata["personaResponseId"] = answer->responseId ? Json(*answer->responseId) : Json(nullptr);
    auto provenanceId = providers::append_provenance_record(*book, std::move(metadata));
    // Without a record the answer is not handed out: the whole command fails.
    if (!provenanceId) return std::unexpected(std::move(provenanceId.error()));

    reply.ok = true;
    // Has to read the id before it is moved into the reply below.
    reply.message = "Saved local provenance " + *provenanceId;
    reply.content = std::move(answer->text);
    reply.responseId = std::move(answer->responseId);
    reply.provenanceId = std::move(*provenanceId);
    reply.canonProposals = std::move(answer->canonProposals);
    reply.evidenceTrace.toolCalls = std::move(answer->toolCalls);
    reply.debug = std::move(answer->requests);
    return reply;
}

std::expected<void, std::string> cancel_ai_chat_response(CancelAIChatResponseRequest request) {
    if (core::trim(request.operationId).empty())
        return std::unexpected(std::string("Name the chat request to cancel."));
    providers::cancel_client_operation(std::move(request.operationId));
    return {};
}

}  // namespace folionest::ai::chat
