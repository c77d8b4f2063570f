// Captured note titles asked of both providers through the loopback fakes.
#include <gtest/gtest.h>

#include "core/application.hpp"
#include "notes/captured_note_title.hpp"
#include "project/library_fixture.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_calls.hpp"
#include "support/temp_dir.hpp"

namespace folionest::notes {
namespace {

using namespace folionest::testing;

// Both providers must receive this text character for character: one test compares it with the
// managed request's instructions, another with the system message sent to Ollama.
constexpr const char* kInstructions =
    "Create a concise title for a saved Editorial Board note. Return only the title, no Markdown, no quotation "
    "marks, no trailing punctuation unless it is part of a quoted manuscript word. Keep it under 10 words.";

// Scope lines are spliced in just before the closing fence, so they must end in a line feed. The
// body follows the fence directly, which lets a test control its leading white space.
std::string captured_note(const std::string& scope_lines, const std::string& body) {
    return "---\ntype: note\nnote_type: ai-output\nsource: editorial-board\nboard_member_id: continuity-editor\n"
           "board_member_name: Continuity Editor\ncaptured_at: 2026-01-01T00:00:00Z\n" +
           scope_lines + "---\n" + body;
}

// No linked_chapter_title here: a test appends one when it wants a title, and uses the bare block
// when it wants the fallback label.
constexpr const char* kChapterScope =
    "linked_chapter: manuscript/ch1.md\nchapter_body_sha256: abc\nchapter_hash_algorithm: sha256\n"
    "chapter_hash_scope: body-after-frontmatter-normalized-lf\n";

struct NoteTitle : ::testing::Test {
    GatewayFake gateway;
    OllamaFake ollama;
    TempDir book;
    void SetUp() override { write_file(book / "book.md", "---\ntitle: B\n---\n"); }
    // The project path is the notes folder inside the book while note paths are given from the
    // book's root, so the call has to find the root itself. The blank model leads to the
    // provider's default, gpt-5.5 or llama3.2. Both fakes' addresses are sent whichever provider
    // is named.
    Json request(const std::string& note, const std::string& provider = "openai") {
        return Json{{"projectPath", (book / "notes").string()}, {"notePath", note}, {"provider", provider},
                    {"model", " "}, {"ollamaBaseUrl", ollama.base()}, {"executionTier", "fast"},
                    {"aiGatewayUrl", gateway.origin()}, {"aiAccessToken", gateway.token()}};
    }
    Answer title(const Json& r) {
        return call_with_app(core::ApplicationHandle{}, "generate_captured_ai_note_title", {{"request", r}});
    }
};

TEST_F(NoteTitle, TheManagedServiceGetsTheExactPromptAndTheReplyIsCleaned) {
    const std::string text = captured_note(std::string(kChapterScope) + "linked_chapter_title: The Storm\n",
                                           "\n  The timeline slips in act two.  \n");
    write_file(book / "notes/n1.md", text);
    // The scripted reply is wrapped in quotes and starts with a heading mark; both must be gone
    // from the title, leaving Timeline slip in act two.
    gateway.script_managed("gw_1", text_response("r1", "\"# Timeline slip in act two\""));
    Answer answer = title(request("notes\\n1.md"));
    ASSERT_TRUE(answer.ok) << answer.text;
    OrderedJson result = OrderedJson::parse(answer.text);
    // The 56 characters run up to the comma after the provider, so this pins the order of the keys
    // in the raw text as well as their values.
    EXPECT_EQ(answer.text.substr(0, 56), R"({"title":"Timeline slip in act two","provider":"openai",)");
    EXPECT_EQ(result["model"], "gpt-5.5");
    EXPECT_EQ(read_file(book / "notes/n1.md"), text);

    Json body = gateway.requests().at(0).json()["input"]["body"];
    EXPECT_EQ(body["instructions"], kInstructions);
    EXPECT_NE(body["input"].get<std::string>().find("Advisor: Continuity Editor\n\nChapter: The Storm\n\n"
                                                    "Saved note content:\n\nThe timeline slips in act two."),
              std::string::npos)
        << body["input"];
    EXPECT_EQ(body["max_output_tokens"], 80);
    EXPECT_EQ(body.contains("tools"), false);

    std::istringstream in(read_file(book / ".folionest/ai/provenance.jsonl"));
    std::string line;
    std::getline(in, line);
    Json provenance = Json::parse(line);
    EXPECT_EQ(provenance["id"], result["provenanceId"]);
    EXPECT_EQ(provenance["mode"], "ai-note-title");
    EXPECT_EQ(provenance["sourceDocumentId"], "notes/n1.md");
}

TEST_F(NoteTitle, OllamaGetsTheSameMessagesAndTheScopeLabels) {
    struct Case {
        std::string scope, label;
    };
    // A title of two quoted spaces counts as missing, so the last two cases share a label.
    const std::vector<Case> cases = {
        {"captured_scope: book\n", "whole book"},
        {kChapterScope, "linked chapter"},
        {std::string(kChapterScope) + "linked_chapter_title: \"  \"\n", "linked chapter"},
    };
    // One character past the limit: 6001 go in, 6000 and a truncation line must come out.
    const std::string body = std::string(6001, 'y');
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(book / "notes/n.md", captured_note(c.scope, body));
        // Nothing is left of this reply once the Markdown marks are stripped, so the title falls
        // back to a fixed phrase.
        ollama.script({200, R"({"message":{"content":"**``**"}})"});
        Answer answer = title(request("notes/n.md", "ollama"));
        ASSERT_TRUE(answer.ok) << answer.text;
        Json result = answer.json();
        EXPECT_EQ(result["title"], "Captured editorial note");
        EXPECT_EQ(result["provider"], "ollama");
        EXPECT_EQ(result["model"], "llama3.2");
        // The fake keeps earlier requests across the loop, so sent picks the one made in this
        // round: 0, 1, then 2.
        Json chat = ollama.requests().at(sent++).json();
        EXPECT_EQ(chat["model"], "llama3.2");
        EXPECT_EQ(chat["messages"][0], (Json{{"role", "system"}, {"content", kInstructions}}));
        EXPECT_EQ(chat["messages"][1]["content"], "Advisor: Continuity Editor\n\nChapter: " + c.label +
                                                      "\n\nSaved note content:\n\n" + std::string(6000, 'y') +
                                                      "\n[truncated]");
        EXPECT_FALSE(chat["options"].contains("num_predict"));
    }
    EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(NoteTitle, RefusalsComeBeforeAnyProviderCall) {
    write_file(book / "notes/plain.md", "---\ntype: note\n---\nJust a note.\n");
    const std::string note = captured_note("captured_scope: book\n", "Body.\n");
    write_file(book / "notes/n.md", note);
    // Same content as n.md, so the extension alone can cause the refusal.
    write_file(book / "notes/n.txt", note);
    // With a capital O the name does not select Ollama: the request is held to the managed
    // service's rules, and without a token it stops at the sign-in error.
    Json noToken = request("notes/n.md", "Ollama");
    noToken.erase("aiAccessToken");
    struct Case {
        Json request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {request("notes/plain.md"), "Only captured Editorial Board notes can generate advisor titles."},
        {request("../n.md"), "Note path must stay inside the project."},
        {request("notes/n.txt"), "Not a Markdown note: notes/n.txt"},
        {noToken, "Sign in is required to use Folionest Managed AI."},
    };
    for (const auto& c : cases) EXPECT_EQ(title(c.request).error(), c.error);
    EXPECT_TRUE(title(request("notes/missing.md")).error().starts_with("Could not read captured note: "));
    EXPECT_EQ(gateway.request_count() + ollama.request_count(), 0u);
    EXPECT_EQ(read_file(book / "notes/n.md"), note);
}

}  // namespace
}  // namespace folionest::notes
