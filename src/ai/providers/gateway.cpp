/*
 * Sends model requests through the managed gateway and turns its replies into a raw response or a
 * sentence the writer can act on. post_managed_responses_request wraps the body in an envelope,
 * sends it with the access token, retries once when a busy service names a short wait, then reads,
 * logs and traces the answer. Replies pass through read_gateway_reply, which removes the token
 * before text is shown, logged or handed on. Duplicate fields are looked for in the strict tree,
 * because the JSON value built from it can no longer show them. Small text helpers for commands
 * and the editorial board follow at the end.
 */
#include "ai/providers/gateway.hpp"

#include <array>
#include <chrono>
#include <span>
#include <string_view>
#include <thread>

#include "ai/providers/cancel.hpp"
#include "ai/providers/request_log.hpp"
#include "core/decode.hpp"
#include "core/json.hpp"
#include "core/strict_json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "shell/updater.hpp"

namespace folionest::providers {

namespace {

constexpr const char* kCouldNotComplete = "Folionest Managed AI could not complete the request.";
constexpr const char* kTextLabel = "Folionest Managed AI Responses API";
constexpr const char* kNotJsonDetail = "The reply is not JSON within the reader's limits.";

namespace sj = core::strict_json;

// Gives an explicit null, so the envelope has the same members whether or not a value was set.
// Text that is not blank is passed on untrimmed.
Json text_or_null_when_blank(const std::optional<std::string>& text) {
    if (!text || core::trim(*text).empty()) return nullptr;
    return *text;
}

// The strict tree as a DOM value, taken apart as it is read so that the two
// never both hold a large reply whole. Its depth is bounded by the reader.
Json dom_value(sj::Node& node, const std::vector<std::string>& secrets) {
    switch (node.kind) {
        case sj::Node::Kind::null: return nullptr;
        case sj::Node::Kind::boolean: return node.boolean;
        case sj::Node::Kind::number: {
            // A number no double can hold (1e999) has no DOM form.
            Json number = Json::parse(node.text, nullptr, false);
            // Null stands in for such a number, so one odd value does not make the whole reply
            // unreadable.
            return number.is_discarded() ? Json(nullptr) : number;
        }
        case sj::Node::Kind::string: return redact_secrets(std::move(node.text), secrets);
        case sj::Node::Kind::array: {
            Json out = Json::array();
            for (auto& item : node.items) {
                out.push_back(dom_value(item, secrets));
                item = sj::Node{};
            }
            return out;
        }
        case sj::Node::Kind::object: {
            Json out = Json::object();
            for (auto& [key, value] : node.members) {
                // Keys can carry the token too. If a key occurs twice, the later value replaces
                // the earlier one, which is why repeated_record_member has to look at the tree
                // before this runs.
                out[redact_secrets(key, secrets)] = dom_value(value, secrets);
                value = sj::Node{};
            }
            return out;
        }
    }
    return nullptr;
}

// A function call's arguments are JSON inside a text: an escape there spells
// the token only once the tools read them, so they are read here first.
void redact_secrets_in_call_arguments(Json& root, const std::vector<std::string>& secrets) {
    // Follows response, output, then each item's arguments, and leaves any other shape untouched.
    if (!root.is_object()) return;
    auto response = root.find("response");
    if (response == root.end() || !response->is_object()) return;
    auto output = response->find("output");
    if (output == response->end() || !output->is_array()) return;
    for (auto& item : *output) {
        if (!item.is_object()) continue;
        auto arguments = item.find("arguments");
        if (arguments == item.end() || !arguments->is_string()) continue;
        auto parsed = core::parse_json_bounded(arguments->get_ref<const std::string&>());
        // The text is written anew only when something was redacted; otherwise the arguments keep
        // their exact spelling and spacing. Arguments that do not parse stay as they are.
        if (parsed && redact_secrets_in(*parsed, secrets)) *arguments = core::to_compact_json(*parsed);
    }
}

// "duplicate field `{name}`" for the first of `names` given twice in an object.
std::optional<std::string> repeated_member(const sj::Node& node, std::span<const std::string_view> names) {
    // Only objects have named members. With "id" among the names, an object holding id, usage, id
    // reports "duplicate field `id`"; members outside the list may repeat without being reported.
    if (node.kind != sj::Node::Kind::object) return std::nullopt;
    std::vector<bool> seen(names.size(), false);
    for (const auto& [key, value] : node.members)
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (key != names[k]) continue;
            if (seen[k]) return "duplicate field `" + key + "`";
            seen[k] = true;
        }
    return std::nullopt;
}

// The gateway's record and its usage record; the response inside is any value.
std::optional<std::string> repeated_record_member(const sj::Node& root) {
    static constexpr std::array<std::string_view, 3> kReply = {"id", "response", "usage"};
    static constexpr std::array<std::string_view, 3> kUsage = {"inputTokens", "outputTokens", "cachedInputTokens"};
    // The outer record is checked first, so at most one "usage" is left when the loop below looks
    // for it.
    if (auto repeated = repeated_member(root, kReply)) return repeated;
    const sj::Node* usage = nullptr;
    if (root.kind == sj::Node::Kind::object) {
        for (const auto& [key, value] : root.members)
            if (key == "usage") usage = &value;
    } else if (root.kind == sj::Node::Kind::array && root.items.size() == 3) {
        // A record may also be an array of three values by position: id, response, usage. The
        // index 2 must follow any change in that order.
        usage = &root.items[2];
    }
    return usage ? repeated_member(*usage, kUsage) : std::nullopt;
}

// 429 means too many requests and 503 means the service is unavailable for now; a reply without a
// status is a failed send and not a busy service.
bool is_busy_status(const HttpReply& reply) {
    return reply.status && (*reply.status == 429 || *reply.status == 503);
}

// Waits `seconds`, waking often enough that a Cancel ends the wait at once; false when cancelled.
bool wait_unless_cancelled(std::uint64_t seconds, const std::function<bool()>& cancelled) {
    // The steady clock is used because a change of the system time must not stretch or shorten the
    // wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (cancelled && cancelled()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Asked once more after the loop, which covers a cancel during the last sleep and a wait of 0
    // seconds, where the loop body never runs.
    return !(cancelled && cancelled());
}

}  // namespace

// Rounds up, so the writer is not told to come back too early. 119 stays in seconds, 120 gives 2
// minutes and 121 gives 3; 7199 gives 120 minutes, 7200 gives 2 hours and 7201 gives 3.
std::string try_again_later_sentence(std::uint64_t seconds) {
    std::string when;
    // A wait of 0 is shown as 1.
    if (seconds < 120) when = std::to_string(std::max<std::uint64_t>(seconds, 1)) + " seconds";
    else if (seconds < 2 * 3600) when = std::to_string((seconds + 59) / 60) + " minutes";
    else when = std::to_string((seconds + 3599) / 3600) + " hours";
    return "Folionest Managed AI is busy right now. Try again in about " + when + ".";
}

// Both values or neither: an address without a token, or a token without an address, counts as not
// signed in. Both are trimmed, so later code can use them as they are.
std::optional<ManagedAICredentials> pair_managed_ai_credentials(const std::optional<std::string>& gatewayUrl,
                                                                const std::optional<std::string>& accessToken) {
    if (!gatewayUrl || !accessToken) return std::nullopt;
    std::string url(core::trim(*gatewayUrl));
    std::string token(core::trim(*accessToken));
    if (url.empty() || token.empty()) return std::nullopt;
    return ManagedAICredentials{std::move(url), std::move(token)};
}

// Passes existing credentials through and gives the sign-in error only when there are none.
std::expected<ManagedAICredentials, std::string> sign_in_required_error(
    const std::optional<ManagedAICredentials>& credentials) {
    if (!credentials) return std::unexpected(std::string(kSignInRequired));
    return *credentials;
}

// Reads a reply in steps that each may stop early and leave body.json empty: too large, too many
// values, not strict JSON. Callers tell these apart from a good reply by tooLarge and by the
// missing json.
GatewayReply read_gateway_reply(const HttpReply& reply, const std::string& accessToken) {
    const std::vector<std::string> secrets{accessToken};
    GatewayReply out;
    // What is shown, traced and logged loses the token; what is parsed is the reply as it came.
    out.body.text = redact_secrets(reply.body, secrets);
    out.body.tooLarge = reply.tooLarge;
    if (out.body.tooLarge) return out;
    // Too deep, too many values or not JSON alike: the reply then reads as an empty object.
    if (json_values_may_exceed(reply.body)) return out;
    auto root = sj::parse(reply.body);
    if (!root) return out;
    // Must come before dom_value, which empties the tree as it reads and merges repeated keys.
    out.recordError = repeated_record_member(*root);
    out.body.json = dom_value(*root, secrets);
    redact_secrets_in_call_arguments(*out.body.json, secrets);
    return out;
}

// Returns the reason for a refusal, or nothing when the address may be used. The rule is shared
// with the updater.
std::optional<std::string> refuse_gateway_address(const std::string& url) {
    if (shell::updater_address_allowed(url)) return std::nullopt;
    return std::string("The Folionest Managed AI address must use HTTPS.");
}

// Gives a sentence when the answer cannot be used at all, or null when the caller should go on.
// Too large a reply is left out because it has its own sentence later. An error status without
// JSON also gives null and ends in the general message.
const char* unreadable_reply_sentence(const HttpReply& reply, const GatewayReply& read) {
    if (reply.stalled) return kManagedAIStalled;
    if (reply.overdue) return kManagedAIOverdue;
    const bool success = reply.status && *reply.status >= 200 && *reply.status <= 299;
    if (success && !read.body.tooLarge && !read.body.json) return kManagedAIUnreadable;
    return nullptr;
}

// Tells whether the failure is about the capacity of the chosen tier and not about the request
// itself. 429 and 503 count whatever the body says, success never does, and other statuses depend
// on the error's "code" or "type". A 400 with type "Rate_Limit_Exceeded" counts, as case is
// ignored; a 500 with code "server_error" does not.
bool is_tier_refusal(const HttpReply& reply, const GatewayReply& read) {
    if (!reply.status) return false;
    if (*reply.status == 429 || *reply.status == 503) return true;
    if (*reply.status >= 200 && *reply.status <= 299) return false;
    const Json& json = reply_json_or_empty(read.body);
    auto error = json.find("error");
    if (error == json.end() || !error->is_object()) return false;
    for (const char* member : {"code", "type"}) {
        auto value = error->find(member);
        if (value == error->end() || !value->is_string()) continue;
        const std::string code = core::ascii_lower(value->get<std::string>());
        if (code == "resource_unavailable" || code == "rate_limit_exceeded" || code == "tier_unavailable" ||
            code == "flex_unavailable" || code == "server_overloaded")
            return true;
    }
    return false;
}

std::expected<ManagedAIRawResponse, std::string> decode_managed_raw_response(const GatewayReply& reply,
                                                                             std::size_t limit) {
    // Checked first, because a reply that is too large was never parsed and would be decoded as an
    // empty object, giving a misleading error.
    if (reply.body.tooLarge) return std::unexpected(reply_too_large_text(limit));
    // The repeat was noted while reading; the JSON value decoded below no longer shows it.
    if (reply.recordError) return std::unexpected(*reply.recordError);
    ManagedAIRawResponse raw;
    if (auto err = core::decode_record_value(reply_json_or_empty(reply.body), raw)) return std::unexpected(*err);
    return raw;
}

HttpReply send_to_gateway(HttpRequest request, const std::string& accessToken) {
    HttpReply reply;
    if (!is_valid_header_value(accessToken)) {
        // Never let a token split or forge a header: it is not sent at all.
        reply.error = "The access token is not a valid header value.";
    } else if (auto refused = refuse_gateway_address(request.url)) {
        // As with a bad token, the reply has an error and no status, so callers handle a refusal
        // like a failed connection.
        reply.error = std::move(refused);
    } else {
        // Replaces any headers the caller had set.
        request.headers = {kJsonContentTypeHeader, "Authorization: Bearer " + accessToken};
        reply = send_http_request(request);
    }
    return reply;
}

// Cuts trailing slashes from the address, so the path has to start with "/".
std::string gateway_endpoint(const std::string& gatewayUrl, const std::string& path) {
    std::string_view base = gatewayUrl;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + path;
}

// Wraps the model body with what the gateway needs to know about the call. The body goes in
// unchanged under input.body, and the project is identified by its folder's path, or null without
// one.
Json managed_responses_envelope(const ManagedResponsesCall& call, const Json& body) {
    Json envelope = Json::object();
    envelope["documentId"] = text_or_null_when_blank(call.documentId);
    envelope["executionTier"] = text_or_null_when_blank(call.executionTier);
    envelope["feature"] = call.feature;
    envelope["input"] = Json{{"body", body}};
    envelope["projectId"] = call.projectFolder ? Json(core::path_text(*call.projectFolder)) : Json(nullptr);
    return envelope;
}

// Performs one managed call from cancel check to decoded response. Finished attempts are added to
// the caller's traces. Error texts for the writer are kept general where the cause is technical,
// and the detail goes into the trace or the request log.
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
    // The trace shows the model body alone, while the request log receives the whole envelope.
    trace.requestBody = format_request_body_for_trace(body);

    // A turn cancelled before this point sends nothing and writes no log entry.
    if (call.cancelled && call.cancelled()) return std::unexpected(ProviderCallError{kRequestCancelled, traces});
    // Builds a new request each time, since sending moves it away and a retry needs the same one
    // again.
    const auto send = [&] {
        HttpRequest request;
        request.url = url;
        request.body = core::to_compact_json(envelope);
        request.maxReplyBytes = call.maxReplyBytes;
        request.idleTimeout = call.idleTimeout;
        request.transferTimeout = call.transferTimeout;
        request.wholeTimeout = call.wholeTimeout;
        request.cancelled = call.cancelled;
        return send_to_gateway(std::move(request), credentials.accessToken);
    };
    auto start = std::chrono::steady_clock::now();
    HttpReply reply = send();
    // A busy service that names a short wait is asked once more after it.
    if (is_busy_status(reply) && reply.retryAfterSeconds && *reply.retryAfterSeconds <= kLongestRetryWaitSeconds) {
        // The busy answer is logged and traced as an attempt of its own before the wait, so it is
        // on record even if the writer cancels meanwhile.
        const GatewayReply busy = read_gateway_reply(reply, credentials.accessToken);
        append_provider_request_log(folder, call.operationId, call.feature, call.stage, url, envelope, reply.status,
                                    &busy.body, std::nullopt, millis_since(start));
        ProviderRequestTrace first = trace;
        first.responseStatus = reply.status;
        first.responseBody = format_response_body_for_trace(busy.body);
        first.durationMs = millis_since(start);
        first.error = "Retry-After: " + std::to_string(*reply.retryAfterSeconds);
        traces.push_back(std::move(first));
        if (!wait_unless_cancelled(*reply.retryAfterSeconds, call.cancelled))
            return std::unexpected(ProviderCallError{kRequestCancelled, traces});
        // Restarted so that the final duration covers the second attempt only, without the wait or
        // the first try.
        start = std::chrono::steady_clock::now();
        // Its answer stands, whatever it is; there is no second retry.
        reply = send();
    }
    const std::uint64_t duration = millis_since(start);
    // Handled before the status check below, so a cancel is not reported as a failed connection.
    if (reply.cancelled) {
        append_provider_request_log(folder, call.operationId, call.feature, call.stage, url, envelope, std::nullopt,
                                    nullptr, reply.error, duration);
        return std::unexpected(ProviderCallError{kRequestCancelled, traces});
    }

    if (!reply.status) {
        append_provider_request_log(folder, call.operationId, call.feature, call.stage, url, envelope, std::nullopt,
                                    nullptr, reply.error, duration);
        trace.responseBody = "(empty)";
        trace.durationMs = duration;
        trace.error = reply.error;
        // Running over the time limit gets its own sentence; any other failed send gets the
        // general one.
        return std::unexpected(
            ProviderCallError{reply.overdue ? kManagedAIOverdue : kCouldNotComplete, {std::move(trace)}});
    }

    const GatewayReply read = read_gateway_reply(reply, credentials.accessToken);
    append_provider_request_log(folder, call.operationId, call.feature, call.stage, url, envelope, reply.status,
                                &read.body, std::nullopt, duration);
    trace.responseStatus = reply.status;
    trace.responseBody = format_response_body_for_trace(read.body);
    trace.durationMs = duration;
    const bool success = *reply.status >= 200 && *reply.status <= 299;
    // A silent, slow, cut or foreign answer (a captive portal's page) gets a sentence the writer can act on;
    // what went wrong stays in the trace.
    const char* sentence = unreadable_reply_sentence(reply, read);
    // When the transport gave no error of its own, the cause is an answer that did not parse, so
    // that is noted instead.
    if (sentence) trace.error = reply.error ? *reply.error : std::string(kNotJsonDetail);
    traces.push_back(std::move(trace));
    if (sentence) return std::unexpected(ProviderCallError{sentence, traces});

    // A reply that is too large comes here even with an error status, because its body was not
    // parsed and holds no error message to show.
    if (read.body.tooLarge || success) {
        auto raw = decode_managed_raw_response(read, call.maxReplyBytes);
        if (!raw) {
            // The reader's words stay in the trace; the writer reads the app's sentence.
            traces.back().error = raw.error();
            return std::unexpected(
                ProviderCallError{read.body.tooLarge ? kManagedAIReplyTooLarge : kManagedAIUnreadable, traces});
        }
        return std::move(*raw);
    }
    // Reached when the named wait was too long to sit through, or when the retry was answered busy
    // as well.
    if (is_busy_status(reply) && reply.retryAfterSeconds)
        return std::unexpected(ProviderCallError{try_again_later_sentence(*reply.retryAfterSeconds), traces});
    // Other refusals show the gateway's own message if it sent one. A busy reply without a wait
    // also lands here and is marked as a tier refusal.
    return std::unexpected(ProviderCallError{managed_ai_error_message(reply_json_or_empty(read.body), kCouldNotComplete),
                                             traces, is_tier_refusal(reply, read)});
}

// Looks for error.message and returns the fallback at the first level that is missing or of
// another type, or if the message is blank. The message itself is returned untrimmed.
std::string managed_ai_error_message(const Json& reply, const std::string& fallback) {
    if (!reply.is_object()) return fallback;
    auto error = reply.find("error");
    if (error == reply.end() || !error->is_object()) return fallback;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return fallback;
    const auto& text = message->get_ref<const std::string&>();
    if (core::trim(text).empty()) return fallback;
    return text;
}

// This and the next two replace only an absent value; an empty text is passed on as given.
std::string text_or_low(const std::optional<std::string>& text) { return text ? *text : "low"; }
std::string text_or_medium(const std::optional<std::string>& text) { return text ? *text : "medium"; }
std::string text_or_high(const std::optional<std::string>& text) { return text ? *text : "high"; }

// Treats blank as absent, but returns other text with its spacing kept.
std::optional<std::string> non_empty_text(const std::optional<std::string>& text) {
    if (!text || core::trim(*text).empty()) return std::nullopt;
    return text;
}

std::string board_name_or_default(const std::optional<std::string>& name) {
    return name ? *name : std::string("Editorial Board");
}

// A chapter title wins over the stored scope. Without one, the first "captured_scope" entry that
// is not empty decides: "book" gives "whole book" and any other value gives "linked chapter",
// which is also the answer when there is no such entry.
std::string captured_scope_label(const std::optional<std::string>& chapterTitle,
                                 const project::FrontMatterEntries& entries) {
    if (auto title = non_empty_text(chapterTitle)) return *title;
    for (const auto& [key, value] : entries)
        if (key == "captured_scope" && !value.empty()) return value == "book" ? "whole book" : "linked chapter";
    return "linked chapter";
}

// No crop becomes an explicit null, and a crop without an anchor is written as centred.
Json serialize_output_crop(const std::optional<OutputCrop>& crop) {
    if (!crop) return nullptr;
    Json out = Json::object();
    out["width"] = crop->width;
    out["height"] = crop->height;
    out["anchor"] = crop->anchor ? *crop->anchor : std::string("center");
    return out;
}

}  // namespace folionest::providers
