/*
 * Carries one tool call of a chat turn from the model's argument text to the JSON it gets back.
 * dispatch_advisor_tool_call tries the manuscript executor, then the codex one, and turns success
 * or failure into an answer. It condenses that answer into a trace, writes the trace to the app
 * log and returns both. chat_tool_layer bundles this dispatch with the choice of tools for a
 * persona, and a static initialiser installs the bundle with the providers.
 */
#include "ai/tools/dispatch.hpp"

#include <cstdlib>

#include "ai/providers/request_rules.hpp"
#include "ai/tools/catalogue.hpp"
#include "ai/tools/codex_tools.hpp"
#include "ai/tools/manuscript_tools.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/app_log.hpp"

namespace folionest::ai::tools {

namespace {

// Compared with core::utf8_length, not with a byte count. The three dots come on top, so a cut
// summary is 223 long.
constexpr std::size_t kSummaryLimit = 220;

bool has_key(const Json& value, const char* key) { return value.is_object() && value.contains(key); }

bool is_array_member(const Json& value, const char* key) {
    return value.is_object() && value.contains(key) && value.at(key).is_array();
}

// The type is checked before get<bool>, which would throw on a string or null. {"missing": "true"}
// therefore does not count.
bool missing_flag(const Json& value) {
    return value.is_object() && value.contains("missing") && value.at("missing").is_boolean() &&
           value.at("missing").get<bool>();
}

// The first match wins, so the order matters: a value with both an `entries` array and missing =
// true is a "list". An empty array still counts, and a proposal needs proposedMarkdown beside its
// type.
std::string result_kind(const Json& value) {
    if ((has_key(value, "proposalType") || has_key(value, "type")) && has_key(value, "proposedMarkdown"))
        return "proposal";
    if (is_array_member(value, "results")) return "search";
    if (is_array_member(value, "entries")) return "list";
    if (is_array_member(value, "contexts")) return "manuscript";
    if (missing_flag(value)) return "missing";
    if (has_key(value, "sourceExcerpt") || has_key(value, "source_excerpt")) return "lookup";
    return "result";
}

// Tests the arrays in the same order as result_kind, so that count and kind speak of the same one.
// `plural` picks only the ending: 1 gives "1 entry listed", 0 gives "0 entries listed".
std::optional<std::string> count_line(const Json& value) {
    auto plural = [](std::size_t n, const char* one, const char* many) { return n == 1 ? one : many; };
    if (is_array_member(value, "results")) {
        const std::size_t n = value.at("results").size();
        return std::to_string(n) + " search result" + plural(n, "", "s");
    }
    if (is_array_member(value, "entries")) {
        const std::size_t n = value.at("entries").size();
        return std::to_string(n) + " entr" + plural(n, "y", "ies") + " listed";
    }
    if (is_array_member(value, "contexts")) {
        const std::size_t n = value.at("contexts").size();
        return std::to_string(n) + " manuscript context" + plural(n, "", "s") + " returned";
    }
    return std::nullopt;
}

// Absent becomes null, so that each log record has the same keys.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// An empty optional means "not my tool" and lets the chain go on. An optional holding an error
// means "mine, but it failed" and ends the chain just as a value does.
ToolAnswer run_executor_chain(const std::filesystem::path& bookRoot, const providers::GenerateAIResponseRequest& request,
                              const AdvisorToolCall& call) {
    if (auto answer = run_manuscript_tool(bookRoot, request, call)) return std::move(*answer);
    if (auto answer = run_codex_tool(bookRoot, call)) return std::move(*answer);
    return std::unexpected(providers::unsupported_tool_error(call.name));
}

}  // namespace

std::string without_local_paths(std::string text, const std::filesystem::path& bookRoot) {
    const std::string root = core::path_text(bookRoot);
    // With an empty root the first replacement below would search for "/" and strip every slash
    // from the text.
    if (root.empty()) return text;
    // The form with the slash goes first: "/work/novel/codex/a.md" becomes "codex/a.md". The other
    // way round it would read "the book/codex/a.md".
    text = core::replace_all(text, root + "/", "");
    text = core::replace_all(text, root, "the book");
    // Comes after the root, which often lies inside the home folder: once "/work" had become "~",
    // the root "/work/novel" would no longer match. A HOME of just "/" is skipped, as it would
    // turn every slash into "~".
    if (const char* home = std::getenv("HOME"); home && std::string_view(home).size() > 1)
        text = core::replace_all(text, home, "~");
    return text;
}

namespace {

// A model's text never carries control characters into the book's files (a NUL
// in a name would end up inside the entry's file): tab and line breaks stay.
std::string without_control_characters(std::string text) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there,
    // pass for less than 0x20 and be erased, breaking every accented letter.
    std::erase_if(text, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F;
    });
    return text;
}

// Recurses once per nesting level and has no limit of its own; it relies on parse_json_bounded
// having refused text that nests too deeply.
Json cleaned_arguments(Json value) {
    if (value.is_string()) return without_control_characters(value.get<std::string>());
    if (value.is_array()) {
        for (auto& item : value) item = cleaned_arguments(std::move(item));
        return value;
    }
    if (!value.is_object()) return value;
    // Keys are cleaned too, which takes a new object. If two keys become equal by the cleaning,
    // the one visited later wins.
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
        out[without_control_characters(it.key())] = cleaned_arguments(std::move(it.value()));
    return out;
}

}  // namespace

Json parse_tool_arguments(std::string_view text) {
    auto parsed = core::parse_json_bounded(text);
    // The caller cannot tell this from a call that sent {}. JSON that does parse but is no object
    // is returned as it is, cleaned.
    if (!parsed) return Json::object();
    return cleaned_arguments(std::move(*parsed));
}

void select_chat_tools(Json& body, int personaIndex) {
    if (personaIndex != providers::kFirstTimeReader) {
        build_chat_tool_definitions(body);
        return;
    }
    // Replaces whatever tool list the body held. With "auto" the model may also answer without a
    // tool, and with parallel calls off it asks for at most one at a time.
    body["tools"] = Json::array({build_get_book_tool_definition(), build_get_manuscript_context_tool_definition()});
    body["tool_choice"] = "auto";
    body["parallel_tool_calls"] = false;
}

std::optional<std::string> first_text_field(const Json& value, std::initializer_list<const char*> keys) {
    if (!value.is_object()) return std::nullopt;
    for (const char* key : keys) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) continue;
        const std::string_view trimmed = core::trim(it->get_ref<const std::string&>());
        // A blank string ends the search, a non-string does not: {"name": " ", "requestedName":
        // "Mara"} gives nothing, but with "name": null it gives "Mara".
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    return std::nullopt;
}

std::string compact_summary_text(std::string_view text) {
    std::string joined;
    std::size_t pos = 0;
    bool pendingSpace = false;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // Moves `pos` past one character, so the bytes from `start` to `pos` can be copied
        // unchanged. The loop ends only because each call advances.
        const char32_t cp = core::decode_utf8(text, pos);
        if (core::is_white_space(cp)) {
            // The blank is only noted here and written when another character follows, so none is
            // left at either end: " a \n b " becomes "a b".
            pendingSpace = !joined.empty();
            continue;
        }
        if (pendingSpace) joined += ' ';
        pendingSpace = false;
        joined.append(text.substr(start, pos - start));
    }
    if (core::utf8_length(joined) <= kSummaryLimit) return joined;
    std::string cut(core::utf8_prefix(joined, kSummaryLimit));
    cut += "...";
    return cut;
}

AdvisorToolCallTrace format_tool_result(const AdvisorToolCall& call, const Json& value, std::string_view status) {
    AdvisorToolCallTrace trace;
    trace.toolName = call.name;
    trace.status = std::string(status);
    trace.arguments = parse_tool_arguments(call.arguments);
    // For example, {"query": "harbour", "results": [..]} with two hits gives the kind "search",
    // the name "harbour" and the summary "2 search results".
    trace.resultKind = result_kind(value);
    trace.entryType = first_text_field(value, {"entryType", "entry_type"});
    trace.name = first_text_field(value, {"name", "requestedName", "query"});
    trace.title = first_text_field(value, {"title"});
    trace.path = first_text_field(value, {"path"});
    trace.missing = missing_flag(value);
    // Separate lookups, because a blank string ends a single one: a blank message hides
    // changeSummary, but summary and the excerpt are still tried. The count is the last resort.
    std::optional<std::string> text = first_text_field(value, {"message", "changeSummary"});
    if (!text) text = first_text_field(value, {"summary"});
    if (!text) text = first_text_field(value, {"sourceExcerpt", "source_excerpt"});
    if (text) trace.summary = compact_summary_text(*text);
    else trace.summary = count_line(value);
    return trace;
}

void log_advisor_tool_call(const std::filesystem::path& bookRoot, const std::optional<std::string>& operationId,
                           const std::string& feature, const std::string& stage, const std::string& callId,
                           const AdvisorToolCallTrace& trace) {
    Json metadata = Json::object();
    metadata["arguments"] = trace.arguments;
    metadata["callId"] = callId;
    metadata["entryType"] = optional_text(trace.entryType);
    metadata["missing"] = trace.missing;
    metadata["name"] = optional_text(trace.name);
    metadata["path"] = optional_text(trace.path);
    metadata["resultKind"] = trace.resultKind;
    metadata["status"] = trace.status;
    metadata["summary"] = optional_text(trace.summary);
    metadata["title"] = optional_text(trace.title);
    metadata["toolName"] = trace.toolName;
    // The level follows the status, so an entry that was looked up and not found is logged as
    // "info".
    project::append_app_log_event(bookRoot.string(), trace.status == "error" ? "error" : "info", "ai",
                                "ai.advisor_tool_call", operationId, feature, stage, trace.summary,
                                std::move(metadata));
}

std::expected<std::pair<Json, AdvisorToolCallTrace>, std::string> dispatch_advisor_tool_call(
    const std::filesystem::path& bookRoot, const providers::GenerateAIResponseRequest& request,
    const std::optional<std::string>& operationId, const std::string& feature, const std::string& stage,
    const AdvisorToolCall& call) {
    ToolAnswer answer = run_executor_chain(bookRoot, request, call);
    if (answer) {
        // The trace is made and logged before the answer and the trace are moved into the result.
        AdvisorToolCallTrace trace = format_tool_result(call, *answer, "ok");
        log_advisor_tool_call(bookRoot, operationId, feature, stage, call.call_id, trace);
        return std::pair{std::move(*answer), std::move(trace)};
    }
    // The model hears what went wrong as the tool's answer and may try again; the turn goes on.
    const std::string message = without_local_paths(std::move(answer.error()), bookRoot);
    Json output{{"error", message}, {"missing", true}};
    // Built from a value of its own, since format_tool_result looks for "message" and not "error";
    // made from `output`, the trace would have no summary.
    AdvisorToolCallTrace trace = format_tool_result(call, Json{{"message", message}, {"missing", true}}, "error");
    log_advisor_tool_call(bookRoot, operationId, feature, stage, call.call_id, trace);
    return std::pair{std::move(output), std::move(trace)};
}

// Built on the first call, which comes from the initialiser at the end of this file. A
// namespace-level object would depend on the order of initialisation. The reference stays good
// until the program's statics are destroyed.
const providers::ToolLayer& chat_tool_layer() {
    static const providers::ToolLayer layer{
        [](Json& body, int personaIndex) { select_chat_tools(body, personaIndex); },
        [](const std::filesystem::path& bookRoot, const providers::GenerateAIResponseRequest& request,
           const std::string& operationId, const std::string& feature, const std::string& stage,
           const providers::FunctionCall& call) -> std::expected<providers::ToolCallOutcome, std::string> {
            // The layer's interface marks "no operation" with an empty string, the log with an
            // empty optional.
            const std::optional<std::string> operation =
                operationId.empty() ? std::nullopt : std::optional<std::string>(operationId);
            auto outcome = dispatch_advisor_tool_call(bookRoot, request, operation, feature, stage, call);
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            return providers::ToolCallOutcome{std::move(outcome->first), std::move(outcome->second)};
        },
    };
    return layer;
}

namespace {
// Wherever the tools are linked in, the loop's chat turns reach them.
[[maybe_unused]] const bool kChatToolsInstalled = (providers::install_chat_tool_layer(chat_tool_layer()), true);
}  // namespace

}  // namespace folionest::ai::tools
