// The first Responses body of a request, persona instructions and the request rules.
#include <gtest/gtest.h>

#include "ai/providers/body.hpp"
#include "ai/providers/request_rules.hpp"

namespace folionest::providers {
namespace {

// Fills in just the fields the tests share; the optional ones stay unset until a test assigns
// them.
GenerateAIResponseRequest request_of(std::string mode) {
    GenerateAIResponseRequest r;
    r.projectPath = "/tmp";
    r.provider = "openai";
    r.mode = std::move(mode);
    r.model = "gpt-5.5";
    return r;
}

TEST(ChatBody, MessagesSplitIntoInstructionsAndLabelledInput) {
    // System texts are trimmed, blank ones dropped, and the rest joined by an empty line, wherever
    // they stand among the messages. Roles are compared without trimming, so " system " is not
    // taken as a system message and its text goes into the input under "User:".
    std::vector<AIMessage> messages = {{"system", "  Be brief. "}, {"user", " Hi "},  {"system", "  "},
                                       {"assistant", "Hello"},     {" system ", "odd"}, {"system", "Second."}};
    auto split = split_request_messages(messages);
    EXPECT_EQ(split.instructions, "Be brief.\n\nSecond.");
    EXPECT_EQ(split.input, "User:\nHi\n\nAssistant:\nHello\n\nUser:\nodd");
}

TEST(ChatBody, OutputShapingByMode) {
    // Each setting is changed on its way into the body: 5 tokens are raised to 16, "minimal"
    // becomes "none", and the verbosity is trimmed. The previous response id is left out in this
    // mode. The temperature prints as 0.699999988079071 because 0.7f is a float widened to double.
    // Empty instructions are replaced by the default sentence.
    auto review = request_of("coach");
    review.temperature = 0.7f;
    review.previousResponseId = "  resp_9  ";
    review.maxOutputTokens = 5;
    review.reasoningEffort = "minimal";
    review.verbosity = " high ";
    Json body = build_chat_request_body(review, "m", "", "User:\nHi");
    EXPECT_EQ(body.dump(),
              R"({"input":"User:\nHi","instructions":"You are Folionest's editorial assistant.","max_output_tokens":16,)"
              R"("model":"m","reasoning":{"effort":"none"},"temperature":0.699999988079071,"text":{"verbosity":"high"}})");

    auto chat = review;
    // The mode is trimmed before it is compared. As a chat, the same request drops its temperature
    // and sends the previous response id, trimmed.
    chat.mode = " chat ";
    // Verbosity is matched in lower case only, so this falls back to "medium".
    chat.verbosity = "HIGH";
    // With no limit set, a chat gets 1800.
    chat.maxOutputTokens.reset();
    body = build_chat_request_body(chat, "m", "Own rules.", "");
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_EQ(body["previous_response_id"], "resp_9");
    EXPECT_EQ(body["max_output_tokens"], 1800);
    EXPECT_EQ(body["text"]["verbosity"], "medium");
    EXPECT_EQ(body["instructions"], "Own rules.");

    // 16 is the lower bound: 0 becomes 16, while 17 and 4000 pass unchanged.
    for (std::uint32_t n : {0u, 16u, 17u, 4000u})
        EXPECT_EQ(resolve_max_output_tokens(n), std::max<std::uint32_t>(n, 16));
}

TEST(ChatBody, JsonModeAndSchemaNames) {
    auto r = request_of("summarize");
    // The format must be exactly "json"; neither case nor spaces are forgiven, and other values
    // leave the body and instructions alone.
    for (const char* notJson : {"JSON", " json", "text"}) {
        r.responseFormat = notJson;
        Json body = build_chat_request_body(r, "m", "Sys", "");
        EXPECT_FALSE(body["text"].contains("format")) << notJson;
        EXPECT_EQ(body["instructions"], "Sys") << notJson;
    }
    r.responseFormat = "json";
    Json body = build_chat_request_body(r, "m", "Sys", "");
    // JSON mode needs both parts: the sentence added to the instructions and the json_object
    // format.
    EXPECT_EQ(body["instructions"], "Sys\n\nReturn valid JSON only. Do not wrap it in Markdown fences.");
    EXPECT_EQ(body["text"]["format"], Json({{"type", "json_object"}}));
    // A schema takes the place of json_object and is passed on as it is, even a bare string. In
    // the name, the space and "!" become underscores and the one at the end is stripped, which
    // gives "my_schema".
    r.responseSchema = Json("bare");
    r.responseSchemaName = "my schema!";
    body = build_chat_request_body(r, "m", "Sys", "");
    EXPECT_EQ(body["text"]["format"].dump(), R"({"name":"my_schema","schema":"bare","strict":true,"type":"json_schema"})");

    // Stripping leaves nothing of "---", so the default name is used, as it is when no name is
    // given.
    EXPECT_EQ(sanitize_response_schema_name(std::string("---")), "folionest_response");
    EXPECT_EQ(sanitize_response_schema_name(std::nullopt), "folionest_response");
    // One underscore per character, not per byte: the two-byte letter and the space give two
    // underscores, not three.
    EXPECT_EQ(sanitize_response_schema_name(std::string(" caf\xC3\xA9 list ")), "caf__list");
    EXPECT_EQ(sanitize_response_schema_name(std::string("\xC3\xA9name")), "name");
}

TEST(PersonaInstructions, AdvisorAndReaderLayouts) {
    Json body = {{"instructions", "You are Folionest's editorial assistant."}};
    // Changes the body in place. Index 5 is the writing coach and index 4 the first-time reader,
    // as the persona table further down shows.
    build_persona_instructions(body, 5);
    const std::string coach = body["instructions"];
    EXPECT_TRUE(coach.starts_with("You are Folionest's editorial assistant.\n\n# Critical Manuscript Quote Rule\n"));
    const auto tools = coach.find("\n\n# Tool Use Guidance\n\nAdvisor tool profile: Writing Coach\n\nWriting Coach tool priorities:\n");
    ASSERT_NE(tools, std::string::npos);
    // The search starts at the tool section found above, so this also checks that the local rules
    // come after it.
    EXPECT_NE(coach.find("\n\nUse manuscript context first.\n\nLocal manuscript and canon tool rules:\n", tools),
              std::string::npos);
    EXPECT_NE(coach.find("review/apply is still required."), std::string::npos);
    EXPECT_NE(coach.find(".\n\n# Final Compliance Check\n\nBefore sending the response:\n\n1. "), std::string::npos);
    EXPECT_TRUE(coach.ends_with("7. If a quote cannot be located exactly, paraphrase it instead."));

    // With no instructions in the body, the reader layout supplies its own opening sentence. It
    // names no advisor profile.
    Json reader = Json::object();
    build_persona_instructions(reader, 4);
    const std::string text = reader["instructions"];
    EXPECT_TRUE(text.starts_with("You are Folionest's first-time reader.\n\n# Critical Manuscript Quote Rule"));
    EXPECT_NE(text.find("# Tool Use Guidance\n\nUse manuscript context first.\n\nLocal manuscript reading rules:\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Advisor tool profile"), std::string::npos);
}

TEST(PersonaInstructions, ExistingSectionsAreRespected) {
    // The first two headings are already there, so their sections are kept and not added again.
    // The old final check is cut from its heading to the end of the text and replaced by the
    // current one.
    Json body = {{"instructions",
                  "Mine.\n# Critical Manuscript Quote Rule\nkept\n# Tool Use Guidance\nx\n\n# Final Compliance Check\nold "
                  "check\nmore\n  "}};
    build_persona_instructions(body, 0);
    const std::string text = body["instructions"];
    EXPECT_TRUE(text.starts_with("Mine.\n# Critical Manuscript Quote Rule\nkept\n# Tool Use Guidance\nx\n\n# Local Tool Runtime Rules\n"));
    EXPECT_EQ(text.find("old check"), std::string::npos);
    // The kept heading starts at offset 6, so a search from 10 skips it and would find only a
    // second copy.
    EXPECT_EQ(text.find("# Critical Manuscript Quote Rule", 10), std::string::npos);
    // The first and last match are the same position, so there is no second copy.
    EXPECT_EQ(text.find("# Final Compliance Check"), text.rfind("# Final Compliance Check"));
    EXPECT_NE(text.find("Advisor tool profile: Developmental Editor"), std::string::npos);

    Json follow = {{"instructions", "old"}};
    // A blank or missing value leaves the old instructions in place; other text replaces them,
    // trimmed.
    insert_instructions_field(follow, std::string("   "));
    insert_instructions_field(follow, std::nullopt);
    EXPECT_EQ(follow["instructions"], "old");
    insert_instructions_field(follow, std::string("  new  "));
    EXPECT_EQ(follow["instructions"], "new");
}

TEST(RequestRules, UsageFeaturesPersonasAndReviewModes) {
    struct Case {
        const char* mode;
        std::optional<std::string> document;
        const char* feature;
    };
    // The mode is trimmed but the document id is not, so " manuscript/prose" with its leading
    // space counts as plain chat. A mode that is not known, empty or in other letter case is
    // counted as a review.
    const std::vector<Case> cases = {
        {" chat ", std::string("manuscript/prose"), "manuscript_chat"},
        {"chat", std::string(" manuscript/prose"), "ai_chat"},
        {"chat", std::nullopt, "ai_chat"},
        {"summarize", std::nullopt, "book_snapshot_message"},
        {"ai-note-title", std::nullopt, "ai_note_title"},
        {"cover-concepts", std::nullopt, "book_cover_concepts"},
        {"cover-image-prompt", std::nullopt, "book_cover_image_prompt"},
        {"cover-style-defaults", std::nullopt, "book_cover_style_defaults"},
        {"manuscript-discovery", std::nullopt, "manuscript_discovery"},
        {"manuscript-item-discovery", std::nullopt, "manuscript_chat"},
        {"codex-item-description", std::nullopt, "codex_item_description"},
        {"line-editor", std::nullopt, "ai_review"},
        {"", std::nullopt, "ai_review"},
        {"Manuscript", std::nullopt, "ai_review"},
    };
    for (const auto& c : cases) {
        auto r = request_of(c.mode);
        r.sourceDocumentId = c.document;
        EXPECT_EQ(resolve_usage_feature(r), c.feature) << c.mode;
    }
    auto r = request_of("chat");
    // No persona gives index 0, the same as an id that is not recognised. Ids are trimmed but must
    // match in case.
    EXPECT_EQ(resolve_persona_index(r), 0);
    for (auto [id, index] : std::vector<std::pair<const char*, int>>{
             {" first-time-reader ", 4}, {"writing-coach", 5}, {"Writing-Coach", 0}, {"", 0}, {"worldbuilding-auditor", 3}}) {
        r.personaId = id;
        EXPECT_EQ(resolve_persona_index(r), index) << id;
    }
    // The accepted mode comes back trimmed. A mode can have its own usage feature, like
    // "ai-note-title", and still not be a review mode.
    EXPECT_EQ(validate_review_mode(" coach ").value(), "coach");
    EXPECT_EQ(validate_review_mode("developmental-editor").value(), "developmental-editor");
    for (const char* bad : {"Coach", "ai-note-title", "", "review"})
        EXPECT_EQ(validate_review_mode(bad).error(), "Choose a valid AI review mode.") << bad;
}

}  // namespace
}  // namespace folionest::providers
