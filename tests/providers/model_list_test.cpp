// The OpenAI model list against a loopback fake.
#include "ai/providers/model_list.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "providers/openai_fixture.hpp"

namespace folionest::providers {
namespace {

using namespace folionest::testing;
using Ids = std::vector<std::string>;

using ModelList = OpenAiDirect;

// One scripted reply holds usable, repeated and malformed entries together, so the three lists,
// the request that was sent and the trace are all checked against the same call.
TEST_F(ModelList, SortsTheReplyIntoTextAndImageModels) {
    Json data = Json::array();
    // "gpt-4o" appears twice here. The expected lists below name it once, so a repeated id has to
    // collapse: eleven ids go in and ten come out in allModels.
    for (const char* id : {"gpt-4o-mini", "o3-mini", "gpt-4o", "gpt-image-1", "text-embedding-3-small", "gpt-5.5",
                           "gpt-4o", "GPT-4.1", "chatgpt-4o-latest", "dall-e-2", "gpt-4o-mini-tts"})
        data.push_back({{"id", id}, {"object", "model"}});
    // Three entries without a usable id: a number, an object with no id and a bare string. They
    // must be skipped without failing the whole reply. If the bare string counted as an id,
    // "gpt-4.1" would turn up beside "GPT-4.1".
    data.push_back({{"id", 5}});
    data.push_back({{"object", "model"}});
    data.push_back("gpt-4.1");
    fake.script_json({{"object", "list"}, {"data", data}});

    auto result = list_openai_models(app());
    ASSERT_TRUE(result) << result.error();
    // This is neither reply order nor byte order: "gpt-5.5" moves from sixth place to first.
    // "GPT-4.1" is recognised despite its capitals and keeps them in the result.
    EXPECT_EQ(result->textModels, (Ids{"gpt-5.5", "gpt-4o", "gpt-4o-mini", "GPT-4.1", "o3-mini"}));
    EXPECT_EQ(result->imageModels, (Ids{"gpt-image-1", "dall-e-2"}));
    // Byte order, where capitals sort before small letters, so "GPT-4.1" leads. Ids that are
    // neither text nor image models, such as the embedding one, still belong here.
    EXPECT_EQ(result->allModels, (Ids{"GPT-4.1", "chatgpt-4o-latest", "dall-e-2", "gpt-4o", "gpt-4o-mini",
                                      "gpt-4o-mini-tts", "gpt-5.5", "gpt-image-1", "o3-mini",
                                      "text-embedding-3-small"}));

    ASSERT_EQ(fake.request_count(), 1u);
    const ReceivedRequest sent = fake.requests()[0];
    EXPECT_EQ(sent.method, "GET");
    // The fixture's base URL ends in a slash, so this also shows that joining it to the path does
    // not give "//v1/models".
    EXPECT_EQ(sent.path, "/v1/models");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + fake.key());
    EXPECT_EQ(sent.body, "");

    ASSERT_EQ(result->debug.size(), 1u);
    const OrderedJson trace = core::encode(result->debug[0]);
    EXPECT_EQ(trace["label"], "List OpenAI models");
    EXPECT_EQ(trace["method"], "GET");
    EXPECT_EQ(trace["url"], fake.origin() + "/v1/models");
    EXPECT_EQ(trace["requestHeaders"].dump(), R"(["Authorization: Bearer [redacted]"])");
    EXPECT_EQ(trace["requestBody"], "(empty)");
    EXPECT_EQ(trace["responseStatus"], 200);
    // The trace holds a reformatted body, not the raw bytes: two-space indentation, with "data"
    // first although the script names "object" first.
    EXPECT_TRUE(trace["responseBody"].get<std::string>().starts_with("{\n  \"data\": ["));
    EXPECT_TRUE(trace["error"].is_null());
    EXPECT_EQ(core::encode(*result).dump().find(fake.key()), std::string::npos);
}

TEST_F(ModelList, RepliesWithoutModelsGiveEmptyLists) {
    // Each pair is a body and its trace. Text that does not parse is trimmed, valid JSON is
    // indented, and an empty body becomes "(empty)".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" not json\n", "not json"}, {R"({"data":{}})", "{\n  \"data\": {}\n}"}, {"[]", "[]"}, {"", "(empty)"}};
    for (const auto& [body, traced] : cases) {
        fake.script({200, body});
        auto result = list_openai_models(app());
        ASSERT_TRUE(result) << body;
        EXPECT_TRUE(result->textModels.empty() && result->imageModels.empty() && result->allModels.empty());
        ASSERT_EQ(result->debug.size(), 1u);
        EXPECT_EQ(result->debug[0].responseBody, traced);
    }
}

TEST_F(ModelList, FailuresGiveTheirSentences) {
    const std::string listFailed =
        "OpenAI could not list models for this key. Update the key or choose a model manually after the provider "
        "is available.";
    const std::string later = "Could not load OpenAI models right now.";
    // The model-list sentence needs status 400 and an error object whose message mentions models
    // in some letter case. A plain string error, or the same word under status 500, gives the
    // general sentence. The 401 and 429 rows have an empty object as body, so the status alone
    // decides.
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {400, R"({"error":{"message":"No Models for you"}})", listFailed},
        {400, R"({"error":{"message":"Bad request"}})", later},
        {400, R"({"error":"model"})", later},
        {401, "{}", "OpenAI API key was rejected. Update the saved key and try again."},
        {429, "{}", "The provider reported a rate limit. Try again later or choose a different model."},
        {500, R"({"error":{"message":"model"}})", later},
    };
    for (const auto& [status, body, sentence] : cases) {
        fake.script({status, body});
        auto result = list_openai_models(app());
        ASSERT_FALSE(result) << status;
        EXPECT_EQ(result.error(), sentence) << body;
    }
}

TEST_F(ModelList, UnsendableRequestsAndMissingKeys) {
    const std::size_t before = fake.request_count();
    // Both keys carry a control character, 0x01 or 0x7F. The first literal is split because "b" is
    // a hex digit and would otherwise be read as part of the escape.
    for (const std::string& key : {std::string("sk-a\x01" "b"), std::string("sk-a\x7F")}) {
        set_key(key);
        auto result = list_openai_models(app());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "The AI provider could not complete the request.");
    }
    EXPECT_EQ(fake.request_count(), before);

    // A valid key goes back first, so that the failure below comes from the closed port and not
    // from the key.
    set_key(fake.key());
    temp.app.openAiBaseUrl = closed_port_origin();
    auto closed = list_openai_models(app());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "The AI provider could not complete the request.");

    // The base URL still points at the closed port. Getting the missing-key sentence instead of
    // the transport one shows that the key is looked up before connecting.
    std::filesystem::remove(temp.file("openai-api-key.txt"));
    const Answer answer = call_with_app(app(), "list_openai_models", Json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "OpenAI API key is not configured.");
}

TEST(OpenAiTextModel, Table) {
    // A leading "o" is not enough: "o1" and "o4-mini" pass while "o" and "o2" do not. Several
    // rejected ids start like accepted ones, for example "gpt-4o-mini-tts", so a prefix test alone
    // would fail this table.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"gpt-5.5", true},         {"GPT-4.1", true},          {"o1", true},           {"o4-mini", true},
        {"o", false},              {"o2", false},              {"davinci-002", false}, {"gpt-3.5-turbo", false},
        {"gpt-4o-realtime", false}, {"gpt-5-codex", false},    {"gpt-4o-mini-tts", false},
        {"gpt-4o-search-preview", false}, {"gpt-image-1", false}, {"gpt-3.5-turbo-instruct", false},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(is_openai_text_model(id), text) << id;
}

}  // namespace
}  // namespace folionest::providers
