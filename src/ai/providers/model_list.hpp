#pragma once
// The models the writer's own OpenAI key can reach, sorted into the text and
// image models the AI settings offer.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers/traces.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::providers {

struct ListOpenAIModelsResult {
    std::vector<std::string> textModels;
    std::vector<std::string> imageModels;
    std::vector<std::string> allModels;
    std::vector<ProviderRequestTrace> debug;
};
FOLIONEST_RESULT(ListOpenAIModelsResult, textModels, imageModels, allModels, debug)

bool is_openai_text_model(std::string_view model);
std::string describe_model_list_error(std::uint16_t status, const Json& reply);
// The ids of a models reply (`data[].id`), in byte order, each once.
std::vector<std::string> collect_model_ids(const Json& reply);

// Command `list_openai_models`.
std::expected<ListOpenAIModelsResult, std::string> list_openai_models(const core::ApplicationHandle& app);

}  // namespace folionest::providers
