#include "ai/providers/gateway.hpp"

#include <chrono>

#include "ai/providers/http.hpp"
#include "ai/providers/request_log.hpp"
#include "project/paths.hpp"
#include "project/text.hpp"

namespace folionest::providers {

namespace {

constexpr const char* kCouldNotComplete = "Folionest Managed AI could not complete the request.";
constexpr const char* kTextLabel = "Folionest Managed AI Responses API";

Json text_or_null_when_blank(const std::optional<std::string>& text) {
    if (!text || project::trim(*text).empty()) return nullptr;
    return *text;
}


}  // namespace

std::optional<ManagedAICredentials> pair_managed_ai_credentials(const std::optional<std::string>& gatewayUrl,
                                                                const std::optional<std::string>& accessToken) {
    if (!gatewayUrl || !accessToken) return std::nullopt;
    std::string url(project::trim(*gatewayUrl));
    std::string token(project::trim(*accessToken));
    if (url.empty() || token.empty()) return std::nullopt;
    return ManagedAICredentials{std::move(url), std::move(token)};
}

std::expected<ManagedAICredentials, std::string> sign_in_required_error(
    const std::optional<ManagedAICredentials>& credentials) {
    if (!credentials) return std::unexpected(std::string(kSignInRequired));
    return *credentials;
}

std::string gateway_endpoint(const std::string& gatewayUrl, const std::string& path) {
    std::string_view base = gatewayUrl;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + path;
}

Json managed_responses_envelope(const ManagedResponsesCall& call, const Json& body) {
    Json envelope = Json::object();
    envelope["documentId"] = text_or_null_when_blank(call.documentId);
    envelope["executionTier"] = text_or_null_when_blank(call.executionTier);
    envelope["feature"] = call.feature;
    envelope["input"] = Json{{"body", body}};
    envelope["projectId"] = call.projectFolder ? Json(project::path_text(*call.projectFolder)) : Json(nullptr);
    return envelope;
}

std::expected<ManagedAIRawResponse, ProviderCallError> post_managed_responses_request(
    const ManagedResponsesCall& call, const ManagedAICredentials& credentials, const Json& body,
    std::vector<ProviderRequestTrace>& traces) {
    const std::string url = gateway_endpoint(credentials.gatewayUrl, "/v1/ai/responses/raw");
    const Json envelope = managed_responses_envelope(call, body);
    const std::optional<std::string> folder =
        call.projectFolder ? std::optional<std::string>(call.projectFolder->string()) : std::nullopt;

    ProviderRequestTrace trace;
    trace.label = kTextLabel;
    trace.method = "POST";
    trace.url = url;
    trace.requestHeaders = {kJsonContentTypeHeader, kRedactedAuthorizationHeader};
    trace.requestBody = format_request_body_for_trace(body);

    const auto start = std::chrono::steady_clock::now();
    HttpReply reply;
    if (!is_valid_header_value(credentials.accessToken)) {
        // Never let a token split or forge a header: it is not sent at all.
        reply.error = "The access token is not a valid header value.";
    } else {
        HttpRequest request;
        request.url = url;
        request.headers = {kJsonContentTypeHeader, "Authorization: Bearer " + credentials.accessToken};
        request.body = to_compact_json(envelope);
        reply = send_http_request(request);
    }
    const std::uint64_t duration = millis_since(start);

    if (!reply.status) {
        append_provider_request_log(folder, call.operationId, call.feature, call.stage, url, envelope, std::nullopt,
                                    std::nullopt, reply.error, duration);
        trace.responseBody = "(empty)";
        trace.durationMs = duration;
        trace.error = reply.error;
        return std::unexpected(ProviderCallError{kCouldNotComplete, {std::move(trace)}});
    }

    append_provider_request_log(folder, call.operationId, call.feature, call.stage, url, envelope, reply.status,
                                reply.body, std::nullopt, duration);
    trace.responseStatus = reply.status;
    trace.responseBody = format_response_body_for_trace(reply.body);
    trace.durationMs = duration;
    traces.push_back(std::move(trace));

    const Json parsed = parse_reply_json(reply.body);
    if (*reply.status >= 200 && *reply.status <= 299) {
        ManagedAIRawResponse raw;
        if (auto err = commands::decode_record_value(parsed, raw))
            return std::unexpected(
                ProviderCallError{"Folionest Managed AI returned an invalid response: " + *err, traces});
        return raw;
    }
    return std::unexpected(ProviderCallError{managed_ai_error_message(parsed, kCouldNotComplete), traces});
}

std::string managed_ai_error_message(const Json& reply, const std::string& fallback) {
    if (!reply.is_object()) return fallback;
    auto error = reply.find("error");
    if (error == reply.end() || !error->is_object()) return fallback;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return fallback;
    const auto& text = message->get_ref<const std::string&>();
    if (project::trim(text).empty()) return fallback;
    return text;
}

std::string text_or_low(const std::optional<std::string>& text) { return text ? *text : "low"; }
std::string text_or_medium(const std::optional<std::string>& text) { return text ? *text : "medium"; }
std::string text_or_high(const std::optional<std::string>& text) { return text ? *text : "high"; }

std::optional<std::string> non_empty_text(const std::optional<std::string>& text) {
    if (!text || project::trim(*text).empty()) return std::nullopt;
    return text;
}

std::string board_name_or_default(const std::optional<std::string>& name) {
    return name ? *name : std::string("Editorial Board");
}

std::string captured_scope_label(const std::optional<std::string>& chapterTitle,
                                 const project::FrontMatterEntries& entries) {
    if (auto title = non_empty_text(chapterTitle)) return *title;
    for (const auto& [key, value] : entries)
        if (key == "captured_scope" && !value.empty()) return value == "book" ? "whole book" : "linked chapter";
    return "linked chapter";
}

Json serialize_output_crop(const std::optional<OutputCrop>& crop) {
    if (!crop) return nullptr;
    Json out = Json::object();
    out["width"] = crop->width;
    out["height"] = crop->height;
    out["anchor"] = crop->anchor ? *crop->anchor : std::string("center");
    return out;
}

}  // namespace folionest::providers
