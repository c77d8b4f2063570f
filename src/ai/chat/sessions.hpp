#pragma once
// The chat panel's conversation commands: load (creating or taking over once),
// save the whole conversation, clear it. Each opens its own connection.
#include <expected>
#include <string>

#include "ai/chat/requests.hpp"
#include "ai/chat/session_store.hpp"

namespace folionest::ai::chat {

std::expected<StoredAIChatSession, std::string> load_ai_chat_session(AIChatSessionRequest request);
std::expected<StoredAIChatSession, std::string> save_ai_chat_session(SaveAIChatSessionRequest request);
std::expected<StoredAIChatSession, std::string> clear_ai_chat_session(AIChatSessionRequest request);

}  // namespace folionest::ai::chat
