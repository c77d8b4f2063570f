// One tool call traced, summarised and logged; the executor chain's refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "ai/tools/dispatch.hpp"
#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::tools {
namespace {

using namespace folionest::testing;

// Tests how a tool call's JSON result is boiled down to a trace, and how that trace is returned
// and logged. The first test feeds hand-made values straight to format_tool_result. The others go
// through dispatch_advisor_tool_call with a temporary book folder, then read back the log that the
// call left in it. In the cases here a refused or failed call still yields a value, with its error
// as JSON for the model, so the tests check that value rather than a failed result.
AdvisorToolCall call(std::string name, std::string arguments = "{}") { return {"call_1", std::move(name), std::move(arguments)}; }

// Each log line has to parse as JSON by itself. getline yields nothing after a final newline, so
// the vector's size is the number of records written.
std::vector<Json> log_lines(const std::filesystem::path& book) {
    std::vector<Json> lines;
    std::istringstream in(read_file(book / ".folionest/logs/app.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

TEST(ToolTrace, KindsNamesAndSummariesFollowTheValue) {
    // Comes to 510 characters: 90 pieces of five and 10 of six, where every tenth ends in a
    // newline and a tab. That makes it long enough to be cut and gives it whitespace runs to
    // collapse.
    const std::string longMessage = [] {
        std::string m;
        for (int i = 0; i < 100; ++i) m += (i % 10 == 9) ? "abcd\n\t" : "abcd ";
        return m;
    }();
    struct Case {
        Json value;
        std::string kind;
        std::optional<std::string> summary;
        bool missing = false;
    };
    // The rows fix which key wins. A proposedMarkdown key makes a proposal even when null, while
    // the summary may still come from counting results. Only a boolean true counts as missing; the
    // string "true" does not. A blank message is passed over, and summary is then taken before
    // changeSummary. A result's own summary replaces the counted one, as with "Returned 1.".
    const std::vector<Case> cases = {
        {Json{{"type", "x"}, {"proposedMarkdown", nullptr}, {"results", Json::array()}}, "proposal",
         "0 search results"},
        {Json{{"proposalType", "x"}, {"proposedMarkdown", "m"}, {"changeSummary", " Add\nrole "}}, "proposal", "Add role"},
        {Json{{"results", Json::array({1})}}, "search", "1 search result"},
        {Json{{"entries", Json::array({1, 2, 3})}}, "list", "3 entries listed"},
        {Json{{"entries", Json::array({1})}}, "list", "1 entry listed"},
        {Json{{"contexts", Json::array({1, 2})}}, "manuscript", "2 manuscript contexts returned"},
        {Json{{"contexts", Json::array({1})}, {"summary", "Returned 1."}}, "manuscript", "Returned 1."},
        {Json{{"missing", true}, {"message", "  "}, {"changeSummary", "C"}, {"summary", "S"}}, "missing", "S", true},
        {Json{{"missing", "true"}}, "result", std::nullopt},
        {Json{{"sourceExcerpt", "Body  text"}}, "lookup", "Body text"},
        {Json{{"source_excerpt", 3}}, "lookup", std::nullopt},
        {Json::array({1}), "result", std::nullopt},
        {Json("text"), "result", std::nullopt},
        {Json{{"message", longMessage}}, "result", compact_summary_text(longMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto trace = format_tool_result(call("t"), c.value, "ok");
        EXPECT_EQ(trace.resultKind, c.kind);
        EXPECT_EQ(trace.summary, c.summary);
        EXPECT_EQ(trace.missing, c.missing);
    }
    const std::string compact = compact_summary_text(longMessage);
    // 220 kept characters plus three dots. Text of exactly 220 characters, checked below, comes
    // back uncut and without dots.
    EXPECT_EQ(compact.size(), 223u);
    EXPECT_TRUE(compact.ends_with("..."));
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(compact_summary_text(std::string(220, 'x')), std::string(220, 'x'));
    // The no-break space and the ideographic space count as whitespace too. The plain space after
    // \xA0 also ends the hex escape; an "a" placed right there would be read as one more hex
    // digit.
    EXPECT_EQ(compact_summary_text("\xC2\xA0 a\u3000b "), "a b");

    auto trace = format_tool_result(call("t", "[1,2]"),
                                    Json{{"entryType", "  "}, {"entry_type", "character"}, {"name", 5},
                                         {"query", "Mara"}, {"title", " T "}, {"path", "p.md"}},
                                    "ok");
    // A blank entryType settles the field as empty, so entry_type is not consulted. A name that is
    // not a string is skipped instead, and query supplies "Mara".
    EXPECT_EQ(trace.entryType, std::nullopt);
    EXPECT_EQ(trace.name, "Mara");
    EXPECT_EQ(trace.title, "T");
    EXPECT_EQ(trace.path, "p.md");
    EXPECT_EQ(trace.arguments, Json::array({1, 2}));
    // Arguments that do not parse become an empty object, whereas valid JSON of another shape,
    // such as the array above, is kept as it is.
    EXPECT_EQ(format_tool_result(call("t", "{not json"), Json::object(), "ok").arguments, Json::object());
    // Compares the whole text, so the order of the keys counts, and so does writing empty fields
    // as null instead of dropping them.
    EXPECT_EQ(core::to_compact_json(core::encode(trace)),
              R"({"toolName":"t","arguments":[1,2],"status":"ok","resultKind":"result","entryType":null,)"
              R"("name":"Mara","title":"T","path":"p.md","missing":false,"summary":null})");
}

TEST(ToolDispatch, RefusalsAreAnsweredToTheModelAndLoggedAsErrors) {
    TempDir book;
    providers::GenerateAIResponseRequest reader;
    reader.personaId = "first-time-reader";
    providers::GenerateAIResponseRequest editor;
    struct Case {
        const providers::GenerateAIResponseRequest* request;
        std::string name;
        std::string error;
    };
    // Tool names are matched exactly: a capital letter or a trailing space is enough for a
    // refusal. The persona decides the wording, and the refused name is repeated unchanged, even
    // when empty.
    const std::vector<Case> cases = {
        {&reader, "search_codex", "The First-Time Reader can only read manuscript text; search_codex is not available."},
        {&reader, "Get_book", "The First-Time Reader can only read manuscript text; Get_book is not available."},
        {&editor, "get_book ", "Unsupported local canon tool: get_book "},
        {&editor, "", "Unsupported local canon tool: "},
    };
    for (const auto& c : cases) {
        // The arguments "{x" are unparseable on purpose: the refusal must still be the answer, and
        // the log then shows them as an empty object.
        auto result = dispatch_advisor_tool_call(book.path(), *c.request, "op_1", "chat", "tool", call(c.name, "{x"));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->first, (Json{{"error", c.error}, {"missing", true}})) << c.name;
        EXPECT_EQ(result->second.status, "error") << c.name;
    }
    auto lines = log_lines(book.path());
    // One record per refused call. This has to be an ASSERT, because lines[0] is read next.
    ASSERT_EQ(lines.size(), cases.size());
    const Json& first = lines[0];
    EXPECT_EQ(first["level"], "error");
    EXPECT_EQ(first["target"], "ai");
    EXPECT_EQ(first["event"], "ai.advisor_tool_call");
    EXPECT_EQ(first["operationId"], "op_1");
    EXPECT_EQ(first["feature"], "chat");
    EXPECT_EQ(first["stage"], "tool");
    EXPECT_EQ(first["message"], cases[0].error);
    EXPECT_EQ(first["metadata"],
              (Json{{"arguments", Json::object()}, {"callId", "call_1"}, {"entryType", nullptr}, {"missing", true},
                    {"name", nullptr}, {"path", nullptr}, {"resultKind", "missing"}, {"status", "error"},
                    {"summary", cases[0].error}, {"title", nullptr}, {"toolName", "search_codex"}}));
}

TEST(ToolDispatch, AFailureNamesNoLocalPath) {
    TempDir book;
    std::filesystem::create_directories(book / "codex/characters");
    providers::GenerateAIResponseRequest editor;
    // The characters folder exists but holds no entry, so proposing an update to "Nobody" fails
    // inside the tool itself, not at the refusals tested above.
    auto result = dispatch_advisor_tool_call(
        book.path(), editor, "op_1", "chat", "tool",
        call("propose_codex_update", R"({"entryType":"character","name":"Nobody","changeSummary":"Older"})"));
    ASSERT_TRUE(result);
    const std::string error = result->first.at("error").get<std::string>();
    EXPECT_NE(error.find("Nobody"), std::string::npos) << error;
    EXPECT_EQ(error.find(book.path().string()), std::string::npos) << error;
    EXPECT_EQ(read_file(book / ".folionest/logs/app.jsonl").find(book.path().string() + "\""), std::string::npos);
    // Both forms of the path are covered: as a prefix it is cut off together with its slash,
    // leaving codex/a.md, and standing alone it becomes "the book".
    EXPECT_EQ(without_local_paths(book.path().string() + "/codex/a.md is gone from " + book.path().string(), book.path()),
              "codex/a.md is gone from the book");
}

TEST(ToolDispatch, ASuccessIsLoggedAtInfoAndSurvivesAnUnwritableLog) {
    TempDir book;
    std::filesystem::create_directories(book / "manuscript");
    providers::GenerateAIResponseRequest request;
    // No operation id is passed, which the log must show as null. The manuscript folder is empty,
    // so the counts in the summary are all zero.
    auto result = dispatch_advisor_tool_call(book.path(), request, std::nullopt, "chat", "tool", call("get_book"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->second.resultKind, "manuscript");
    EXPECT_EQ(result->second.summary, "Returned full book manuscript: 0 included units, 0 chapters, 0 words.");
    auto lines = log_lines(book.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], "info");
    EXPECT_EQ(lines[0]["operationId"], nullptr);
    EXPECT_EQ(lines[0]["metadata"]["name"], "Book manuscript");

    // A file where the log folder belongs: nothing is logged, the value still comes back.
    std::filesystem::remove_all(book / ".folionest");
    write_file(book / ".folionest", "x");
    result = dispatch_advisor_tool_call(book.path(), request, "op", "chat", "tool", call("get_book"));
    ASSERT_TRUE(result);
    // Reading a field of the tool's own result shows that the value came through whole, not
    // replaced by an error about the log.
    EXPECT_EQ((*result).first["unitCount"], 0);
}

}  // namespace
}  // namespace folionest::ai::tools
