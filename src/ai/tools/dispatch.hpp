#pragma once
// The entrance to the chat tools: the tool set of a chat request, and one
// function call run through the executors, traced and logged as
// "ai.advisor_tool_call". Nothing is kept between calls.
#include <expected>
#include <initializer_list>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/chat/requests.hpp"
#include "ai/providers/responses.hpp"
#include "ai/providers/tool_layer.hpp"
#include "ai/providers/tool_records.hpp"
#include "core/json.hpp"

namespace folionest::ai::tools {

using AdvisorToolCall = providers::FunctionCall;
using AdvisorToolCallTrace = providers::ToolCallTrace;
// What an executor answers: a value for the model, or why the call failed.
using ToolAnswer = std::expected<Json, std::string>;

// The first-time reader gets get_book and get_manuscript_context only;
// every other persona the whole catalogue.
void select_chat_tools(Json& body, int personaIndex);

// The chat tool set and its dispatch as the loop's tool layer; it is installed
// as the providers' chat tool layer before main runs.
const providers::ToolLayer& chat_tool_layer();

// Runs one call. A failing call is answered too: {"error", "missing": true}
// with the reason (book paths made relative) and an "error" trace, so that the
// model can go on; the error side is left for failures outside the tools.
std::expected<std::pair<Json, AdvisorToolCallTrace>, std::string> dispatch_advisor_tool_call(
    const std::filesystem::path& bookRoot, const providers::GenerateAIResponseRequest& request,
    const std::optional<std::string>& operationId, const std::string& feature, const std::string& stage,
    const AdvisorToolCall& call);

AdvisorToolCallTrace format_tool_result(const AdvisorToolCall& call, const Json& value, std::string_view status);
// The first key holding a string decides: its trimmed text, or nothing when blank.
std::optional<std::string> first_text_field(const Json& value, std::initializer_list<const char*> keys);
// White-space runs to one blank, then at most 220 characters and "...".
std::string compact_summary_text(std::string_view text);
void log_advisor_tool_call(const std::filesystem::path& bookRoot, const std::optional<std::string>& operationId,
                           const std::string& feature, const std::string& stage, const std::string& callId,
                           const AdvisorToolCallTrace& trace);

// `text` with the book folder's absolute path (and the home folder) taken out.
std::string without_local_paths(std::string text, const std::filesystem::path& bookRoot);

// A call's argument text as JSON, control characters (but tab and line
// breaks) taken out of every text; an empty object when it does not parse or
// nests too deeply.
Json parse_tool_arguments(std::string_view text);

}  // namespace folionest::ai::tools
