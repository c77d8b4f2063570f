// The tool catalogue and the tool set of each persona, against a golden file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "ai/chat/tool_preview.hpp"
#include "ai/tools/catalogue.hpp"
#include "ai/tools/dispatch.hpp"
#include "project/library_fixture.hpp"

namespace folionest::ai::tools {
namespace {

std::vector<std::string> golden_lines() {
    std::ifstream in(std::string(FOLIONEST_SOURCE_DIR) + "/tests/tools/golden/chat_tool_definitions.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ToolCatalogue, TheEighteenDefinitionsMatchTheGoldenFileByteForByte) {
    const auto golden = golden_lines();
    ASSERT_EQ(golden.size(), 18u);
    Json body = Json::object();
    select_chat_tools(body, 0);
    ASSERT_EQ(body["tools"].size(), 18u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < golden.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(body["tools"][i].dump(), golden[i]);
        names.insert(body["tools"][i]["name"].get<std::string>());
    }
    EXPECT_EQ(names.size(), 18u);
    EXPECT_EQ(body["tool_choice"], "auto");
    EXPECT_EQ(body["parallel_tool_calls"], false);

    // Every other persona gets the same bytes.
    for (int persona : {1, 2, 3, 5}) {
        Json other = Json::object();
        select_chat_tools(other, persona);
        EXPECT_EQ(other.dump(), body.dump());
    }
}

TEST(ToolCatalogue, TheFirstTimeReaderIsOfferedTheTwoReadingTools) {
    const auto golden = golden_lines();
    Json body = Json::object();
    select_chat_tools(body, 4);
    EXPECT_EQ(body.dump(), R"({"parallel_tool_calls":false,"tool_choice":"auto","tools":[)" + golden[0] + "," +
                               golden[1] + "]}");
}

TEST(ToolCatalogue, AnExistingToolSetIsReplacedAndOtherMembersStay) {
    for (int persona : {0, 4}) {
        Json body{{"model", "gpt-5.5"}, {"input", "Q"}, {"tools", Json::array({1})}, {"tool_choice", "none"},
                  {"parallel_tool_calls", true}};
        select_chat_tools(body, persona);
        EXPECT_EQ(body.size(), 5u);
        EXPECT_EQ(body["model"], "gpt-5.5");
        EXPECT_EQ(body["input"], "Q");
        EXPECT_EQ(body["tools"].size(), persona == 4 ? 2u : 18u);
        EXPECT_EQ(body["tool_choice"], "auto");
        EXPECT_EQ(body["parallel_tool_calls"], false);
    }
}

TEST(ToolCatalogue, ThePreviewCommandListsTheRealToolSet) {
    using testing::call_command;
    Json request{{"projectPath", "/no/such/folder"}, {"provider", "openai"}, {"mode", "chat"},
                 {"model", ""},                       {"messages", Json::array()}};
    auto answer = call_command("preview_ai_chat_tools", {{"request", request}});
    ASSERT_TRUE(answer.ok) << answer.text;
    Json list = answer.json();
    ASSERT_EQ(list.size(), 18u);
    EXPECT_EQ(OrderedJson::parse(answer.text)[0].dump(),
              R"({"name":"get_book","description":"Read the full included manuscript text from the selected )"
              R"(Folionest book/project in book order. Use when an advisor needs whole-book context and targeted )"
              R"(chapter refs are insufficient."})");
    EXPECT_EQ(list[17]["name"], "search_codex");

    request["personaId"] = "first-time-reader";
    answer = call_command("preview_ai_chat_tools", {{"request", request}});
    ASSERT_TRUE(answer.ok) << answer.text;
    ASSERT_EQ(answer.json().size(), 2u);
    EXPECT_EQ(answer.json()[1]["name"], "get_manuscript_context");

    request["provider"] = "ollama";
    EXPECT_EQ(call_command("preview_ai_chat_tools", {{"request", request}}).text, "[]");
}

}  // namespace
}  // namespace folionest::ai::tools
