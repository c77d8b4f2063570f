/*
 * Filters the price list: each row is replaced by what normalize_pricing_row returns, or left out
 * when that returns no value.
 */
#include "preferences/pricing.hpp"

#include "ai/providers/settings.hpp"

namespace folionest::preferences {

std::vector<AIModelPricingPreference> normalize_ai_model_pricing(const std::vector<AIModelPricingPreference>& rows) {
    std::vector<AIModelPricingPreference> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        if (auto cleaned = providers::normalize_pricing_row(row)) out.push_back(std::move(*cleaned));
    return out;
}

}  // namespace folionest::preferences
