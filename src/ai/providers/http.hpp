#pragma once
// The one HTTP client of the AI providers: a fresh libcurl handle per call,
// TLS verification on, no retry. The service may think for minutes before it
// answers; but once its reply has begun, a long silence ends the call, and so
// does a reply that trickles on past its transfer ceiling or a call that runs
// past its whole ceiling. Connecting gives up after a while, and TCP
// keep-alive notices a peer that vanished, so a dead server cannot hold a
// command for ever. A reply is
// read up to a size no real answer reaches, so a hostile one cannot fill memory.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace folionest::providers {

// Whole milliseconds since start, for durations in traces and request logs.
inline std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Text replies stay far below this; a picture carried in a reply as base64
// may be larger.
inline constexpr std::size_t kMaxReplyBytes = 32u * 1024u * 1024u;
inline constexpr std::size_t kMaxImageReplyBytes = 96u * 1024u * 1024u;

inline constexpr std::chrono::milliseconds kReadIdleTimeout{120'000};
// Once the head has come, the whole body must follow within this time: a
// reply that drips one byte at a time never ends otherwise.
inline constexpr std::chrono::milliseconds kReplyTransferTimeout{5 * 60'000};
// No call, thinking included, lasts longer than this.
inline constexpr std::chrono::milliseconds kWholeCallTimeout{20 * 60'000};

// Whether a connection may go to this address: the picture fetch allows the
// public internet only.
using AddressRule = std::function<bool(const sockaddr*)>;

// True for an address on the public internet: not loopback, private,
// shared (carrier NAT), link-local, unique-local, multicast, reserved,
// documentation or unspecified; IPv4 inside IPv6 (mapped, compatible, NAT64)
// is judged by its IPv4 address.
bool is_public_internet_address(const sockaddr* address);

struct HttpRequest {
    std::string method = "POST";
    std::string url;
    // Full header lines, "Name: value".
    std::vector<std::string> headers;
    std::string body;
    // Reading stops past this many bytes of reply body.
    std::size_t maxReplyBytes = kMaxReplyBytes;
    // After the reply head has begun, the call ends when no byte arrives for this long.
    std::chrono::milliseconds idleTimeout = kReadIdleTimeout;
    // After the reply head has begun, the call ends when the body is not whole within this time.
    std::chrono::milliseconds transferTimeout = kReplyTransferTimeout;
    // The call ends after this long whatever arrives.
    std::chrono::milliseconds wholeTimeout = kWholeCallTimeout;
    // The body's bytes as they came (a picture), not decoded as text.
    bool binary = false;
    // When set: each address the name resolves to (and each of a redirect,
    // which the caller follows) is connected to only when the rule allows
    // it, and no proxy is used, so the rule sees the real peer.
    AddressRule addressAllowed;
    // Asked while the call waits; true ends it at once (the reply's `cancelled`).
    std::function<bool()> cancelled;
};

struct HttpReply {
    // Set when a reply head arrived; absent when the request could not be sent.
    std::optional<std::uint16_t> status;
    // The reply body decoded to UTF-8 by the charset the reply names (UTF-8
    // when none; invalid sequences replaced). Empty when it could not be read.
    std::string body;
    // The client's description of why nothing arrived.
    std::optional<std::string> error;
    // The body went past the request's limit: `body` holds only its first part,
    // which callers never read as a reply.
    bool tooLarge = false;
    // The reply began and then went silent past the request's idle time-out;
    // `body` is empty and `error` describes it.
    bool stalled = false;
    // The reply went on past the request's transfer or whole time-out;
    // `body` is empty and `error` describes it.
    bool overdue = false;
    // Set when the request's address rule refused every address it could reach.
    bool addressRefused = false;
    // A redirect's target (the Location header resolved), never followed here.
    std::optional<std::string> redirect;
    // The request's `cancelled` answered true before the reply was whole.
    bool cancelled = false;
    // The reply's Retry-After, in seconds from now (a date already past is 0).
    std::optional<std::uint64_t> retryAfterSeconds;
};

// "the reply is larger than 32 MiB" for a limit of 32 MiB (the detail of an
// invalid-response sentence).
std::string reply_too_large_text(std::size_t limit);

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
