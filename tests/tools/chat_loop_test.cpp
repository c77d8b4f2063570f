// Chat turns that call the tools, end to end against the loopback gateway.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "project/library_fixture.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_calls.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::tools {
namespace {

using namespace folionest::testing;

struct ToolTurn : ::testing::Test {
    GatewayFake gateway;
    TempDir book;
    EventRecorder recorder;
    void SetUp() override {
        write_file(book / "book.md", "---\ntitle: B\n---\n");
        write_file(book / "manuscript/chapter-1.md", "---\ninclude_in_manuscript: true\n---\n# One\n\nMara sails.\n");
        write_file(book / "codex/characters/mara.md", "---\nname: Mara\n---\n# Mara\n\nA pilot.\n");
    }
    Json request(const std::string& persona) {
        return Json{{"projectPath", book.path().string()},
                    {"provider", "openai"},
                    {"mode", "chat"},
                    {"personaId", persona},
                    {"model", ""},
                    {"messages", Json::array({{{"role", "user"}, {"content", "Who is Mara?"}}})},
                    {"aiGatewayUrl", gateway.origin()},
                    {"aiAccessToken", gateway.token()},
                    {"clientOperationId", "ui-1"}};
    }
    Answer turn(const Json& r) {
        return call_with_app(*recorder.handle(), "generate_ai_chat_response", {{"request", r}});
    }
    std::vector<Json> tool_log() {
        std::vector<Json> lines;
        std::istringstream in(read_file(book / ".folionest/logs/app.jsonl"));
        for (std::string line; std::getline(in, line);) {
            Json record = Json::parse(line);
            if (record["event"] == "ai.advisor_tool_call") lines.push_back(record);
        }
        return lines;
    }
};

TEST_F(ToolTurn, TheModelsCallsRunAndTheirResultsGoBack) {
    const Json create{{"entryType", "location"}, {"name", "Quay"}, {"changeSummary", "Needed"},
                      {"fields", Json::array()},    {"customFields", Json::array()}, {"markdownBody", ""},
                      {"soulMarkdown", ""}};
    gateway.script_managed(
        "gw_1", text_response("r1", "",
                              Json::array({function_call_item("c1", "get_character_context", R"({"name":"mara"})"),
                                           function_call_item("c2", "propose_codex_create", create.dump()),
                                           function_call_item("c3", "get_location_context", R"({"name":"Quay"})"),
                                           function_call_item("c4", "get_book", "")})));
    gateway.script_managed("gw_2", text_response("r2", "Mara is a pilot."));
    Answer answer = turn(request("continuity-editor"));
    ASSERT_TRUE(answer.ok) << answer.text;
    Json reply = answer.json();
    ASSERT_EQ(reply["ok"], true) << answer.text;
    EXPECT_EQ(reply["content"], "Mara is a pilot.");

    auto received = gateway.requests();
    ASSERT_EQ(received.size(), 2u);
    const Json first = received[0].json()["input"]["body"];
    EXPECT_EQ(first["tools"].size(), 18u);
    EXPECT_EQ(first["parallel_tool_calls"], false);
    const Json next = received[1].json()["input"]["body"];
    EXPECT_EQ(next["tools"].size(), 18u);
    ASSERT_EQ(next["input"].size(), 4u);
    std::vector<std::string> ids;
    for (const auto& item : next["input"]) {
        EXPECT_EQ(item["type"], "function_call_output");
        ids.push_back(item["call_id"]);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
    const Json lookup = Json::parse(next["input"][0]["output"].get<std::string>());
    EXPECT_EQ(lookup["path"], "codex/characters/mara.md");
    EXPECT_TRUE(next["input"][0]["output"].get<std::string>().starts_with(R"({"aliases":[],"entryType":"character",)"));
    EXPECT_EQ(Json::parse(next["input"][2]["output"].get<std::string>())["found"], false);
    EXPECT_EQ(Json::parse(next["input"][3]["output"].get<std::string>())["unitCount"], 1);

    const Json& traces = reply["evidenceTrace"]["toolCalls"];
    ASSERT_EQ(traces.size(), 4u);
    std::vector<std::string> kinds;
    for (const auto& t : traces) kinds.push_back(t["resultKind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"lookup", "proposal", "missing", "manuscript"}));
    EXPECT_EQ(traces[0]["arguments"], (Json{{"name", "mara"}}));
    EXPECT_EQ(traces[1]["summary"], "Needed");
    EXPECT_EQ(traces[2]["missing"], true);
    EXPECT_EQ(traces[3]["arguments"], Json::object());

    ASSERT_EQ(reply["canonProposals"].size(), 1u);
    EXPECT_EQ(reply["canonProposals"][0]["path"], "codex/locations/quay.md");
    EXPECT_EQ(reply["canonProposals"][0]["type"], "codex_create_proposal");
    EXPECT_FALSE(std::filesystem::exists(book / "codex/locations/quay.md"));

    auto logged = tool_log();
    ASSERT_EQ(logged.size(), 4u);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i]["level"], "info");
        EXPECT_EQ(logged[i]["stage"], "tool");
        EXPECT_EQ(logged[i]["metadata"]["callId"], ids[i]);
        EXPECT_TRUE(logged[i]["operationId"].is_string());
    }
    EXPECT_EQ(logged[1]["metadata"]["toolName"], "propose_codex_create");

    std::size_t finished = 0;
    for (const auto& [event, payload] : recorder.events())
        if (payload.contains("toolCall") && !payload["toolCall"].is_null()) ++finished;
    EXPECT_EQ(finished, 4u);
}

TEST_F(ToolTurn, TheFirstTimeReadersRefusedCallIsAnsweredAndTheTurnGoesOn) {
    gateway.script_managed("gw_1", text_response("r1", "", Json::array({function_call_item("c1", "get_book"),
                                                                        function_call_item("c2", "search_codex",
                                                                                           R"({"query":"Mara"})")})));
    gateway.script_managed("gw_2", text_response("r2", "I only know the pages."));
    Answer answer = turn(request("first-time-reader"));
    ASSERT_TRUE(answer.ok) << answer.text;
    Json reply = answer.json();
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["content"], "I only know the pages.");
    const std::string refusal = "The First-Time Reader can only read manuscript text; search_codex is not available.";
    ASSERT_EQ(gateway.request_count(), 2u);
    EXPECT_EQ(gateway.requests()[0].json()["input"]["body"]["tools"].size(), 2u);
    const Json outputs = gateway.requests()[1].json()["input"]["body"]["input"];
    EXPECT_EQ(outputs[1]["call_id"], "c2");
    EXPECT_EQ(Json::parse(outputs[1]["output"].get<std::string>()), (Json{{"error", refusal}, {"missing", true}}));

    auto logged = tool_log();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0]["level"], "info");
    EXPECT_EQ(logged[1]["level"], "error");
    EXPECT_EQ(logged[1]["metadata"]["resultKind"], "missing");
    EXPECT_EQ(logged[1]["message"], refusal);
}

// Links out of the book, to a file or through a folder, are never read for the model.
TEST_F(ToolTurn, LinksOutOfTheBookAreNeverReadOrSent) {
    TempDir outside;
    const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";
    write_file(outside / "ssh/id_rsa", key);
    write_file(outside / "ssh/notes.md", "---\ninclude_in_manuscript: true\n---\n# Keys\n\nHost jump.example.net\n");
    write_file(outside / "diary.md", "---\ninclude_in_manuscript: true\n---\n# Diary\n\nMy bank PIN is 4096.\n");
    std::filesystem::create_symlink(outside / "diary.md", book / "manuscript/chapter-2.md");
    std::filesystem::create_directory_symlink(outside / "ssh", book / "manuscript/keys");

    const Json refs{{"refs", {"manuscript/chapter-2.md", "manuscript/keys/id_rsa", "manuscript/keys/notes.md",
                              "Diary", "Keys", "2", "current"}}};
    gateway.script_managed("gw_1", text_response("r1", "", Json::array({function_call_item("c1", "get_manuscript_context",
                                                                                           refs.dump()),
                                                                        function_call_item("c2", "get_book")})));
    gateway.script_managed("gw_2", text_response("r2", "Read."));
    Json r = request("developmental-editor");
    r["sourceDocumentId"] = "manuscript/keys/id_rsa";
    Answer answer = turn(r);
    ASSERT_TRUE(answer.ok) << answer.text;
    ASSERT_EQ(answer.json()["ok"], true) << answer.text;

    auto received = gateway.requests();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& sent : received)
        for (const std::string secret : {"OPENSSH", "b3BlbnNzaC1rZXktdjEAAAAA", "4096", "jump.example.net"})
            EXPECT_EQ(sent.body.find(secret), std::string::npos) << secret;
    EXPECT_EQ(answer.text.find("OPENSSH"), std::string::npos);
    EXPECT_EQ(answer.text.find("4096"), std::string::npos);

    const Json outputs = received[1].json()["input"]["body"]["input"];
    const Json context = Json::parse(outputs[0]["output"].get<std::string>());
    const std::string refusal = "Manuscript path must stay inside the project.";
    std::map<std::string, std::string> missing;
    for (const auto& m : context["missingRefs"]) missing[m["ref"]] = m["message"];
    EXPECT_EQ(missing["manuscript/chapter-2.md"], refusal);
    EXPECT_EQ(missing["manuscript/keys/id_rsa"], refusal);
    EXPECT_EQ(missing["manuscript/keys/notes.md"], refusal);
    EXPECT_EQ(missing["current"], refusal);
    EXPECT_EQ(missing.count("Diary"), 1u);
    EXPECT_EQ(missing.count("Keys"), 1u);
    EXPECT_EQ(missing.count("2"), 1u);
    const Json book = Json::parse(outputs[1]["output"].get<std::string>());
    EXPECT_EQ(book["unitCount"], 1);
}

TEST_F(ToolTurn, AChatThroughGenerateAIResponseOffersTheToolsToo) {
    gateway.script_managed("gw_1", text_response("r1", "", Json::array({function_call_item("c1", "list_codex_entries",
                                                                                           R"({"entryType":"character"})")})));
    gateway.script_managed("gw_2", text_response("r2", "One character."));
    Answer answer = call_with_app(*recorder.handle(), "generate_ai_response", {{"request", request("writing-coach")}});
    ASSERT_TRUE(answer.ok) << answer.text;
    auto received = gateway.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].json()["input"]["body"]["tools"].size(), 18u);
    const Json output = Json::parse(received[1].json()["input"]["body"]["input"][0]["output"].get<std::string>());
    EXPECT_EQ(output["entries"].size(), 1u);
    EXPECT_EQ(tool_log().size(), 1u);
}

// What the service hears of the tools names paths inside the book only: no
// book folder (projectPath) and no home folder, in found and not-found
// lookups, listings, searches and proposals alike.
TEST_F(ToolTurn, ToolResultsNamePathsInsideTheBookOnly) {
    const Json calls = Json::array({function_call_item("c1", "get_character_context", R"({"name":"Nobody"})"),
                                    function_call_item("c2", "list_codex_entries", R"({"entryType":"character"})"),
                                    function_call_item("c3", "search_codex", R"({"query":"Mara"})"),
                                    function_call_item("c4", "get_character_context", R"({"name":"Mara"})"),
                                    function_call_item("c5", "propose_character_update",
                                                       R"({"name":"Mara","changeSummary":"Older"})")});
    gateway.script_managed("gw_1", text_response("r1", "", calls));
    gateway.script_managed("gw_2", text_response("r2", "Done."));
    const std::string home = book.path().parent_path().string();
    const char* before = std::getenv("HOME");
    const std::string kept = before ? before : "";
    ::setenv("HOME", home.c_str(), 1);
    Answer answer = turn(request("editorial-board"));
    if (before) ::setenv("HOME", kept.c_str(), 1);
    else ::unsetenv("HOME");
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto received = gateway.requests();
    ASSERT_EQ(received.size(), 2u);
    const Json outputs = received[1].json()["input"]["body"]["input"];
    ASSERT_EQ(outputs.size(), 5u);
    for (const auto& item : outputs) {
        const std::string output = item["output"];
        SCOPED_TRACE(output.substr(0, 300));
        EXPECT_EQ(output.find(book.path().string()), std::string::npos);
        EXPECT_EQ(output.find(home), std::string::npos);
        EXPECT_EQ(output.find("projectPath"), std::string::npos);
    }
    const Json missing = Json::parse(outputs[0]["output"].get<std::string>());
    EXPECT_EQ(missing["message"], "No character entry found for \"Nobody\" in the book");
    // The page still gets the proposal with the book it belongs to.
    const Json reply = answer.json();
    ASSERT_EQ(reply["canonProposals"].size(), 1u);
    EXPECT_EQ(reply["canonProposals"][0]["projectPath"], book.path().string());
}

}  // namespace
}  // namespace folionest::ai::tools
