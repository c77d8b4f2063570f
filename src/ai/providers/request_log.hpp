#pragma once
// The provider request log, `.folionest/logs/ai-provider-requests.jsonl`:
// one line per request to the managed text endpoint, best effort.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/json.hpp"

namespace folionest::providers {

// Appends one line and answers its id ("log_..."), or nothing when no line was
// written (no project folder, or any I/O failure). The envelope is logged as
// sent; it never holds the token, and the header is logged redacted.
std::optional<std::string> append_provider_request_log(const std::optional<std::string>& projectFolder,
                                                       const std::string& operationId, const std::string& feature,
                                                       const std::string& stage, const std::string& url,
                                                       const Json& envelope,
                                                       std::optional<std::uint16_t> responseStatus,
                                                       const std::optional<std::string>& replyText,
                                                       const std::optional<std::string>& error,
                                                       std::uint64_t durationMs);

}  // namespace folionest::providers
