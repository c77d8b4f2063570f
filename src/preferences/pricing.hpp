#pragma once
// The writer's model price rows, cleaned on every load and save.
#include <vector>

#include "preferences/requests.hpp"

namespace folionest::preferences {

// Each row through `normalize_pricing_row`; dropped rows leave the others in
// order. No default rows: an empty list stays empty.
std::vector<AIModelPricingPreference> normalize_ai_model_pricing(const std::vector<AIModelPricingPreference>& rows);

}  // namespace folionest::preferences
