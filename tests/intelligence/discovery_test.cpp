// Candidate discovery runs against the loopback gateway.
#include <gtest/gtest.h>

#include <sstream>

#include "ai/intelligence/discovery.hpp"
#include "ai/intelligence/evidence.hpp"
#include "core/application.hpp"
#include "core/hashing.hpp"
#include "core/json.hpp"
#include "support/ai_fakes.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::intelligence {
namespace {

using namespace folionest::testing;

// Runs candidate discovery for characters, locations and items on a temporary book with one
// included chapter. A run collects the evidence, builds the prompt, sends it to the gateway fake
// and parses the reply; the normalised result is then returned, cached and noted in the provenance
// file. Replies have to be scripted before the call, and the tests afterwards read the recorded
// request and the files below .folionest. The prompt builder and the reply parser are also tested
// alone.
struct Discovery : ::testing::Test {
    GatewayFake fake;
    TempDir book;
    EventRecorder recorder;
    std::shared_ptr<core::ApplicationHandle> app = recorder.handle();

    void SetUp() override {
        write_file(book.path() / "book.md", "---\ntitle: B\n---\n");
        write_file(book.path() / "manuscript/chapter-1.md",
                   "---\ntitle: One\ninclude_in_manuscript: true\n---\n# One\n\nAda boards the Lark.");
    }
    GenerateManuscriptCharacterCandidatesRequest request() {
        GenerateManuscriptCharacterCandidatesRequest r;
        r.projectPath = book.path().string();
        r.aiGatewayUrl = fake.origin();
        r.aiAccessToken = fake.token();
        return r;
    }
    // Reads a file with one JSON value per line. The name is relative to .folionest, so the same
    // helper serves the provenance file and the app log.
    std::vector<Json> log_lines(const std::string& name) {
        std::vector<Json> out;
        std::istringstream in(read_file(book.path() / ".folionest" / name));
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
};

TEST(DiscoveryPrompt, ThirtyFiveLinesWithNamesAndEvidence) {
    // The blank second name is there to show that names are not filtered or trimmed on the way
    // into the prompt.
    const std::string prompt = build_discovery_prompt(CandidateDomain::location, std::string("E1\nE2"), {"Dock", " "});
    std::vector<std::string> lines;
    std::istringstream in(prompt);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The fixed part has 35 lines, and names and evidence add to it. Positions after the names
    // move with their number: with two names, the evidence heading is at index 36.
    ASSERT_EQ(lines.size(), 35U + 2 + 2);  // two names, two evidence lines
    EXPECT_EQ(lines[0], "Find locations in this manuscript-page evidence that are not already represented in the Codex.");
    EXPECT_EQ(lines[4], "  \"summary\": \"one short sentence about the new locations discovered\",");
    EXPECT_EQ(lines[16], "      \"evidence\": [{\"sourcePath\": \"\", \"chapter\": \"Chapter label\", \"quote\": \"short anchor\"}]");
    EXPECT_EQ(lines[24].rfind("- Include places, settings, ships/stations", 0), 0U);
    EXPECT_EQ(lines[32], "Existing Codex names and aliases for this type. Do not return candidates that match these names or obvious aliases:");
    EXPECT_EQ(lines[33], "- Dock");
    // This is the hyphen, the separating space and then the name itself, which is one space.
    EXPECT_EQ(lines[34], "-  ");
    EXPECT_EQ(lines[36], "Manuscript-page evidence:");
    EXPECT_EQ(prompt.substr(prompt.size() - 5), "E1\nE2");

    // Without evidence the prompt is meant for a continued conversation and points back to what
    // was sent before. An empty list of names gives a full sentence instead of a heading with
    // nothing below it.
    const std::string cont = build_discovery_prompt(CandidateDomain::item, std::nullopt, {});
    EXPECT_NE(cont.find("\n\nNo existing Codex entries were supplied for this type.\n\nUse the manuscript-page evidence "
                        "already supplied earlier"),
              std::string::npos);
    // The text ends with that sentence; no evidence block follows it.
    EXPECT_EQ(cont.back(), '.');
}

TEST(DiscoveryReply, FencesAndBraceFallback) {
    struct Case { const char* reply; bool ok; };
    // A fence may have a label in either case or none at all. Failing that, the text between an
    // opening brace and a later closing brace is tried, so "} {" gives nothing to parse.
    for (const auto& c : {Case{"```json\n{\"summary\":\"S\"}\n```", true}, Case{"```JSON\n{\"summary\":\"S\"}\n```", true},
                          Case{"```\n{\"summary\":\"S\"}\n```", true}, Case{"Here: {\"summary\":\"S\"} done", true},
                          Case{"no json", false}, Case{"} {", false}})
        EXPECT_EQ(parse_candidates_reply(c.reply).has_value(), c.ok) << c.reply;
    EXPECT_EQ(parse_candidates_reply("nothing").error(), "The AI returned manuscript characters in an unreadable format.");
    // Here the braces are found but the summary has the wrong type. The message then goes on with
    // a colon and the parser's reason, while a reply without braces gets the plain sentence.
    EXPECT_EQ(parse_candidates_reply("x {\"summary\":1} y").error().rfind(
                  "The AI returned manuscript characters in an unreadable format: ", 0),
              0U);
}

TEST_F(Discovery, RequestBodyProvenanceAndCache) {
    // The reply needs the full clean-up: a fence to remove, a padded summary, a capitalised kind
    // and a confidence of 1.4 that is held to 1.0.
    fake.script_managed("gw_1", text_response("resp_1",
        "```json\n{\"summary\":\" Found Ada. \",\"candidates\":[{\"name\":\"Ada\",\"kind\":\"Primary\",\"confidence\":1.4}]}\n```"));
    auto r = request();
    r.model = " gpt-x ";
    r.knownCodexNames = std::vector<std::string>{"Bo"};
    auto result = discover_manuscript_candidates(*app, r, CandidateDomain::character);
    ASSERT_TRUE(result) << result.error();
    // The evidence is collected a second time on its own, so the hash below is checked against the
    // book and not against the result.
    auto evidence = collect_manuscript_evidence(book.path());
    EXPECT_EQ(result->summary, "Found Ada.");
    EXPECT_EQ(result->contextSummary, "Analyzed manuscript-page evidence.");
    EXPECT_EQ(result->evidenceCount, 1U);
    EXPECT_EQ(result->responseId, "resp_1");
    // The hash covers the whole evidence text, so a result can be matched to the prose it was
    // drawn from.
    EXPECT_EQ(result->sourceSelectionHash, core::fnv1a_hex(evidence->context));
    ASSERT_EQ(result->candidates.size(), 1U);
    EXPECT_EQ(result->candidates[0].kind, "primary");
    EXPECT_EQ(result->candidates[0].confidence, 1.0F);

    ASSERT_EQ(fake.request_count(), 1U);
    Json sent = fake.requests()[0].json();
    EXPECT_EQ(sent["feature"], "manuscript_chat");
    // A run covers the whole manuscript, so a fixed name stands where a document path would go.
    EXPECT_EQ(sent["documentId"], "manuscript/prose");
    Json body = sent["input"]["body"];
    EXPECT_EQ(body["model"], "gpt-x");
    EXPECT_EQ(body["instructions"], discovery_system_message(CandidateDomain::character) +
                                        "\n\nReturn valid JSON only. Do not wrap it in Markdown fences.");
    EXPECT_EQ(body["max_output_tokens"], 10000);
    EXPECT_EQ(body["reasoning"]["effort"], "low");
    EXPECT_EQ(body["text"]["verbosity"], "low");
    // Searching the dumped input keeps these checks independent of how the messages are nested.
    const std::string input = body["input"].dump();
    EXPECT_NE(input.find("- Bo"), std::string::npos);
    EXPECT_NE(input.find("Ada boards the Lark."), std::string::npos);
    EXPECT_FALSE(body.contains("tools"));

    auto provenance = log_lines("ai/provenance.jsonl");
    ASSERT_EQ(provenance.size(), 1U);
    EXPECT_EQ(provenance[0]["mode"], "manuscript-character-discovery");
    EXPECT_EQ(provenance[0]["discoveryType"], "characters");
    EXPECT_EQ(provenance[0]["acceptedByUser"], false);
    // The same id in the result and the record is what links the two.
    EXPECT_EQ(provenance[0]["id"], *result->provenanceId);
    EXPECT_EQ(provenance[0]["usageEventIds"].size(), 1U);

    auto cached = load_manuscript_character_candidates(book.path().string());
    ASSERT_TRUE(cached);
    // The result was normalised before it was cached, so loading it, which normalises again, gives
    // exactly the same record.
    EXPECT_EQ(core::to_compact_json(OrderedJson(*cached)), core::to_compact_json(OrderedJson(*result)));
}

TEST_F(Discovery, PreviousResponseIdDropsTheEvidence) {
    // An empty object is a valid reply with no candidates, so the run succeeds with the default
    // summary.
    fake.script_managed("gw_1", text_response("resp_2", "{}"));
    auto r = request();
    // A previous response id means that the model already has the evidence. The prompt leaves it
    // out and refers to it instead.
    r.previousResponseId = " resp_1 ";
    auto result = discover_manuscript_candidates(*app, r, CandidateDomain::location);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->summary, "Found 0 location candidates.");
    const std::string input = fake.requests()[0].json()["input"]["body"]["input"].dump();
    EXPECT_EQ(input.find("Ada boards"), std::string::npos);
    EXPECT_NE(input.find("already supplied earlier"), std::string::npos);
}

TEST_F(Discovery, UnreadableReplyLogsAndKeepsTheCache) {
    ManuscriptCharacterCandidatesResponse old;
    old.summary = "Old.";
    ASSERT_TRUE(write_candidates_cache(book.path(), CandidateDomain::item, old));
    // The raw text is kept so that the check after the failed run catches even a rewrite with
    // equal content but different bytes.
    const std::string before = read_file(candidates_cache_path(book.path(), CandidateDomain::item));
    fake.script_managed("gw_1", text_response("resp_3", "I found nothing useful"));
    auto result = discover_manuscript_candidates(*app, request(), CandidateDomain::item);
    ASSERT_FALSE(result);
    // The user gets a general message that points to the log; the parser's reason and the reply go
    // into the log entry alone.
    EXPECT_EQ(result.error(), "The manuscript item analysis response was incomplete or unreadable. Try again; a debug "
                              "log was saved for this run.");
    EXPECT_EQ(read_file(candidates_cache_path(book.path(), CandidateDomain::item)), before);
    bool logged = false;
    for (const auto& line : log_lines("logs/app.jsonl")) {
        // Other events may share this log, so the loop picks out the one it needs, and the flag
        // makes the test fail if there is none.
        if (line["event"] != "manuscript_discovery_parse_failed") continue;
        logged = true;
        // The parser speaks of characters in this item run too, because its message does not
        // depend on the domain. The text in front of it names the domain.
        EXPECT_EQ(line["message"], "Could not parse item discovery JSON: The AI returned manuscript characters in an "
                                   "unreadable format.");
        EXPECT_EQ(line["feature"], "manuscript-item-discovery");
        EXPECT_EQ(line["metadata"]["contentTail"], "I found nothing useful");
        EXPECT_EQ(line["metadata"]["discoveryType"], "items");
    }
    EXPECT_TRUE(logged);
}

TEST_F(Discovery, NoEvidenceNeedsNoSignIn) {
    // Without a title the file stem is used, and the heading repeats it. Dropping that heading
    // leaves the chapter with no prose.
    write_file(book.path() / "manuscript/chapter-1.md", "---\ninclude_in_manuscript: true\n---\n# chapter-1\n");
    // Gateway URL and token stay unset on purpose. Success shows that the evidence is checked
    // before the sign-in.
    GenerateManuscriptCharacterCandidatesRequest r;
    r.projectPath = book.path().string();
    auto result = discover_manuscript_candidates(*app, r, CandidateDomain::character);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->summary, "No characters found because no manuscript-page evidence is available.");
    EXPECT_EQ(result->sourceSelectionHash, "cbf29ce484222325");
    // The chapter is still counted although it gives no text.
    EXPECT_EQ(result->evidenceCount, 1U);
    EXPECT_FALSE(result->provenanceId);
    EXPECT_EQ(fake.request_count(), 0U);
    // A run without evidence is cached like any other result.
    EXPECT_TRUE(std::filesystem::exists(candidates_cache_path(book.path(), CandidateDomain::character)));

    // The same request fails once there is prose, because the run now gets as far as the sign-in
    // check.
    write_file(book.path() / "manuscript/chapter-1.md", "---\ninclude_in_manuscript: true\n---\nText.\n");
    auto signedOut = discover_manuscript_candidates(*app, r, CandidateDomain::character);
    ASSERT_FALSE(signedOut);
    EXPECT_EQ(signedOut.error(), "Sign in is required to use Folionest Managed AI.");
}

}  // namespace
}  // namespace folionest::ai::intelligence
