// The editorial-board chat turn against the loopback gateway and Ollama fakes.
#include <gtest/gtest.h>

#include <functional>

#include "ai/chat/turn.hpp"
#include "core/decode.hpp"
#include "core/json.hpp"
#include "project/library_fixture.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_calls.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::chat {
namespace {

using namespace folionest::testing;

// Sends chat turns through the app command to fake model services on this machine and checks the
// reply together with the provenance file in the book folder. The fixture gives each test its own
// fakes and book, and a test then scripts answers or changes fields of one valid request. Failures
// of the model come back as a normal reply with ok false, while bad requests and a provenance line
// that cannot be written are errors of the command. Counting requests at the fakes shows whether a
// model was asked at all.
std::vector<Json> provenance_lines(const std::filesystem::path& book) {
    std::vector<Json> lines;
    std::istringstream in(read_file(book / ".folionest/ai/provenance.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

struct ChatTurn : ::testing::Test {
    GatewayFake gateway;
    OllamaFake ollama;
    TempDir book;
    EventRecorder recorder;
    void SetUp() override {
        write_file(book / "book.md", "---\ntitle: B\n---\n");
        // The folder must exist, since the request names it as its project path.
        std::filesystem::create_directories(book / "manuscript");
    }
    // Built anew at each call, so a test may change or erase fields freely. The project path is
    // the manuscript folder, not the book itself, which makes the turn find the book root above
    // it.
    Json request() {
        return Json{{"projectPath", (book / "manuscript").string()},
                    {"provider", "openai"},
                    {"mode", " chat "},
                    {"personaId", "continuity-editor"},
                    {"model", ""},
                    {"messages", Json::array({{{"role", "user"}, {"content", "Is chapter 2 consistent?"}}})},
                    {"sourceDocumentId", "manuscript/ch2.md"},
                    {"codexEntryIds", Json::array({"codex/a.md"})},
                    {"aiGatewayUrl", gateway.origin()},
                    {"aiAccessToken", gateway.token()},
                    {"ollamaBaseUrl", ollama.base()}};
    }
    Answer turn(const Json& r) { return call_with_app(*recorder.handle(), "generate_ai_chat_response", {{"request", r}}); }
};

TEST_F(ChatTurn, AnAnswerComesBackInOrderWithItsProvenanceInTheBookFolder) {
    gateway.script_managed("gw_1", text_response("  resp_1 ", " Yes, mostly.\n"));
    Answer answer = turn(request());
    ASSERT_TRUE(answer.ok) << answer.text;
    // The model was sent empty and comes back as the default, and the mode has lost its blanks.
    EXPECT_TRUE(answer.text.starts_with(R"({"provider":"openai","model":"gpt-5.5","mode":"chat","ok":true,"messa)"));
    // OrderedJson keeps the keys as they were written; Json would sort them and hide a changed
    // order.
    OrderedJson reply = OrderedJson::parse(answer.text);
    std::vector<std::string> keys;
    for (const auto& item : reply.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"provider", "model", "mode", "ok", "message", "content", "responseId",
                                              "provenanceId", "canonProposals", "evidenceTrace", "debug",
                                              "tierRefused"}));
    // The text of the answer keeps its blanks and line break, while the response id is trimmed.
    EXPECT_EQ(reply["content"], " Yes, mostly.\n");
    EXPECT_EQ(reply["responseId"], "resp_1");
    const std::string id = reply["provenanceId"];
    EXPECT_TRUE(std::regex_match(id, std::regex("ai_[0-9]+"))) << id;
    EXPECT_EQ(reply["message"], "Saved local provenance " + id);
    EXPECT_EQ(reply["canonProposals"], OrderedJson::array());
    EXPECT_EQ(reply["evidenceTrace"].dump(), R"({"toolCalls":[]})");
    ASSERT_EQ(reply["debug"].size(), 1u);
    EXPECT_EQ(reply["debug"][0]["responseStatus"], 200);

    // The record belongs to the book root, even though the request pointed to the folder below it.
    EXPECT_FALSE(std::filesystem::exists(book / "manuscript/.folionest/ai/provenance.jsonl"));
    auto lines = provenance_lines(book.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["id"], id);
    EXPECT_EQ(lines[0]["mode"], "chat");
    EXPECT_EQ(lines[0]["personaResponseId"], "resp_1");
    EXPECT_EQ(lines[0]["sourceDocumentId"], "manuscript/ch2.md");
    EXPECT_EQ(lines[0]["codexEntryIds"], Json::array({"codex/a.md"}));
    // The id the gateway gave with its answer is recorded as the usage event.
    EXPECT_EQ(lines[0]["usageEventIds"], Json::array({"gw_1"}));
    EXPECT_EQ(lines[0]["acceptedByUser"], false);
}

TEST_F(ChatTurn, ProposalsAndToolTracesOfTheTurnAreReturned) {
    // The first callback offers one tool, the second answers the model's call with a finished
    // proposal and a trace. No codex file is written here.
    providers::ToolLayer tools{
        [](Json& body, int) {
            body["tools"] = Json::array({{{"type", "function"}, {"name", "propose_codex_create"}}});
        },
        [](const std::filesystem::path& root, const GenerateAIResponseRequest&, const std::string&, const std::string&,
           const std::string&, const providers::FunctionCall& call)
            -> std::expected<providers::ToolCallOutcome, std::string> {
            providers::ToolCallTrace trace{call.name, Json::object(), "ok", "proposal"};
            return providers::ToolCallOutcome{
                Json{{"projectPath", root.string()}, {"type", "codex_create_proposal"}, {"action", "create"},
                     {"entryType", "character"}, {"path", "codex/characters/ann.md"}, {"name", "Ann"},
                     {"changeSummary", "New character"}, {"originalExcerpt", ""}, {"proposedMarkdown", "# Ann"},
                     {"applied", false}, {"warnings", Json::array()}},
                trace};
        }};
    // The first answer has no text and asks for the tool; the second is the reply after the tool's
    // result. The turn has to go back to the model between them.
    gateway.script_managed("gw_1", text_response("r1", "", Json::array({function_call_item("c1", "propose_codex_create")})));
    gateway.script_managed("gw_2", text_response("r2", "I proposed Ann."));
    GenerateAIResponseRequest r;
    // The decoder answers an error when there is one, so false means the request was read.
    ASSERT_FALSE(core::decode_record_value(request(), r));
    // Called directly, since this is the way to hand in a tool layer of the test's own.
    auto reply = generate_ai_chat_response(*recorder.handle(), r, tools);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->content, "I proposed Ann.");
    const std::string json = core::to_compact_json(core::encode(*reply));
    // The project path is the book root that was passed to the tool. The title and target section,
    // which the tool left out, are written as null.
    EXPECT_NE(json.find(R"("canonProposals":[{"projectPath":")" + book.path().string() +
                        R"(","type":"codex_create_proposal","action":"create","entryType":"character",)"
                        R"("path":"codex/characters/ann.md","name":"Ann","title":null,"targetSection":null,)"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("evidenceTrace":{"toolCalls":[{"toolName":"propose_codex_create")"), std::string::npos);
    // One debug trace for each of the two model calls.
    EXPECT_EQ(reply->debug.size(), 2u);
}

TEST_F(ChatTurn, FailedModelCallsAnswerOkFalseWithTheirTraces) {
    struct Case {
        const char* name;
        // Changes the request or scripts the gateway just before the turn, so each case sets up
        // its own failure.
        std::function<void(Json&)> prepare;
        std::string message;
        std::size_t traces;
        bool tierRefused = false;
    };
    // Without a token the turn stops before any call, hence no trace; the others leave one. The
    // gateway's own message is passed on for the 429, which is also the one case that sets
    // tierRefused. An HTML page gives a general message, and its text, though it speaks of signing
    // in, is not shown.
    const std::vector<Case> cases = {
        {"no sign-in", [](Json& r) { r.erase("aiAccessToken"); }, "Sign in is required to use Folionest Managed AI.", 0},
        {"gateway error",
         [this](Json&) { gateway.script_json(Json{{"error", {{"message", "Quota exceeded."}}}}, 429); },
         "Quota exceeded.", 1, true},
        {"a sentence that says try again",
         [this](Json&) { gateway.script({200, "<html>Please sign in and try again.</html>", "text/html"}); },
         "Folionest Managed AI sent an answer that could not be read. Check your connection and try again.", 1},
        {"ollama down",
         [](Json& r) {
             r["provider"] = "ollama";
             r["ollamaBaseUrl"] = closed_port_origin() + "/api";
         },
         "Could not connect to Ollama. Make sure Ollama is running.", 1},
        // A 20 MB answer is never shown or stored.
        {"20 MB answer",
         [this](Json&) { gateway.script_managed("gw_big", text_response("resp_big", std::string(20'000'000, 'a'))); },
         "The chat reply that came back runs to 20,000,000 characters, more than the 200,000 Folionest accepts, so "
         "nothing was inserted or stored.",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json r = request();
        c.prepare(r);
        Answer answer = turn(r);
        // The command itself succeeds; the failure is told by ok false inside the reply.
        ASSERT_TRUE(answer.ok) << answer.text;
        Json reply = answer.json();
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["message"], c.message);
        EXPECT_TRUE(reply["content"].is_null());
        EXPECT_TRUE(reply["provenanceId"].is_null());
        EXPECT_EQ(reply["debug"].size(), c.traces);
        EXPECT_EQ(reply["tierRefused"], c.tierRefused);
        EXPECT_EQ(reply["evidenceTrace"]["toolCalls"], Json::array());
    }
    // Checked after the loop, so it holds for all the cases: a failed turn leaves no provenance.
    EXPECT_FALSE(std::filesystem::exists(book / ".folionest/ai/provenance.jsonl"));
}

TEST_F(ChatTurn, AnOllamaTurnHasNoResponseIdAndOneTrace) {
    Json r = request();
    // The blanks are trimmed before the provider is chosen, and the reply names it without them.
    r["provider"] = " ollama ";
    Answer answer = turn(r);
    ASSERT_TRUE(answer.ok) << answer.text;
    Json reply = answer.json();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["provider"], "ollama");
    EXPECT_EQ(reply["model"], "llama3.2");
    EXPECT_EQ(reply["content"], "Local answer.");
    EXPECT_TRUE(reply["responseId"].is_null());
    EXPECT_EQ(reply["debug"].size(), 1u);
    // The record keeps the field and sets it to null, as Ollama's answer brings no response id.
    EXPECT_EQ(provenance_lines(book.path()).at(0)["personaResponseId"], nullptr);
    // A gateway address and token are in the request too, but a local turn must not contact the
    // gateway.
    EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(ChatTurn, RefusalsAndTheEmptyConversation) {
    Json r = request();
    // The mode is trimmed but its case counts, so "Chat" is no mode at all. "coach" is a known
    // mode and gets the other message.
    r["mode"] = "Chat";
    EXPECT_EQ(turn(r).error(), "Choose a valid AI review mode.");
    r["mode"] = "coach";
    EXPECT_EQ(turn(r).error(), "Choose chat mode before sending a chat message.");
    TempDir loose;
    r = request();
    r["projectPath"] = loose.path().string();
    EXPECT_TRUE(turn(r).error().starts_with("Not a book project: ")) << turn(r).error();
    r = request();
    r.erase("messages");
    EXPECT_EQ(turn(r).error(),
              "invalid args `request` for command `generate_ai_chat_response`: missing field `messages`");

    r = request();
    r["provider"] = "ollama";
    r["model"] = " my-model ";
    // An empty list is a valid request and gets a reply with ok false, unlike the missing field
    // above, which is an error.
    r["messages"] = Json::array();
    Answer empty = turn(r);
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.text,
              R"({"provider":"ollama","model":"my-model","mode":"chat","ok":false,"message":"Add a prompt before chatting.",)"
              R"("content":null,"responseId":null,"provenanceId":null,"canonProposals":[],"evidenceTrace":{"toolCalls":[]},"debug":[],"tierRefused":false})");
    r["provider"] = "openai";
    r["model"] = "";
    // The empty model stays empty, because the turn ends before a default is filled in.
    EXPECT_EQ(turn(r).json()["model"], "");
    // Covers the whole test: neither the refusals nor the empty conversations reached a model.
    EXPECT_EQ(ollama.request_count() + gateway.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(book / ".folionest/ai/provenance.jsonl"));
}

TEST_F(ChatTurn, AnAnswerWhoseProvenanceCannotBeWrittenIsRefused) {
    // A file with the folder's name makes it impossible to create the folder or the provenance
    // file in it.
    write_file(book / ".folionest/ai", "a file where the folder belongs");
    Answer answer = turn(request());
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.error().empty());
    // The model was asked and had answered, so the refusal comes afterwards: an answer without its
    // record is not handed out.
    EXPECT_EQ(gateway.request_count(), 1u);
}

}  // namespace
}  // namespace folionest::ai::chat
