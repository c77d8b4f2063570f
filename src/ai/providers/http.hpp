#pragma once
// The one HTTP client of the AI providers: a fresh libcurl handle per call,
// TLS verification on, no retry and no read time-out (a long answer is never
// cut). Connecting gives up after a while, and TCP keep-alive notices a peer
// that vanished, so a dead server cannot hold a command for ever.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace folionest::providers {

// Whole milliseconds since start, for durations in traces and request logs.
inline std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

struct HttpRequest {
    std::string method = "POST";
    std::string url;
    // Full header lines, "Name: value".
    std::vector<std::string> headers;
    std::string body;
};

struct HttpReply {
    // Set when a reply head arrived; absent when the request could not be sent.
    std::optional<std::uint16_t> status;
    // The reply body decoded to UTF-8 by the charset the reply names (UTF-8
    // when none; invalid sequences replaced). Empty when it could not be read.
    std::string body;
    // The client's description of why nothing arrived.
    std::optional<std::string> error;
};

// Seconds a connection attempt may take before the request counts as unsent.
inline constexpr long kConnectTimeoutSeconds = 30;

HttpReply send_http_request(const HttpRequest& request);

// Bytes of a reply in the named charset, as UTF-8 (unknown charsets read as UTF-8).
std::string decode_reply_text(const std::string& bytes, const std::string& contentType);

// True when a header value may carry the text: no control character other
// than tab (and no DEL), so a token can never split or forge a header.
bool is_valid_header_value(const std::string& value);

// Whole milliseconds since the Unix epoch (0 before it).
std::uint64_t epoch_millis_now();

}  // namespace folionest::providers
