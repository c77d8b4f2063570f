// Broken and hostile AI services, played by the loopback fakes: replies deep
// enough to overflow a recursive reader, far larger than any real answer,
// repeating members, quoting the secret back, or asking for dozens of tools.
// The process stays up, the writer gets the client's sentence, the traces and
// the request log stay small, and the secret is nowhere.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ai/providers/connection_test.hpp"
#include "ai/providers/gateway.hpp"
#include "ai/providers/image.hpp"
#include "ai/providers/loop.hpp"
#include "ai/providers/model_list.hpp"
#include "ai/providers/ollama.hpp"
#include "ai/providers/request_log.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "providers/openai_fixture.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_calls.hpp"
#include "support/temp_dir.hpp"

namespace folionest::providers {
namespace {

using namespace folionest::testing;
namespace fs = std::filesystem;

// Decimal megabytes: 100,000,000 bytes is slightly less than 96 MiB (100,663,296), which is why
// the image route's size case below asks for twice this amount.
constexpr std::size_t kHundredMegabytes = 100u * 1000u * 1000u;
// A trace keeps 12,000 characters and its marker: at most this many bytes.
constexpr std::size_t kTraceBytes = 4 * 12000 + 16;

// Every file under `root` whose bytes hold `secret`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& secret) {
    // Returns the paths and not just a yes or no, so that a failed comparison with the empty list
    // prints which files hold the text.
    std::vector<std::string> found;
    // This form of the iterator throws when `root` does not exist, so a wrong folder fails the
    // test instead of passing as "nothing found".
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // The match is on raw bytes. A token spelled with a JSON escape would not match as a
        // whole, so callers that expect one search for a part of it that both spellings share.
        if (read_file(entry.path()).find(secret) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

// Gives the lines unparsed so that callers can measure their bytes and check for themselves that
// each one is valid JSON. The newline that ends the file adds no empty last entry.
std::vector<std::string> raw_log_lines(const fs::path& project) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(project / ".folionest/logs/ai-provider-requests.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A bare object member, without outer braces or commas, to be spliced into a reply. With a valid
// usage in place, a case fails only for the defect in its name.
const std::string kUsage = R"("usage":{"inputTokens":1,"outputTokens":1,"cachedInputTokens":0})";

// The calls of one test share `traces`, `call` and the project folder. Each call adds one trace,
// so `traces.back()` belongs to the latest call and an index matches the order of calls. `project`
// must stay declared above `call`, because members are built in declaration order and `call` takes
// its path.
struct HostileGateway : ::testing::Test {
    GatewayFake fake{"tok-SECRET-1"};
    TempDir project;
    std::vector<ProviderRequestTrace> traces;
    ManagedResponsesCall call{project.path(), std::nullopt, std::nullopt, "ai_chat", "op_1_1", "initial"};
    Json body = Json{{"model", "gpt-5.5"}, {"input", "User:\nHi"}};
    ManagedAICredentials credentials() const { return {fake.origin(), fake.token()}; }
};

// Scripts one reply at a time, sends the same request and compares the outcome, then reads the
// request log that all these calls have filled. Failed calls must leave a bounded trace and a log
// line just as the good one does.
TEST_F(HostileGateway, RepliesThatCouldEndTheProcessGiveTheirSentence) {
    // 100 levels of arrays 2,000 times: valid, but indented whole it would be
    // tens of megabytes before the trace cut.
    std::string wide = "[";
    // The comma goes before every group but the first. Compact, the text is small: 2,000 groups of
    // 200 brackets, 1,999 commas and the outer pair make 402,001 bytes.
    for (int i = 0; i < 2000; ++i) wide += (i ? "," : "") + std::string(100, '[') + std::string(100, ']');
    wide += "]";
    // A flat array of 1,100,001 zeros, about 2.2 MB. It is neither deep nor near the size of the
    // 100 MB cases, so only the number of values can get it refused.
    std::string manyValues = "{\"id\":\"gw_1\"," + kUsage + ",\"response\":[0";
    for (int i = 0; i < 1'100'000; ++i) manyValues += ",0";
    manyValues += "]}";

    // An empty `message` marks a reply that must be accepted; otherwise it is the exact sentence
    // expected in the error.
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string message;
    };
    // The order matters further down: `traces[2]` must be the valid wide reply, `lines.back()` the
    // 100 MB error, and `cases[i]` the case behind log line i. Add new cases between those two.
    const std::vector<Case> cases = {
        {"100,000 deep", {200, nested_arrays(R"({"response":)", 100'000)}, kManagedAIUnreadable},
        {"deep 502", {502, nested_arrays(R"({"error":)", 100'000)},
         "Folionest Managed AI could not complete the request."},
        {"deep inside a valid record", {200, "{\"id\":\"gw_1\"," + kUsage + ",\"response\":" + wide + "}"}, ""},
        {"too many values", {200, manyValues}, kManagedAIUnreadable},
        {"id twice", {200, R"({"id":"gw_1","id":"gw_2","response":{},)" + kUsage + "}"},
         kManagedAIUnreadable},
        {"usage member twice",
         {200, R"({"id":"gw_1","response":{},"usage":{"inputTokens":1,"inputTokens":2,"outputTokens":1,)"
               R"("cachedInputTokens":0}})"},
         kManagedAIUnreadable},
        {"100 MB announced", {200, "{\"id\":", "application/json", false, false, kHundredMegabytes},
         kManagedAIReplyTooLarge},
        {"100 MB streamed", {200, "{\"id\":", "application/json", false, false, kHundredMegabytes, true},
         kManagedAIReplyTooLarge},
        {"100 MB error", {500, "{\"error\":", "application/json", false, false, kHundredMegabytes, true},
         kManagedAIReplyTooLarge},
    };
    for (const auto& c : cases) {
        fake.script(c.reply);
        auto reply = post_managed_responses_request(call, credentials(), body, traces);
        if (c.message.empty()) {
            ASSERT_TRUE(reply) << c.name << ": " << reply.error().message;
            EXPECT_EQ(reply->id, "gw_1");
            // All 2,000 groups reach the caller. The cut applies to the trace, not to the parsed
            // response.
            EXPECT_EQ(reply->response.size(), 2000u);
        } else {
            ASSERT_FALSE(reply) << c.name;
            EXPECT_EQ(reply.error().message, c.message) << c.name;
        }
        // Checked on success and failure alike. The bound is 12,000 characters at UTF-8's maximum
        // of 4 bytes each, plus the 16 bytes of the marker: 48,016.
        EXPECT_LE(traces.back().responseBody.size(), kTraceBytes) << c.name;
    }
    // The valid wide reply must really have been cut, which shows that the bound holds through
    // truncation and not because the text was short.
    EXPECT_TRUE(traces[2].responseBody.ends_with("\n... [truncated]"));

    const auto lines = raw_log_lines(project.path());
    // One log line per call, whatever its outcome. This has to be an ASSERT because the loop below
    // uses the line number as an index into `cases`.
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The 4,096 bytes leave room for the other members of the record around the logged reply.
        EXPECT_LE(lines[i].size(), kLoggedReplyBytes + 4096) << cases[i].name;
        // Cutting a reply must not cut the record: the excerpt is stored as a complete string, so
        // the line still parses.
        EXPECT_TRUE(Json::accept(lines[i])) << cases[i].name;
    }
    // The long replies are logged as the first part of their text.
    const Json huge = Json::parse(lines.back());
    // The status is kept in the log even though the caller was told only that the reply was too
    // large.
    EXPECT_EQ(huge["responseStatus"], 500);
    // The excerpt starts with the scripted body and runs on into the spaces that pad the reply to
    // its full size.
    EXPECT_TRUE(huge["responseBody"].get<std::string>().starts_with("{\"error\":    "));
    EXPECT_TRUE(huge["responseBody"].get<std::string>().ends_with("\n... [truncated]"));
}

// Here the traces come back inside the error, not through an argument as in the text route. Every
// case must fail, so there is always an error to inspect.
TEST_F(HostileGateway, TheImageRouteReadsItsRepliesTheSameWay) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string message;
    };
    // The sentences of the text requests; no reader's detail such as "missing field `id`".
    const std::string unreadable = kManagedAIUnreadable;
    // The size limit is higher on this route, since a picture travels in the reply: 200,000,000
    // bytes is past 96 MiB, while the 100 MB used for text would still fit. In the last case the
    // service's own sentence is passed on, with the token replaced.
    const std::vector<Case> cases = {
        {"100,000 deep", {200, nested_arrays(R"({"response":)", 100'000)}, unreadable},
        {"deep error", {502, nested_arrays(R"({"error":)", 100'000)}, "Folionest Managed AI could not generate the image."},
        {"id twice", {200, R"({"id":"img_1","response":{},"id":"img_2",)" + kUsage + "}"},
         unreadable},
        {"no id", {200, R"({"response":{},)" + kUsage + "}"}, unreadable},
        {"200 MB announced", {200, "{", "application/json", false, false, 2 * kHundredMegabytes},
         "Folionest Managed AI sent a picture larger than 96 MiB. Nothing was saved."},
        {"token quoted", {401, R"({"error":{"message":"Invalid bearer token tok-SECRET-1"}})"},
         "Invalid bearer token [redacted]"},
    };
    for (const auto& c : cases) {
        fake.script(c.reply);
        auto reply = request_managed_image({}, credentials(), "image_generation", project.path(), "generations", body,
                                           std::nullopt);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().message, c.message) << c.name;
        for (const auto& trace : reply.error().requests) {
            EXPECT_LE(trace.responseBody.size(), kTraceBytes) << c.name;
            // This matters for the 401 case, whose body quotes the token: the trace must be
            // redacted as well as the message.
            EXPECT_EQ(trace.responseBody.find(fake.token()), std::string::npos) << c.name;
        }
    }
}

// Tries each refused address on both the text and the image route, then repeats the text call with
// the good address.
TEST_F(HostileGateway, OnlyHttpsOrTheTestLoopbackIsSentTheToken) {
    struct Case {
        std::string url;
        bool testBuild;
    };
    const std::vector<Case> refused = {
        {"http://example.com", true},
        {"http://127.0.0.1:1@" + fake.origin().substr(7), true},
        {fake.origin(), false},
    };
    for (const auto& c : refused) {
        // This switch is global to the process, so it is set just before the two calls.
        core::set_test_build_enabled(c.testBuild);
        auto text = post_managed_responses_request(call, {c.url, fake.token()}, body, traces);
        auto image = request_managed_image({}, {c.url, fake.token()}, "image_generation", project.path(),
                                           "generations", body, std::nullopt);
        // Restored before the first ASSERT, because a failed ASSERT returns from the test at once
        // and would leave the switch off for the tests that follow.
        core::set_test_build_enabled(true);
        ASSERT_FALSE(text) << c.url;
        EXPECT_EQ(text.error().message, "Folionest Managed AI could not complete the request.");
        // A refused address still leaves a trace, and only the trace gives the reason; the message
        // shown to the writer stays general.
        EXPECT_EQ(text.error().requests.at(0).error, "The Folionest Managed AI address must use HTTPS.");
        ASSERT_FALSE(image) << c.url;
        EXPECT_EQ(image.error().message, "Folionest Managed AI could not generate the image.");
    }
    // Two of the three addresses lead to this fake, so a zero count proves that the refusal came
    // before anything was sent.
    EXPECT_EQ(fake.request_count(), 0u);
    // The control: the same call and body succeed with the good address, so the address rule alone
    // caused the refusals.
    EXPECT_TRUE(post_managed_responses_request(call, credentials(), body, traces));
}

// Three readers in turn: the Ollama chat, the OpenAI connection test and the OpenAI model list.
// Each turns an unreadable body into its own fixed outcome.
TEST(HostileProviders, OllamaAndOpenAiRepliesAreBoundedToo) {
    OllamaFake ollama;
    providers::GenerateAIResponseRequest request;
    request.provider = "ollama";
    request.messages = {{"user", "Hi"}};
    request.ollamaBaseUrl = ollama.base();
    // With status 200, a body that cannot be read counts as an empty answer; with status 500, the
    // status alone leads to the connection sentence.
    const std::vector<std::pair<ScriptedReply, std::string>> ollamaCases = {
        {{200, nested_arrays(R"({"message":)", 100'000)}, "The AI provider returned an empty response."},
        {{500, nested_arrays(R"({"error":)", 100'000)}, "Could not connect to Ollama. Make sure Ollama is running."},
        {{200, "{", "application/json", false, false, kHundredMegabytes, true},
         "The AI provider returned an empty response."},
    };
    for (const auto& [reply, message] : ollamaCases) {
        ollama.script(reply);
        auto result = request_ollama_chat("llama3.2", request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, message);
        EXPECT_LE(result.error().requests.at(0).responseBody.size(), kTraceBytes);
    }

    OpenAiFake openai;
    TempApp temp;
    ScopedEnv noBus = without_session_bus();
    write_file(temp.file("openai-api-key.txt"), openai.key() + "\n");
    temp.app.openAiBaseUrl = openai.origin();
    // The error body cannot be read, so the sentence has to come from the status alone.
    openai.script({400, nested_arrays(R"({"error":)", 100'000)});
    auto tested = test_ai_provider(temp.app, TestAIProviderRequest{std::nullopt, "openai", "", std::nullopt});
    // A rejected model is still a completed test: the call returns a value, and the bad news is in
    // its message.
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->message, "The selected OpenAI model was rejected by the Responses API. Refresh models and "
                               "choose one available to this key.");
    EXPECT_LE(tested->debug.at(0).responseBody.size(), kTraceBytes);

    openai.script({401, nested_arrays(R"({"error":)", 100'000)});
    EXPECT_EQ(list_openai_models(temp.app).error(), "OpenAI API key was rejected. Update the saved key and try again.");
    // Unlike the 401 above, an unreadable list with status 200 is not an error; it gives an empty
    // list.
    openai.script({200, nested_arrays(R"({"data":)", 100'000)});
    auto listed = list_openai_models(temp.app);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->allModels.empty());
}

// Chat turns end to end against a hostile gateway, HOME pointed at a temporary folder.
struct HostileTurn : ::testing::Test {
    // Declared first, so HOME is redirected before the other members are built and put back only
    // after they are gone.
    ScopedHome home;
    GatewayFake gateway{"tok-SECRET-1"};
    TempDir book;
    EventRecorder recorder;
    const std::string escaped = "tok\\u002dSECRET-1";
    void SetUp() override {
        write_file(book / "book.md", "---\ntitle: B\n---\n");
        write_file(book / "manuscript/chapter-1.md", "---\ninclude_in_manuscript: true\n---\n# One\n\nMara sails.\n");
    }
    // Sends the same chat request each time through the app's command, so two turns in one test
    // differ only in what the gateway was scripted to reply.
    Answer turn() {
        const Json request{{"projectPath", book.path().string()},
                           {"provider", "openai"},
                           {"mode", "chat"},
                           {"model", ""},
                           {"messages", Json::array({{{"role", "user"}, {"content", "Who is Mara?"}}})},
                           {"aiGatewayUrl", gateway.origin()},
                           {"aiAccessToken", gateway.token()},
                           {"clientOperationId", "ui-1"}};
        return call_with_app(*recorder.handle(), "generate_ai_chat_response", {{"request", request}});
    }
};

// The arguments of a function call are JSON text inside a string. The reply itself is shallow and
// parses; the depth appears only when that string is read in turn.
TEST_F(HostileTurn, DeepToolArgumentsReadAsNoArguments) {
    gateway.script_managed("gw_1", text_response("r1", "", Json::array({function_call_item(
                                                               "c1", "get_manuscript_context",
                                                               nested_arrays(R"({"ref":)", 100'000))})));
    gateway.script_managed("gw_2", text_response("r2", "Read."));
    Answer answer = turn();
    ASSERT_TRUE(answer.ok) << answer.text.substr(0, 400);
    const Json reply = answer.json();
    EXPECT_EQ(reply["content"], "Read.");
    // The unreadable arguments become an empty object and the turn goes on to the second reply.
    EXPECT_EQ(reply["evidenceTrace"]["toolCalls"].at(0)["arguments"], Json::object());
    EXPECT_LT(fs::file_size(book / ".folionest/logs/ai-provider-requests.jsonl"), 512u * 1024u);
}

// The token in the clear, and spelled with a JSON escape that only a reader decodes.
TEST_F(HostileTurn, ATokenQuotedBackIsNeverShownTracedOrLogged) {
    // A tool call whose id and arguments carry the token, then a 401 quoting it.
    gateway.script({200, R"({"id":"gw_1",)" + kUsage + R"(,"response":{"id":"r1","output":[{"type":"function_call",)"
                             R"("call_id":"c-tok-SECRET-1","name":"search_codex","arguments":"{\"query\":\")" +
                             "tok\\\\u002dSECRET-1" + R"(\"}"}]}})"});
    // Scripted replies are used in order: the turn's first request gets the tool call, and the
    // continuation gets this 401.
    gateway.script({401, R"({"error":{"message":"Invalid bearer token tok-SECRET-1"}})"});
    Answer failed = turn();
    // `ok` on the answer says that the command ran; the failure of the chat is inside the JSON,
    // where `ok` is false.
    ASSERT_TRUE(failed.ok) << failed.text;
    EXPECT_EQ(failed.json()["ok"], false);
    EXPECT_EQ(failed.json()["message"], "Invalid bearer token [redacted]");
    // Looks for "SECRET" and not the whole token, because that part reads the same in the plain
    // and the escaped spelling.
    EXPECT_EQ(failed.text.find("SECRET"), std::string::npos) << failed.text;
    // The continuation answered the call under its redacted id.
    EXPECT_EQ(gateway.requests().at(1).json()["input"]["body"]["input"][0]["call_id"], "c-[redacted]");

    // A second turn on the same book, now with the escaped token inside the answer's text, so
    // redaction has to work on the decoded string.
    gateway.script({200, R"({"id":"gw_2",)" + kUsage + R"(,"response":{"id":"r2","output_text":"Your token is )" +
                             escaped + R"(."}})"});
    Answer answered = turn();
    ASSERT_TRUE(answered.ok) << answered.text;
    EXPECT_EQ(answered.json()["content"], "Your token is [redacted].");
    EXPECT_EQ(answered.text.find("SECRET"), std::string::npos);

    // Guards the two searches below: had nothing been logged, they would pass without having
    // looked at a log.
    EXPECT_FALSE(raw_log_lines(book.path()).empty());
    EXPECT_EQ(files_holding(home.path(), "SECRET"), std::vector<std::string>{});
    EXPECT_EQ(files_holding(book.path(), "SECRET"), std::vector<std::string>{});
}

// Runs the real book tool on a whole novel and checks the limits at each stop: calls run, request
// sent back, log on disk and answer to the window.
TEST(HostileChat, SixtyBookReadsInOneReplyOnWarAndPeace) {
    TempDir book;
    write_file(book / "book.md", "---\ntitle: War and Peace\n---\n");
    const std::string novel = read_file(fs::path(FOLIONEST_SOURCE_DIR) / "tests/data/war-and-peace.md");
    std::size_t chapters = 0;
    // `start` is the newline before a heading, so `start + 1` drops it, and a length of `next -
    // start` keeps the newline before the next heading. In "T\n## A\nx\n## B", start is 1 and next
    // is 8, giving "## A\nx\n". Text before the first heading is left out.
    for (std::size_t start = novel.find("\n## "); start != std::string::npos;) {
        const std::size_t next = novel.find("\n## ", start + 1);
        // The number goes into `order` as well as the file name, since by name alone "chapter-10"
        // would sort before "chapter-2".
        const std::string n = std::to_string(++chapters);
        write_file(book / "manuscript" / ("chapter-" + n + ".md"),
                   "---\ninclude_in_manuscript: true\norder: " + n + "\n---\n" +
                       novel.substr(start + 1, next == std::string::npos ? std::string::npos : next - start));
        start = next;
    }
    GatewayFake gateway;
    gateway.script_managed("gw_1", text_response("r1", "", repeated_calls(60, "get_book")));
    gateway.script_managed("gw_2", text_response("r2", "A long book."));
    EventRecorder recorder;
    const Json request{{"projectPath", book.path().string()},
                       {"provider", "openai"},
                       {"mode", "chat"},
                       {"personaId", "first-time-reader"},
                       {"model", ""},
                       {"messages", Json::array({{{"role", "user"}, {"content", "Read it all."}}})},
                       {"aiGatewayUrl", gateway.origin()},
                       {"aiAccessToken", gateway.token()}};
    Answer answer = call_with_app(*recorder.handle(), "generate_ai_chat_response", {{"request", request}});
    ASSERT_TRUE(answer.ok) << answer.text.substr(0, 400);
    const Json reply = answer.json();
    ASSERT_EQ(reply["ok"], true) << reply["message"];
    EXPECT_EQ(reply["content"], "A long book.");
    // Each read stays within its budget, so the eight calls one reply may run all go; the rest never ran.
    EXPECT_EQ(reply["evidenceTrace"]["toolCalls"].size(), kMaxToolCallsPerReply);
    const auto received = gateway.requests();
    ASSERT_EQ(received.size(), 2u);
    // All 60 calls get an output in the one continuation, including those that were not run.
    EXPECT_EQ(received[1].json()["input"]["body"]["input"].size(), 60u);
    // The 64 KiB on top of the output budget leave room for the rest of the request.
    EXPECT_LT(received[1].body.size(), kMaxToolOutputBytesPerPass + 64 * 1024);
    EXPECT_LT(fs::file_size(book / ".folionest/logs/ai-provider-requests.jsonl"),
              kMaxToolOutputBytesPerPass + 128 * 1024);
    // The answer to the window has its own, much smaller limit: it must not carry the text of the
    // book reads.
    EXPECT_LT(answer.text.size(), 256u * 1024u);
}

// TEST_F names its suite after the fixture class, so this empty subclass gives the test its own
// suite name with the same set-up.
struct KeyQuoted : OpenAiDirect {};

TEST_F(KeyQuoted, AnOpenAiErrorQuotingTheKeyKeepsItOutOfTheDebugTrace) {
    const std::string quoted = R"({"error":{"message":"Incorrect API key provided: sk-test-123.","param":null}})";
    // The two statuses lead to different sentences for the user, so redaction is checked on both.
    for (int status : {400, 401}) {
        fake.script({status, quoted});
        auto tested = test_ai_provider(app(), TestAIProviderRequest{project.path().string(), "openai", "", std::nullopt});
        ASSERT_TRUE(tested);
        EXPECT_FALSE(tested->ok);
        // The whole result is turned into text, so the key would be found in whichever field it
        // sat.
        const std::string shown = core::to_compact_json(OrderedJson(*tested));
        EXPECT_EQ(shown.find(fake.key()), std::string::npos) << shown;
        // The quoted sentence must still be there with the key replaced; dropping the body
        // altogether would not pass.
        EXPECT_NE(shown.find("Incorrect API key provided: [redacted]."), std::string::npos) << shown;
    }
    // A model list that names the key as a model shows it redacted.
    fake.script({200, R"({"data":[{"id":"gpt-5.5"},{"id":"gpt-sk-test-123"}]})"});
    auto listed = list_openai_models(app());
    ASSERT_TRUE(listed);
    const std::string shown = core::to_compact_json(OrderedJson(*listed));
    EXPECT_EQ(shown.find(fake.key()), std::string::npos) << shown;
    EXPECT_EQ(files_holding(project.path(), fake.key()), std::vector<std::string>{});
}

}  // namespace
}  // namespace folionest::providers
