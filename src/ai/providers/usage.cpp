/*
 * Reads token counts from a provider's reply, prices them with the writer's rates and logs the
 * call. append_usage_record joins the steps: it takes counts parsed earlier, estimates their cost,
 * appends one JSON line to the project's usage log and then repeats the values in an application
 * log event. Counts stay optional on the way, so the record can tell a missing count from zero.
 * Logging is a side task, so its failures come back as an empty result and not as an exception.
 */
#include "ai/providers/usage.hpp"

#include <cmath>

#include "ai/providers/jsonl.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/sequence_ids.hpp"
#include "core/text.hpp"
#include "project/app_log.hpp"
#include "project/folders.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::providers {

namespace {

// Takes whole, non-negative numbers only: 5 is read, while -1, 5.0 and "5" count as missing. A
// value that is not an object also gives nothing, so callers need not check its type first.
std::optional<std::uint64_t> count_at(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// Prices are per million tokens: 250,000 tokens at 2.0 cost 0.5.
double tokens_at(std::uint64_t count, double price) { return static_cast<double>(count) / 1'000'000.0 * price; }

// An empty optional becomes null, so the key still appears in the log event.
Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// The status may be stored as a signed or an unsigned integer, and each is compared in its own
// type. Any status other than 502, or none, gives the general message.
std::string error_message(const std::string& provider, const Json& metadata) {
    if (metadata.is_object()) {
        auto it = metadata.find("responseStatus");
        if (it != metadata.end() && it->is_number_integer() && !it->is_number_float() &&
            ((it->is_number_unsigned() && it->get<std::uint64_t>() == 502) ||
             (!it->is_number_unsigned() && it->get<std::int64_t>() == 502))) {
            if (provider == "openai-image")
                return "OpenAI image generation returned 502 Bad Gateway. This usually means the image service "
                       "failed upstream or timed out while processing the request; retrying may succeed.";
            return "AI provider returned 502 Bad Gateway. This usually means the provider failed upstream or timed "
                   "out while processing the request; retrying may succeed.";
        }
    }
    return "AI provider call failed";
}

}  // namespace

// append_usage_record names the same file relative to the metadata folder, as "ai/usage.jsonl";
// the two have to change together, or the summary would read another file than the one written.
std::filesystem::path usage_log_path(const std::filesystem::path& projectFolder) {
    return projectFolder / ".folionest" / "ai" / "usage.jsonl";
}

// Nothing is returned only when the reply is no object or has no `usage` member. A `usage` of the
// wrong type gives counts with all fields empty.
std::optional<AIUsageCounts> parse_responses_usage(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto usage = reply.find("usage");
    if (usage == reply.end()) return std::nullopt;
    AIUsageCounts counts;
    counts.inputTokens = count_at(*usage, "input_tokens");
    counts.outputTokens = count_at(*usage, "output_tokens");
    counts.totalTokens = count_at(*usage, "total_tokens");
    if (usage->is_object()) {
        if (auto d = usage->find("input_tokens_details"); d != usage->end())
            counts.cachedTokens = count_at(*d, "cached_tokens");
        if (auto d = usage->find("output_tokens_details"); d != usage->end())
            counts.reasoningTokens = count_at(*d, "reasoning_tokens");
    }
    return counts;
}

// Cached tokens are part of the input count and reasoning tokens part of the output count, so each
// share is split off and priced at its own rate. With 1,000,000 input tokens, 400,000 of them
// cached, 100,000 output tokens and rates of 2, 0.5 and 8, the cost is 1.2 + 0.2 + 0.8 = 2.2.
std::optional<double> estimate_usage_cost(const AIUsageCounts& counts,
                                          const std::vector<preferences::AIModelPricingPreference>& pricing,
                                          const std::string& provider, const std::string& model) {
    // Every provider but "ollama" is looked up under "openai", so "openai-image" uses those rows
    // too.
    const std::string p = core::trim(provider) == "ollama" ? "ollama" : "openai";
    const std::string_view m = core::trim(model);
    const preferences::AIModelPricingPreference* row = nullptr;
    // The first matching row wins; model names are compared without regard to ASCII case.
    for (const auto& r : pricing)
        if (r.provider == p && core::equals_ascii_ci(r.model, m)) { row = &r; break; }
    if (!row) return std::nullopt;

    double cost = 0;
    // Tells a cost of 0 that came from a rate apart from one where no rate was applied.
    bool priced = false;
    if (counts.inputTokens) {
        const std::uint64_t input = *counts.inputTokens;
        // Capped at the input count, since `input - cached` would wrap if a reply reported more
        // cached than input tokens.
        const std::uint64_t cached = counts.cachedTokens ? std::min(input, *counts.cachedTokens) : 0;
        if (row->inputPerMillion) {
            cost += tokens_at(input - cached, *row->inputPerMillion);
            priced = true;
        } else if (input - cached > 0) {
            // Tokens without a rate void the whole estimate; a partial sum would look like the
            // full price.
            return std::nullopt;
        }
        if (cached > 0) {
            // Without a rate of their own, cached tokens cost as much as other input.
            const auto rate = row->cachedInputPerMillion ? row->cachedInputPerMillion : row->inputPerMillion;
            if (!rate) return std::nullopt;
            cost += tokens_at(cached, *rate);
            priced = true;
        }
    }
    // Stays empty until the output side is settled, so an input cost alone is not returned while
    // reasoning tokens still lack a rate.
    std::optional<double> estimate;
    if (counts.outputTokens) {
        const std::uint64_t output = *counts.outputTokens;
        const std::uint64_t reasoning = counts.reasoningTokens ? std::min(output, *counts.reasoningTokens) : 0;
        if (row->outputPerMillion) {
            cost += tokens_at(output - reasoning, *row->outputPerMillion);
            if (reasoning == 0) estimate = cost;
        } else {
            if (output - reasoning > 0) return std::nullopt;
            if (reasoning == 0) {
                // With zero output tokens and no output rate, the input cost stands alone,
                // provided a rate was applied there.
                if (!priced) return std::nullopt;
                estimate = cost;
            }
        }
        if (reasoning > 0) {
            const auto rate = row->reasoningOutputPerMillion ? row->reasoningOutputPerMillion : row->outputPerMillion;
            if (!rate) return std::nullopt;
            cost += tokens_at(reasoning, *rate);
            estimate = cost;
        }
    } else {
        if (!priced) return std::nullopt;
        estimate = cost;
    }
    if (!estimate) return std::nullopt;
    // A sum of 1.23456789 becomes 1.234568.
    return std::round(*estimate * 1'000'000.0) / 1'000'000.0;
}

std::optional<std::string> append_usage_record(const AIUsageContext& context, const std::string& status,
                                               std::uint64_t durationMs, const std::optional<AIUsageCounts>& counts,
                                               const std::optional<std::string>& provenanceId, Json extraMetadata) {
    // Without a project there is no usage log, and the application log event is skipped too.
    if (!context.projectPath) return std::nullopt;
    try {
        AIUsageRecord record;
        record.estimatedCostUsd =
            counts && !context.pricing.empty()
                ? estimate_usage_cost(*counts, context.pricing, context.provider, context.model)
                : std::nullopt;
        record.metadata = context.metadata;
        // Extra members overwrite those of the same name from the context. They are dropped when
        // either side is not an object.
        if (record.metadata.is_object() && extraMetadata.is_object())
            for (auto it = extraMetadata.begin(); it != extraMetadata.end(); ++it)
                record.metadata[it.key()] = std::move(it.value());
        record.id = core::new_usage_id();
        record.operationId = context.operationId;
        record.createdAt = core::utc_timestamp_now();
        record.provider = context.provider;
        record.model = context.model;
        record.secondaryModel = context.secondaryModel;
        record.feature = context.feature;
        record.stage = context.stage;
        record.status = status;
        record.durationMs = durationMs;
        if (counts) {
            record.inputTokens = counts->inputTokens;
            record.outputTokens = counts->outputTokens;
            record.totalTokens = counts->totalTokens;
            record.cachedTokens = counts->cachedTokens;
            record.reasoningTokens = counts->reasoningTokens;
        }
        // Names a source only when there is an estimate for it to explain.
        if (record.estimatedCostUsd) record.pricingSource = "editor-preferences";
        record.provenanceId = provenanceId;

        const std::filesystem::path project(*context.projectPath);
        std::string line;
        line.reserve(128);
        // The compact form keeps the record on one line, which the summary relies on when it
        // splits the log into lines.
        line = core::to_compact_json(core::encode(record));
        line += '\n';
        // Comes before the application log event, so that no event carries the id of a record that
        // was not written.
        if (!project::append_metadata_log_line(project, "ai/usage.jsonl", line)) return std::nullopt;

        Json meta = Json::object();
        meta["usageEventId"] = record.id;
        meta["provider"] = record.provider;
        meta["model"] = record.model;
        meta["secondaryModel"] = optional_json(record.secondaryModel);
        meta["status"] = record.status;
        meta["durationMs"] = record.durationMs;
        meta["inputTokens"] = optional_json(record.inputTokens);
        meta["outputTokens"] = optional_json(record.outputTokens);
        meta["totalTokens"] = optional_json(record.totalTokens);
        meta["cachedTokens"] = optional_json(record.cachedTokens);
        meta["reasoningTokens"] = optional_json(record.reasoningTokens);
        meta["estimatedCostUsd"] = optional_json(record.estimatedCostUsd);
        meta["pricingSource"] = optional_json(record.pricingSource);
        meta["provenanceId"] = optional_json(record.provenanceId);
        meta["metadata"] = record.metadata;
        // Only the exact status "error" is logged as a failure; any other text goes out at info
        // level without a message.
        const bool failed = status == "error";
        project::append_app_log_event(context.projectPath, failed ? "error" : "info", "ai", "ai.provider_call",
                                    context.operationId, context.feature, context.stage,
                                    failed ? std::optional<std::string>(error_message(record.provider, record.metadata))
                                           : std::nullopt,
                                    std::move(meta));
        return record.id;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace folionest::providers
