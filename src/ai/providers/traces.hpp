#pragma once
// What the provider clients tell the page about their HTTP traffic: one trace
// per request (prompts redacted, bodies cut to a readable size, never a token)
// and the error value of a provider call.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers/http.hpp"
#include "core/json.hpp"

namespace folionest::providers {

inline constexpr const char* kJsonContentTypeHeader = "Content-Type: application/json";
inline constexpr const char* kRedactedAuthorizationHeader = "Authorization: Bearer [redacted]";
inline constexpr const char* kRedactedSecret = "[redacted]";

struct ProviderRequestTrace {
    std::string label;
    std::string method;
    std::string url;
    std::vector<std::string> requestHeaders;
    std::string requestBody;
    std::optional<std::uint16_t> responseStatus;
    std::string responseBody;
    std::uint64_t durationMs = 0;
    std::optional<std::string> error;
};
FOLIONEST_RESULT(ProviderRequestTrace, label, method, url, requestHeaders, requestBody, responseStatus, responseBody,
                 durationMs, error)

struct ProviderCallError {
    std::string message;
    std::vector<ProviderRequestTrace> requests;
    // The service refused the requested tier (see is_tier_refusal): another tier may answer.
    bool tierRefused = false;
};

// `input`, `messages` and `prompt` members at any depth become "[redacted: {count}]".
Json redact_request_body(const Json& body);
// Pretty JSON (indent 2), cut by truncate_trace_text; only as much is written
// as the cut keeps, however large or deep the value.
std::string pretty_trace_json(const Json& value);
// At most 12,000 characters, else the first 12,000, a line break and "... [truncated]".
std::string truncate_trace_text(std::string_view text);
std::string format_request_body_for_trace(const Json& body);

// Secrets shorter than this are never replaced: a one-letter token would
// otherwise turn every such letter of a reply into "[redacted]".
inline constexpr std::size_t kMinRedactedSecretLength = 8;
// Every occurrence of each secret of kMinRedactedSecretLength or more bytes (an access token, an API key)
// becomes "[redacted]": a service that quotes one back never gets it shown,
// traced or logged.
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);
// The same in every string and member name of a JSON value; true when any
// was replaced.
bool redact_secrets_in(Json& value, const std::vector<std::string>& secrets);

// No real reply holds this many JSON values; a hostile one of tiny values
// would cost gigabytes as a DOM even below the size limit.
inline constexpr std::size_t kMaxReplyJsonValues = 1'000'000;
// True when `text` may hold more than `limit` JSON values (it counts the
// brackets, commas and colons outside strings).
bool json_values_may_exceed(std::string_view text, std::size_t limit = kMaxReplyJsonValues);

// A reply body as the clients read it: the text with the secrets replaced,
// and its JSON value when the text is JSON within the depth limit and the
// value count (secrets replaced there too, whatever escapes spelled them).
struct ReplyBody {
    std::string text;
    std::optional<Json> json;
    // Cut at the size limit: `text` is its first part, `json` is absent.
    bool tooLarge = false;
};
ReplyBody read_reply_body(const HttpReply& reply, const std::vector<std::string>& secrets);
// The parsed value, or an empty object when the text is not JSON.
const Json& reply_json_or_empty(const ReplyBody& body);

std::string format_response_body_for_trace(const ReplyBody& body);
std::string format_response_body_for_trace(const std::string& text);

}  // namespace folionest::providers
