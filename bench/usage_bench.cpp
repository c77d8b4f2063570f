/*
 * Times the AI usage summary on a generated log. usage_project() makes a temporary project and
 * writes its log as one JSON record per line; the benchmark builds it once, asks for the summary
 * in the timed loop and deletes the folder afterwards. Provider, feature and day follow from the
 * record's index, so the mix is the same on each run.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ai/providers/usage_summary.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"

namespace {

namespace providers = folionest::providers;
namespace fs = std::filesystem;

// A project whose usage log holds `count` records in the writer's own form:
// most of this month, the rest of an earlier one.
fs::path usage_project(std::size_t count) {
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("folionest-usage-bench-" + std::to_string(rd()));
    fs::create_directories(root / ".folionest/ai");
    // The first seven characters, in the form 2001-01, are the year and month that the day is
    // appended to below.
    const std::string month = folionest::core::utc_timestamp_now().substr(0, 7);
    std::ofstream out(root / ".folionest/ai/usage.jsonl", std::ios::binary);
    const char* features[] = {"chat", "ai-line-editor", "summarize", "provider-test"};
    for (std::size_t i = 0; i < count; ++i) {
        providers::AIUsageRecord r;
        r.id = "usage_1765791234567_" + std::to_string(i);
        r.operationId = "op_1765791234567_" + std::to_string(i);
        // Days run from 1 to 28, which exist in any month, and the prefix below pads single
        // digits. Record 3 gets 2001-01-04T09:41:07Z, record 4 the fifth of this month.
        const int day = static_cast<int>(i % 28) + 1;
        r.createdAt = (i % 4 == 3 ? std::string("2001-01") : month) + (day < 10 ? "-0" : "-") + std::to_string(day) +
                      "T09:41:07Z";
        r.provider = i % 3 == 0 ? "openai" : "ollama";
        r.model = i % 3 == 0 ? "gpt-5.5" : "llama3.2";
        // The old month also turns on i % 4, so its records are the provider-test ones.
        r.feature = features[i % 4];
        r.stage = "chat";
        r.status = "success";
        r.durationMs = 1200 + i % 500;
        r.inputTokens = 1000 + i % 37;
        r.outputTokens = 400 + i % 11;
        r.totalTokens = *r.inputTokens + *r.outputTokens;
        r.cachedTokens = 0;
        r.reasoningTokens = 0;
        // One record in three is given a cost; the others leave these two fields as constructed.
        if (i % 3 == 0) {
            r.estimatedCostUsd = 0.006025;
            r.pricingSource = "editor-preferences";
        }
        r.metadata = {{"baseUrl", "http://localhost:11434/api"}, {"responseFormat", nullptr},
                      {"responseStatus", 200}, {"url", "http://localhost:11434/api/chat"}};
        out << folionest::core::to_compact_json(folionest::core::encode(r)) << '\n';
    }
    return root;
}

// The whole command on a log of 10,000 records.
void BM_UsageSummaryTenThousandRecords(benchmark::State& state) {
    const fs::path root = usage_project(10'000);
    for (auto _ : state) {
        auto summary = providers::get_ai_usage_summary({root.string()});
        if (!summary) state.SkipWithError(summary.error().c_str());
        benchmark::DoNotOptimize(summary);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_UsageSummaryTenThousandRecords)->Unit(benchmark::kMillisecond);

}  // namespace
