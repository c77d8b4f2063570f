#pragma once
// Request records of the AI provider, key and usage commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::providers {

struct GetAIUsageSummaryRequest {
    std::string projectPath;
};
FOLIONEST_REQUEST(GetAIUsageSummaryRequest, REQUIRED(projectPath))

struct SaveOpenAiApiKeyRequest {
    std::string apiKey;
};
FOLIONEST_REQUEST(SaveOpenAiApiKeyRequest, SECRET(apiKey))

struct TestAIProviderRequest {
    std::optional<std::string> projectPath;
    std::string provider;
    std::string model;
    std::optional<std::string> ollamaBaseUrl;
};
FOLIONEST_REQUEST(TestAIProviderRequest, OPTIONAL(projectPath), REQUIRED(provider), REQUIRED(model),
                  OPTIONAL(ollamaBaseUrl))

}  // namespace folionest::providers
