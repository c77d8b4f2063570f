/*
 * Sends one image request to the managed service and turns the reply into either a raw response or
 * an error with a sentence for the writer. The pictures and the endpoint's own body go into one
 * JSON envelope, which is posted with the access token. The reply is then checked in a fixed
 * order: no status, unreadable, too large, success, busy, other failure. A trace is filled along
 * the way and leaves only inside an error; success drops it.
 */
#include "ai/providers/image.hpp"

#include <chrono>

#include "ai/providers/http.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"

namespace folionest::providers {

namespace {
constexpr const char* kCouldNotGenerate = "Folionest Managed AI could not generate the image.";
}

Json managed_image_envelope(std::vector<Json> images, const std::string& feature,
                            const std::filesystem::path& projectFolder, const std::string& endpoint,
                            const Json& body, const std::optional<std::string>& documentId) {
    Json envelope = Json::object();
    // An id made of blanks counts as absent and becomes null; any other id goes in as given, outer
    // spaces included.
    envelope["documentId"] =
        documentId && !core::trim(*documentId).empty() ? Json(*documentId) : Json(nullptr);
    envelope["feature"] = feature;
    Json list = Json::array();
    for (auto& image : images) list.push_back(std::move(image));
    envelope["input"] = Json{{"body", body}, {"endpoint", endpoint}, {"images", std::move(list)}};
    envelope["projectId"] = core::path_text(projectFolder);
    return envelope;
}

std::expected<ManagedAIRawResponse, ProviderCallError> request_managed_image(
    std::vector<Json> images, const ManagedAICredentials& credentials, const std::string& feature,
    const std::filesystem::path& projectFolder, const std::string& endpoint, const Json& body,
    const std::optional<std::string>& documentId) {
    const std::string url = gateway_endpoint(credentials.gatewayUrl, "/v1/ai/images");
    const auto start = std::chrono::steady_clock::now();
    const Json envelope = managed_image_envelope(std::move(images), feature, projectFolder, endpoint, body, documentId);

    HttpRequest request;
    request.url = url;
    request.body = core::to_compact_json(envelope);
    // Replaces the 32 MiB default, which a picture carried as base64 could pass.
    request.maxReplyBytes = kMaxImageReplyBytes;
    HttpReply reply = send_to_gateway(std::move(request), credentials.accessToken);
    const auto duration = millis_since(start);

    ProviderRequestTrace trace;
    trace.label = "Folionest Managed AI Images API";
    trace.method = "POST";
    trace.url = url;
    trace.requestHeaders = {kJsonContentTypeHeader, kRedactedAuthorizationHeader};
    // The trace takes the inner `body`, not the envelope, so the separate list of pictures stays
    // out of it.
    trace.requestBody = format_request_body_for_trace(body);
    trace.durationMs = duration;

    if (!reply.status) {
        trace.responseBody = "(empty)";
        trace.error = reply.error;
        // Only a call that ran past its time limit gets a sentence of its own; the client's exact
        // reason goes into the trace.
        return std::unexpected(ProviderCallError{reply.overdue ? kManagedAIOverdue : kCouldNotGenerate, {std::move(trace)}});
    }
    const GatewayReply read = read_gateway_reply(reply, credentials.accessToken);
    trace.responseStatus = reply.status;
    trace.responseBody = format_response_body_for_trace(read.body);
    // The same sentences as the text requests: what went wrong stays in the trace.
    if (const char* sentence = unreadable_reply_sentence(reply, read)) {
        trace.error = reply.error ? *reply.error : std::string("The reply is not JSON within the reader's limits.");
        return std::unexpected(ProviderCallError{sentence, {std::move(trace)}});
    }
    // The sentence states the ceiling in fixed words, so a new value of the constant stops the
    // build here until the wording is looked at.
    static_assert(kMaxImageReplyBytes == 96u * 1024u * 1024u, "kManagedAIPictureTooLarge names the ceiling");
    if (read.body.tooLarge)
        return std::unexpected(ProviderCallError{kManagedAIPictureTooLarge, {std::move(trace)}});
    if (*reply.status >= 200 && *reply.status <= 299) {
        auto raw = decode_managed_raw_response(read, kMaxImageReplyBytes);
        // A 2xx status alone is not success: a body that cannot be decoded ends as an unreadable
        // reply, with the decoder's reason in the trace.
        if (!raw) {
            trace.error = raw.error();
            return std::unexpected(ProviderCallError{kManagedAIUnreadable, {std::move(trace)}});
        }
        return std::move(*raw);
    }
    // A busy service that names its wait: the writer hears when to try again.
    if ((*reply.status == 429 || *reply.status == 503) && reply.retryAfterSeconds)
        return std::unexpected(ProviderCallError{try_again_later_sentence(*reply.retryAfterSeconds), {std::move(trace)}});
    return std::unexpected(
        ProviderCallError{managed_ai_error_message(reply_json_or_empty(read.body), kCouldNotGenerate), {std::move(trace)}});
}

}  // namespace folionest::providers
