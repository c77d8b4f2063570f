/*
 * Follows a request for a snapshot message from the app command to the AI provider and back. The
 * command sums up the book's uncommitted changes, sends the summary to the managed gateway or to
 * Ollama, cleans the reply down to one line and records the call in provenance.jsonl. Local fakes
 * play both providers, so the tests can read exactly what was sent. The last two tests call the
 * rules for defaults, cleaning and change lines directly, without a book or a provider.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "support/ai_fakes.hpp"
#include "support/app_calls.hpp"
#include "versions/git_fixture.hpp"
#include "versions/snapshot_message.hpp"
#include "versions/snapshots.hpp"

namespace folionest::versions {
namespace {

using namespace folionest::testing;

// GoogleTest builds a new fixture for each test, so the book, the request counts and the
// provenance file don't carry over from one to the next.
class SnapshotMessage : public ::testing::Test {
protected:
    GitBook book;
    GatewayFake gateway;
    OllamaFake ollama;
    EventRecorder recorder;

    // Asks from the notes folder, not the book root, so the command has to find the book above it:
    // summaries still name notes/a.md and provenance still lands in the root's .folionest. Keys in
    // extra replace the defaults; a nullptr there sends null and does not remove the key.
    Answer ask(Json extra = Json::object()) {
        Json request = {{"projectPath", (book.root() / "notes").string()},
                        {"provider", "openai"},
                        {"model", ""},
                        {"aiGatewayUrl", gateway.origin()},
                        {"aiAccessToken", gateway.token()}};
        request.update(extra);
        fs::create_directories(book.root() / "notes");
        return call_with_app(*recorder.handle(), "generate_book_snapshot_message", {{"request", request}});
    }
    // One JSON object a line, in file order, so back() is the last one written.
    std::vector<Json> provenance() const {
        std::vector<Json> out;
        std::istringstream in(read_file(book.root() / ".folionest/ai/provenance.jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
};

TEST_F(SnapshotMessage, FirstMessageCreatesTheHistoryAndSendsOnlyTheSummary) {
    book.write("notes/a.md", "one\ntwo\n");
    // A store file inside the book, there to show that it stays out of the summary.
    book.write(".folionest/index.sqlite", "store");
    // The reply exercises the cleaning on its way back: the blank first line is skipped, the
    // spaces and quotes around the message go, and the second line is ignored.
    gateway.script_managed("gw_1", text_response("resp_1", "\n  \"Add the first notes\"  \nSecond line"));
    auto answer = ask({{"executionTier", "standard"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json result = answer.json();
    EXPECT_EQ(result["message"], "Add the first notes");
    const std::string summary = result["summary"];
    EXPECT_TRUE(summary.starts_with("Changed files:\n- Added: .gitignore\n- Added: book.md\n- Added: notes/a.md\n"
                                    "Diff stat:\n"))
        << summary;
    // New files have no lines to count yet.
    EXPECT_NE(summary.find(" notes/a.md | 0\n 3 files changed, 0 insertions(+), 0 deletions(-)"), std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("sqlite"), std::string::npos);
    EXPECT_EQ(book.git({"config", "--bool", "folionest.snapshots.managed"}).out, "true\n");

    ASSERT_EQ(gateway.request_count(), 1u);
    const Json sent = gateway.requests()[0].json();
    EXPECT_EQ(sent["feature"], "book_snapshot_message");
    const Json& body = sent["input"]["body"];
    EXPECT_EQ(body["model"], "gpt-5.5");
    EXPECT_EQ(body["max_output_tokens"], 180);
    EXPECT_EQ(body["instructions"], kSnapshotMessageSystemText);
    // Equality, not a search: nothing but the intro and the summary may reach the provider as
    // input. The gateway gets one text with a "User:" label, while Ollama gets separate messages
    // without it.
    EXPECT_EQ(body["input"], "User:\n" + std::string(kSnapshotMessageUserIntro) + "\n\n" + summary);
    EXPECT_EQ(body["reasoning"]["effort"], "none");
    EXPECT_EQ(body["text"]["verbosity"], "low");

    auto lines = provenance();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(result["provenanceId"], lines[0]["id"]);
    Json line = lines[0];
    EXPECT_TRUE(line["operationId"].get<std::string>().starts_with("op_"));
    // These three values differ on every run. With them gone the rest can be compared as a whole,
    // so an added or missing key fails too.
    for (const char* key : {"id", "createdAt", "operationId"}) line.erase(key);
    EXPECT_EQ(line, Json({{"acceptedByUser", false},
                          {"executionTier", "standard"},
                          {"mode", "book-snapshot-message"},
                          {"model", "gpt-5.5"},
                          {"promptTemplateVersion", "ai-prompts-v1"},
                          {"provider", "openai"},
                          {"usageEventIds", {"gw_1"}}}));
}

TEST_F(SnapshotMessage, RenamesThroughOllamaAndNothingNewSendsNothing) {
    book.write("notes/a.md", "one\n");
    // Commits the first state, which leaves nothing to sum up; the request must then fail before
    // it reaches a provider or writes provenance. The commit is also what the rename below is
    // measured against.
    ASSERT_TRUE(create_book_snapshot({book.root().string(), "First"}));
    auto none = ask();
    EXPECT_EQ(none.error(), "There are no new changes to summarize.");
    EXPECT_EQ(gateway.request_count(), 0u);
    EXPECT_FALSE(fs::exists(book.root() / ".folionest/ai/provenance.jsonl"));

    // The content stays the same, which lets git pair the removed and the new file as a rename.
    fs::rename(book.root() / "notes/a.md", book.root() / "notes/b.md");
    book.write("book.md", read_file(book.root() / "book.md") + "More.\n");
    // Another letter case is the managed service, which needs a sign-in.
    EXPECT_EQ(ask({{"provider", "Ollama"}, {"aiGatewayUrl", nullptr}, {"aiAccessToken", nullptr}}).error(),
              "Sign in is required to use Folionest Managed AI.");
    // Spaces around the provider name are dropped. The model is empty in the request, so llama3.2
    // is filled in.
    auto local = ask({{"provider", " ollama "}, {"ollamaBaseUrl", ollama.base()}});
    ASSERT_TRUE(local.ok) << local.text;
    EXPECT_EQ(local.json()["message"], "Local answer.");
    const std::string summary = local.json()["summary"];
    EXPECT_TRUE(summary.starts_with("Changed files:\n- Changed: book.md\n- Renamed: notes/b.md (was notes/a.md)\n"
                                    "Diff stat:\n"))
        << summary;
    // One line was appended, hence "1 +". The spaces pad book.md to ten characters, the length of
    // notes/b.md.
    EXPECT_NE(summary.find("book.md    | 1 +"), std::string::npos) << summary;
    // The refused "Ollama" request above must not have reached this server.
    ASSERT_EQ(ollama.request_count(), 1u);
    const Json sent = ollama.requests()[0].json();
    EXPECT_EQ(sent["model"], "llama3.2");
    EXPECT_EQ(sent["messages"][0]["content"], kSnapshotMessageSystemText);
    EXPECT_EQ(sent["messages"][1]["content"], std::string(kSnapshotMessageUserIntro) + "\n\n" + summary);
    const Json line = provenance().back();
    // No tier was asked for; the key is written with null, not left out.
    EXPECT_EQ(line["executionTier"], nullptr);
    EXPECT_EQ(line["provider"], "ollama");
    // The request carried the gateway token even though Ollama answered; it must not end up on
    // disk.
    EXPECT_EQ(read_file(book.root() / ".folionest/ai/provenance.jsonl").find(gateway.token()), std::string::npos);
}

TEST_F(SnapshotMessage, AReplyOfBlankLinesGivesTheDefaultMessage) {
    book.write("notes/a.md", "one\n");
    gateway.script_managed("gw_blank", text_response("resp_blank", "\n  \n\t\n"));
    auto managed = ask();
    ASSERT_TRUE(managed.ok) << managed.text;
    EXPECT_EQ(managed.json()["message"], "Update book snapshot");
    EXPECT_EQ(managed.json()["provenanceId"], provenance().back()["id"]);
    // Without an executionTier the operation id is null; the first test sends "standard" and gets
    // one starting with "op_".
    EXPECT_EQ(provenance().back()["operationId"], nullptr);

    ollama.script_json({{"message", {{"role", "assistant"}, {"content", " \n\n "}}}, {"done", true}});
    auto local = ask({{"provider", "ollama"}, {"ollamaBaseUrl", ollama.base()}});
    ASSERT_TRUE(local.ok) << local.text;
    EXPECT_EQ(local.json()["message"], "Update book snapshot");
    // A reply that falls back to the default message is still recorded, once for each provider.
    EXPECT_EQ(provenance().size(), 2u);
}

TEST(SnapshotMessageRules, RequestDefaultsAndProviders) {
    GenerateBookSnapshotMessageRequest request{"/b", "OLLAMA", "", std::nullopt, "  ", std::nullopt, std::nullopt,
                                               std::nullopt, "tok"};
    auto ai = snapshot_message_ai_request(request, "/b", "S");
    EXPECT_EQ(ai.provider, "openai");  // only "ollama" in any spacing, not in other letter case
    EXPECT_EQ(ai.model, "gpt-5.5");
    EXPECT_EQ(ai.mode, "summarize");
    EXPECT_EQ(ai.reasoningEffort, "none");
    EXPECT_EQ(ai.verbosity, "low");
    EXPECT_EQ(ai.responseFormat, "text");
    EXPECT_EQ(ai.aiAccessToken, "tok");
    EXPECT_FALSE(ai.temperature || ai.clientOperationId || ai.personaId);
    request.reasoningEffort = " high ";
    request.model = "gpt-5.1";
    // The effort is passed on as given, spaces included, but the requested gpt-5.1 still gives way
    // to gpt-5.5.
    ai = snapshot_message_ai_request(request, "/b", "S");
    EXPECT_EQ(ai.reasoningEffort, " high ");
    EXPECT_EQ(ai.model, "gpt-5.5");
}

// The default stands in only when no line has text: a reply of two quotes has one, and cleans to
// an empty message. Nested quotes and repeated dashes are stripped in turn. The limit is 120
// characters, not bytes: 119 letters and one two-byte "é" are 121 bytes and are kept whole.
TEST(SnapshotMessageRules, ReplyCleaning) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Update book snapshot"},
        {" \r\n\t\n", "Update book snapshot"},
        {"\"Revise chapter two\"\r\nmore", "Revise chapter two"},
        {"'Quoted'", "Quoted"},
        {"\"'Both'\"", "Both"},
        {"- - Tidy notes", "Tidy notes"},
        {"\"\"", ""},
        {std::string(130, 'a'), std::string(120, 'a')},
        {std::string(119, 'a') + "éé", std::string(119, 'a') + "é"},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(clean_snapshot_message_reply(reply), expected) << reply;
    // Only an entry with an old path gets the "(was ...)" ending.
    EXPECT_EQ(format_snapshot_change_lines({{"b.md", "a.md", "renamed", "Renamed"}, {"c.md", {}, "added", "Added"}}),
              (std::vector<std::string>{"- Renamed: b.md (was a.md)", "- Added: c.md"}));
}

}  // namespace
}  // namespace folionest::versions
