#pragma once
// The managed AI service's gateway: the sign-in check every managed command
// runs first, and the text endpoint "/v1/ai/responses/raw" that wraps one
// Responses body in the gateway envelope.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/providers/http.hpp"
#include "ai/providers/traces.hpp"
#include "core/decode.hpp"
#include "core/json.hpp"
#include "project/front_matter.hpp"

namespace folionest::providers {

inline constexpr const char* kSignInRequired = "Sign in is required to use Folionest Managed AI.";
inline constexpr const char* kManagedAIUnreadable =
    "Folionest Managed AI sent an answer that could not be read. Check your connection and try again.";
inline constexpr const char* kManagedAIStalled =
    "Folionest Managed AI stopped sending its answer. Check your connection and try again.";
inline constexpr const char* kManagedAIOverdue =
    "Folionest Managed AI took too long to send its answer, so Folionest stopped waiting. Check your connection and "
    "try again.";
inline constexpr const char* kManagedAIReplyTooLarge =
    "Folionest Managed AI sent an answer too large to read, so nothing was used. Try again, or ask for less.";
inline constexpr const char* kManagedAIPictureTooLarge =
    "Folionest Managed AI sent a picture larger than 96 MiB. Nothing was saved.";

// Both trimmed, never empty. Lives for one command; never logged.
struct ManagedAICredentials {
    std::string gatewayUrl;
    std::string accessToken;
};

struct ManagedAITextResponseUsage {
    std::uint64_t inputTokens = 0;
    std::uint64_t outputTokens = 0;
    std::uint64_t cachedInputTokens = 0;
};
FOLIONEST_REQUEST(ManagedAITextResponseUsage, REQUIRED(inputTokens), REQUIRED(outputTokens),
                  REQUIRED(cachedInputTokens))

struct ManagedAIRawResponse {
    std::string id;
    Json response;
    ManagedAITextResponseUsage usage;
};
FOLIONEST_REQUEST(ManagedAIRawResponse, REQUIRED(id), REQUIRED(response), REQUIRED(usage))

std::optional<ManagedAICredentials> pair_managed_ai_credentials(const std::optional<std::string>& gatewayUrl,
                                                                const std::optional<std::string>& accessToken);
std::expected<ManagedAICredentials, std::string> sign_in_required_error(
    const std::optional<ManagedAICredentials>& credentials);

// The gateway address without trailing "/" followed by `path`.
std::string gateway_endpoint(const std::string& gatewayUrl, const std::string& path);

struct ManagedResponsesCall {
    std::optional<std::filesystem::path> projectFolder;
    std::optional<std::string> documentId;
    std::optional<std::string> executionTier;
    std::string feature;
    std::string operationId;
    std::string stage;
    // Picture requests allow a larger reply than text ones.
    std::size_t maxReplyBytes = kMaxReplyBytes;
    std::chrono::milliseconds idleTimeout = kReadIdleTimeout;
    std::chrono::milliseconds transferTimeout = kReplyTransferTimeout;
    std::chrono::milliseconds wholeTimeout = kWholeCallTimeout;
    // Asked while the request waits (and while it waits to be sent again); true ends it.
    std::function<bool()> cancelled;
};

// A busy service's Retry-After up to this long is waited for and the request
// sent once more; a longer one is told to the writer.
inline constexpr std::uint64_t kLongestRetryWaitSeconds = 30;
// "Folionest Managed AI is busy right now. Try again in about 2 minutes."
std::string try_again_later_sentence(std::uint64_t seconds);

// A gateway reply read with the strict reader, the token replaced wherever the
// reply quotes it. `recordError` is set when the reply repeats a member of
// the gateway's records (a DOM read would keep only the last one).
struct GatewayReply {
    ReplyBody body;
    std::optional<std::string> recordError;
};
GatewayReply read_gateway_reply(const HttpReply& reply, const std::string& accessToken);

// Null when the gateway address may carry the token: https, or plain http to
// 127.0.0.1 in test builds; else the reason it is not sent.
std::optional<std::string> refuse_gateway_address(const std::string& url);

// Sends `request` (url, body and limits set) to the gateway with the token as
// its bearer; a token that is not a valid header value, or an address that may
// not carry it, is never sent and comes back as the reply's error.
HttpReply send_to_gateway(HttpRequest request, const std::string& accessToken);

// The sentence for a reply that never came whole (silent, too slow, cut, or
// a 2xx that is not the service's JSON); null when the reply can be read.
const char* unreadable_reply_sentence(const HttpReply& reply, const GatewayReply& read);

// True when a failed reply is the service refusing the requested tier (too
// busy, out of capacity): status 429 or 503, or one of the service's codes for
// it. Only then is the same request worth sending at another tier.
bool is_tier_refusal(const HttpReply& reply, const GatewayReply& read);

// The reply of a 2xx status as a gateway record, or what was wrong with it.
std::expected<ManagedAIRawResponse, std::string> decode_managed_raw_response(const GatewayReply& reply,
                                                                             std::size_t limit);

// The envelope sent for one Responses body (never holds the token).
Json managed_responses_envelope(const ManagedResponsesCall& call, const Json& body);

// Sends one body; appends its trace to `traces` when a reply arrived and writes
// its request log line. Errors carry the traces as the gateway rules say.
std::expected<ManagedAIRawResponse, ProviderCallError> post_managed_responses_request(
    const ManagedResponsesCall& call, const ManagedAICredentials& credentials, const Json& body,
    std::vector<ProviderRequestTrace>& traces);

// A plain error message becomes a ProviderCallError carrying a copy of `traces`.
template <class T>
std::expected<T, ProviderCallError> attach_request_traces(std::expected<T, std::string> result,
                                                          const std::vector<ProviderRequestTrace>& traces) {
    if (result) return std::move(*result);
    return std::unexpected(ProviderCallError{std::move(result.error()), traces});
}

// `error.message` of a reply when it is a string with non-white-space content; else the fallback.
std::string managed_ai_error_message(const Json& reply, const std::string& fallback);

// Small defaults other AI commands apply to their own arguments.
std::string text_or_low(const std::optional<std::string>& text);
std::string text_or_medium(const std::optional<std::string>& text);
std::string text_or_high(const std::optional<std::string>& text);
std::optional<std::string> non_empty_text(const std::optional<std::string>& text);
// The captured note's advisor: the given name, or "Editorial Board".
std::string board_name_or_default(const std::optional<std::string>& name);
// The chapter title when not blank; else "whole book" when the first non-empty
// `captured_scope` entry is "book"; else "linked chapter".
std::string captured_scope_label(const std::optional<std::string>& chapterTitle,
                                 const project::FrontMatterEntries& entries);

struct OutputCrop {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> anchor;
};
// Null without a crop; else {anchor ("center" when absent), height, width}.
Json serialize_output_crop(const std::optional<OutputCrop>& crop);

}  // namespace folionest::providers
