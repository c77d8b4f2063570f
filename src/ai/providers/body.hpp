#pragma once
// The Responses body of a model request, and the persona instructions of an
// editorial-board chat.
#include <optional>
#include <string>
#include <string_view>

#include "ai/providers/requests.hpp"
#include "core/json.hpp"

namespace folionest::providers {

inline constexpr std::string_view kEditorialDefaultLine = "You are Folionest's editorial assistant.";
inline constexpr std::string_view kReaderDefaultLine = "You are Folionest's first-time reader.";
inline constexpr std::string_view kJsonSentence = "\n\nReturn valid JSON only. Do not wrap it in Markdown fences.";

// The instruction and input texts the loop makes of a request's messages.
struct SplitMessages {
    std::string instructions;
    std::string input;
};
SplitMessages split_request_messages(const std::vector<AIMessage>& messages);

Json build_chat_request_body(const GenerateAIResponseRequest& request, const std::string& model,
                             const std::string& instructionText, const std::string& inputText);
void build_persona_instructions(Json& body, int personaIndex);
void insert_instructions_field(Json& body, const std::optional<std::string>& instructions);
std::string strip_final_compliance_check(std::string_view text);
std::string sanitize_response_schema_name(const std::optional<std::string>& name);

// The output limit of every body: at least 16, 1800 when absent.
std::uint32_t resolve_max_output_tokens(const std::optional<std::uint32_t>& requested);

}  // namespace folionest::providers
