// Reading Responses replies, OpenAI error texts and the image-model test.
#include <gtest/gtest.h>

#include "ai/providers/responses.hpp"
#include "ai/providers/settings.hpp"

namespace folionest::providers {
namespace {

TEST(ResponsesReply, OutputTextRules) {
    struct Case {
        const char* reply;
        std::optional<std::string> text;  // nothing: the empty-response failure
        std::optional<std::string> id;
    };
    // A string in output_text wins over the output list even when it is empty, so the second row
    // fails instead of falling back to "other". With null there, the content texts are joined in
    // order, "a", "b" and "c" giving "abc", and the reasoning item without content adds nothing.
    // Text made of whitespace counts as empty, but "  word  " keeps its spaces. The id is trimmed,
    // and a blank or numeric one reads as no id.
    const std::vector<Case> cases = {
        {R"({"output_text":"Direct","output":[{"content":[{"text":"other"}]}],"id":" r1 "})", "Direct", "r1"},
        {R"({"output_text":"","output":[{"content":[{"text":"other"}]}]})", std::nullopt, std::nullopt},
        {R"({"output_text":null,"id":7,"output":[{"type":"message","content":[{"text":"a"},{"text":"b"}]},)"
         R"({"type":"reasoning"},{"type":"message","content":[{"text":"c"}]}]})",
         "abc", std::nullopt},
        {R"({"output":[{"content":[{"text":" \n\t"}]}]})", std::nullopt, std::nullopt},
        {R"({"output":[{"content":[{"text":"  word  "}]}],"id":"   "})", "  word  ", std::nullopt},
        {R"({"output":"not a list"})", std::nullopt, std::nullopt},
        {R"([])", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto out = extract_output_text(Json::parse(c.reply));
        // A row without text expects the failure, so the loop moves on before out is dereferenced.
        if (!c.text) {
            ASSERT_FALSE(out) << c.reply;
            EXPECT_EQ(out.error(), "The AI provider returned an empty response.");
            continue;
        }
        ASSERT_TRUE(out) << c.reply;
        EXPECT_EQ(out->text, *c.text) << c.reply;
        EXPECT_EQ(out->responseId, c.id) << c.reply;
    }
}

TEST(ResponsesReply, FunctionCallsInOutputOrder) {
    // The type must match function_call exactly, so Function_Call is passed over, and a call_id
    // that is a number drops its item as well. Of the five items, c1 and c4 remain.
    auto calls = collect_function_calls(Json::parse(R"({"output":[
        {"type":"function_call","call_id":"c1","name":"get_book"},
        {"type":"Function_Call","call_id":"c2","name":"skip"},
        {"type":"function_call","call_id":3,"name":"skip"},
        {"type":"message","content":[]},
        {"type":"function_call","call_id":"c4","name":"search_codex","arguments":"{\"q\":1}"}]})"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].call_id, "c1");
    // The first call has no arguments member; it gets the text of an empty object, so a reader can
    // still parse it. Arguments that are present stay as JSON text and are not decoded here.
    EXPECT_EQ(calls[0].arguments, "{}");
    EXPECT_EQ(calls[1].name, "search_codex");
    EXPECT_EQ(calls[1].arguments, "{\"q\":1}");
    EXPECT_TRUE(collect_function_calls(Json::object()).empty());
}

TEST(ResponsesReply, OpenAiErrorTexts) {
    // Longer than the 240 characters that are quoted from a provider's message, so the second row
    // must come back cut, with "..." added.
    const std::string long_message(300, 'm');
    struct Case {
        int status;
        Json body;
        std::string text;
    };
    // For status 400 the body decides. A param of max_output_tokens takes precedence over the
    // message beside it, and otherwise the message is quoted. One holding a key such as sk-abc123
    // is not repeated: it gives the same model sentence as a body with no error object. The
    // remaining rows carry an empty body, so their text comes from the status alone.
    const std::vector<Case> cases = {
        {400, {{"error", {{"param", "max_output_tokens"}, {"message", "bad"}}}},
         "The OpenAI test request used an invalid token limit. Try again with the updated test request."},
        {400, {{"error", {{"message", long_message}}}},
         "OpenAI rejected the request: " + std::string(240, 'm') + "..."},
        {400, {{"error", {{"message", "Incorrect key sk-abc123"}}}},
         "The selected OpenAI model was rejected by the Responses API. Refresh models and choose one available to "
         "this key."},
        {400, Json::array(),
         "The selected OpenAI model was rejected by the Responses API. Refresh models and choose one available to "
         "this key."},
        {401, Json::object(), "OpenAI API key was rejected. Update the saved key and try again."},
        {404, Json::object(),
         "The selected OpenAI model is not available to this key. Refresh models and choose one from the list."},
        {429, Json::object(), "The provider reported a rate limit. Try again later or choose a different model."},
        {502, Json::object(),
         "OpenAI returned 502 Bad Gateway. The provider likely failed upstream or timed out while processing the "
         "request; retrying may succeed."},
        {500, Json::object(), "The AI provider could not complete the request."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_openai_error(static_cast<std::uint16_t>(c.status), c.body), c.text) << c.status;
}

TEST(ProviderSettings, ImageModelsAndErrorText) {
    // Case is ignored, and my-image-model shows that the match need not be at the start of the id.
    // The hyphen in dall-e matters: dalle-3 and dall are not image models.
    for (const char* id : {"gpt-image-1", "dall-e-3", "GPT-IMAGE-1", "DALL-E-2", "my-image-model"})
        EXPECT_TRUE(is_openai_image_model(id)) << id;
    for (const char* id : {"gpt-4o", "dall", "dalle-3", ""}) EXPECT_FALSE(is_openai_image_model(id)) << id;
    EXPECT_EQ(make_error_text("Fixed sentence."), "Fixed sentence.");
}

}  // namespace
}  // namespace folionest::providers
