/*
 * Sends one chat request to an Ollama server and returns its answer in the same result type as the
 * tool loop. request_ollama_chat builds the body with the helpers above it, sends it, records the
 * usage and only then reads the answer text. The trace of the request travels with the result on
 * success and with the error on failure, except after a cancellation, which returns neither a
 * trace nor a usage record.
 */
#include "ai/providers/ollama.hpp"

#include <chrono>
#include <cmath>

#include "ai/providers/cancel.hpp"
#include "ai/providers/http.hpp"
#include "ai/providers/settings.hpp"
#include "ai/providers/usage.hpp"
#include "core/json.hpp"
#include "core/sequence_ids.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"

namespace folionest::providers {

namespace {
// Used both when no HTTP answer arrives and as the fallback of ollama_error_message.
constexpr const char* kCouldNotConnect = "Could not connect to Ollama. Make sure Ollama is running.";
}

// Blank messages are dropped, while the others keep their content untrimmed. Only "assistant" and
// "system" survive as roles, compared after trimming and with case: " system " stays "system", but
// "System" or "developer" becomes "user".
Json to_ollama_messages(const std::vector<AIMessage>& messages) {
    Json out = Json::array();
    for (const auto& message : messages) {
        if (core::trim(message.content).empty()) continue;
        const std::string_view role = core::trim(message.role);
        Json item = Json::object();
        item["role"] = role == "assistant" || role == "system" ? std::string(role) : std::string("user");
        item["content"] = message.content;
        out.push_back(std::move(item));
    }
    return out;
}

// The name under which the usage log files the request: a blank mode gives "ai", "chat" stays
// "chat", and " rewrite " becomes "ai-rewrite".
std::string ollama_usage_feature(const std::string& mode) {
    const std::string_view trimmed = core::trim(mode);
    if (trimmed.empty()) return "ai";
    if (trimmed == "summarize" || trimmed == "chat") return std::string(trimmed);
    return "ai-" + std::string(trimmed);
}

// A missing model is recognised by status 404 or by the wording of the error, whatever the status.
// The text is lower-cased first, so "Not found" matches as well.
std::string ollama_error_message(std::uint16_t status, const Json& reply) {
    std::string error;
    if (reply.is_object())
        if (auto it = reply.find("error"); it != reply.end() && it->is_string())
            error = core::ascii_lower(it->get<std::string>());
    if (status == 404 || error.find("not found") != std::string::npos || error.find("pull") != std::string::npos)
        return "The selected Ollama model was not found. Pull the model first.";
    return kCouldNotConnect;
}

Json ollama_chat_body(const GenerateAIResponseRequest& request, const std::string& model) {
    Json body = Json::object();
    // Any other responseFormat leaves "format" out of the body, though the usage metadata still
    // records the value asked for.
    if (request.responseFormat && *request.responseFormat == "json") body["format"] = "json";
    body["messages"] = to_ollama_messages(request.messages);
    body["model"] = model;
    // The temperature is a 32-bit float widened when written.
    const float temperature = request.temperature.value_or(0.4f);
    // JSON has no NaN or infinity, so such a temperature is written as null. The default 0.4f
    // widens to about 0.400000006, not to exactly 0.4.
    body["options"] = {{"temperature", std::isfinite(temperature) ? Json(static_cast<double>(temperature)) : Json(nullptr)}};
    // Ollama streams by default; the code below parses the reply as a single JSON value, so
    // streaming must stay off.
    body["stream"] = false;
    return body;
}

std::expected<ResponsesLoopResult, ProviderCallError> request_ollama_chat(
    const std::string& model, const GenerateAIResponseRequest& request) {
    const std::string base = resolve_ollama_base_url(request.ollamaBaseUrl.value_or(std::string(kDefaultOllamaBaseUrl)));
    const std::string url = base + "/chat";
    const Json body = ollama_chat_body(request, model);

    const auto start = std::chrono::steady_clock::now();
    ResponsesLoopResult result;
    // The same id goes into the result and the usage context, which lets a caller match an answer
    // to its usage record.
    result.operationId = core::new_operation_id();
    AIUsageContext context;
    context.operationId = result.operationId;
    context.provider = "ollama";
    context.model = model;
    context.feature = ollama_usage_feature(request.mode);
    context.stage = "chat";
    // A project path that cannot be resolved does not stop the request; the usage record just goes
    // without a project.
    if (!core::trim(request.projectPath).empty())
        if (auto folder = project::resolve_project_path(request.projectPath)) context.projectPath = folder->string();
    context.metadata = Json::object();
    context.metadata["baseUrl"] = base;
    context.metadata["responseFormat"] = request.responseFormat ? Json(*request.responseFormat) : Json(nullptr);

    HttpRequest http;
    http.url = url;
    http.headers = {"Content-Type: application/json"};
    http.body = core::to_compact_json(body);
    // The callback holds its own copy of the id, so it does not depend on the request object.
    // Without an id the request has no cancel check.
    if (request.clientOperationId)
        http.cancelled = [id = request.clientOperationId] { return client_operation_cancelled(id); };
    const HttpReply reply = send_http_request(http);
    // Tested before the status, so that a request the writer stopped is not reported or logged as
    // a connection failure.
    if (reply.cancelled) return std::unexpected(ProviderCallError{kRequestCancelled, {}});
    const auto duration = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());

    ProviderRequestTrace trace;
    trace.label = "Ollama chat API";
    trace.method = "POST";
    trace.url = url;
    trace.requestHeaders = {"Content-Type: application/json"};
    trace.requestBody = format_request_body_for_trace(body);
    trace.durationMs = duration;

    // Must come before the first use of *reply.status. The failed attempt is still logged, with
    // the transport's own error text, while the caller gets the fixed sentence.
    if (!reply.status) {
        trace.responseBody = "(empty)";
        trace.error = reply.error;
        append_usage_record(context, "error", duration, std::nullopt, std::nullopt,
                            Json{{"transportError", reply.error.value_or("")}, {"url", url}});
        return std::unexpected(ProviderCallError{kCouldNotConnect, {std::move(trace)}});
    }
    // No secret travels to Ollama; a reply past the size limit reads as empty.
    const ReplyBody read = read_reply_body(reply, {});
    const Json& parsed = reply_json_or_empty(read);
    trace.responseStatus = reply.status;
    trace.responseBody = format_response_body_for_trace(read);
    const bool ok = *reply.status >= 200 && *reply.status <= 299;
    // The outcome logged here follows the HTTP status alone. It is written before the answer is
    // read, so a 200 with no text is logged as "success" although the caller receives
    // kEmptyResponse.
    if (auto id = append_usage_record(context, ok ? "success" : "error", duration, std::nullopt, std::nullopt,
                                      Json{{"responseStatus", *reply.status}, {"url", url}}))
        result.usageEventIds.push_back(std::move(*id));
    if (!ok) return std::unexpected(ProviderCallError{ollama_error_message(*reply.status, parsed), {std::move(trace)}});

    // Each level is checked for presence and type, so a reply of another shape leaves the text
    // empty and ends in the error below instead of an exception.
    std::string text;
    if (parsed.is_object())
        if (auto message = parsed.find("message"); message != parsed.end() && message->is_object())
            if (auto content = message->find("content"); content != message->end() && content->is_string())
                text = std::string(core::trim(content->get<std::string>()));
    if (text.empty()) return std::unexpected(ProviderCallError{kEmptyResponse, {std::move(trace)}});
    result.text = std::move(text);
    result.requests.push_back(std::move(trace));
    return result;
}

}  // namespace folionest::providers
