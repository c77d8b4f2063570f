// Reading and writing the canon mutation proposal record.
#include <gtest/gtest.h>

#include "ai/providers/tool_records.hpp"

namespace folionest::providers {
namespace {

// Parses a fresh object on every call, so a caller may erase or overwrite members without touching
// another case. soulPath and proposedSoulMarkdown are already null here, so the unchanged proposal
// also covers optional keys that are present but null.
Json full_proposal() {
    return Json::parse(R"({"projectPath":"/b","type":"codex_update_proposal","action":"update","entryType":"character",
        "path":"codex/characters/ann.md","name":"Ann","title":"Dr","targetSection":"Role","changeSummary":"s",
        "originalExcerpt":"","proposedMarkdown":"# Ann","soulPath":null,"proposedSoulMarkdown":null,"applied":false,
        "warnings":["w"]})");
}

TEST(CanonProposal, ReadingRules) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool reads;
    };
    // The rows separate two kinds of key. title, targetSection, soulPath and proposedSoulMarkdown
    // may be absent; a required key that is missing, null or of the wrong type makes the whole
    // read fail. Unknown members are ignored, which is why project_path does not stand in for
    // projectPath: the read simply finds the required key missing.
    const std::vector<Case> cases = {
        {"all fifteen", [](Json&) {}, true},
        {"optional keys missing", [](Json& j) { j.erase("title"); j.erase("targetSection"); j.erase("soulPath"); j.erase("proposedSoulMarkdown"); }, true},
        {"extra members", [](Json& j) { j["proposalType"] = 1; j["message"] = "x"; }, true},
        {"empty warnings", [](Json& j) { j["warnings"] = Json::array(); }, true},
        {"empty texts", [](Json& j) { j["name"] = ""; }, true},
        {"no applied", [](Json& j) { j.erase("applied"); }, false},
        {"no warnings", [](Json& j) { j.erase("warnings"); }, false},
        {"applied as text", [](Json& j) { j["applied"] = "false"; }, false},
        {"warnings null", [](Json& j) { j["warnings"] = nullptr; }, false},
        {"warning number", [](Json& j) { j["warnings"] = Json::array({"a", 1}); }, false},
        {"required null", [](Json& j) { j["path"] = nullptr; }, false},
        {"required number", [](Json& j) { j["type"] = 3; }, false},
        {"snake case key", [](Json& j) { j["project_path"] = j["projectPath"]; j.erase("projectPath"); }, false},
    };
    for (const auto& c : cases) {
        Json value = full_proposal();
        c.change(value);
        EXPECT_EQ(decode_canon_mutation_proposal(value).has_value(), c.reads) << c.name;
    }
    EXPECT_FALSE(decode_canon_mutation_proposal(Json::object()).has_value());
    for (const Json& other : {Json("text"), Json(1), Json(true), Json(nullptr), Json{{"entries", Json::array()}}})
        EXPECT_FALSE(decode_canon_mutation_proposal(other).has_value()) << other.dump();

    // A proposal can also come as a bare array whose values are matched by position. The key list
    // below is therefore the contract: moving a name changes which field its value lands in.
    Json array = Json::array();
    for (const char* key : {"projectPath", "type", "action", "entryType", "path", "name", "title", "targetSection",
                            "changeSummary", "originalExcerpt", "proposedMarkdown", "soulPath", "proposedSoulMarkdown",
                            "applied", "warnings"})
        array.push_back(full_proposal()[key]);
    // Counting from zero, position 6 is title, an optional field, so null there reads as no title
    // instead of failing.
    array[6] = nullptr;
    auto fromArray = decode_canon_mutation_proposal(array);
    ASSERT_TRUE(fromArray);
    EXPECT_FALSE(fromArray->title);
    // The array length must be exactly fifteen. Fourteen values lack warnings and sixteen are
    // refused too, unlike the object form, where extra members pass.
    Json shorter = array;
    shorter.erase(shorter.size() - 1);
    EXPECT_FALSE(decode_canon_mutation_proposal(shorter));
    Json longer = array;
    longer.push_back(1);
    EXPECT_FALSE(decode_canon_mutation_proposal(longer));
}

TEST(CanonProposal, WritesEveryKeyInFieldOrderAndReadsBack) {
    auto proposal = decode_canon_mutation_proposal(full_proposal());
    ASSERT_TRUE(proposal);
    std::string text;
    serialize_canon_mutation_proposal(*proposal, text);
    // Compared as text because the key order is part of what is checked; optional fields without a
    // value are written as null, not left out.
    EXPECT_EQ(text, R"({"projectPath":"/b","type":"codex_update_proposal","action":"update","entryType":"character",)"
                    R"("path":"codex/characters/ann.md","name":"Ann","title":"Dr","targetSection":"Role",)"
                    R"("changeSummary":"s","originalExcerpt":"","proposedMarkdown":"# Ann","soulPath":null,)"
                    R"("proposedSoulMarkdown":null,"applied":false,"warnings":["w"]})");
    // The generic Json form sorts its keys, so action comes first. Reading goes by name and is
    // unaffected, which the round trip below confirms.
    Json generic = canon_mutation_proposal_to_json(*proposal);
    EXPECT_TRUE(generic.dump().starts_with(R"({"action":"update","applied":false,"changeSummary":"s",)"));
    EXPECT_EQ(decode_canon_mutation_proposal(generic).value(), *proposal);
}

}  // namespace
}  // namespace folionest::providers
