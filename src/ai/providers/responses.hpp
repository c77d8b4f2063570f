#pragma once
// Reading a Responses-API reply: its output text, response id and tool calls;
// and the messages for error replies of OpenAI's public API.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace folionest::providers {

inline constexpr const char* kEmptyResponse = "The AI provider returned an empty response.";

struct FunctionCall {
    std::string call_id;
    std::string name;
    std::string arguments;
};

struct OutputText {
    std::string text;
    std::optional<std::string> responseId;
};

std::expected<OutputText, std::string> extract_output_text(const Json& reply);
// The reply's `id` trimmed, when it is a text with content.
std::optional<std::string> read_response_id(const Json& reply);
// One `function_call` output item, when its `call_id` and `name` are texts.
std::optional<FunctionCall> parse_function_call(const Json& item);
std::vector<FunctionCall> collect_function_calls(const Json& reply);
std::string describe_openai_error(std::uint16_t status, const Json& body);

}  // namespace folionest::providers
