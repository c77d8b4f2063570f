/*
 * Runs one AI request through the managed Responses service and, in chat mode, carries out the
 * tool calls its replies ask for. The first body is built from the request; a reply's calls are
 * then dispatched here, and their outputs go back in a follow-up that names the previous reply,
 * until a reply has no calls or the tool budget is spent. `Run` holds what the steps share:
 * credentials, call settings, the latest reply and the growing result. `send` must succeed before
 * `tool_pass` or `finish` has a reply to read.
 */
#include "ai/providers/loop.hpp"

#include <cstdlib>

#include "ai/providers/body.hpp"
#include "ai/providers/cancel.hpp"
#include "ai/providers/gateway.hpp"
#include "ai/providers/progress.hpp"
#include "ai/providers/request_rules.hpp"
#include "ai/providers/responses.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "core/sequence_ids.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"

namespace folionest::providers {

namespace {

constexpr const char* kReaderBudgetNote =
    "Folionest has finished the manuscript reading budget for this turn. Stop requesting tools and answer the "
    "latest user question directly using only the manuscript text already returned. If the reading evidence is "
    "incomplete, say so briefly from a first-time reader perspective.";
constexpr const char* kAdvisorBudgetNote =
    "Folionest has finished the local canon lookup budget for this turn. Stop requesting tools and answer the "
    "latest user question directly using the manuscript context and any canon tool results already returned. If "
    "the evidence is incomplete, say so briefly and give the best consultant answer available.";
constexpr const char* kMissingResponseId = "The OpenAI tool response did not include a response id.";

const std::string kTooManyCalls = "Not run: only " + std::to_string(kMaxToolCallsPerReply) +
                                  " tool calls run per reply. Call the tools one at a time.";
constexpr const char* kOutputSpent =
    "Not sent: the tool results of this reply reached their size limit. Ask for less at once.";

using Request = GenerateAIResponseRequest;

// The call id ties an output to the call that asked for it. The service expects an output for each
// call, so calls that were not run get one too, holding an error.
Json call_output(const std::string& callId, std::string output) {
    Json item = Json::object();
    item["call_id"] = callId;
    item["output"] = std::move(output);
    item["type"] = "function_call_output";
    return item;
}

std::string tool_error_output(const std::string& message) { return core::to_compact_json(Json{{"error", message}}); }

// What the service hears of a tool's result names paths inside the book only:
// no book folder, no home folder.
void keep_inside_the_book(Json& value, const std::string& root, const std::string& home) {
    // Walks objects and arrays to the bottom and rewrites string values in place; member names
    // stay. The order matters: with root "/home/a/Book", "/home/a/Book/one.md" becomes "one.md",
    // and only a root without a slash behind it becomes "the book". Home comes last, because a
    // root inside it would otherwise turn into "~/Book" and no longer match.
    if (value.is_object()) {
        value.erase("projectPath");
        for (auto& member : value) keep_inside_the_book(member, root, home);
    } else if (value.is_array()) {
        for (auto& item : value) keep_inside_the_book(item, root, home);
    } else if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        if (!root.empty() && text.find(root) != std::string::npos) {
            text = core::replace_all(text, root + "/", "");
            text = core::replace_all(text, root, "the book");
        }
        if (!home.empty() && text.find(home) != std::string::npos) text = core::replace_all(text, home, "~");
    }
}

std::string home_folder() {
    const char* home = std::getenv("HOME");
    // A HOME of "/" is treated as none, since replacing it would turn each slash in a text into
    // "~".
    return home && std::string_view(home).size() > 1 ? std::string(home) : std::string();
}

struct Run {
    // These references are borrowed from the caller, so a `Run` must not outlive the call that
    // made it.
    const core::ApplicationHandle& app;
    const Request& request;
    const std::string& model;
    const ToolLayer& tools;
    int personaIndex = 0;
    // The instructions of the first chat request, repeated in each follow-up because the service
    // does not carry them over through the previous response id.
    std::optional<std::string> savedInstructions;
    ManagedAICredentials credentials;
    ManagedResponsesCall call;
    Json latestReply;
    ResponsesLoopResult result;

    bool cancelled() const { return client_operation_cancelled(request.clientOperationId); }

    void progress(const std::string& stage, std::string message, std::optional<ToolCallTrace> trace = std::nullopt) {
        emit_advisor_progress(app, request, stage, std::move(message), std::move(trace));
    }

    std::expected<void, ProviderCallError> send(const std::string& stage, const Json& body,
                                                std::optional<std::filesystem::path> folder) {
        call.stage = stage;
        call.projectFolder = std::move(folder);
        auto reply = post_managed_responses_request(call, credentials, body, result.requests);
        // Returns before `latestReply` is replaced, so that field holds only replies that were
        // accepted.
        if (!reply) return std::unexpected(std::move(reply.error()));
        result.usageEventIds.push_back(reply->id);
        latestReply = std::move(reply->response);
        progress("provider_finished", format_advisor_progress_message(request.executionTier, "accepted"));
        return {};
    }

    ProviderCallError failure(std::string message) const { return ProviderCallError{std::move(message), result.requests}; }

    // Runs one reply's calls; the pass's input items, or the error that ends the run.
    std::expected<Json, ProviderCallError> tool_pass(const std::vector<FunctionCall>& calls,
                                                     std::filesystem::path& bookRoot) {
        // Tools need a real book folder, so a path that does not resolve ends the run here,
        // although the first request can go out without one.
        auto root = project::resolve_book_root(request.projectPath);
        if (!root) return std::unexpected(failure(root.error()));
        bookRoot = *root;
        Json input = Json::array();
        std::size_t outputBytes = 0;
        for (std::size_t index = 0; index < calls.size(); ++index) {
            const FunctionCall& fc = calls[index];
            if (cancelled()) return std::unexpected(failure(kRequestCancelled));
            if (index >= kMaxToolCallsPerReply) {
                input.push_back(call_output(fc.call_id, tool_error_output(kTooManyCalls)));
                continue;
            }
            // Checked before dispatch: once the budget is gone, the remaining tools are not run at
            // all.
            if (outputBytes >= kMaxToolOutputBytesPerPass) {
                input.push_back(call_output(fc.call_id, tool_error_output(kOutputSpent)));
                continue;
            }
            progress("tool_started", format_tool_activity_label(fc.name, "started"));
            auto outcome = tools.dispatch_advisor_tool_call(bookRoot, request, result.operationId, call.feature,
                                                            "tool", fc);
            // There are two kinds of failure: a dispatch error ends the whole run, while a result
            // whose trace says "error" goes back to the model, which can react to it.
            if (!outcome) {
                progress("tool_finished", format_tool_activity_label(fc.name, "failed", outcome.error()));
                return std::unexpected(failure(outcome.error()));
            }
            const bool failed = outcome->trace.status == "error";
            progress("tool_finished",
                     format_tool_activity_label(fc.name, failed ? "failed" : "finished", outcome->trace.summary),
                     outcome->trace);
            // Decoded before the paths are rewritten below, so a proposal keeps the values the
            // tool gave.
            if (auto proposal = decode_canon_mutation_proposal(outcome->result))
                result.canonProposals.push_back(std::move(*proposal));
            result.toolCalls.push_back(std::move(outcome->trace));
            // Asked again because the operation may have been cancelled while the tool ran.
            if (cancelled()) return std::unexpected(failure(kRequestCancelled));
            keep_inside_the_book(outcome->result, core::path_text(bookRoot), home_folder());
            std::string output = core::to_compact_json(outcome->result);
            // The first result passes whatever its size, so a pass can always deliver something.
            // With a limit of 100 bytes and results of 60 and 50, the second is replaced by an
            // error although its tool ran, and the count is set to 100, so a third call is refused
            // without running.
            if (index > 0 && outputBytes + output.size() > kMaxToolOutputBytesPerPass) {
                outputBytes = kMaxToolOutputBytesPerPass;
                output = tool_error_output(kOutputSpent);
            } else {
                outputBytes += output.size();
            }
            input.push_back(call_output(fc.call_id, std::move(output)));
        }
        return input;
    }

    // Carries only the new input, as the service finds the earlier turns by the previous response
    // id. Tools and instructions are left to the caller.
    Json follow_up_body(const std::string& previousId, Json input) const {
        Json body = Json::object();
        body["model"] = model;
        body["previous_response_id"] = previousId;
        body["input"] = std::move(input);
        body["max_output_tokens"] = resolve_max_output_tokens(request.maxOutputTokens);
        body["reasoning"] = {{"effort", normalize_reasoning_effort(request.reasoningEffort.value_or("medium"))}};
        body["text"] = {{"verbosity", normalize_text_verbosity(request.verbosity.value_or("medium"))}};
        return body;
    }

    std::expected<ResponsesLoopResult, ProviderCallError> finish() {
        auto output = extract_output_text(latestReply);
        if (!output) return std::unexpected(failure(output.error()));
        result.text = std::move(output->text);
        result.responseId = std::move(output->responseId);
        // Moves the result out, so a run can be finished only once.
        return std::move(result);
    }
};

}  // namespace

std::optional<std::string> refuse_long_answer(std::string_view what, std::string_view text, std::size_t limit) {
    // Measured with `utf8_length` rather than in bytes, so accented letters do not use up the
    // limit faster; a text exactly at the limit passes.
    const std::size_t length = core::utf8_length(text);
    if (length <= limit) return std::nullopt;
    const auto grouped = [](std::size_t n) {
        std::string digits = std::to_string(n);
        // Works from the right, so a comma already set does not shift the places still to come:
        // 1234567 becomes 1234,567 and then 1,234,567.
        for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
        return digits;
    };
    return std::string(what) + " that came back runs to " + grouped(length) +
           " characters, more than the " + grouped(limit) + " Folionest accepts, so nothing was inserted or stored.";
}

std::string tool_budget_note(int personaIndex) {
    return personaIndex == kFirstTimeReader ? kReaderBudgetNote : kAdvisorBudgetNote;
}

std::expected<ResponsesLoopResult, ProviderCallError> request_responses_with_tools(
    const core::ApplicationHandle& app, const Request& request, const std::string& model,
    const ToolLayer& tools) {
    // Comes before anything is sent, so this error has no traces to carry.
    auto credentials = sign_in_required_error(pair_managed_ai_credentials(request.aiGatewayUrl, request.aiAccessToken));
    if (!credentials) return std::unexpected(ProviderCallError{credentials.error(), {}});

    Run run{app, request, model, tools};
    run.credentials = std::move(*credentials);
    const auto split = split_request_messages(request.messages);
    Json body = build_chat_request_body(request, model, split.instructions, split.input);
    const bool isChat = core::trim(request.mode) == "chat";
    run.personaIndex = resolve_persona_index(request);
    if (isChat) {
        tools.select_chat_tools(body, run.personaIndex);
        build_persona_instructions(body, run.personaIndex);
        // Read back after the persona step, so follow-ups repeat the instructions as the first
        // request sends them.
        if (auto it = body.find("instructions"); it != body.end() && it->is_string())
            run.savedInstructions = it->get<std::string>();
    }
    run.result.operationId = core::new_operation_id();
    std::optional<std::filesystem::path> projectFolder;
    // A path that is blank or does not resolve leaves the folder unset, and the first request
    // still goes out.
    if (!core::trim(request.projectPath).empty())
        if (auto folder = project::resolve_project_path(request.projectPath)) projectFolder = *folder;
    run.call.documentId = request.sourceDocumentId;
    run.call.executionTier = request.executionTier;
    run.call.feature = resolve_usage_feature(request);
    run.call.operationId = run.result.operationId;
    // The id is copied into the callback, which then does not depend on the request's lifetime;
    // without an id no callback is set.
    if (request.clientOperationId)
        run.call.cancelled = [id = request.clientOperationId] { return client_operation_cancelled(id); };

    run.progress("provider_started", format_advisor_progress_message(request.executionTier, "started"));
    if (auto sent = run.send("initial", body, projectFolder); !sent) return std::unexpected(std::move(sent.error()));
    // Outside chat mode the first reply is final, and tool calls in it are not run.
    if (!isChat) return run.finish();

    int continuations = 0;
    while (true) {
        // With a limit of 2, the first two passes are continuations and the third is the
        // finalizing one, so a run sends at most four requests: the initial one, two continuations
        // and the finalization.
        const bool finalizing = continuations >= kMaxToolContinuations;
        if (!finalizing) ++continuations;
        const auto calls = collect_function_calls(run.latestReply);
        if (calls.empty()) return run.finish();
        std::filesystem::path bookRoot;
        auto input = run.tool_pass(calls, bookRoot);
        if (!input) return std::unexpected(std::move(input.error()));
        // The calls of this last pass have still been run and answered; the note follows their
        // outputs and asks for a direct answer.
        if (finalizing) {
            Json note = Json::object();
            note["content"] = tool_budget_note(run.personaIndex);
            note["role"] = "user";
            input->push_back(std::move(note));
        }
        const auto previousId = read_response_id(run.latestReply);
        if (!previousId) return std::unexpected(run.failure(kMissingResponseId));
        Json next = run.follow_up_body(*previousId, std::move(*input));
        // The final body is sent without this step, and `follow_up_body` puts no tools in it.
        if (!finalizing) tools.select_chat_tools(next, run.personaIndex);
        insert_instructions_field(next, run.savedInstructions);
        run.progress("provider_started",
                     format_advisor_progress_message(request.executionTier, finalizing ? "finalizing" : "continued"));
        if (auto sent = run.send(finalizing ? "tool_finalization" : "tool_continuation", next, bookRoot); !sent)
            return std::unexpected(std::move(sent.error()));
        // Ends the loop whatever the last reply holds; calls in it are not collected.
        if (finalizing) return run.finish();
    }
}

std::expected<std::string, std::string> generate_managed_text(const core::ApplicationHandle& app,
                                                              const GenerateAIResponseRequest& request,
                                                              const std::string& model) {
    // Uses the default tool layer and keeps only the text, or only the error's message; traces,
    // usage ids and proposals are dropped.
    auto result = request_responses_with_tools(app, request, model);
    if (!result) return std::unexpected(std::move(result.error().message));
    return std::move(result->text);
}

}  // namespace folionest::providers
