#pragma once
// The provider request log, `.folionest/logs/ai-provider-requests.jsonl`:
// one line per request to the managed text endpoint, best effort.
#include <cstdint>
#include <optional>
#include <string>

#include "ai/providers/traces.hpp"
#include "core/json.hpp"

namespace folionest::providers {

// Replies longer than this are logged as the first part of their text.
inline constexpr std::size_t kLoggedReplyBytes = 1024u * 1024u;
// The log moves aside as "ai-provider-requests.1.jsonl" once it holds this
// much; this many older files are kept ("...3.jsonl" the oldest). A request
// body past kLoggedReplyBytes is logged as the first part of its text.
inline constexpr std::uintmax_t kRequestLogRotateBytes = 4u * 1024u * 1024u;
inline constexpr int kKeptOldRequestLogs = 3;

// Appends one line and answers its id ("log_..."), or nothing when no line was
// written (no project folder, or any I/O failure). The envelope is logged as
// sent (cut as a long reply is); it never holds the token, and the header is logged redacted. `reply`
// is null when no reply arrived; its JSON value is logged when it has one and
// its text is not longer than kLoggedReplyBytes, else its text (cut there).
std::optional<std::string> append_provider_request_log(const std::optional<std::string>& projectFolder,
                                                       const std::string& operationId, const std::string& feature,
                                                       const std::string& stage, const std::string& url,
                                                       const Json& envelope,
                                                       std::optional<std::uint16_t> responseStatus,
                                                       const ReplyBody* reply,
                                                       const std::optional<std::string>& error,
                                                       std::uint64_t durationMs);

}  // namespace folionest::providers
