// The month's usage summary over a real usage log.
#include "ai/providers/usage_summary.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "support/app_calls.hpp"
#include "support/temp_dir.hpp"

namespace folionest::providers {
namespace {

using namespace folionest::testing;

std::string this_month() { return core::utc_timestamp_now().substr(0, 7); }

// January needs the wrap: for 2026-01 the month becomes 0, which turns into 12 of 2025. The zero
// padding keeps the result in the YYYY-MM form that stamps begin with.
std::string last_month() {
    const std::string m = this_month();
    int year = std::stoi(m.substr(0, 4)), month = std::stoi(m.substr(5, 2)) - 1;
    if (month == 0) { month = 12; --year; }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d", year, month);
    return text;
}

// A record as the writer stores it, with some members changed or removed.
std::string record(const Json& changes, const std::vector<std::string>& removed = {}) {
    // The unchanged record is one the summary counts: its stamp lies in the running month and its
    // nullable members are null. Called with {}, changes is a null Json whose begin equals its
    // end, so nothing is altered.
    OrderedJson r = {{"id", "usage_1"}, {"operationId", "op_1"}, {"createdAt", this_month() + "-02T09:00:00Z"},
                     {"provider", "openai"}, {"model", "m1"}, {"secondaryModel", nullptr}, {"feature", "chat"},
                     {"stage", "s"}, {"status", "success"}, {"durationMs", 1}, {"inputTokens", nullptr},
                     {"outputTokens", nullptr}, {"totalTokens", nullptr}, {"cachedTokens", nullptr},
                     {"reasoningTokens", nullptr}, {"estimatedCostUsd", nullptr}, {"pricingSource", nullptr},
                     {"provenanceId", nullptr}, {"metadata", {{"k", 1}}}};
    // Assigning to an existing key keeps its place, and a new one such as extra goes to the end.
    // Removals follow, so a key named in both lists ends up absent.
    for (auto it = changes.begin(); it != changes.end(); ++it) r[it.key()] = it.value();
    for (const auto& key : removed) r.erase(key);
    return r.dump();
}

// A record whose duration is written as the given digits.
std::string with_duration(const std::string& digits) {
    // The digits are spliced in as text because a Json integer holds at most 64 bits. 14 is the
    // length of "durationMs":0 with its quotes, colon and zero.
    std::string line = record({{"durationMs", 0}});
    return line.replace(line.find("\"durationMs\":0"), 14, "\"durationMs\":" + digits);
}

// A failed summary is reported here and comes back as null JSON, so the caller's comparisons fail
// without reading a value that is not there.
OrderedJson summarize(const std::filesystem::path& project) {
    auto summary = get_ai_usage_summary({project.string()});
    EXPECT_TRUE(summary) << summary.error();
    return summary ? core::encode(*summary) : OrderedJson();
}

// Counts start at 0 but the cost at null: no known cost is kept apart from a cost of zero.
const char* kEmptyTotals = R"({"requestCount":0,"durationMs":0,"inputTokens":0,"outputTokens":0,)"
                           R"("totalTokens":0,"cachedTokens":0,"reasoningTokens":0,"estimatedCostUsd":null})";

TEST(UsageSummary, EmptyLogsGiveTheEmptySummary) {
    TempDir project;
    const auto usage = project / ".folionest/ai/usage.jsonl";
    // This runs before a log exists. A missing log is not an error, and the call itself creates
    // the .folionest folder, though the test still has to create the ai folder below it.
    OrderedJson first = summarize(project.path());
    EXPECT_TRUE(std::filesystem::is_directory(project / ".folionest"));
    EXPECT_EQ(first["usagePath"], usage.string());
    EXPECT_EQ(first["totals"].dump(), kEmptyTotals);
    for (const char* list : {"byDate", "byFeature", "byProvider", "byModel"}) EXPECT_EQ(first[list].dump(), "[]");

    std::filesystem::create_directories(usage.parent_path());
    // The last text includes U+3000, the ideographic space. Each of these logs must give the same
    // summary as a missing one, down to usagePath.
    for (const std::string text : {"", "\n\n", " \t\r\n\xE3\x80\x80\n"}) {
        write_file(usage, text);
        EXPECT_EQ(summarize(project.path()), first) << text;
    }
}

TEST(UsageSummary, SumsTheMonthAndSkipsWhatItCannotRead) {
    TempDir project;
    const std::string m = this_month();
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    const std::string today = core::format_utc_day(now);
    const std::string a = record({{"createdAt", m + "-02T09:00:00Z"}, {"durationMs", 100}, {"inputTokens", 10},
                                  {"outputTokens", 5}, {"totalTokens", 15}, {"cachedTokens", 2},
                                  {"reasoningTokens", 1}, {"estimatedCostUsd", 0.5}});
    // The nested extra member is unknown and is ignored. outputTokens and the cost stay null and
    // add nothing to the sums.
    const std::string b = record({{"createdAt", m + "-01T08:00:00Z"}, {"provider", "ollama"}, {"model", "m2"},
                                  {"durationMs", 50}, {"inputTokens", 4}, {"totalTokens", 4},
                                  {"extra", Json::array({1, {{"a", 2}}})}});
    // Eight nullable members are missing altogether, which reads like null. metadata may be null
    // but not absent, as a row in skipped shows. The capital in Ollama and the empty feature must
    // form groups of their own.
    const std::string c = record({{"createdAt", "unix:" + std::to_string(now)}, {"provider", "Ollama"},
                                  {"model", "m2"}, {"feature", ""}, {"durationMs", 7}, {"estimatedCostUsd", 0.25},
                                  {"metadata", nullptr}},
                                 {"secondaryModel", "inputTokens", "outputTokens", "totalTokens", "cachedTokens",
                                  "reasoningTokens", "pricingSource", "provenanceId"});
    // The positional form, with nineteen values in the order record() writes its keys. The stamp
    // has a space where ISO has a T, so the day is not cut off and the whole text becomes the
    // byDate key.
    const std::string d = R"(["u","op",")" + m + R"(-01 12:00:00","openai","m1",null,"provider-test","t","error",3,)"
                          R"(1,1,2,null,null,null,null,null,{}])";
    // Lines that must add nothing and must not stop the read. The first is readable but belongs to
    // last month. Others have an unusable stamp, a missing or wrongly typed member, text after the
    // object, or model given twice. The long duration is 2^128, one more than 128 bits can hold,
    // and the array has eighteen values because metadata is missing.
    const std::vector<std::string> skipped = {
        record({{"createdAt", last_month() + "-28T10:00:00Z"}}),
        record({{"createdAt", "unix:-5"}}),
        record({{"createdAt", "unix:"}}),
        record({}, {"metadata"}),
        record({{"inputTokens", -5}}),
        record({{"inputTokens", 1.5}}),
        record({{"durationMs", "1"}}),
        record({{"provider", nullptr}}),
        with_duration("340282366920938463463374607431768211456"),
        record({}) + " x",
        R"({"model":"a",)" + record({}).substr(1),
        R"(["u","op",")" + m + R"(-01","openai","m1",null,"f","t","error",3,1,1,2,null,null,null,null,null])",
        "{",
    };
    // The records are mixed with CRLF and LF endings and blank lines, and the days are out of
    // order, so sorted groups cannot come from the file order.
    std::string text = a + "\r\n\n";
    for (const auto& line : skipped) text += line + "\n";
    text += b + "\r\n   \n" + c + "\n" + d;  // the last line has no line feed
    write_file(project / ".folionest/ai/usage.jsonl", text);

    OrderedJson s = summarize(project.path());
    // Sums over a, b, c and d: duration 100 + 50 + 7 + 3 = 160, input 10 + 4 + 0 + 1 = 15, total
    // 15 + 4 + 0 + 2 = 21, and cost 0.5 + 0.25 = 0.75.
    EXPECT_EQ(s["totals"].dump(), R"({"requestCount":4,"durationMs":160,"inputTokens":15,"outputTokens":6,)"
                                  R"("totalTokens":21,"cachedTokens":2,"reasoningTokens":1,"estimatedCostUsd":0.75})");
    auto keys = [&](const char* list) {
        std::vector<std::string> out;
        for (const auto& g : s[list]) out.push_back(g["key"]);
        return out;
    };
    // A missing group gives null JSON, whose members compare unequal to the expected numbers, so
    // the test fails there instead of crashing.
    auto group = [&](const char* list, const std::string& key) {
        for (const auto& g : s[list])
            if (g["key"] == key) return g["totals"];
        return OrderedJson();
    };
    // Record c is stamped with the present time. If the test runs on the first or second of the
    // month, it joins a day already listed, so that day's count rises to 2; otherwise it adds a
    // day. The map also supplies the expected sorted order.
    std::map<std::string, int> days = {{m + "-01", 1}, {m + "-01 12:00:00", 1}, {m + "-02", 1}};
    ++days[today];
    std::vector<std::string> dayKeys;
    for (const auto& [day, count] : days) {
        dayKeys.push_back(day);
        EXPECT_EQ(group("byDate", day)["requestCount"], count) << day;
    }
    EXPECT_EQ(keys("byDate"), dayKeys);
    EXPECT_EQ(keys("byFeature"), (std::vector<std::string>{"", "chat", "provider-test"}));
    // Keys sort by byte, so the capital comes first, and providers that differ only in case are
    // not merged.
    EXPECT_EQ(keys("byProvider"), (std::vector<std::string>{"Ollama", "ollama", "openai"}));
    EXPECT_EQ(keys("byModel"), (std::vector<std::string>{"Ollama:m2", "ollama:m2", "openai:m1"}));
    EXPECT_EQ(group("byFeature", "chat")["estimatedCostUsd"], 0.5);
    EXPECT_EQ(group("byFeature", "chat")["requestCount"], 2);
    EXPECT_EQ(group("byFeature", "")["estimatedCostUsd"], 0.25);
    // Its one record has no cost, so the group stays null. The chat group above keeps 0.5 although
    // one of its two records has none.
    EXPECT_TRUE(group("byFeature", "provider-test")["estimatedCostUsd"].is_null());
    EXPECT_EQ(group("byModel", "openai:m1").dump(),
              R"({"requestCount":2,"durationMs":103,"inputTokens":11,"outputTokens":6,"totalTokens":17,)"
              R"("cachedTokens":2,"reasoningTokens":1,"estimatedCostUsd":0.5})");
}

TEST(UsageSummary, ReadsDurationsBeyondSixtyFourBits) {
    auto big = parse_usage_line(with_duration("18446744073709551616"));
    ASSERT_TRUE(big);
    // 2^64 is the first value past an unsigned 64-bit integer, and it must be read exactly.
    // Encoding writes it as a floating-point number, which can hold this power of two without
    // loss.
    EXPECT_TRUE(big->durationMs == UsageDuration(1) << 64);
    AIUsageTotals totals;
    totals.durationMs = big->durationMs;
    EXPECT_EQ(core::encode(totals)["durationMs"], 18446744073709551616.0);

    auto kept = parse_usage_line(" " + record({{"metadata", {{"n", {1, {{"x", nullptr}}}}}}}) + " ");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->record.metadata.dump(), R"({"n":[1,{"x":null}]})");
    // A whole number written as 1.0 is still refused, because the duration must be an integer in
    // the text. The next line is valid JSON but neither an object nor an array.
    EXPECT_FALSE(parse_usage_line(record({{"durationMs", 1.0}})));
    EXPECT_FALSE(parse_usage_line("\"text\""));
}

TEST(UsageSummary, UnreadableLogIsTheError) {
    TempDir project;
    const auto usage = project / ".folionest/ai/usage.jsonl";
    std::filesystem::create_directories(usage.parent_path());
    // The byte 0xFF cannot occur in UTF-8. Such bytes fail the whole read, even after a good first
    // line, whereas a line that is merely malformed is skipped.
    write_file(usage, record({}) + "\n\xff\xfe\n");
    auto bad = get_ai_usage_summary({project.path().string()});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "The file " + usage.string() + " is not UTF-8 text.");

    // A folder now takes the log's name, so the path exists but cannot be read as a file. That
    // must be an error, not the empty summary of a missing log.
    std::filesystem::remove(usage);
    std::filesystem::create_directory(usage);
    auto folder = get_ai_usage_summary({project.path().string()});
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().empty());

    // The .folionest folder is created inside an existing project, but a project path that does
    // not exist must fail and must not be created.
    auto missing = get_ai_usage_summary({(project / "nowhere").string()});
    EXPECT_FALSE(missing);
    EXPECT_FALSE(std::filesystem::exists(project / "nowhere"));
}

TEST(UsageSummary, CommandTakesTheArrayForm) {
    TempDir project;
    // The request is given as an array, so the project path is matched by its position and not by
    // a member name.
    const Answer answer =
        call_with_app({}, "get_ai_usage_summary", Json{{"request", Json::array({project.path().string()})}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(Json::parse(answer.text)["totals"]["requestCount"], 0);
}

}  // namespace
}  // namespace folionest::providers
