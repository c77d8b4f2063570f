/*
 * Checks from the settings page that the chosen AI provider answers, and supplies the helpers for
 * calling OpenAI with the writer's own key. test_ai_provider picks the provider and model, then
 * sends one small request: a tiny response for OpenAI or a model listing for Ollama. Once a
 * request has been tried, its outcome goes into a usage record with the time taken. OpenAI
 * failures come back as a result with ok false and a trace, while Ollama failures come back as the
 * error text.
 */
#include "ai/providers/connection_test.hpp"

#include <chrono>

#include "ai/providers/http.hpp"
#include "ai/providers/openai_key.hpp"
#include "ai/providers/responses.hpp"
#include "ai/providers/settings.hpp"
#include "ai/providers/usage.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "core/sequence_ids.hpp"
#include "core/text.hpp"
#include "preferences/editor_preferences.hpp"
#include "project/paths.hpp"
#include "shell/updater.hpp"

namespace folionest::providers {

namespace {

// Used both when nothing answers and when the answer is not a success status.
constexpr const char* kOllamaCouldNotConnect = "Could not connect to Ollama. Make sure Ollama is running.";


bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Kept as small as possible, since the test is a real request on the writer's account. The limit
// of 16 tokens equals the floor in resolve_max_output_tokens.
Json openai_test_body(const std::string& model) {
    Json body = Json::object();
    body["input"] = "Connection test.";
    body["instructions"] = "Reply with OK.";
    body["max_output_tokens"] = 16;
    body["model"] = model;
    return body;
}

// Settings that cannot be loaded give an empty list, so the connection test still runs.
std::vector<preferences::AIModelPricingPreference> pricing_rows(const core::ApplicationHandle& app) {
    auto settings = preferences::load_ai_provider_settings(app);
    if (!settings) return {};
    return settings->aiModelPricing;
}

// Starts the usage record of one test under a fresh operation id. A project path that is blank or
// cannot be resolved is left unset and does not stop the test.
AIUsageContext test_context(const std::string& provider, const std::string& model, const std::string& stage,
                            const std::optional<std::string>& projectPath) {
    AIUsageContext context;
    context.operationId = core::new_operation_id();
    context.provider = provider;
    context.model = model;
    context.feature = "provider-test";
    context.stage = stage;
    if (auto folder = resolve_optional_project_path(projectPath)) context.projectPath = folder->string();
    context.metadata = Json::object();
    return context;
}

// Once called, this always returns a result, even on failure, so that the page can show the trace
// beside the message.
TestAIProviderResult test_openai(const core::ApplicationHandle& app, const std::string& model,
                                 const std::string& key, const std::optional<std::string>& projectPath) {
    const Json body = openai_test_body(model);
    AIUsageContext context = test_context("openai", model, "connection-test", projectPath);
    context.pricing = pricing_rows(app);
    const std::string url = openai_endpoint(app, "/v1/responses");

    // Started after pricing and address are read, so the duration covers the request and not the
    // local setup.
    const auto start = std::chrono::steady_clock::now();
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {kJsonContentTypeHeader};
    request.body = core::to_compact_json(body);
    const HttpReply reply = send_openai_request(std::move(request), key);

    TestAIProviderResult result;
    result.provider = "openai";
    result.model = model;
    ProviderRequestTrace trace;
    trace.label = "Test OpenAI Responses API";
    trace.method = "POST";
    trace.url = url;
    trace.requestHeaders = {kJsonContentTypeHeader, kRedactedAuthorizationHeader};
    trace.requestBody = pretty_trace_json(body);

    // No status means no HTTP answer arrived: the connection failed, or send_openai_request
    // refused the key or the address. The writer sees a general sentence, and the detail goes to
    // the usage record and the trace.
    if (!reply.status) {
        const std::uint64_t duration = millis_since(start);
        const std::string error = reply.error.value_or("");
        append_usage_record(context, "error", duration, std::nullopt, std::nullopt,
                            Json{{"transportError", error}, {"url", url}});
        trace.durationMs = duration;
        trace.error = error;
        result.ok = false;
        result.message = kProviderCouldNotComplete;
        result.debug.push_back(std::move(trace));
        return result;
    }
    const std::uint64_t duration = millis_since(start);
    const ReplyBody read = read_reply_body(reply, {key});
    const Json& parsed = reply_json_or_empty(read);
    trace.responseStatus = reply.status;
    trace.responseBody = format_response_text_for_trace(read);
    trace.durationMs = duration;
    const bool ok = is_success(*reply.status);
    // Usage is read from error replies as well; a reply that is not JSON is parsed as an empty
    // value.
    append_usage_record(context, ok ? "success" : "error", duration, parse_responses_usage(parsed), std::nullopt,
                        Json{{"responseStatus", *reply.status}, {"url", url}});
    result.ok = ok;
    result.message = ok ? std::string("OpenAI API key is configured.") : describe_openai_error(*reply.status, parsed);
    result.debug.push_back(std::move(trace));
    return result;
}

// Asks the server for its list of models. The reply's body is not read, so success means that
// Ollama answered, not that the named model is installed; the name is only passed back.
std::expected<TestAIProviderResult, std::string> test_ollama(const providers::TestAIProviderRequest& request,
                                                             const std::string& model) {
    std::string base = resolve_ollama_base_url(request.ollamaBaseUrl.value_or(std::string(kDefaultOllamaBaseUrl)));
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Trailing slashes are gone by now, so a base ending in "/api/" asks for "/api/tags".
    const std::string url = base + "/tags";
    AIUsageContext context = test_context("ollama", model, "tags", request.projectPath);
    context.metadata["baseUrl"] = base;

    const auto start = std::chrono::steady_clock::now();
    HttpRequest http;
    http.method = "GET";
    http.url = url;
    const HttpReply reply = send_http_request(http);
    const std::uint64_t duration = millis_since(start);
    if (!reply.status) {
        append_usage_record(context, "error", duration, std::nullopt, std::nullopt,
                            Json{{"transportError", reply.error.value_or("")}, {"url", url}});
        return std::unexpected(make_error_text(kOllamaCouldNotConnect));
    }
    const bool ok = is_success(*reply.status);
    append_usage_record(context, ok ? "success" : "error", duration, std::nullopt, std::nullopt,
                        Json{{"responseStatus", *reply.status}, {"url", url}});
    if (!ok) return std::unexpected(make_error_text(kOllamaCouldNotConnect));
    return TestAIProviderResult{"ollama", model, true, "Ollama is reachable.", {}};
}

}  // namespace

// The path must begin with "/", as none is added between the two parts.
std::string openai_endpoint(const core::ApplicationHandle& app, std::string_view path) {
    std::string base = app.openAiBaseUrl.empty() ? std::string(kOpenAiBaseUrl) : app.openAiBaseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + std::string(path);
}

// Both refusals return a reply with an error and no status, the same shape as a failed connection,
// so callers need no extra branch. The key is checked before it is joined into a header, where a
// line break could start another one.
HttpReply send_openai_request(HttpRequest request, const std::string& apiKey) {
    if (!is_valid_header_value(apiKey)) {
        HttpReply refused;
        refused.error = "The OpenAI API key is not a valid header value.";
        return refused;
    }
    if (!shell::updater_address_allowed(request.url)) {
        HttpReply refused;
        refused.error = "The OpenAI address must use HTTPS.";
        return refused;
    }
    request.headers.push_back("Authorization: Bearer " + apiKey);
    return send_http_request(request);
}

// Blank, absent and unresolvable paths all give nothing, because the project only labels the
// records here.
std::optional<std::filesystem::path> resolve_optional_project_path(const std::optional<std::string>& projectPath) {
    if (!projectPath || core::trim(*projectPath).empty()) return std::nullopt;
    auto folder = project::resolve_project_path(*projectPath);
    if (!folder) return std::nullopt;
    return *folder;
}

std::string format_response_text_for_trace(const ReplyBody& body) {
    const std::string_view trimmed = core::trim(body.text);
    if (trimmed.empty()) return "(empty)";
    // Parsed JSON is preferred over the raw text, so the trace shows it indented.
    if (body.json) return pretty_trace_json(*body.json);
    return truncate_trace_text(trimmed);
}

std::expected<TestAIProviderResult, std::string> test_ai_provider(const core::ApplicationHandle& app,
                                                                  providers::TestAIProviderRequest request) {
    const std::string provider = normalize_ai_provider(request.provider);
    // Decided before the key is loaded, so testing Ollama works without an OpenAI key. Any other
    // normalised provider takes the OpenAI path.
    if (provider == "ollama") return test_ollama(request, resolve_ollama_model(request.model));
    const std::string model = resolve_openai_model(request.model);
    auto key = load_openai_api_key(app);
    // Ends the test before a request is made, so no usage record is written for a missing key.
    if (!key) return std::unexpected(make_error_text(kOpenAiKeyNotConfigured));
    return test_openai(app, model, *key, request.projectPath);
}

}  // namespace folionest::providers
