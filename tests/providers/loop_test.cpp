// The Responses loop against the gateway fake with a scripted tool layer.
#include <gtest/gtest.h>

#include "ai/providers/loop.hpp"
#include "ai/providers/progress.hpp"
#include "core/application.hpp"
#include "support/ai_fakes.hpp"
#include "support/temp_dir.hpp"

namespace folionest::providers {
namespace {

using namespace folionest::testing;

// The gateway fake plays the model and `tools` plays the local tools, so a test scripts the
// replies and then checks what was run, sent, logged and announced. The members build on each
// other in this order: `app` comes from `recorder`, and the second function in `tools` writes to
// `toolNames`.
struct Loop : ::testing::Test {
    GatewayFake fake;
    TempDir book;
    EventRecorder recorder;
    std::shared_ptr<core::ApplicationHandle> app = recorder.handle();
    std::vector<std::string> toolNames;
    ToolLayer tools{
        [](Json& body, int persona) {
            // The tool offered depends on the persona number, so a test can tell from the request
            // body that the persona got through: "first-time-reader" arrives as 4 and gets
            // "get_book".
            body["tools"] = Json::array({{{"type", "function"}, {"name", persona == 4 ? "get_book" : "search_codex"}}});
            body["tool_choice"] = "auto";
            body["parallel_tool_calls"] = false;
        },
        [this](const std::filesystem::path&, const providers::GenerateAIResponseRequest&, const std::string&,
               const std::string&, const std::string& stage,
               const FunctionCall& call) -> std::expected<ToolCallOutcome, std::string> {
            // Noted before any branch, so a call that fails or whose result is later left out
            // still counts as run.
            toolNames.push_back(call.name + "/" + stage);
            // An error from the tool layer itself ends the whole run; it is not handed to the
            // model as an output.
            if (call.name == "broken") return std::unexpected(std::string("Tool broke."));
            if (call.name == "big")
                return ToolCallOutcome{Json{{"text", std::string(3u << 20, 'x')}}, ToolCallTrace{call.name}};
            ToolCallTrace trace{call.name, Json::object(), "ok", "result"};
            // The outer spaces are there to be trimmed: the progress event must read "Read
            // character canon: two entries".
            trace.summary = "  two entries ";
            // A result of this shape must also be collected in the run's `canonProposals`.
            if (call.name == "propose_codex_create")
                return ToolCallOutcome{Json{{"projectPath", "/b"}, {"type", "codex_create_proposal"}, {"action", "create"},
                                            {"entryType", "character"}, {"path", "codex/a.md"}, {"name", "A"},
                                            {"changeSummary", "new"}, {"originalExcerpt", ""},
                                            {"proposedMarkdown", "# A"}, {"applied", false},
                                            {"warnings", Json::array()}},
                                       trace};
            return ToolCallOutcome{Json{{"entries", Json::array()}}, trace};
        }};

    // A valid chat set-up that each test bends in one or two places. It also writes "book.md", so
    // that the folder counts as a book, and pads the operation id with spaces that must be
    // trimmed.
    providers::GenerateAIResponseRequest request(const std::string& mode) {
        write_file(book / "book.md", "---\ntitle: B\n---\n");
        providers::GenerateAIResponseRequest r;
        r.projectPath = book.path().string();
        r.provider = "openai";
        r.mode = mode;
        r.model = "gpt-5.5";
        r.messages = {{"system", "Sys."}, {"user", "Question?"}};
        r.aiGatewayUrl = fake.origin();
        r.aiAccessToken = fake.token();
        r.clientOperationId = "  ui-op  ";
        return r;
    }
    // The stage of each request in the order it was logged, which shows the path the loop took.
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        std::istringstream in(read_file(book / ".folionest/logs/ai-provider-requests.jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line)["stage"]);
        return out;
    }
};

// The reply holds both a text and a tool call. Outside chat the text is taken, the call is ignored
// and no second request follows.
TEST_F(Loop, OtherModesSendOneRequestEvenWhenToolsAreAsked) {
    auto r = request("review");
    fake.script_managed("gw_1", text_response(" resp_1 ", "Answer", Json::array({function_call_item("c1", "x")})));
    auto result = request_responses_with_tools(*app, r, "gpt-5.5", tools);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, "Answer");
    // The id comes back trimmed of the spaces it was scripted with.
    EXPECT_EQ(result->responseId, "resp_1");
    // The usage event is the gateway's id for the reply, not the response id inside it.
    EXPECT_EQ(result->usageEventIds, std::vector<std::string>{"gw_1"});
    // The run has an operation id of its own; the client's "ui-op" is not used for it.
    EXPECT_TRUE(result->operationId.starts_with("op_"));
    EXPECT_EQ(fake.request_count(), 1u);
    EXPECT_TRUE(toolNames.empty());
    Json sent = fake.requests()[0].json();
    EXPECT_EQ(sent["feature"], "ai_review");
    EXPECT_EQ(sent["input"]["body"]["instructions"], "Sys.");
    EXPECT_FALSE(sent["input"]["body"].contains("tools"));
}

// Every scripted reply asks for tools again, so only the limit on passes can end the run. The
// padded mode, the low token limit and the padded verbosity are corrected on the way.
TEST_F(Loop, ToolsRunFivePassesThenTheFinalizationHasNoTools) {
    auto r = request(" chat ");
    r.personaId = "first-time-reader";
    r.maxOutputTokens = 5;
    r.verbosity = " high ";
    for (int i = 0; i < 5; ++i)
        fake.script_managed("gw_" + std::to_string(i),
                            text_response("resp_" + std::to_string(i), "",
                                          Json::array({function_call_item("c" + std::to_string(i), "get_book"),
                                                       function_call_item("p" + std::to_string(i), "propose_codex_create")})));
    fake.script_managed("gw_final", text_response("resp_final", "Final answer."));
    auto result = request_responses_with_tools(*app, r, "gpt-5.5", tools);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, "Final answer.");
    // Six requests: five whose replies asked for tools, and the final one.
    EXPECT_EQ(result->usageEventIds.size(), 6u);
    // Five passes of two calls each, one of which is a proposal, hence five proposals below.
    EXPECT_EQ(result->toolCalls.size(), 10u);
    EXPECT_EQ(result->canonProposals.size(), 5u);
    EXPECT_EQ(result->requests.size(), 6u);
    EXPECT_EQ(toolNames.front(), "get_book/tool");
    // The outputs of the first four passes go out as continuations; those of the fifth go out with
    // the finalization.
    EXPECT_EQ(stages(), (std::vector<std::string>{"initial", "tool_continuation", "tool_continuation",
                                                  "tool_continuation", "tool_continuation", "tool_finalization"}));

    auto received = fake.requests();
    Json first = received[0].json()["input"]["body"];
    const std::string instructions = first["instructions"];
    // The system message comes first and the loop adds its own rules after it.
    EXPECT_TRUE(instructions.starts_with("Sys.\n\n# Critical Manuscript Quote Rule"));
    EXPECT_EQ(first["tools"][0]["name"], "get_book");

    Json continuation = received[1].json()["input"]["body"];
    // The output is JSON text inside a string, hence the escaped quotes.
    EXPECT_EQ(continuation.dump().substr(0, 60), R"({"input":[{"call_id":"c0","output":"{\"entries\":[]}","type")");
    EXPECT_EQ(continuation["input"].size(), 2u);
    // A continuation names the reply it answers and sends only the new tool outputs, not the
    // earlier conversation.
    EXPECT_EQ(continuation["previous_response_id"], "resp_0");
    // The instructions are sent again in full with each continuation.
    EXPECT_EQ(continuation["instructions"], instructions);
    // The request asked for 5 tokens, which is raised to 16.
    EXPECT_EQ(continuation["max_output_tokens"], 16);
    EXPECT_EQ(continuation["text"]["verbosity"], "high");
    // The request sets no effort, so this is the default.
    EXPECT_EQ(continuation["reasoning"]["effort"], "medium");
    EXPECT_EQ(continuation["tool_choice"], "auto");

    Json final = received[5].json()["input"]["body"];
    // With no tools on offer the model has to answer in text, which is what ends the loop.
    EXPECT_FALSE(final.contains("tools") || final.contains("tool_choice") || final.contains("parallel_tool_calls"));
    EXPECT_EQ(final["previous_response_id"], "resp_4");
    EXPECT_EQ(final["input"].back(), Json({{"content", tool_budget_note(4)}, {"role", "user"}}));
    // Two tool outputs and the note after them. The note comes last, as a user message.
    EXPECT_EQ(final["input"].size(), 3u);
    EXPECT_EQ(received[5].json()["projectId"], book.path().string());
    EXPECT_NE(tool_budget_note(0), tool_budget_note(4));
    EXPECT_TRUE(tool_budget_note(1).starts_with("Folionest has finished the local canon lookup budget"));
}

// Two separate limits: the first reply runs into the number of calls, the second into the total
// size of the results.
TEST_F(Loop, AReplyAskingForManyCallsRunsOnlyWhatTheCapsAllow) {
    auto r = request("chat");
    fake.script_managed("gw_1", text_response("r1", "", repeated_calls(60, "search_codex")));
    fake.script_managed("gw_2", text_response("r2", "", repeated_calls(5, "big")));
    fake.script_managed("gw_3", text_response("r3", "Done."));
    auto result = request_responses_with_tools(*app, r, "gpt-5.5", tools);
    ASSERT_TRUE(result) << result.error().message;
    // Eight of the sixty run; of the 3 MiB results two go whole, the third
    // ran but is left out, and the last two do not run.
    EXPECT_EQ(toolNames.size(), 8u + 3u);
    // The trace lists the calls that ran, including the one whose result was too much to send.
    // Refused calls are not listed.
    EXPECT_EQ(result->toolCalls.size(), 11u);

    const auto received = fake.requests();
    const Json many = received.at(1).json()["input"]["body"]["input"];
    // Every call gets an output, run or not, so none is left open in the reply being continued.
    ASSERT_EQ(many.size(), 60u);
    // Index 7 is the eighth call, the last one that ran.
    EXPECT_EQ(many[7]["output"], R"({"entries":[]})");
    EXPECT_EQ(many[59]["call_id"], "c60");
    EXPECT_EQ(many[59]["output"],
              R"({"error":"Not run: only 8 tool calls run per reply. Call the tools one at a time."})");

    const Json big = received.at(2).json()["input"]["body"]["input"];
    ASSERT_EQ(big.size(), 5u);
    // The 3 MiB text plus 11 characters of JSON around it: nine in {"text":" and two in the
    // closing "}.
    EXPECT_EQ(big[1]["output"].get<std::string>().size(), (3u << 20) + 11);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(big[i]["output"], R"({"error":"Not sent: the tool results of this reply reached their size )"
                                    R"(limit. Ask for less at once."})");
    // Two whole results fit the budget; the extra 8,192 bytes leave room for the rest of the
    // request.
    EXPECT_LT(received.at(2).body.size(), kMaxToolOutputBytesPerPass + 8192);
}

// One tool pass gives three pairs of started and finished events: first request, tool, second
// request.
TEST_F(Loop, ProgressEventsFollowTheRun) {
    auto r = request("chat");
    r.executionTier = " flex ";
    fake.script_managed("gw_1", text_response("resp_1", "", Json::array({function_call_item("c1", "get_character_context")})));
    fake.script_managed("gw_2", text_response("resp_2", "Done."));
    ASSERT_TRUE(request_responses_with_tools(*app, r, "m", tools));
    auto events = recorder.events();
    std::vector<std::string> lines;
    for (const auto& [name, payload] : events) {
        EXPECT_EQ(name, "folionest:advisor-progress");
        EXPECT_EQ(payload["operationId"], "ui-op");
        // The event carries the tier as the client wrote it, spaces included; only the message
        // uses the trimmed form.
        EXPECT_EQ(payload["executionTier"], " flex ");
        lines.push_back(payload["stage"].get<std::string>() + "|" + payload["message"].get<std::string>());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "provider_started|Reading with Flex...", "provider_finished|Flex request went through.",
                         "tool_started|Reading character canon...", "tool_finished|Read character canon: two entries",
                         "provider_started|Flex accepted the request. Reading returned context...",
                         "provider_finished|Flex request went through."}));
    // When a tool starts there is no result yet, so the trace is null; it comes with the finished
    // event.
    EXPECT_TRUE(events[2].second["toolCall"].is_null());
    // Both searches must stop at the same place, so the first "toolCall" member begins with
    // exactly these fields in this order. This is checked on text because comparing parsed JSON
    // would ignore order.
    EXPECT_EQ(events[3].second.dump().find(R"("toolCall":{"toolName":"get_character_context","arguments":{},"status":"ok")"),
              events[3].second.dump().find(R"("toolCall")"));
    // A blank summary adds nothing after the label, not even a colon.
    EXPECT_EQ(format_tool_activity_label("SEARCH_CODEX", "finished", std::string("  ")), "Read local context.");
    EXPECT_EQ(format_advisor_progress_message(std::string("FAST"), "finalizing"), "FAST is drafting the answer...");
}

// Each part scripts its own failure and checks how many request traces the error brings back:
// those of the requests made before the run stopped. The fake and the recorder are shared, so
// counts such as `toolNames` carry on from part to part.
TEST_F(Loop, FailuresEndTheRunWithTheirTraces) {
    // No sign-in: nothing sent, no events.
    auto r = request("chat");
    // A token of spaces counts as no token, and the run stops before its first request.
    r.aiAccessToken = "  ";
    auto unsigned_in = request_responses_with_tools(*app, r, "m", tools);
    ASSERT_FALSE(unsigned_in);
    EXPECT_EQ(unsigned_in.error().message, "Sign in is required to use Folionest Managed AI.");
    EXPECT_TRUE(unsigned_in.error().requests.empty());
    EXPECT_TRUE(recorder.events().empty());

    // A tool asked for with a blank reply id: the tools run, then the run fails.
    r = request("chat");
    // A blank client operation id turns progress events off, which is why the recorder is still
    // empty after this run.
    r.clientOperationId = "  ";
    fake.script_managed("gw_1", text_response("   ", "", Json::array({function_call_item("c1", "get_book")})));
    auto no_id = request_responses_with_tools(*app, r, "m", tools);
    ASSERT_FALSE(no_id);
    // The id is needed only to continue, so its absence is noticed after the tool has run and
    // before a second request.
    EXPECT_EQ(no_id.error().message, "The OpenAI tool response did not include a response id.");
    EXPECT_EQ(no_id.error().requests.size(), 1u);
    EXPECT_EQ(toolNames.size(), 1u);
    EXPECT_TRUE(recorder.events().empty());

    // A failing tool in the second pass.
    fake.script_managed("gw_2", text_response("r2", "", Json::array({function_call_item("c1", "get_book")})));
    fake.script_managed("gw_3", text_response("r3", "", Json::array({function_call_item("c2", "broken")})));
    auto broken = request_responses_with_tools(*app, r, "m", tools);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "Tool broke.");
    // The first pass went through and the second request had already been answered when the tool
    // failed, so two traces come back.
    EXPECT_EQ(broken.error().requests.size(), 2u);

    // A name no tool serves is answered to the model as that call's output, and the turn goes on.
    fake.script_managed("gw_4", text_response("r4", "", Json::array({function_call_item("c1", "Get_Book")})));
    fake.script_managed("gw_4b", text_response("r4b", "Answered without it."));
    // Called without a tool layer, so the default one is used and meets a name it does not serve.
    auto unknown = request_responses_with_tools(*app, r, "m");
    ASSERT_TRUE(unknown) << unknown.error().message;
    EXPECT_EQ(unknown->text, "Answered without it.");
    EXPECT_EQ(fake.requests().back().json()["input"]["body"]["input"][0]["output"],
              R"({"error":"Unsupported local canon tool: Get_Book","missing":true})");
    ASSERT_EQ(unknown->toolCalls.size(), 1u);
    // The call that found no tool is still traced, marked as an error.
    EXPECT_EQ(unknown->toolCalls[0].status, "error");

    // No book folder when a tool is called.
    auto loose = request("chat");
    // The missing folder does not stop the first request; the run fails only when a tool is
    // needed, so one trace comes back.
    loose.projectPath = "/definitely/not/here";
    fake.script_managed("gw_5", text_response("r5", "", Json::array({function_call_item("c1", "get_book")})));
    auto no_book = request_responses_with_tools(*app, loose, "m", tools);
    ASSERT_FALSE(no_book);
    EXPECT_EQ(no_book.error().requests.size(), 1u);
    // A folder that does not exist is not sent as a project id.
    EXPECT_TRUE(fake.requests().back().json()["projectId"].is_null());

    // An empty last reply.
    fake.script_managed("gw_6", Json{{"id", "r6"}, {"output", Json::array()}});
    // This wrapper returns its error as a plain string, without the request traces.
    auto empty = generate_managed_text(*app, request("summarize"), "m");
    EXPECT_EQ(empty.error(), "The AI provider returned an empty response.");
}

}  // namespace
}  // namespace folionest::providers
