// Usage records with their cost and application log line, and the provenance log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "ai/providers/provenance.hpp"
#include "ai/providers/request_log.hpp"
#include "ai/providers/usage.hpp"
#include "support/temp_dir.hpp"

namespace folionest::providers {
namespace {

using folionest::testing::read_file;
using folionest::testing::TempDir;
using Row = preferences::AIModelPricingPreference;

// Prices are per million tokens, and a cost is given only when every part of the usage has a
// price; otherwise there is no value, never a partial sum.
TEST(UsageCost, ExampleAndRowMatching) {
    // Of the 1,000 input tokens 200 are cached, and the 100 reasoning tokens are part of the 500
    // output tokens.
    AIUsageCounts counts{1000, 500, std::nullopt, 200, 100};
    std::vector<Row> rows = {{"openai", "GPT-5.5", 1.25, 10.0, 0.125, std::nullopt}};
    // 800 x 1.25 + 200 x 0.125 + 500 x 10 = 6,025, divided by a million. With no reasoning price,
    // all output is charged at the output price. The model name matches despite its case and outer
    // spaces.
    EXPECT_DOUBLE_EQ(*estimate_usage_cost(counts, rows, "openai", "  gpt-5.5 "), 0.006025);
    EXPECT_FALSE(estimate_usage_cost(counts, {{"OpenAI", "gpt-5.5", 1.0, 1.0}}, "openai", "gpt-5.5"));
    // The first matching row decides, even without prices.
    EXPECT_FALSE(estimate_usage_cost(counts, {{"openai", "gpt-5.5"}, rows[0]}, "openai", "gpt-5.5"));
    // Cached beyond input counts as all input; all cached uses the cached price alone.
    EXPECT_DOUBLE_EQ(*estimate_usage_cost({100, std::nullopt, std::nullopt, 500}, {{"openai", "m", std::nullopt, std::nullopt, 2.0}},
                                          "openai", "m"),
                     0.0002);
    // Output priced only by reasoning: fine when all of it is reasoning.
    Row reasoningOnly{"openai", "m", std::nullopt, std::nullopt, std::nullopt, 4.0};
    EXPECT_DOUBLE_EQ(*estimate_usage_cost({std::nullopt, 1000, std::nullopt, std::nullopt, 1000}, {reasoningOnly}, "openai", "m"),
                     0.004);
    // With 999 reasoning tokens, one output token is left without a price, so there is no cost at
    // all.
    EXPECT_FALSE(estimate_usage_cost({std::nullopt, 1000, std::nullopt, std::nullopt, 999}, {reasoningOnly}, "openai", "m"));
    EXPECT_FALSE(estimate_usage_cost({1000}, {{"openai", "m", std::nullopt, 1.0}}, "openai", "m"));

    // Each count is judged by itself: the negative and the fractional one are dropped, while the
    // valid ones beside them are kept.
    auto parsed = parse_responses_usage(Json::parse(R"({"usage":{"input_tokens":5,"output_tokens":-1,"total_tokens":1.5,
        "output_tokens_details":{"reasoning_tokens":2}}})"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->inputTokens, 5u);
    EXPECT_FALSE(parsed->outputTokens || parsed->totalTokens || parsed->cachedTokens);
    EXPECT_EQ(parsed->reasoningTokens, 2u);
    // JSON that is not an object gives no usage at all, as opposed to a usage with empty counts.
    EXPECT_FALSE(parse_responses_usage(Json::array()));
}

// One call writes two files: the usage record and a line in the application log. The later calls
// reuse `context` with changed metadata to see how the log message is chosen.
TEST(UsageRecord, AppendsTheRecordAndTheProviderCallLine) {
    TempDir project;
    AIUsageContext context{"op_1_2", "openai", "gpt-5.5", "provider-test", "connection-test",
                           {{"openai", "gpt-5.5", 1.25, 10.0, 0.125, std::nullopt}}, project.path().string(),
                           std::nullopt, Json{{"a", 1}, {"responseStatus", 200}}};
    // The extra metadata repeats the key "a" with another value to show which side wins.
    auto id = append_usage_record(context, "success", 42, AIUsageCounts{1000, 500, 1500, 200, 100}, std::nullopt,
                                  Json{{"url", "http://x"}, {"a", 2}});
    ASSERT_TRUE(id);
    const std::string line = read_file(project / ".folionest/ai/usage.jsonl");
    // Compared as raw text, because the order of members is part of what is checked and parsing
    // would lose it.
    EXPECT_TRUE(line.starts_with("{\"id\":\"" + *id + "\",\"operationId\":\"op_1_2\",\"createdAt\":"));
    EXPECT_TRUE(line.ends_with("}\n"));
    Json record = Json::parse(line);
    // An exact count: adding or removing a member of the record has to change this number too.
    EXPECT_EQ(record.size(), 19u);
    EXPECT_DOUBLE_EQ(record["estimatedCostUsd"].get<double>(), 0.006025);
    EXPECT_EQ(record["pricingSource"], "editor-preferences");
    // The two metadata objects are merged, and the extra one wins: "a" is 2, not 1.
    EXPECT_EQ(record["metadata"], Json({{"a", 2}, {"responseStatus", 200}, {"url", "http://x"}}));
    Json app = Json::parse(read_file(project / ".folionest/logs/app.jsonl"));
    EXPECT_EQ(app["event"], "ai.provider_call");
    EXPECT_EQ(app["level"], "info");
    EXPECT_TRUE(app["message"].is_null());
    // The application log line points to the usage record by its id.
    EXPECT_EQ(app["metadata"]["usageEventId"], *id);

    context.pricing.clear();
    context.metadata = nullptr;
    ASSERT_TRUE(append_usage_record(context, "error", 1, std::nullopt, std::nullopt, Json{{"responseStatus", 502}}));
    std::istringstream logs(read_file(project / ".folionest/logs/app.jsonl"));
    std::string last;
    // Keeps the last line, which belongs to the latest call, since the log is only appended to.
    for (std::string l; std::getline(logs, l);) last = l;
    Json error = Json::parse(last);
    EXPECT_EQ(error["level"], "error");
    EXPECT_EQ(error["message"], "AI provider call failed");  // metadata null: the extra members are dropped
    // An empty object, unlike null, takes the extra members in. The status 502 then reaches the
    // message.
    context.metadata = Json::object();
    ASSERT_TRUE(append_usage_record(context, "error", 1, std::nullopt, std::nullopt, Json{{"responseStatus", 502}}));
    // A new stream over a new read, because the first one holds the file as it was before this
    // call.
    std::istringstream again(read_file(project / ".folionest/logs/app.jsonl"));
    for (std::string l; std::getline(again, l);) last = l;
    EXPECT_TRUE(Json::parse(last)["message"].get<std::string>().starts_with("AI provider returned 502 Bad Gateway."));

    // Without a project there is no folder to write to, and the call reports failure.
    context.projectPath.reset();
    EXPECT_FALSE(append_usage_record(context, "success", 1, std::nullopt, std::nullopt, Json::object()));
}

// The input is unsorted and brings its own "id" and "createdAt", to show that both are replaced
// and that the members are written in sorted order.
TEST(Provenance, IdsIncreaseAndMembersAreSorted) {
    TempDir project;
    Json record = {{"usageEventIds", Json::array()}, {"acceptedByUser", false}, {"model", "m"}, {"mode", "coach"},
                   {"id", "old"}, {"createdAt", "old"}};
    auto first = append_provenance_record(project.path(), record);
    auto second = append_provenance_record(project.path(), record);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->starts_with("ai_"));
    // Compared as numbers after the three characters "ai_", because as text "9" would come after
    // "10".
    EXPECT_LT(std::stoull(first->substr(3)), std::stoull(second->substr(3)));
    std::istringstream in(read_file(project / ".folionest/ai/provenance.jsonl"));
    std::string line;
    std::getline(in, line);
    EXPECT_TRUE(line.starts_with(R"({"acceptedByUser":false,"createdAt":")"));
    // One unbroken match from "id" to the closing brace checks the order, the new id and that
    // nothing follows.
    EXPECT_NE(line.find(R"("id":")" + *first + R"(","mode":"coach","model":"m","usageEventIds":[]})"), std::string::npos);

    TempDir readonly;
    ::chmod(readonly.path().c_str(), 0555);
    // Called while the folder is read-only; the mode is put back before any ASSERT can leave the
    // test, so the folder can be removed again.
    auto refused = append_provenance_record(readonly.path(), Json::object());
    ::chmod(readonly.path().c_str(), 0755);
    // Root is not bound by the permission bits, so the refusal can be expected only for other
    // users.
    if (::geteuid() != 0) {
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("os error"), std::string::npos);
    }
}

// The request log of a long book: a line past a megabyte is cut, the file
// moves aside once it holds a few megabytes, and only three old files stay.
TEST(ProviderRequestLog, RotatesAndKeepsAFew) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::filesystem::path logs = dir.path() / ".folionest" / "logs";
    // Just over the limit for one logged body, so each line is cut and is still about as long as a
    // line can get.
    const Json big{{"input", std::string(kLoggedReplyBytes + 1024, 'x')}};
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(append_provider_request_log(folder, "op_" + std::to_string(i), "chat", "initial", "https://x/",
                                                big, 200, nullptr, std::nullopt, 1));
    std::vector<std::string> names;
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        names.push_back(entry.path().filename().string());
        total += entry.file_size();
        // A file may go past the rotation size by one line, so the bound adds one full excerpt and
        // room for the rest of its record.
        EXPECT_LE(entry.file_size(), kRequestLogRotateBytes + kLoggedReplyBytes + 4096) << names.back();
    }
    // Directory entries come in no particular order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ai-provider-requests.1.jsonl", "ai-provider-requests.2.jsonl",
                                               "ai-provider-requests.3.jsonl", "ai-provider-requests.jsonl"}));
    EXPECT_LT(total, 24u * 1024u * 1024u);
    // The newest line is in the live file, its request body an excerpt of the text sent.
    const std::string live = read_file(logs / "ai-provider-requests.jsonl");
    // Starting at `size() - 2` skips the newline that ends the file. For "a\nb\n" the search
    // begins at 2, finds the newline at 1, and the last line starts at 2. With a single line,
    // `npos + 1` wraps to 0 and takes it whole.
    const Json last = Json::parse(live.substr(live.rfind('\n', live.size() - 2) + 1));
    EXPECT_EQ(last["operationId"], "op_19");
    // A body that was cut is logged as a string, no longer as a JSON object.
    EXPECT_TRUE(last["requestBody"].get<std::string>().ends_with("\n... [truncated]"));
}

}  // namespace
}  // namespace folionest::providers
