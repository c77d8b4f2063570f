// The tool preview: the short form of each tool a chat turn would offer.
#include <gtest/gtest.h>

#include "ai/chat/tool_preview.hpp"
#include "project/library_fixture.hpp"

namespace folionest::ai::chat {
namespace {

using namespace folionest::testing;

// Checks the list of tools that would be offered for a chat, without sending a message to a model.
// A made-up tool layer fills the request body, and the preview reduces its entries to name and
// description, which this helper joins for comparing. The second test goes through the app command
// and its own tools.
std::vector<std::string> names(const std::vector<AIChatToolPreview>& previews) {
    std::vector<std::string> out;
    for (const auto& p : previews) out.push_back(p.name + "=" + p.description);
    return out;
}

TEST(ToolPreview, ListsTheToolsOfAChatOnTheManagedService) {
    // The second callback is empty because a preview runs no tool.
    providers::ToolLayer tools{
        [](Json& body, int persona) {
            // Names and descriptions are trimmed, and a description that is no text becomes empty.
            // The last three entries have no usable name and are dropped.
            body["tools"] = Json::array({{{"type", "function"}, {"name", " get_book "}, {"description", " The book. "}},
                                         {{"name", persona == 4 ? "get_manuscript_context" : "search_codex"}, {"description", 7}},
                                         {{"name", "  "}}, {{"description", "no name"}}, "not an object"});
            body["tool_choice"] = "auto";
        },
        {}};
    GenerateAIResponseRequest r;
    r.provider = "openai";
    r.mode = " chat ";
    r.personaId = "first-time-reader";
    EXPECT_EQ(names(preview_ai_chat_tools(r, tools)),
              (std::vector<std::string>{"get_book=The book.", "get_manuscript_context="}));
    r.personaId.reset();
    // Case counts: "Ollama" still gets the tools, while " ollama " is trimmed and gets none.
    r.provider = "Ollama";
    EXPECT_EQ(names(preview_ai_chat_tools(r, tools)), (std::vector<std::string>{"get_book=The book.", "search_codex="}));
    for (const char* provider : {"ollama", " ollama "}) {
        r.provider = provider;
        EXPECT_TRUE(preview_ai_chat_tools(r, tools).empty());
    }
    r.provider = "openai";
    for (const char* mode : {"coach", "Chat"}) {
        r.mode = mode;
        EXPECT_TRUE(preview_ai_chat_tools(r, tools).empty());
    }
}

TEST(ToolPreview, TheCommandAnswersWithoutAProjectOrAService) {
    Answer answer = call_command("preview_ai_chat_tools",
                                 {{"request", {{"projectPath", "/no/such/folder"}, {"provider", "openai"},
                                               {"mode", "chat"}, {"model", ""}, {"messages", Json::array()}}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    // The count follows the app's own tool list and changes with it.
    ASSERT_EQ(answer.json().size(), 18u);
    EXPECT_EQ(answer.json()[0]["name"], "get_book");
}

}  // namespace
}  // namespace folionest::ai::chat
