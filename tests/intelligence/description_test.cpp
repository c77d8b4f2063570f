// Codex item descriptions: the manuscript context, reply cleaning and the
// command against the loopback gateway.
#include <gtest/gtest.h>

#include <sstream>

#include "ai/intelligence/description.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "support/ai_fakes.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::intelligence {
namespace {

using namespace folionest::testing;

// Covers Codex item descriptions from reply cleaning to the finished command. The fixture tests
// write chapters into a temporary book, script a gateway reply where the default one will not do,
// and call generate_codex_item_description. They then look at the result, the requests the fake
// recorded and the provenance file. The context builder is also called directly, since its limits
// are easier to check without a request around it.
std::string included_chapter(const std::string& title, const std::string& body, const std::string& flag = "true") {
    return "---\ntitle: " + title + "\nunit_type: chapter\ninclude_in_manuscript: " + flag + "\n---\n" + body;
}

// The words are numbered, as in "w1 w2 w3", so a shortened text shows which end was cut.
std::string words(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += (i > 1 ? " w" : "w") + std::to_string(i);
    return out;
}

TEST(ItemDescriptionCleaning, Table) {
    struct Case { std::string reply; std::string cleaned; };
    // The labels "text" and "markdown" vanish with their fence, but "json" stays behind as a word.
    // Quotation marks go from the ends and stay inside the text, heading lines are dropped, and
    // runs of whitespace, including the wide space U+3000, become one space. Replies made of
    // nothing but fences or quotes come out empty, which the command reports as an error.
    const std::vector<Case> cases = {
        {"  A brass key.  ", "A brass key."},
        {"```text\nA brass key.\n```", "A brass key."},
        {"```markdown\nA brass\nkey.\n```", "A brass key."},
        {"```json\nA key.\n```", "json A key."},
        {"\u201CThe \"old\" key.\u201D", "The \"old\" key."},
        {"# The Key\nA brass key.\n\n  opens the vault.  ", "A brass key. opens the vault."},
        {"A\u3000brass\tkey", "A brass key"},
        {words(150), words(100)},
        {"```\n```", ""},
        {"\"\u201D", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_item_description(c.reply), c.cleaned) << c.reply;
}

struct ItemDescription : ::testing::Test {
    TempDir book;
    GatewayFake fake;
    EventRecorder recorder;
    std::shared_ptr<core::ApplicationHandle> app = recorder.handle();

    void SetUp() override { write_file(book.path() / "book.md", "---\ntitle: B\n---\n"); }
    // Model, effort and verbosity are left unset, so a test that does not assign them sees the
    // defaults.
    GenerateCodexItemDescriptionRequest request(std::string name = "The Lantern") {
        GenerateCodexItemDescriptionRequest r;
        r.projectPath = book.path().string();
        r.itemName = std::move(name);
        r.aiGatewayUrl = fake.origin();
        r.aiAccessToken = fake.token();
        return r;
    }
    std::vector<Json> provenance() {
        std::vector<Json> out;
        // The file holds one JSON record per line. A line that isn't valid JSON throws here and
        // fails the test.
        std::istringstream in(read_file(book.path() / ".folionest/ai/provenance.jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
};

TEST_F(ItemDescription, ContextStopsOnceTheBudgetIsPassed) {
    // 6000 characters cut to 5000 + marker = 5012; nine make 45108, the tenth 50120.
    for (int i = 10; i < 22; ++i)
        write_file(book.path() / ("manuscript/chapter-" + std::to_string(i) + ".md"),
                   included_chapter("C" + std::to_string(i), std::string(6000, 'x')));
    // The tenth chapter is added whole although it takes the total past the budget; the run stops
    // before the eleventh. Numbering from 10 keeps name order and number order the same, so the
    // tenth is chapter-19.
    auto context = build_codex_item_description_input(book.path());
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->source, "manuscript prose");
    std::size_t blocks = 0;
    // The bodies contain nothing but "x", so "path: " can match just the block headers. Moving on
    // by one after a match keeps the loop from finding the same one again.
    for (std::size_t at = 0; (at = context->text.find("path: ", at)) != std::string::npos; ++at) ++blocks;
    EXPECT_EQ(blocks, 10U);
    EXPECT_NE(context->text.find("path: manuscript/chapter-19.md"), std::string::npos);
    EXPECT_EQ(context->text.find("path: manuscript/chapter-20.md"), std::string::npos);
    // The marker belongs inside the code fence, right after the characters that were kept.
    EXPECT_NE(context->text.find(std::string(5000, 'x') + "\n[truncated]\n```"), std::string::npos);
}

TEST_F(ItemDescription, ExactBudgetStaysWholeAndBlankBooksAreEmpty) {
    // 5000 characters are exactly the limit for one chapter, so nothing is cut and no marker is
    // added.
    write_file(book.path() / "manuscript/chapter-1.md", included_chapter("One", std::string(5000, 'y')));
    auto whole = build_codex_item_description_input(book.path());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->text, "path: manuscript/chapter-1.md\ntitle: One\n```markdown\n" + std::string(5000, 'y') + "\n```");

    // Three chapters that must add nothing: one whose body is just its own title, one switched off
    // by its flag, and one below a dot folder even though its flag is on.
    write_file(book.path() / "manuscript/chapter-1.md", included_chapter("One", "# One\n"));
    write_file(book.path() / "manuscript/chapter-2.md", included_chapter("Two", "Text.", "false"));
    write_file(book.path() / ".folionest/copy/manuscript/chapter-3.md", included_chapter("Three", "Hidden."));
    auto empty = build_codex_item_description_input(book.path());
    // A book without prose is no error for the builder, which returns the source "empty". The
    // command turns that into a message for the user and sends nothing.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->source, "empty");
    EXPECT_EQ(empty->text, "");
    auto result = generate_codex_item_description(*app, request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Add manuscript chapters before deriving an item description.");
    EXPECT_EQ(fake.request_count(), 0U);
}

TEST_F(ItemDescription, RequestProvenanceAndResultForAnUnsavedItem) {
    write_file(book.path() / "manuscript/chapter-1.md", included_chapter("One", "# One\n\nAda lights the lantern."));
    fake.script_managed("gw_1", text_response("resp_1", "```text\n\u201CA lantern Ada carries.\u201D\n```"));
    auto r = request("  The Lantern ");
    // A path of spaces counts as no path, so the prompt and the provenance say "unsaved item".
    r.itemPath = "   ";
    auto result = generate_codex_item_description(*app, r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->description, "A lantern Ada carries.");
    EXPECT_EQ(result->contextSource, "manuscript prose");
    ASSERT_TRUE(result->provenanceId);
    // The description has to be the first key of the written result.
    EXPECT_EQ(core::to_compact_json(OrderedJson(*result)).rfind("{\"description\":", 0), 0U);

    ASSERT_EQ(fake.request_count(), 1U);
    Json sent = fake.requests()[0].json();
    EXPECT_EQ(sent["feature"], "codex_item_description");
    Json body = sent["input"]["body"];
    EXPECT_EQ(body["model"], "gpt-5.5");
    EXPECT_EQ(body["max_output_tokens"], 260);
    EXPECT_EQ(body["reasoning"]["effort"], "medium");
    EXPECT_EQ(body["text"]["verbosity"], "low");
    // The client sends the temperature outside chat turns, as a widened float.
    EXPECT_EQ(body["temperature"], static_cast<double>(0.2F));
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_EQ(body["instructions"],
              "You are Folionest's canon assistant. Derive concise item descriptions only from supplied manuscript "
              "prose. Do not invent unsupported properties. If evidence is thin, write a cautious description that "
              "says what is known or implied. Return plain text only.");
    // The heading that repeats the title is gone from the context, because the title line already
    // carries it.
    const std::string context = "path: manuscript/chapter-1.md\ntitle: One\n```markdown\nAda lights the lantern.\n```";
    // The wording is checked in two steps: the literal below fixes what this function returns, and
    // the search in the request shows that the same text was sent.
    const std::string question = item_description_question("manuscript prose", "The Lantern", "unsaved item", context);
    EXPECT_EQ(question.substr(0, question.find("\nContext:\n")),
              "Using the supplied manuscript prose, answer this question:\n\nWhat is The Lantern, and how would you "
              "describe it in 100 words or less for a Codex item description?\n\nRules:\n- Return only the "
              "description text.\n- 100 words or less.\n- No heading, bullets, Markdown, citations, or quotation "
              "marks.\n- Prefer concrete story facts over generic wording.\n- If the context does not establish a "
              "detail, do not invent it.\n\nItem path: unsaved item\n");
    EXPECT_TRUE(question.ends_with("\nContext:\n" + context));
    const std::string sentInput = body["input"].dump();
    // Dumping the question escapes its newlines just as in the dumped input. The outer quotes are
    // cut off because the question may sit within a longer string there.
    const std::string escaped = Json(question).dump();
    EXPECT_NE(sentInput.find(escaped.substr(1, escaped.size() - 2)), std::string::npos);

    auto records = provenance();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["id"], *result->provenanceId);
    EXPECT_EQ(records[0]["mode"], "codex-item-description");
    // There is no saved document to point to, so this is null, while the list of entries carries
    // the placeholder text.
    EXPECT_TRUE(records[0]["sourceDocumentId"].is_null());
    EXPECT_EQ(records[0]["codexEntryIds"], Json::array({"unsaved item"}));
    EXPECT_EQ(records[0]["contextSource"], "manuscript prose");
    EXPECT_EQ(records[0]["promptTemplateVersion"], "ai-prompts-v1");
    EXPECT_EQ(records[0]["usageEventIds"].size(), 1U);
    // The record is written as soon as the answer arrives, before the user has decided on it.
    EXPECT_EQ(records[0]["acceptedByUser"], false);
}

TEST_F(ItemDescription, SavedItemPathAndSettingsGoThrough) {
    write_file(book.path() / "manuscript/chapter-1.md", included_chapter("One", "Text."));
    auto r = request();
    // The padded path reaches the gateway and sourceDocumentId as given, but the prompt and
    // codexEntryIds use the trimmed form.
    r.itemPath = " codex/items/lantern.md ";
    // This choice does not reach the gateway: the body still carries gpt-5.5, as it does when no
    // model is set. Effort and verbosity do get through.
    r.model = "gpt-5.1";
    r.reasoningEffort = "high";
    r.verbosity = "medium";
    auto result = generate_codex_item_description(*app, r);
    ASSERT_TRUE(result) << result.error();
    Json sent = fake.requests().at(0).json();
    EXPECT_EQ(sent["documentId"], " codex/items/lantern.md ");
    EXPECT_EQ(sent["input"]["body"]["model"], "gpt-5.5");
    EXPECT_EQ(sent["input"]["body"]["reasoning"]["effort"], "high");
    EXPECT_EQ(sent["input"]["body"]["text"]["verbosity"], "medium");
    // The input was dumped to JSON, so a newline appears in it as a backslash and an "n".
    EXPECT_NE(sent["input"]["body"]["input"].dump().find("Item path: codex/items/lantern.md\\n"), std::string::npos);
    auto records = provenance();
    EXPECT_EQ(records.at(0)["sourceDocumentId"], " codex/items/lantern.md ");
    EXPECT_EQ(records.at(0)["codexEntryIds"], Json::array({"codex/items/lantern.md"}));
}

TEST_F(ItemDescription, FailuresInStepOrder) {
    TempDir outside;
    // Both the folder and the name are wrong in this request. The error about the project shows
    // that the folder is checked first.
    auto notBook = request("   ");
    notBook.projectPath = outside.path().string();
    auto first = generate_codex_item_description(*app, notBook);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().rfind("Not a book project: ", 0), 0U) << first.error();

    // A blank name fails before any file is read, so even an unreadable one does not matter.
    write_file(book.path() / "notes/broken.md", "x");
    std::filesystem::permissions(book.path() / "notes/broken.md", std::filesystem::perms::none);
    auto blank = generate_codex_item_description(*app, request(" \t "));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Name the item before asking AI for a description.");
    // Root can read the file in spite of its permissions. For other users the run fails with error
    // 13, permission denied, although the note lies outside the manuscript folder, so the search
    // reads such files too.
    if (::geteuid() != 0) {
        auto unreadable = generate_codex_item_description(*app, request());
        ASSERT_FALSE(unreadable);
        EXPECT_NE(unreadable.error().find("(os error 13)"), std::string::npos) << unreadable.error();
    }
    // Left in place, the unreadable note would make the later steps fail for the wrong reason.
    std::filesystem::remove(book.path() / "notes/broken.md");

    write_file(book.path() / "manuscript/chapter-1.md", included_chapter("One", "Text."));
    auto signedOut = request();
    signedOut.aiAccessToken = std::nullopt;
    auto noSignIn = generate_codex_item_description(*app, signedOut);
    ASSERT_FALSE(noSignIn);
    EXPECT_EQ(noSignIn.error(), "Sign in is required to use Folionest Managed AI.");
    EXPECT_EQ(fake.request_count(), 0U);

    // The fence holds nothing, so cleaning leaves an empty text and the reply is refused.
    fake.script_managed("gw_1", text_response("resp_1", "```markdown\n```"));
    auto unusable = generate_codex_item_description(*app, request());
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error(), "The AI did not return a usable item description.");

    // The reply is one single word, so the cut at 100 words does not shorten it and the limit on
    // characters has to stop it.
    fake.script_managed("gw_2", text_response("resp_2", std::string(30'000, 'x')));
    auto tooLong = generate_codex_item_description(*app, request());
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error(), "The item description that came back runs to 30,000 characters, more than the 20,000 "
                               "Folionest accepts, so nothing was inserted or stored.");
    // Two replies came back and were refused, and neither may leave a provenance record.
    EXPECT_FALSE(std::filesystem::exists(book.path() / ".folionest/ai/provenance.jsonl"));
}

TEST_F(ItemDescription, UnwritableProvenanceStillAnswers) {
    write_file(book.path() / "manuscript/chapter-1.md", included_chapter("One", "Text."));
    // A plain file at this path means that the provenance file can't be created below it.
    write_file(book.path() / ".folionest/ai", "a file where the folder should be");
    auto result = generate_codex_item_description(*app, request());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->description, "Default answer.");
    // A failed record must not cost the user the answer, so the run succeeds and the missing id is
    // written as null.
    EXPECT_FALSE(result->provenanceId);
    EXPECT_EQ(core::to_compact_json(OrderedJson(*result)),
              R"({"description":"Default answer.","contextSource":"manuscript prose","provenanceId":null})");
}

}  // namespace
}  // namespace folionest::ai::intelligence
