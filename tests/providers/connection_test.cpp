// The settings page's connection test against loopback OpenAI and Ollama fakes.
#include "ai/providers/connection_test.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "providers/openai_fixture.hpp"

namespace folionest::providers {
namespace {

using namespace folionest::testing;

// The provider name is padded and in mixed case and the model is blank, so the tests that use this
// also cover the clean-up: the first one expects "openai" and "gpt-5.5" back. The last field
// carries the Ollama address, which an OpenAI request leaves unset.
providers::TestAIProviderRequest openai_request(const std::optional<std::string>& project) {
    return {project, " OpenAI ", "", std::nullopt};
}

// run() records a refused command as a test failure and then returns a default result instead of
// reading a value that is not there. Callers therefore still check debug.size() with ASSERT before
// they index it.
struct ConnectionTest : OpenAiDirect {
    std::string url() const { return fake.origin() + "/v1/responses"; }
    TestAIProviderResult run() {
        auto result = test_ai_provider(app(), openai_request(project.path().string()));
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // result that holds a value.
        EXPECT_TRUE(result) << result.error();
        return result ? *result : TestAIProviderResult{};
    }
};

TEST_F(ConnectionTest, OpenAiSendsTheTestBodyAndMetersItWithItsCost) {
    fake.script_json({{"id", "resp_1"},
                      {"usage",
                       {{"input_tokens", 1000}, {"output_tokens", 500}, {"total_tokens", 1500},
                        {"input_tokens_details", {{"cached_tokens", 200}}},
                        {"output_tokens_details", {{"reasoning_tokens", 100}}}}}});
    const TestAIProviderResult result = run();
    EXPECT_EQ(result.provider, "openai");
    EXPECT_EQ(result.model, "gpt-5.5");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "OpenAI API key is configured.");

    ASSERT_EQ(fake.request_count(), 1u);
    const ReceivedRequest sent = fake.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/responses");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + fake.key());
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // Compared byte for byte: compact JSON with its keys in sorted order, so an added or renamed
    // field fails here.
    EXPECT_EQ(sent.body, R"({"input":"Connection test.","instructions":"Reply with OK.","max_output_tokens":16,)"
                         R"("model":"gpt-5.5"})");

    ASSERT_EQ(result.debug.size(), 1u);
    const OrderedJson trace = core::encode(result.debug[0]);
    EXPECT_EQ(trace["label"], "Test OpenAI Responses API");
    EXPECT_EQ(trace["method"], "POST");
    EXPECT_EQ(trace["url"], url());
    EXPECT_EQ(trace["requestHeaders"].dump(), R"(["Content-Type: application/json","Authorization: Bearer [redacted]"])");
    // The trace holds the body as text indented by two spaces, not the compact bytes that went
    // out, so the sent body is parsed and dumped again before comparing.
    EXPECT_EQ(trace["requestBody"], Json::parse(sent.body).dump(2));
    EXPECT_EQ(trace["responseStatus"], 200);
    // The 17 characters are the brace, the newline, two spaces, the quoted key with its colon and
    // space, the opening quote and resp_1, which shows that the reply is indented too.
    EXPECT_EQ(trace["responseBody"].get<std::string>().substr(0, 17), "{\n  \"id\": \"resp_1");
    EXPECT_TRUE(trace["error"].is_null());
    // Searches the whole trace, so the key may not turn up in the URL, a body or an error any more
    // than in the header.
    EXPECT_EQ(trace.dump().find(fake.key()), std::string::npos);

    const Json usage = usage_record();
    EXPECT_EQ(usage["provider"], "openai");
    EXPECT_EQ(usage["model"], "gpt-5.5");
    EXPECT_EQ(usage["feature"], "provider-test");
    EXPECT_EQ(usage["stage"], "connection-test");
    EXPECT_EQ(usage["status"], "success");
    EXPECT_TRUE(usage["operationId"].get<std::string>().starts_with("op_"));
    EXPECT_EQ(usage["inputTokens"], 1000);
    EXPECT_EQ(usage["reasoningTokens"], 100);
    // An exact comparison without tolerance: a change to the rates or to the order of the
    // arithmetic shows up here.
    EXPECT_EQ(usage["estimatedCostUsd"], 0.006025);
    EXPECT_EQ(usage["pricingSource"], "editor-preferences");
    // The whole object is compared, so a successful call may not carry extra members such as
    // transportError.
    EXPECT_EQ(usage["metadata"], (Json{{"responseStatus", 200}, {"url", url()}}));
}

TEST_F(ConnectionTest, OpenAiRepliesGiveTheirSentences) {
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string message;
    };
    // Success follows the status alone, so a 200 with an unreadable body still passes. Among the
    // 400s, the param field picks the token limit sentence, "Bad input." is quoted to the user,
    // and the text containing sk-abc is replaced by a fixed sentence. 502 has its own wording
    // while 500 gets the general one.
    const std::vector<Case> cases = {
        {200, "  not json \n", true, "OpenAI API key is configured."},
        {400, R"({"error":{"param":"max_output_tokens","message":"x"}})", false,
         "The OpenAI test request used an invalid token limit. Try again with the updated test request."},
        {400, R"({"error":{"message":"Bad input."}})", false, "OpenAI rejected the request: Bad input."},
        {400, R"({"error":{"message":"key sk-abc wrong"}})", false,
         "The selected OpenAI model was rejected by the Responses API. Refresh models and choose one available to "
         "this key."},
        {401, "{}", false, "OpenAI API key was rejected. Update the saved key and try again."},
        {404, "{}", false,
         "The selected OpenAI model is not available to this key. Refresh models and choose one from the list."},
        {429, "{}", false, "The provider reported a rate limit. Try again later or choose a different model."},
        {502, "{}", false,
         "OpenAI returned 502 Bad Gateway. The provider likely failed upstream or timed out while processing the "
         "request; retrying may succeed."},
        {500, "{}", false, "The AI provider could not complete the request."},
    };
    for (const auto& c : cases) {
        // The cases share one project folder, so the old file goes first and the record read below
        // belongs to this case.
        std::filesystem::remove(usage_file());
        fake.script({c.status, c.body});
        const TestAIProviderResult result = run();
        EXPECT_EQ(result.ok, c.ok) << c.status;
        EXPECT_EQ(result.message, c.message) << c.body;
        ASSERT_EQ(result.debug.size(), 1u);
        EXPECT_EQ(result.debug[0].responseStatus, c.status);
        const Json usage = usage_record();
        EXPECT_EQ(usage["status"], c.ok ? "success" : "error");
        EXPECT_EQ(usage["metadata"]["responseStatus"], c.status);
        // The body is traced without its outer whitespace. With no usage to read, tokens and cost
        // are null rather than 0, so unknown use is not mistaken for free use.
        if (c.status == 200) {
            EXPECT_EQ(result.debug[0].responseBody, "not json");
            EXPECT_TRUE(usage["inputTokens"].is_null());
            EXPECT_TRUE(usage["estimatedCostUsd"].is_null());
        }
    }
}

TEST_F(ConnectionTest, UnsendableRequestsAreFailedResultsWithTheirRecord) {
    struct Case {
        std::string base;
        std::string key;
    };
    // An address nobody listens on, three keys with control characters that a header cannot carry,
    // and plain http to a host other than loopback. The hex escapes end at the s because it is not
    // a hex digit; a letter from a to f there would change the character.
    const std::vector<Case> cases = {
        {closed_port_origin(), fake.key()},
        {fake.origin(), "sk-te\x01st"},
        {fake.origin(), "sk-te\x7Fst"},
        {fake.origin(), "sk-te\nX-Forged: 1"},
        {"http://example.com", fake.key()},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(usage_file());
        // Both settings are changed before run(), which calls app() anew in each round.
        temp.app.openAiBaseUrl = c.base;
        set_key(c.key);
        const TestAIProviderResult result = run();
        EXPECT_FALSE(result.ok) << c.base;
        EXPECT_EQ(result.message, "The AI provider could not complete the request.");
        ASSERT_EQ(result.debug.size(), 1u);
        const ProviderRequestTrace& trace = result.debug[0];
        EXPECT_FALSE(trace.responseStatus);
        EXPECT_EQ(trace.responseBody, "");
        ASSERT_TRUE(trace.error);
        EXPECT_FALSE(trace.error->empty());
        EXPECT_EQ(trace.url, c.base + "/v1/responses");
        const Json usage = usage_record();
        EXPECT_EQ(usage["status"], "error");
        // The usage record repeats the trace's error word for word, so the two can be matched.
        EXPECT_EQ(usage["metadata"]["transportError"], *trace.error);
        EXPECT_EQ(usage["metadata"]["url"], c.base + "/v1/responses");
        // sk-te begins all three malformed keys, so an error text that quoted one would be found
        // in the raw file.
        EXPECT_EQ(read_file(usage_file()).find("sk-te"), std::string::npos);
    }
    // The malformed keys were aimed at the fake itself, so a count of zero shows they were stopped
    // before sending.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ConnectionTest, NoKeyMeansNoRequestAndNoProjectMeansNoRecord) {
    // A missing key is an error of the command, not a result with ok set to false, and it comes
    // before any record: even the .folionest folder is not created.
    std::filesystem::remove(temp.file("openai-api-key.txt"));
    auto refused = test_ai_provider(app(), openai_request(project.path().string()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "OpenAI API key is not configured.");
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(project / ".folionest"));

    set_key(fake.key());
    // No path, a blank path and a folder that does not exist all count as having no project. The
    // request still goes out and succeeds; only the record is dropped.
    for (const std::optional<std::string>& path :
         {std::optional<std::string>(), std::optional<std::string>("  "),
          std::optional<std::string>((project / "missing").string())}) {
        auto result = test_ai_provider(app(), openai_request(path));
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok);
    }
    EXPECT_EQ(fake.request_count(), 3u);
    // Also shows that the "missing" folder was not created along the way.
    EXPECT_TRUE(std::filesystem::is_empty(project.path()));
}

struct OllamaTest : ::testing::Test {
    OllamaFake fake;
    TempDir project;
    providers::TestAIProviderRequest request(const std::string& base) {
        return {project.path().string(), " ollama ", "", base};
    }
    // Expects exactly one newline, meaning one record. A test that makes a second call has to
    // delete the file first, or both this count and the parse fail.
    Json usage_record() {
        const std::string text = read_file(project / ".folionest/ai/usage.jsonl");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        return Json::parse(text);
    }
};

TEST_F(OllamaTest, ReachableServerAnswersAndIsMetered) {
    // The two extra slashes must be dropped: the path below is /api/tags and the recorded baseUrl
    // equals fake.base() without them.
    auto result = test_ai_provider({}, request(fake.base() + "//"));
    ASSERT_TRUE(result) << result.error();
    // Comparing the text also fixes the order of the fields. The debug list is empty because this
    // provider returns no trace, unlike the OpenAI test.
    EXPECT_EQ(core::encode(*result).dump(),
              R"({"provider":"ollama","model":"llama3.2","ok":true,"message":"Ollama is reachable.","debug":[]})");
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].method, "GET");
    EXPECT_EQ(fake.requests()[0].path, "/api/tags");
    const Json usage = usage_record();
    EXPECT_EQ(usage["provider"], "ollama");
    EXPECT_EQ(usage["model"], "llama3.2");
    EXPECT_EQ(usage["stage"], "tags");
    EXPECT_EQ(usage["status"], "success");
    EXPECT_EQ(usage["metadata"],
              (Json{{"baseUrl", fake.base()}, {"responseStatus", 200}, {"url", fake.base() + "/tags"}}));
}

TEST_F(OllamaTest, FailuresAreTheCommandErrorWithTheirRecord) {
    // A 500 and a refused connection give the user the same sentence; only the usage record tells
    // them apart, by responseStatus or transportError. Unlike OpenAI, the failure is the command's
    // error and not a result with ok set to false.
    const std::string sentence = "Could not connect to Ollama. Make sure Ollama is running.";
    fake.script({500, "{}"});
    auto failed = test_ai_provider({}, request(fake.base()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), sentence);
    Json usage = usage_record();
    EXPECT_EQ(usage["status"], "error");
    EXPECT_EQ(usage["metadata"]["responseStatus"], 500);

    std::filesystem::remove(project / ".folionest/ai/usage.jsonl");
    const std::string closed = closed_port_origin() + "/api";
    auto unreachable = test_ai_provider({}, request(closed));
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(), sentence);
    usage = usage_record();
    EXPECT_EQ(usage["status"], "error");
    EXPECT_FALSE(usage["metadata"]["transportError"].get<std::string>().empty());
    EXPECT_EQ(usage["metadata"]["url"], closed + "/tags");
    EXPECT_EQ(usage["metadata"]["baseUrl"], closed);
}

TEST_F(OllamaTest, CommandRunsWithoutAProject) {
    // Goes through the command by name with JSON arguments and leaves out the project. The given
    // model "m" is kept, where a blank one became llama3.2 above.
    const Answer answer = call_with_app(
        {}, "test_ai_provider",
        Json{{"request", {{"provider", "ollama"}, {"model", "m"}, {"ollamaBaseUrl", fake.base()}}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["model"], "m");
    EXPECT_TRUE(std::filesystem::is_empty(project.path()));
}

}  // namespace
}  // namespace folionest::providers
