// Act summaries through the Ollama and gateway fakes.
#include <gtest/gtest.h>

#include <sstream>

#include "ai/intelligence/act_summary.hpp"
#include "core/application.hpp"
#include "core/decode.hpp"
#include "support/ai_fakes.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::intelligence {
namespace {

using namespace folionest::testing;

// Checks how act summaries are cleaned, requested and decoded. The fixture tests write a temporary
// book with one act and two included chapters, call generate_act_summary_for_manuscript_unit, and
// then compare the result with the JSON that a loopback fake recorded. A fake has to exist before
// the request is filled in, because the base URL comes from it. The cleaning table and the
// decoding test need neither a book nor a fake.
TEST(ActSummaryMarkdown, Cleaning) {
    struct Case { const char* answer; const char* result; };
    // A closed fence goes away together with its label, but an unclosed one is kept as content.
    // The heading is matched without regard to case and kept as written, and a "###" heading does
    // not count, so "## Act Summary" is put in front of it. An empty answer still gives the
    // heading and its blank line.
    for (const auto& c : {Case{"```markdown\n## Act Summary\nBody\n```", "## Act Summary\nBody"},
                          Case{"  ## ACT SUMMARY\nx ", "## ACT SUMMARY\nx"},
                          Case{"### Act Purpose\nx", "## Act Summary\n\n### Act Purpose\nx"},
                          Case{"```md\nopen", "## Act Summary\n\n```md\nopen"},
                          Case{"", "## Act Summary\n\n"}})
        EXPECT_EQ(normalize_act_summary_markdown(c.answer), c.result) << c.answer;
}

struct ActSummary : ::testing::Test {
    TempDir project;
    EventRecorder recorder;
    std::shared_ptr<core::ApplicationHandle> app = recorder.handle();
    void SetUp() override {
        // The children of act-1.md live in the folder act-1 beside it, so both names must stay in
        // step.
        write_file(project.path() / "manuscript/act-1.md", "---\ntitle: Start\nunit_type: act\n---\n");
        // Neither chapter has a title, so the prompt falls back to the file stem, as in "##
        // Chapter 1: chapter-1".
        for (const char* n : {"chapter-1", "chapter-2"})
            write_file(project.path() / "manuscript/act-1" / (std::string(n) + ".md"),
                       std::string("---\nunit_type: chapter\ninclude_in_manuscript: true\n---\nBody of ") + n);
    }
    GenerateActSummaryRequest request(std::string provider) {
        // Values are matched to fields by position, so this list must follow the field order of
        // the struct. Tests assign the optional settings they need afterwards.
        return {project.path().string(), "manuscript/act-1.md", std::move(provider), "", std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt};
    }
};

TEST_F(ActSummary, ThroughOllama) {
    OllamaFake fake;
    // The padded provider name must be trimmed before a provider is chosen, and comes back as
    // "ollama".
    auto r = request(" ollama ");
    r.ollamaBaseUrl = fake.base();
    auto result = generate_act_summary_for_manuscript_unit(*app, r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->provider, "ollama");
    EXPECT_EQ(result->content, "## Act Summary\n\nLocal answer.");
    EXPECT_EQ(result->chapterCount, 2U);
    EXPECT_FALSE(result->provenanceId.empty());
    Json sent = fake.requests().at(0).json();
    const std::string system = sent["messages"][0]["content"];
    // The next check compares the prompt with its own source, so it would not notice a lost line.
    // This count does: 54 newlines.
    EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 54);
    EXPECT_EQ(system, act_summary_instructions());
    const std::string user = sent["messages"][1]["content"];
    std::istringstream in(user);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines[4], "Included child chapters: 2");
    EXPECT_EQ(lines[6], "---BEGIN CHILD CHAPTERS---");
    EXPECT_EQ(lines[7], "## Chapter 1: chapter-1");
    // The chapter files end without a newline, so the one before the closing marker is added by
    // the prompt builder.
    EXPECT_NE(user.find("Body of chapter-2\n---END CHILD CHAPTERS---"), std::string::npos);
}

TEST_F(ActSummary, ThroughTheGatewayOnlyWithSignIn) {
    auto signedOut = generate_act_summary_for_manuscript_unit(*app, request("openai"));
    ASSERT_FALSE(signedOut);
    EXPECT_EQ(signedOut.error(), "Sign in is required to use Folionest Managed AI.");

    GatewayFake fake;
    auto r = request("openai");
    r.aiGatewayUrl = fake.origin();
    r.aiAccessToken = fake.token();
    auto result = generate_act_summary_for_manuscript_unit(*app, r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->provider, "openai");
    EXPECT_TRUE(result->content.starts_with("## Act Summary"));
    // The gateway request wraps the model request, which therefore sits under input.body.
    Json body = fake.requests().at(0).json()["input"]["body"];
    EXPECT_EQ(body["max_output_tokens"], 1800);
    EXPECT_EQ(body["instructions"], act_summary_instructions());
}

TEST(ActSummaryRequest, ArrayFormsOfSevenAndNineValues) {
    // Returns the record and the error together; an empty error means that decoding succeeded.
    auto decode = [](const Json& value) {
        GenerateActSummaryRequest r;
        auto err = core::decode_record_value(value, r);
        return std::pair{r, err};
    };
    auto [seven, sevenErr] = decode(Json::array({"/p", "manuscript/act-1.md", "ollama", "", nullptr, "low", nullptr}));
    // The streamed text is evaluated only when the assertion fails, so the optional is read only
    // when it holds an error.
    ASSERT_FALSE(sevenErr) << *sevenErr;
    EXPECT_EQ(seven.reasoningEffort, "low");
    EXPECT_FALSE(seven.aiGatewayUrl);
    EXPECT_FALSE(seven.aiAccessToken);

    auto [nine, nineErr] =
        decode(Json::array({"/p", "a.md", "openai", "", nullptr, nullptr, nullptr, "http://gw", "tok-secret"}));
    ASSERT_FALSE(nineErr) << *nineErr;
    EXPECT_EQ(nine.aiGatewayUrl, "http://gw");
    EXPECT_EQ(nine.aiAccessToken, "tok-secret");

    // Fewer than seven still fails; a bad token is never echoed.
    auto [six, sixErr] = decode(Json::array({"/p", "a.md", "ollama", "", nullptr, nullptr}));
    ASSERT_TRUE(sixErr);
    EXPECT_NE(sixErr->find("invalid length 6"), std::string::npos) << *sixErr;
    // The token has the wrong type here, and the message must name the problem without repeating
    // the value.
    auto [bad, badErr] = decode(Json{{"projectPath", "/p"}, {"relativePath", "a.md"}, {"provider", "x"},
                                     {"model", ""}, {"aiAccessToken", 12345}});
    ASSERT_TRUE(badErr);
    EXPECT_EQ(badErr->find("12345"), std::string::npos) << *badErr;
}

TEST_F(ActSummary, EmptyActSendsNothing) {
    OllamaFake fake;
    // The act file itself stays, so the run fails on the missing chapters and not on a missing
    // unit.
    std::filesystem::remove_all(project.path() / "manuscript/act-1");
    auto r = request("ollama");
    r.ollamaBaseUrl = fake.base();
    auto result = generate_act_summary_for_manuscript_unit(*app, r);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No included child chapters were found under this act.");
    // Zero requests shows that the children are checked before a provider is called.
    EXPECT_EQ(fake.request_count(), 0U);
}

}  // namespace
}  // namespace folionest::ai::intelligence
