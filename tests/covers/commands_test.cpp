// The three cover-writing commands, run through the dispatcher against the
// loopback gateway on a small book.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "ai/intelligence/evidence.hpp"
#include "core/application.hpp"
#include "covers/commands.hpp"
#include "covers/context.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_calls.hpp"
#include "support/temp_dir.hpp"

namespace folionest::covers {
namespace {

using namespace folionest::testing;

// Both commands that expect JSON append this to their instructions; the image prompt command,
// which wants plain text, does not.
constexpr const char* kJsonRule = "\n\nReturn valid JSON only. Do not wrap it in Markdown fences.";
// The same text is written to book.md and handed to the prompt builder, so expected contexts match
// what the commands read from disk.
constexpr const char* kBookText = "---\ntitle: Harbor Lights\n---\n# Harbor Lights\n\nA keeper and her lamp.\n";

// Each Codex file exercises a different rule: Ada has both an ai_context and a description, the
// lamp has no name and a padded description, and the dock has no summary at all.
void write_small_book(const std::filesystem::path& root) {
    write_file(root / "book.md", kBookText);
    write_file(root / "manuscript/chapter-1.md",
               "---\ntitle: One\ninclude_in_manuscript: true\n---\n# One\n\nAda lights the lamp at dusk.");
    write_file(root / "codex/characters/ada.md",
               "---\nname: Ada Vell\ndescription: Keeper of the light.\nai_context: Stubborn keeper.\n---\n# Ada\n");
    write_file(root / "codex/items/lamp.md", "---\ndescription: ' Brass storm lamp. '\n---\n# The Lamp\n");
    write_file(root / "codex/locations/dock.md", "---\nname: Dock\n---\nNo summary here.\n");
    write_file(root / "notes.txt", "plain text");
}

TEST(CoverContext, FourBlocksFromTheBook) {
    TempDir book;
    write_small_book(book.path());
    auto evidence = ai::intelligence::collect_manuscript_evidence(book.path());
    // The evidence is collected separately so that the expected block need not be copied by hand.
    // Looking for the chapter's sentence first rules out a match between two blocks that both lack
    // it.
    ASSERT_TRUE(evidence);
    ASSERT_NE(evidence->context.find("Ada lights the lamp"), std::string::npos);
    auto context = build_cover_concepts_prompt(book.path(), kBookText, "  A lamp in the storm. \n");
    ASSERT_TRUE(context) << context.error();
    // Here ai_context wins over description, the heading stands in for the lamp's missing name,
    // and the dock gets no line because it has nothing to say. The overview loses its final
    // newline before the closing fence.
    EXPECT_EQ(*context, "Author front-cover direction:\nA lamp in the storm.\n\n---\n\n"
                        "Primary manuscript-page evidence:\n" + evidence->context + "\n\n---\n\n"
                        "Supporting Codex summaries:\n"
                        "- character: Ada Vell (codex/characters/ada.md) - Stubborn keeper.\n"
                        "- item: The Lamp (codex/items/lamp.md) - Brass storm lamp.\n\n---\n\n"
                        "Supporting book overview:\n```markdown\n"
                        "---\ntitle: Harbor Lights\n---\n# Harbor Lights\n\nA keeper and her lamp.\n```");
}

TEST(CoverContext, FillersAndLimits) {
    TempDir book;
    // Four characters over the limit of 10,000, so the word TAIL must disappear from the overview.
    const std::string longBook = std::string(10000, 'a') + "TAIL";
    write_file(book.path() / "book.md", longBook);
    // A direction made only of white space counts as none and gets the filler sentence.
    auto bare = build_cover_concepts_prompt(book.path(), longBook, " \n ");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, "Author front-cover direction:\nNo extra direction provided.\n\n---\n\n"
                     "Primary manuscript-page evidence:\nNo manuscript-page evidence found. Use the supporting book "
                     "overview and Codex context instead.\n\n---\n\n"
                     "Supporting Codex summaries:\nNo Codex summaries found.\n\n---\n\n"
                     "Supporting book overview:\n```markdown\n" + std::string(10000, 'a') + "\n[truncated]\n```");

    // More entries than the 60 that are kept, so the cut falls between e-59 and e-60.
    for (int k = 0; k < 75; ++k) {
        char name[32];
        // Two digits make the order by name the same as the order by number; unpadded, e-10 would
        // sort before e-2. The longest name takes 22 characters and its terminator, well within
        // the buffer.
        std::snprintf(name, sizeof name, "codex/concepts/e-%02d.md", k);
        // With neither a name nor a heading, an entry is called after its file, and
        // short_description serves as its summary.
        write_file(book.path() / name, "---\nshort_description: S" + std::to_string(k) + "\n---\n");
    }
    auto many = build_cover_concepts_prompt(book.path(), "B", "");
    ASSERT_TRUE(many);
    const auto start = many->find("Supporting Codex summaries:\n");
    const auto end = many->find("\n\n---\n\nSupporting book overview:");
    // The block starts at its heading and stops before the separator, so no newline follows the
    // last entry.
    const std::string block = many->substr(start, end - start);
    // One newline after the heading and 59 between the 60 entries make 60.
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 60);
    EXPECT_NE(block.find("- concept: e-00 (codex/concepts/e-00.md) - S0\n"), std::string::npos) << block;
    EXPECT_NE(block.find("(codex/concepts/e-59.md) - S59"), std::string::npos);
    EXPECT_EQ(block.find("e-60.md"), std::string::npos);
}

// Gives each test its own fake gateway and its own copy of the small book. A test scripts a reply,
// runs a command through the dispatcher and then reads back what the gateway received, so the
// answer and the outgoing request can be checked together.
struct CoverCommands : ::testing::Test {
    GatewayFake fake;
    TempDir book;

    void SetUp() override { write_small_book(book.path()); }
    // The smallest request the tests start from: the address and token belong to the fake, so a
    // command that gets past its checks talks only to it.
    Json base(std::string bookPath = "book.md") {
        return Json{{"projectPath", book.path().string()}, {"bookPath", std::move(bookPath)},
                    {"aiGatewayUrl", fake.origin()}, {"aiAccessToken", fake.token()}};
    }
    // The six lists are required fields, so leaving one out would fail in decoding, but an empty
    // string is accepted.
    Json style_request() {
        Json r = base();
        for (const char* key : {"allowedArtStyleChoices", "allowedRenderingStyleChoices", "allowedColorPaletteChoices",
                                "allowedLightingDescriptionChoices", "allowedMoodDescriptionChoices",
                                "allowedGenreVisualLanguageChoices"})
            r[key] = "";
        return r;
    }
    Json prompt_request(const std::string& part) {
        Json r = base();
        r["coverPart"] = part;
        return r;
    }
    // The application handle is empty; what the tests vary reaches the commands through the
    // request alone.
    Answer call(const std::string& name, const Json& request) {
        return call_with_app(core::ApplicationHandle{}, name, {{"request", request}});
    }
    // Must come before each call that is expected to reach the gateway, since it supplies the
    // answer to that call.
    void reply_with(const std::string& text) { fake.script_managed("gw_1", text_response("resp_1", text)); }
    // Expected contexts come from the builder itself, so the command tests check where the context
    // is placed and which direction it was given; its wording is checked by the CoverContext
    // tests.
    std::string context(const std::string& direction) {
        return *build_cover_concepts_prompt(book.path(), kBookText, direction);
    }
    // Valid only after at least one request has arrived, because back() on an empty list is
    // undefined.
    Json last_sent() { return fake.requests().back().json(); }
};

TEST_F(CoverCommands, ConceptsRequestAndAnswer) {
    // The reply is deliberately untidy: it is fenced despite the instructions, its texts are
    // padded, one id is not a slug, one concept has an empty title and the last has no id.
    reply_with("```json\n{\"brief\":\" Lamp and storm. \",\"concepts\":[{\"id\":\"Storm Lamp\",\"title\":\" The "
               "Storm Lamp \",\"backPrompt\":\"b\"},{\"title\":\"\"},{\"title\":\"Keeper\"}]}\n```");
    // A blank book path falls back to book.md, which the documentId below confirms.
    Json request = base("  ");
    request["projectPath"] = (book.path() / "manuscript").string();  // below the book folder
    request["authorDirection"] = "Quiet, no spoilers.";
    Answer answer = call("generate_book_cover_concepts", request);
    ASSERT_TRUE(answer.ok) << answer.text;
    // The id "Storm Lamp" becomes storm-lamp, and the concept without one takes keeper from its
    // title. The untitled concept is dropped, so the summary says 2 although three came back, and
    // fields with no text are still present as empty strings.
    EXPECT_EQ(answer.text,
              R"({"brief":"Lamp and storm.","contextSummary":"Suggested 2 cover concepts.","concepts":[)"
              R"({"id":"storm-lamp","title":"The Storm Lamp","visualPremise":"","tone":"","palette":"","keyImagery":"",)"
              R"("spoilerRisk":"","frontPrompt":"","backPrompt":"","spinePrompt":""},)"
              R"({"id":"keeper","title":"Keeper","visualPremise":"","tone":"","palette":"","keyImagery":"",)"
              R"("spoilerRisk":"","frontPrompt":"","backPrompt":"","spinePrompt":""}]})");

    // Exactly one request, so neither a retry nor a second question was sent.
    ASSERT_EQ(fake.request_count(), 1u);
    const auto received = fake.requests()[0];
    EXPECT_EQ(received.path, "/v1/ai/responses/raw");
    const Json sent = received.json();
    EXPECT_EQ(sent["feature"], "book_cover_concepts");
    // The command was started in the manuscript folder, yet it reports the book folder above it as
    // the project.
    EXPECT_EQ(sent["projectId"], book.path().string());
    EXPECT_EQ(sent["documentId"], "book.md");
    const Json body = sent["input"]["body"];
    EXPECT_EQ(body["model"], "gpt-5.5");
    EXPECT_EQ(body["instructions"], std::string(kCoverConceptsInstructions) + kJsonRule);
    const std::string lead = cover_concepts_lead_text();
    // The exact length catches an edit anywhere in the lead text, while the checks after it cover
    // only its start, its end and two places between.
    EXPECT_EQ(lead.size(), 1100u);
    EXPECT_EQ(lead.substr(0, 50), "Suggest exactly 3 front-cover concepts.\n\nReturn th");
    EXPECT_NE(lead.find("\n  \"concepts\": [\n    {\n      \"id\": \"short-kebab-id\",\n"), std::string::npos);
    EXPECT_NE(lead.find("      \"spinePrompt\": \"\"\n    }\n  ]\n}\n\nRules:\n- Create exactly 3 concepts.\n"),
              std::string::npos);
    EXPECT_EQ(lead.substr(lead.size() - 14), "look picker.\n\n");
    // The lead text and the context travel as a single message under the User label.
    EXPECT_EQ(body["input"], "User:\n" + lead + context("Quiet, no spoilers."));
    EXPECT_EQ(body["max_output_tokens"], 3200);
    EXPECT_EQ(body["reasoning"]["effort"], "high");
    // The json_object format asks the model for JSON as well, in addition to the sentence in the
    // instructions.
    EXPECT_EQ(body["text"], Json({{"verbosity", "medium"}, {"format", {{"type", "json_object"}}}}));
    // These keys must be missing altogether; a null value would still fail this check.
    for (const char* absent : {"tools", "tool_choice", "temperature", "previous_response_id"})
        EXPECT_FALSE(body.contains(absent)) << absent;
}

TEST_F(CoverCommands, ModelEffortAndVerbosityChoices) {
    struct Case {
        // The inputs are Json values so that a row can send null, which must be told apart from an
        // empty string.
        Json model, effort, verbosity;
        std::string sentModel, sentEffort, sentVerbosity;
    };
    // The first model name is replaced by the default, a blank one also gives the default, and an
    // unknown one is only trimmed. For the effort, null and empty differ: null takes this
    // command's own high, while an empty string gives medium.
    for (const auto& c : {Case{" gpt-5.1 ", nullptr, nullptr, "gpt-5.5", "high", "medium"},
                          Case{"  ", "low", "high", "gpt-5.5", "low", "high"},
                          Case{" my-model ", "", "", "my-model", "medium", "medium"}}) {
        reply_with(R"({"concepts":[{"title":"T"}]})");
        Json request = base();
        request["model"] = c.model;
        request["reasoningEffort"] = c.effort;
        request["verbosity"] = c.verbosity;
        ASSERT_TRUE(call("generate_book_cover_concepts", request).ok);
        const Json body = last_sent()["input"]["body"];
        EXPECT_EQ(body["model"], c.sentModel);
        EXPECT_EQ(body["reasoning"]["effort"], c.sentEffort);
        EXPECT_EQ(body["text"]["verbosity"], c.sentVerbosity);
    }
}

TEST_F(CoverCommands, StyleDefaultsRequestAndAnswer) {
    // The object has to be cut out of the surrounding prose. It lacks genre_visual_language, which
    // comes back as an empty string instead of failing the call.
    reply_with("Here are the picks: {\"art_style\":\" Painterly \",\"rendering_style\":\"Soft\",\"color_palette\":"
               "\"Invented\",\"lighting_description\":\"Dusk\",\"mood_description\":\"Calm\"} Hope that helps.");
    Json request = style_request();
    // A null title, a blank blurb and the fields never set must all read "Not provided" in the
    // request.
    request["bookTitle"] = nullptr;
    request["genre"] = " Mystery ";
    request["backCoverBlurb"] = "  ";
    // The list is trimmed at both ends only; the line break between its choices has to survive.
    request["allowedArtStyleChoices"] = "  Painterly\nWatercolor \n";
    request["allowedMoodDescriptionChoices"] = "Calm";
    Answer answer = call("generate_book_cover_style_defaults", request);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"art_style":"Painterly","rendering_style":"Soft","color_palette":"Invented",)"
                           R"("lighting_description":"Dusk","mood_description":"Calm","genre_visual_language":""})");

    const Json sent = last_sent();
    EXPECT_EQ(sent["feature"], "book_cover_style_defaults");
    const Json body = sent["input"]["body"];
    EXPECT_EQ(body["instructions"], std::string(kStyleDefaultsInstructions) + kJsonRule);
    EXPECT_EQ(body["max_output_tokens"], 900);
    EXPECT_EQ(body["reasoning"]["effort"], "medium");
    EXPECT_EQ(body["text"], Json({{"verbosity", "low"}, {"format", {{"type", "json_object"}}}}));
    const std::string input = body["input"];
    // With no front cover description in the request, the context is the one built for an empty
    // direction. An empty choice list keeps its heading and leaves a blank body, unlike the
    // metadata fields, which say "Not provided".
    const std::string expectedHead =
        "User:\nUse the book metadata, manuscript context, and front cover visual description to choose the most "
        "appropriate defaults.\n\nPrioritize choices that work together as a coherent visual direction.\n\n---\n\n"
        "## Book Metadata\n\nTitle: Not provided\n\nGenre: Mystery\n\nAudience or market feel: Not provided\n\n"
        "Back cover tagline: Not provided\n\nBack cover blurb: Not provided\n\n---\n\n"
        "## Front Cover Visual Description\n\nNot provided\n\n---\n\n## Book Context\n\nUse this context to "
        "understand the book's tone, setting, characters, and visual promise.\n\n---BEGIN BOOK CONTEXT---\n" +
        context("") + "\n---END BOOK CONTEXT---\n\n---\n\n## Allowed Art Style Choices\n\nPainterly\nWatercolor"
        "\n\n---\n\n## Allowed Rendering Style Choices\n\n\n\n---\n\n";
    // Only the opening is compared whole; the searches below cover the later sections, and the
    // last check fixes the ending.
    EXPECT_EQ(input.substr(0, expectedHead.size()), expectedHead);
    EXPECT_NE(input.find("## Allowed Mood Description Choices\n\nCalm\n\n---\n\n## Allowed Genre Visual Language "
                         "Choices\n\n\n\n---\n\n## Selection Guidance\n\nChoose values that reinforce"),
              std::string::npos);
    EXPECT_NE(input.find("choose the one that best matches the manuscript and front cover description.\n\n---\n\n"
                         "## Output Format\n\nReturn JSON in exactly this shape:\n\n{\n"
                         "  \"art_style\": \"Exact dropdown choice label\",\n"),
              std::string::npos);
    EXPECT_TRUE(input.ends_with("  \"genre_visual_language\": \"Exact dropdown choice label\"\n}"));

    // The front cover description is also the book context's direction.
    reply_with(R"(["A","R","C","L","M","G"])");
    // The array scripted for this call holds six bare values without keys and is accepted as well.
    // The test looks only at the request, where the trimmed description must appear twice.
    request["frontCoverVisualDescription"] = " A lamp on a cliff. ";
    ASSERT_TRUE(call("generate_book_cover_style_defaults", request).ok);
    const std::string second = last_sent()["input"]["body"]["input"];
    EXPECT_NE(second.find("## Front Cover Visual Description\n\nA lamp on a cliff.\n\n---"), std::string::npos);
    EXPECT_NE(second.find("---BEGIN BOOK CONTEXT---\nAuthor front-cover direction:\nA lamp on a cliff.\n"),
              std::string::npos);

    // The first reply lacked only genre_visual_language and was accepted; this one lacks
    // mood_description too, and the call fails.
    reply_with(R"({"art_style":"A","rendering_style":"R","color_palette":"C","lighting_description":"L"})");
    EXPECT_EQ(call("generate_book_cover_style_defaults", request).error(),
              "The AI did not return complete style and mood defaults.");
}

TEST_F(CoverCommands, ImagePromptForEachCoverPart) {
    struct Case {
        std::string part, field;
    };
    // The part is trimmed and compared without regard to case, so "  SPINE " selects the spine. An
    // empty or unknown part falls back to the front cover.
    for (const auto& c : {Case{"back", "back_cover_visual_description"}, Case{"  SPINE ", "spine_visual_description"},
                          Case{"front", "front_cover_visual_description"}, Case{"", "front_cover_visual_description"},
                          Case{"poster", "front_cover_visual_description"}}) {
        // The fence has to go, and the line break inside it becomes a space, since the result is
        // meant for a single field.
        reply_with("```markdown\nA lighthouse\nat dusk.\n```");
        Answer answer = call("generate_book_cover_image_prompt", prompt_request(c.part));
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, R"({"prompt":"A lighthouse at dusk.","contextSummary":"Drafted a front cover visual )"
                               R"(description from the current book context."})");
        const Json sent = last_sent();
        EXPECT_EQ(sent["feature"], "book_cover_image_prompt");
        const Json body = sent["input"]["body"];
        // Among the cases only the quoted field name changes; the sentences around it are the same
        // for each part.
        const std::string instructions = body["instructions"];
        EXPECT_TRUE(instructions.starts_with(
            "You are helping an author fill in one field in a book-cover generator.\n\nYour task is to generate only "
            "the text for this field:\n\n`" + c.field + "`\n\nDo not generate the full book-cover prompt.\n"
            "Do not describe the back cover.\nDo not describe the spine.\n"))
            << instructions;
        EXPECT_TRUE(instructions.ends_with("Do not explain your reasoning.\n\nWrite a clear visual description that "
                                           "can be inserted directly into an image-generation prompt."));
        const std::string input = body["input"];
        // The field name closes the user text as well, so instructions and input must agree on the
        // field.
        EXPECT_TRUE(input.ends_with("\n\nThe result must be usable as the direct value of `" + c.field + "`."))
            << c.part;
        EXPECT_EQ(body["max_output_tokens"], 900);
        EXPECT_EQ(body["text"], Json({{"verbosity", "low"}}));  // plain text: no reply format
        EXPECT_EQ(body["reasoning"]["effort"], "medium");
    }
}

TEST_F(CoverCommands, ImagePromptUserText) {
    reply_with("A lighthouse.");
    ASSERT_TRUE(call("generate_book_cover_image_prompt", prompt_request("front")).ok);
    // Nothing optional was sent, so this shows the complete skeleton with "Not provided" in each
    // metadata and art direction line.
    const std::string bare = last_sent()["input"]["body"]["input"];
    EXPECT_TRUE(bare.starts_with("User:\n---\n\n## Book Metadata\n\nTitle: Not provided\n\nGenre: Not provided\n\n"
                                 "Subgenre or genre visual language: Not provided\n\nAudience or market feel: Not "
                                 "provided\n\n---\n\n## Selected Art Direction\n\nArt style: Not provided\n\n"
                                 "Rendering style: Not provided\n\nColor palette: Not provided\n\nLighting: Not "
                                 "provided\n\nMood: Not provided\n\n---\n\n## Front Cover Concept Strategy\n\nUse this "
                                 "strategy when generating the description:\n\nNot provided\n\nStrategy guidance:\n\n"
                                 "- If the strategy is **Character-Centered**, prioritize the protagonist"));
    // The strategy guidance is printed even when no strategy was chosen, and the last of its lines
    // leads straight into the preferences section.
    EXPECT_NE(bare.find("\n- If the strategy is **High-Concept Premise**, prioritize the core \"what if\" idea of the "
                        "book in a visually clear way.\n\n---\n\n## User Visual Preferences\n\nPreserve these "
                        "preferences unless they clearly conflict with the book context:\n\nNot provided\n\n---\n\n"
                        "## Existing Field Value\n\nIf this field already contains text, improve or replace it while "
                        "preserving any useful intent:\n\nNot provided\n\n---\n\n## Book Context\n\n"),
              std::string::npos);
    EXPECT_NE(bare.find("---BEGIN BOOK CONTEXT---\n" + context("") + "\n---END BOOK CONTEXT---\n\n---\n\n"
                        "## Output Requirements\n\nReturn one paragraph only, 120 to 220 words.\n\n"
                        "The paragraph should describe:\n\n- The central front-cover image\n"),
              std::string::npos);

    Json request = prompt_request("back");
    // One value with two uses: it fills the existing field section and also becomes the direction
    // at the head of the book context, trimmed in both places.
    request["currentPrompt"] = "  Keep the lamp lit. ";
    request["bookTitle"] = "Harbor Lights";
    // An explicit null must read the same as a field left out.
    request["moodDescription"] = nullptr;
    request["frontCoverConceptStrategy"] = "Object-Centered";
    request["subtitle"] = "ignored";
    reply_with("A lamp.");
    ASSERT_TRUE(call("generate_book_cover_image_prompt", request).ok);
    const std::string full = last_sent()["input"]["body"]["input"];
    EXPECT_NE(full.find("Title: Harbor Lights\n"), std::string::npos);
    EXPECT_NE(full.find("Mood: Not provided\n"), std::string::npos);
    EXPECT_NE(full.find("description:\n\nObject-Centered\n\nStrategy guidance:"), std::string::npos);
    EXPECT_NE(full.find("useful intent:\n\nKeep the lamp lit.\n\n---"), std::string::npos);
    EXPECT_NE(full.find("---BEGIN BOOK CONTEXT---\n" + context("Keep the lamp lit.") + "\n---END BOOK CONTEXT---"),
              std::string::npos);

    // Once spaces and quotation marks are stripped nothing remains, so this counts as an empty
    // answer and not as a description.
    reply_with("  \"''\"  ");
    EXPECT_EQ(call("generate_book_cover_image_prompt", request).error(), "The AI did not return a cover description.");
}

TEST_F(CoverCommands, RefusalsComeBeforeTheService) {
    // An empty folder with no book in it, so using it as the project must be refused.
    TempDir elsewhere;
    // The capital extension must be accepted as Markdown. Its row below shows this by getting as
    // far as the sign-in error instead of the open-file sentence.
    write_file(book.path() / "Upper.MD", "# Upper\n");
    // C3 opens a two-byte UTF-8 sequence whose second byte never comes, so the file cannot be read
    // as text.
    write_file(book.path() / "broken.md", std::string("caf\xC3", 4));
    struct Case {
        std::string projectPath;  // empty: the book
        std::string bookPath;
        bool signedIn;
        std::string error;  // "open": the command's own book-file sentence
    };
    // The signed-in rows fail on the project, the path or the file itself. The last two have
    // acceptable files and no sign-in, which shows that the sign-in check still comes before any
    // request. Backslashes and drive letters count as path syntax on each platform:
    // drafts\..\..\x.md enters one folder and leaves two.
    const std::vector<Case> cases = {
        {elsewhere.path().string(), "book.md", true, "Not a book project: " + elsewhere.path().string()},
        {"", "../book.md", true, "Path must stay inside the project."},
        {"", "drafts\\..\\..\\x.md", true, "Path must stay inside the project."},
        {"", "/tmp/book.md", true, "Path must stay inside the project."},
        {"", "C:\\book.md", true, "Path must stay inside the project."},
        {"", "manuscript", true, "open"},
        {"", "missing.md", true, "open"},
        {"", "notes.txt", true, "open"},
        {"", "broken.md", true, "The file " + (book.path() / "broken.md").string() + " is not UTF-8 text."},
        {"", "./book.md", false, "Sign in is required to use Folionest Managed AI."},
        {"", "Upper.MD", false, "Sign in is required to use Folionest Managed AI."},
    };
    // Each command has its own sentence for a book file it cannot open; the word "open" in a row
    // stands for it.
    const std::pair<std::string, std::string> commands[] = {
        {"generate_book_cover_concepts", "Open the book file before suggesting cover concepts."},
        {"generate_book_cover_style_defaults", "Open the book file before suggesting style and mood defaults."},
        {"generate_book_cover_image_prompt", "Open the book file before suggesting a cover description."},
    };
    for (const auto& [name, openSentence] : commands) {
        for (const auto& c : cases) {
            // The style command needs its six lists here, otherwise decoding would fail before the
            // path is looked at.
            Json request = name == "generate_book_cover_style_defaults" ? style_request() : base();
            if (name == "generate_book_cover_image_prompt") request["coverPart"] = "front";
            if (!c.projectPath.empty()) request["projectPath"] = c.projectPath;
            request["bookPath"] = c.bookPath;
            // A blank token counts as being signed out, just as a missing one would be useless to
            // the gateway.
            if (!c.signedIn) request["aiAccessToken"] = " ";
            EXPECT_EQ(call(name, request).error(), c.error == "open" ? openSentence : c.error)
                << name << " " << c.bookPath;
        }
    }
    // None of the 33 calls, three commands with eleven cases each, may have reached the gateway.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST(CoverRequests, Decoding) {
    // Wraps a piece of JSON text as the request argument, so only decoding is exercised and no
    // command runs.
    auto args = [](const std::string& request) {
        commands::CallArgs a;
        a.value = Json::parse("{\"request\":" + request + "}");
        return a;
    };
    // Returns an empty string when decoding succeeds and the error text otherwise, so each check
    // below is a single comparison.
    auto concepts = [&](const std::string& r) {
        auto d = commands::read_record_arg<GenerateBookCoverConceptsRequest>("generate_book_cover_concepts", "request",
                                                                             args(r));
        return d ? std::string() : d.error();
    };
    auto style = [&](const std::string& r) {
        auto d = commands::read_record_arg<GenerateBookCoverStyleDefaultsRequest>("generate_book_cover_style_defaults",
                                                                                  "request", args(r));
        return d ? std::string() : d.error();
    };
    auto prompt = [&](const std::string& r) {
        auto d = commands::read_record_arg<GenerateBookCoverImagePromptRequest>("generate_book_cover_image_prompt",
                                                                                "request", args(r));
        return d ? std::string() : d.error();
    };
    const std::string c = "invalid args `request` for command `generate_book_cover_concepts`: ";
    const std::string s = "invalid args `request` for command `generate_book_cover_style_defaults`: ";
    const std::string p = "invalid args `request` for command `generate_book_cover_image_prompt`: ";
    // A fragment without braces, to be spliced into the objects below wherever the required lists
    // must be present.
    const std::string choices = R"("allowedArtStyleChoices":"a","allowedRenderingStyleChoices":"",)"
                                R"("allowedColorPaletteChoices":"","allowedLightingDescriptionChoices":"",)"
                                R"("allowedMoodDescriptionChoices":"","allowedGenreVisualLanguageChoices":"")";
    // The closing bracket is left off on purpose, so the checks can either close the array at 19
    // elements or add a twentieth first.
    const std::string nineteen = R"(["/p","b",null,null,null,null,null,null,"a","b","c","d","e","f",null,null,null,null,null)";

    // Null is accepted for an optional field but not for a required string. An empty book path
    // passes here, since decoding checks types and not meaning.
    EXPECT_EQ(concepts(R"({"projectPath":"/p","bookPath":"","authorDirection":null})"), "");
    EXPECT_EQ(concepts(R"({"projectPath":"/p","bookPath":null})"), c + "invalid type: null, expected a string");
    EXPECT_EQ(concepts(R"({})"), c + "missing field `projectPath`");
    // A record may also arrive as an array, its values taken by position, and then each place must
    // be filled, with null where there is nothing.
    EXPECT_EQ(concepts(R"(["/p","b",null,null,null,null,null,null])"), "");
    EXPECT_EQ(concepts(R"(["/p","b"])"),
              c + "invalid length 2, expected struct GenerateBookCoverConceptsRequest with 8 elements");
    EXPECT_EQ(concepts(R"("text")"), c + "invalid type: string, expected struct GenerateBookCoverConceptsRequest");

    EXPECT_EQ(style(R"({"projectPath":"/p","bookPath":"b","bookTitle":null,)" + choices + "}"), "");
    // The missing lists would be errors as well, but bookPath is the one reported, so the order in
    // which fields are checked shows in the message.
    EXPECT_EQ(style(R"({"projectPath":"/p","allowedArtStyleChoices":"a"})"), s + "missing field `bookPath`");
    EXPECT_EQ(style(R"({"projectPath":"/p","bookPath":"b","allowedArtStyleChoices":""})"),
              s + "missing field `allowedRenderingStyleChoices`");
    EXPECT_EQ(style(R"({"projectPath":null,"bookPath":"b",)" + choices + "}"),
              s + "invalid type: null, expected a string");
    // The key occurs twice and the later value, an array, is the one that counts. Only the first
    // 13 characters after the prefix are compared, the length of "invalid type:".
    EXPECT_EQ(style(R"({"projectPath":"/p","bookPath":"b",)" + choices + R"(,"allowedArtStyleChoices":["a"]})")
                  .substr(0, s.size() + 13),
              s + "invalid type:");
    EXPECT_EQ(style(nineteen + "]"), "");
    EXPECT_EQ(style(R"(["/p","b"])"),
              s + "invalid length 2, expected struct GenerateBookCoverStyleDefaultsRequest with 19 elements");
    // Too many elements are worded differently from too few: the message gives the length but not
    // the record's name.
    EXPECT_EQ(style(nineteen + ",null]"), s + "invalid length 20, expected fewer elements in array");

    EXPECT_EQ(prompt(R"({"projectPath":"/p"})"), p + "missing field `bookPath`");
    // A number for the subtitle raises no error, so the type of that field is not checked.
    EXPECT_EQ(prompt(R"({"projectPath":"/p","bookPath":" ","coverPart":"","subtitle":3})"), "");
    EXPECT_EQ(prompt(R"(["/p","b","front"])"),
              p + "invalid length 3, expected struct GenerateBookCoverImagePromptRequest with 19 elements");
}

}  // namespace
}  // namespace folionest::covers
