#pragma once
// The writer's own OpenAI key: kept in the desktop's Secret Service, with the
// older plain key file read as a fallback. The key never reaches a log, an
// error sentence or a file written here.
#include <expected>
#include <filesystem>
#include <string>

#include "ai/providers/requests.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::providers {

inline constexpr const char* kOpenAiKeyService = "com.brynax.folionest";
inline constexpr const char* kOpenAiKeyAccount = "openai-api-key";
inline constexpr const char* kOpenAiKeyNotConfigured = "OpenAI API key is not configured.";

struct OpenAiApiKeyStatus {
    bool hasOpenAiApiKey = false;
};
FOLIONEST_RESULT(OpenAiApiKeyStatus, hasOpenAiApiKey)

struct OpenAiApiKeyForTestingResult {
    std::string apiKey;
};
FOLIONEST_RESULT(OpenAiApiKeyForTestingResult, apiKey)

// The secret of the store's entry as stored, nothing when there is no entry;
// an error sentence when no Secret Service answers (quickly, never a hang).
std::expected<std::optional<std::string>, std::string> read_openai_key_entry();
// Replaces the entry's secret; the store's own error text on failure.
std::expected<void, std::string> write_openai_key_entry(const std::string& key);

// `openai-api-key.txt` in the application folder; "unknown path" without one.
std::expected<std::filesystem::path, std::string> openai_api_key_file_path(const core::ApplicationHandle& app);
// The store's key when it is not blank (untrimmed), else the key file's
// trimmed text, else "OpenAI API key is not configured.".
std::expected<std::string, std::string> load_openai_api_key(const core::ApplicationHandle& app);
// True exactly when a key can be loaded; never fails.
bool openai_api_key_status(const core::ApplicationHandle& app);

std::expected<OpenAiApiKeyStatus, std::string> save_openai_api_key(const core::ApplicationHandle& app,
                                                                   providers::SaveOpenAiApiKeyRequest request);
OpenAiApiKeyStatus get_openai_api_key_status(const core::ApplicationHandle& app);
std::expected<OpenAiApiKeyForTestingResult, std::string> get_openai_api_key_for_testing(
    const core::ApplicationHandle& app);

}  // namespace folionest::providers
