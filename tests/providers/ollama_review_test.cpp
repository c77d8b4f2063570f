// The Ollama client, the AI review command on both providers, and a provider
// that never answers leaving the worker pool free.
#include <gtest/gtest.h>

#include <future>

#include "ai/providers/ollama.hpp"
#include "commands/dispatch.hpp"
#include "core/answer.hpp"
#include "core/application.hpp"
#include "core/worker_pool.hpp"
#include "support/ai_fakes.hpp"
#include "support/temp_dir.hpp"

namespace folionest::providers {
namespace {

using namespace folionest::testing;

// The values are untidy on purpose: a padded mode, an empty model, a trailing slash on the base
// URL, and messages with odd roles or blank content. Tests compare what was sent and recorded with
// the tidied forms.
providers::GenerateAIResponseRequest ollama_request(const std::string& base, const std::string& project) {
    providers::GenerateAIResponseRequest r;
    r.projectPath = project;
    r.provider = "ollama";
    r.mode = " line-editor ";
    r.model = "";
    r.ollamaBaseUrl = base + "/";
    r.messages = {{"Assistant", "prior"}, {" system ", "Sys"}, {"user", "  "}, {"user", " Hi "}};
    return r;
}

TEST(Ollama, SendsOneChatAndMetersIt) {
    OllamaFake fake;
    TempDir project;
    auto r = ollama_request(fake.base(), project.path().string());
    // The model is passed as an argument, and the body sent below carries "llama3.2" even though
    // r.model is empty.
    auto result = request_ollama_chat("llama3.2", r);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, "Local answer.");
    EXPECT_FALSE(result->responseId);
    ASSERT_EQ(result->requests.size(), 1u);
    EXPECT_EQ(result->requests[0].label, "Ollama chat API");
    EXPECT_EQ(result->requests[0].requestHeaders, std::vector<std::string>{"Content-Type: application/json"});
    auto sent = fake.requests().at(0);
    EXPECT_EQ(sent.path, "/api/chat");
    EXPECT_EQ(sent.header("Authorization"), "");
    // Comparing the exact text pins several rules at once. "Assistant" is sent as "user", " system
    // " loses its spaces, and the blank message is dropped, while " Hi " keeps its padding. The
    // default temperature is a float 0.4 widened to double, hence the long fraction.
    EXPECT_EQ(sent.body, R"({"messages":[{"content":"prior","role":"user"},{"content":"Sys","role":"system"},)"
                         R"({"content":" Hi ","role":"user"}],"model":"llama3.2","options":{"temperature":0.4000000059604645},"stream":false})");
    ASSERT_EQ(result->usageEventIds.size(), 1u);
    Json usage = Json::parse(read_file(project / ".folionest/ai/usage.jsonl"));
    EXPECT_EQ(usage["id"], result->usageEventIds[0]);
    // The feature is "ai-" plus the trimmed mode, so " line-editor " becomes "ai-line-editor". The
    // direct calls at the end of this test show the exceptions: an empty mode gives "ai" and
    // "summarize" gets no prefix.
    EXPECT_EQ(usage["feature"], "ai-line-editor");
    EXPECT_EQ(usage["status"], "success");
    EXPECT_EQ(usage["metadata"]["responseStatus"], 200);
    // The slash that ollama_request appended is gone from the recorded URL.
    EXPECT_EQ(usage["metadata"]["baseUrl"], fake.base());

    r.responseFormat = "json";
    // Unlike 0.4, the value 1.0 is exact in a float, so it can be compared directly after
    // widening.
    r.temperature = 1.0f;
    ASSERT_TRUE(request_ollama_chat("m", r));
    Json body = fake.requests().at(1).json();
    EXPECT_EQ(body["format"], "json");
    EXPECT_EQ(body["options"]["temperature"], 1.0);
    EXPECT_EQ(ollama_usage_feature(""), "ai");
    EXPECT_EQ(ollama_usage_feature(" summarize "), "summarize");
}

TEST(Ollama, FailuresCarryOneTraceAndAUsageRecord) {
    OllamaFake fake;
    TempDir project;
    struct Case {
        ScriptedReply reply;
        std::string message;
    };
    // A missing model is recognised by status 404 or by "not found" in the error text, whatever
    // its letter case. A 200 reply that does not parse, or whose content is only whitespace,
    // counts as an empty response.
    const std::vector<Case> cases = {
        {{404, "{}"}, "The selected Ollama model was not found. Pull the model first."},
        {{500, R"({"error":"model 'x' NOT FOUND"})"}, "The selected Ollama model was not found. Pull the model first."},
        {{500, R"({"error":"boom"})"}, "Could not connect to Ollama. Make sure Ollama is running."},
        {{200, "not json"}, "The AI provider returned an empty response."},
        {{200, R"({"message":{"content":"  \n"}})"}, "The AI provider returned an empty response."},
    };
    auto r = ollama_request(fake.base(), project.path().string());
    for (const auto& c : cases) {
        fake.script(c.reply);
        auto result = request_ollama_chat("m", r);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
        ASSERT_EQ(result.error().requests.size(), 1u);
        EXPECT_EQ(result.error().requests[0].responseStatus, c.reply.status);
    }
    // Nothing listens on this port, so no reply arrives. The error still carries one request
    // trace, but that trace has no response status.
    r.ollamaBaseUrl = closed_port_origin() + "/api";
    auto unsent = request_ollama_chat("m", r);
    ASSERT_FALSE(unsent);
    EXPECT_EQ(unsent.error().message, "Could not connect to Ollama. Make sure Ollama is running.");
    EXPECT_FALSE(unsent.error().requests.at(0).responseStatus);
    std::istringstream in(read_file(project / ".folionest/ai/usage.jsonl"));
    std::vector<Json> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(Json::parse(l));
    // One usage line per call, failed ones included: five scripted cases plus the closed port.
    ASSERT_EQ(lines.size(), cases.size() + 1);
    // Index 3 is the 200 reply with "not json". The caller got an error, yet the record says
    // "success", so usage status follows the HTTP exchange and not whether the text was usable.
    EXPECT_EQ(lines[3]["status"], "success");
    EXPECT_EQ(lines.back()["status"], "error");
    EXPECT_TRUE(lines.back()["metadata"].contains("transportError"));

    // A blank project path leaves no place for a usage record. The chat must still succeed, just
    // without usage ids.
    r.projectPath = "  ";
    r.ollamaBaseUrl = fake.base();
    auto unmetered = request_ollama_chat("m", r);
    ASSERT_TRUE(unmetered);
    EXPECT_TRUE(unmetered->usageEventIds.empty());
}

struct ReviewAnswer {
    bool ok = false;
    std::string json;
};

// Runs one command through dispatch and waits for its answer.
ReviewAnswer invoke(const std::string& name, const Json& args, std::shared_ptr<core::ApplicationHandle> app = nullptr) {
    // The answer callback shares ownership of the promise. The waiting thread may wake and leave
    // this function while set_value is still returning on another thread, and a promise local to
    // this function could be destroyed under it.
    auto promise = std::make_shared<std::promise<ReviewAnswer>>();
    auto future = promise->get_future();
    commands::CommandCall call;
    call.name = name;
    call.args.value = args;
    call.app = std::move(app);
    call.answer = core::AnswerChannel([promise](bool ok, const std::string& json) { promise->set_value({ok, json}); });
    EXPECT_TRUE(commands::dispatch_ipc_command(std::move(call)));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

// Both fakes and the project folder live for one test. request() builds a new object on each call,
// so a test can change or erase fields without affecting its next request.
struct Review : ::testing::Test {
    GatewayFake gateway;
    OllamaFake ollama;
    TempDir project;
    Json request() {
        // The padded mode, empty model and blank sourceDocumentId are there to be normalised: the
        // tests expect "coach", a default model and a null in the provenance record.
        return Json{{"projectPath", project.path().string()}, {"provider", "openai"}, {"mode", " coach "},
                    {"model", ""}, {"messages", Json::array({{{"role", "user"}, {"content", "Look"}}})},
                    {"aiGatewayUrl", gateway.origin()}, {"aiAccessToken", gateway.token()},
                    {"sourceDocumentId", "  "}, {"sourceSelectionHash", "h1"}, {"ollamaBaseUrl", ollama.base()}};
    }
};

TEST_F(Review, AnswersOnBothProvidersWithProvenance) {
    gateway.script_managed("gw_9", text_response("resp", "Managed review."));
    ReviewAnswer managed = invoke("generate_ai_response", Json{{"request", request()}});
    ASSERT_TRUE(managed.ok) << managed.json;
    OrderedJson result = OrderedJson::parse(managed.json);
    // Checks the raw text because field order matters here and parsing into a sorted object would
    // hide it. 58 is the length of the expected literal, so the two must change together.
    EXPECT_EQ(managed.json.substr(0, 58), R"({"provider":"openai","model":"gpt-5.5","mode":"coach","con)");
    EXPECT_EQ(result["content"], "Managed review.");

    Json local = request();
    // The padded provider has to be trimmed before it can select Ollama; the answer reports it as
    // "ollama".
    local["provider"] = " ollama ";
    local["mode"] = "ai-note-title";
    ReviewAnswer viaOllama = invoke("generate_ai_response", Json{{"request", local}});
    ASSERT_TRUE(viaOllama.ok) << viaOllama.json;
    Json second = Json::parse(viaOllama.json);
    EXPECT_EQ(second["provider"], "ollama");
    EXPECT_EQ(second["model"], "llama3.2");
    EXPECT_EQ(second["content"], "Local answer.");

    std::istringstream in(read_file(project / ".folionest/ai/provenance.jsonl"));
    std::vector<Json> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(Json::parse(l));
    // The file gains one line per answered call, in call order: the managed review first, then the
    // Ollama one.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["id"], result["provenanceId"]);
    // A managed call records the id scripted at the gateway. The Ollama call has no such id known
    // in advance, so below only the number of ids is checked.
    EXPECT_EQ(lines[0]["usageEventIds"], Json::array({"gw_9"}));
    EXPECT_TRUE(lines[0]["sourceDocumentId"].is_null());
    EXPECT_EQ(lines[0]["sourceSelectionHash"], "h1");
    EXPECT_EQ(lines[0]["codexEntryIds"], Json::array());
    EXPECT_EQ(lines[0]["promptTemplateVersion"], "ai-prompts-v1");
    EXPECT_EQ(lines[0]["acceptedByUser"], false);
    EXPECT_EQ(lines[1]["mode"], "ai-note-title");
    EXPECT_EQ(lines[1]["usageEventIds"].size(), 1u);
}

// Most requests here break two rules at once, and the sentence that comes back shows which check
// runs first: project path, then mode, then messages. Keep the double faults when editing, since a
// single fault would no longer prove the order.
TEST_F(Review, RefusalsComeInOrder) {
    auto sentence = [](const ReviewAnswer& a) {
        EXPECT_FALSE(a.ok);
        return Json::parse(a.json).get<std::string>();
    };
    Json r = request();
    r["projectPath"] = (project / "missing").string();
    // Modes are case-sensitive: "Coach" is refused although "coach" is valid.
    r["mode"] = "Coach";
    EXPECT_TRUE(sentence(invoke("generate_ai_response", Json{{"request", r}})).starts_with("Project path is not a directory"));
    r = request();
    r["mode"] = "Coach";
    r["messages"] = Json::array();
    EXPECT_EQ(sentence(invoke("generate_ai_response", Json{{"request", r}})), "Choose a valid AI review mode.");
    // With a valid mode and the messages still empty, the next check in line gets to answer.
    r["mode"] = "summarize";
    EXPECT_EQ(sentence(invoke("generate_ai_response", Json{{"request", r}})), "Add a prompt before asking AI for feedback.");
    r = request();
    r.erase("aiAccessToken");
    EXPECT_EQ(sentence(invoke("generate_ai_response", Json{{"request", r}})),
              "Sign in is required to use Folionest Managed AI.");
    r = request();
    // Both fields are missing, and the error names provider, so that one is reported first.
    r.erase("mode");
    r.erase("provider");
    EXPECT_EQ(sentence(invoke("generate_ai_response", Json{{"request", r}})),
              "invalid args `request` for command `generate_ai_response`: missing field `provider`");
    // None of the refusals may reach the gateway or leave a provenance record.
    EXPECT_EQ(gateway.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(project / ".folionest/ai/provenance.jsonl"));
}

TEST_F(Review, AProviderThatNeverAnswersLeavesThePoolFree) {
    // Two more calls than the larger of four and the hardware thread count: 6 on a two-thread
    // machine, 10 on an eight-thread one. The floor of four also covers hardware_concurrency
    // returning 0 when it cannot tell.
    const unsigned waiting = std::max(4u, std::thread::hardware_concurrency()) + 2;
    std::vector<std::future<ReviewAnswer>> calls;
    for (unsigned i = 0; i < waiting; ++i) {
        gateway.script({200, "", "application/json", false, true});
        // invoke blocks until its answer comes, so each call needs a thread of its own;
        // std::launch::async rules out deferred execution, which would start nothing before get().
        calls.push_back(std::async(std::launch::async, [this] { return invoke("generate_ai_response", Json{{"request", request()}}); }));
    }
    // Polls for up to about five seconds (500 times 10 ms) until all calls hang at once. Without
    // this wait the task below could start before the workers are occupied and prove nothing.
    for (int i = 0; i < 500 && gateway.hanging() < waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gateway.hanging(), waiting);
    // Every worker of the base pool is waiting; another task still starts.
    std::promise<void> ran;
    auto started = ran.get_future();
    core::spawn_task([&ran] { ran.set_value(); });
    EXPECT_EQ(started.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The release has to come before the get() calls, which would otherwise wait on requests that
    // are still hanging.
    gateway.release();
    for (auto& c : calls) EXPECT_FALSE(c.get().ok);
}

}  // namespace
}  // namespace folionest::providers
