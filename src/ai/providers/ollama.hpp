#pragma once
// The local Ollama server's chat endpoint "{base}/chat": one non-streaming
// request without tools, metered in the usage log.
#include <expected>
#include <string>
#include <vector>

#include "ai/providers/loop.hpp"
#include "ai/providers/requests.hpp"

namespace folionest::providers {

Json ollama_chat_body(const GenerateAIResponseRequest& request, const std::string& model);
Json to_ollama_messages(const std::vector<AIMessage>& messages);
std::string ollama_usage_feature(const std::string& mode);
std::string ollama_error_message(std::uint16_t status, const Json& reply);

// `model` was already resolved by the caller.
std::expected<ResponsesLoopResult, ProviderCallError> request_ollama_chat(
    const std::string& model, const GenerateAIResponseRequest& request);

}  // namespace folionest::providers
