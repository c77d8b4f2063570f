#pragma once
// The chat turns the page cancelled, by the client operation id the turn
// carries. A cancelled turn stops at its next step: a request on its way is
// cut, a tool between calls is not run, nothing is written for it.
#include <optional>
#include <string>

namespace folionest::providers {

inline constexpr const char* kRequestCancelled = "Request canceled.";

void cancel_client_operation(std::string operationId);
// False for an absent or blank id.
bool client_operation_cancelled(const std::optional<std::string>& operationId);

}  // namespace folionest::providers
