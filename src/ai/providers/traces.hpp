#pragma once
// What the provider clients tell the page about their HTTP traffic: one trace
// per request (prompts redacted, bodies cut to a readable size, never a token)
// and the error value of a provider call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/json.hpp"

namespace folionest::providers {

inline constexpr const char* kJsonContentTypeHeader = "Content-Type: application/json";
inline constexpr const char* kRedactedAuthorizationHeader = "Authorization: Bearer [redacted]";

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
};

// `input`, `messages` and `prompt` members at any depth become "[redacted: {count}]".
Json redact_request_body(const Json& body);
// Pretty JSON (indent 2), cut by truncate_trace_text.
std::string pretty_trace_json(const Json& value);
// At most 12,000 characters, else the first 12,000, a line break and "... [truncated]".
std::string truncate_trace_text(const std::string& text);
std::string format_request_body_for_trace(const Json& body);
std::string format_response_body_for_trace(const std::string& text);

// Reply text as JSON; text that is not JSON counts as an empty object.
Json parse_reply_json(const std::string& text);

}  // namespace folionest::providers
