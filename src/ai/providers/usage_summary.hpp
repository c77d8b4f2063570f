#pragma once
// The month's AI usage of a project, summed from `.folionest/ai/usage.jsonl`
// with breakdowns by day, feature, provider and provider:model.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers/requests.hpp"
#include "ai/providers/usage.hpp"
#include "core/json.hpp"

namespace folionest::providers {

__extension__ typedef unsigned __int128 UsageDuration;

struct AIUsageTotals {
    std::uint64_t requestCount = 0;
    UsageDuration durationMs = 0;
    std::uint64_t inputTokens = 0;
    std::uint64_t outputTokens = 0;
    std::uint64_t totalTokens = 0;
    std::uint64_t cachedTokens = 0;
    std::uint64_t reasoningTokens = 0;
    std::optional<double> estimatedCostUsd;
};
void to_json(OrderedJson& out, const AIUsageTotals& value);

struct AIUsageGroup {
    std::string key;
    AIUsageTotals totals;
};
FOLIONEST_RESULT(AIUsageGroup, key, totals)

struct AIUsageSummary {
    std::string usagePath;
    AIUsageTotals totals;
    std::vector<AIUsageGroup> byDate;
    std::vector<AIUsageGroup> byFeature;
    std::vector<AIUsageGroup> byProvider;
    std::vector<AIUsageGroup> byModel;
};
FOLIONEST_RESULT(AIUsageSummary, usagePath, totals, byDate, byFeature, byProvider, byModel)

// A usage record as the summary reads it: `durationMs` may exceed 64 bits.
struct ParsedUsageRecord {
    AIUsageRecord record;
    UsageDuration durationMs = 0;
};

// One line of the log (object or nineteen-element array form), or nothing
// when it is blank or unreadable. Never reports why.
std::optional<ParsedUsageRecord> parse_usage_line(std::string_view line);
bool is_current_month_usage_record(const AIUsageRecord& record);

// Command `get_ai_usage_summary`.
std::expected<AIUsageSummary, std::string> get_ai_usage_summary(providers::GetAIUsageSummaryRequest request);

}  // namespace folionest::providers
