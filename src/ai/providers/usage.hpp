#pragma once
// The usage log `.folionest/ai/usage.jsonl`: one record per provider call the
// back end meters itself (Ollama chats, connection tests), with a cost
// estimate from the writer's pricing rows and an "ai.provider_call" line in
// the application log.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "preferences/requests.hpp"

namespace folionest::providers {

struct AIUsageContext {
    std::string operationId;
    std::string provider;
    std::string model;
    std::string feature;
    std::string stage;
    std::vector<preferences::AIModelPricingPreference> pricing;
    std::optional<std::string> projectPath;
    std::optional<std::string> secondaryModel;
    Json metadata = Json::object();
};

struct AIUsageCounts {
    std::optional<std::uint64_t> inputTokens;
    std::optional<std::uint64_t> outputTokens;
    std::optional<std::uint64_t> totalTokens;
    std::optional<std::uint64_t> cachedTokens;
    std::optional<std::uint64_t> reasoningTokens;
};

struct AIUsageRecord {
    std::string id;
    std::string operationId;
    std::string createdAt;
    std::string provider;
    std::string model;
    std::optional<std::string> secondaryModel;
    std::string feature;
    std::string stage;
    std::string status;
    std::uint64_t durationMs = 0;
    std::optional<std::uint64_t> inputTokens;
    std::optional<std::uint64_t> outputTokens;
    std::optional<std::uint64_t> totalTokens;
    std::optional<std::uint64_t> cachedTokens;
    std::optional<std::uint64_t> reasoningTokens;
    std::optional<double> estimatedCostUsd;
    std::optional<std::string> pricingSource;
    std::optional<std::string> provenanceId;
    Json metadata;
};
FOLIONEST_RESULT(AIUsageRecord, id, operationId, createdAt, provider, model, secondaryModel, feature, stage, status,
                 durationMs, inputTokens, outputTokens, totalTokens, cachedTokens, reasoningTokens, estimatedCostUsd,
                 pricingSource, provenanceId, metadata)

std::filesystem::path usage_log_path(const std::filesystem::path& projectFolder);
std::optional<AIUsageCounts> parse_responses_usage(const Json& reply);
// Rounded to six decimal places; nothing when no row prices the counts.
std::optional<double> estimate_usage_cost(const AIUsageCounts& counts,
                                          const std::vector<preferences::AIModelPricingPreference>& pricing,
                                          const std::string& provider, const std::string& model);
// Appends a record and answers its id, or nothing when none was written; never fails the caller.
std::optional<std::string> append_usage_record(const AIUsageContext& context, const std::string& status,
                                               std::uint64_t durationMs, const std::optional<AIUsageCounts>& counts,
                                               const std::optional<std::string>& provenanceId, Json extraMetadata);

}  // namespace folionest::providers
