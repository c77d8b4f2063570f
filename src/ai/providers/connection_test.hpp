#pragma once
// Direct calls to OpenAI's public API with the writer's own key, and the
// settings page's check that the chosen provider answers.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers/http.hpp"
#include "ai/providers/requests.hpp"
#include "ai/providers/traces.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::providers {

inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com";
inline constexpr const char* kProviderCouldNotComplete = "The AI provider could not complete the request.";

struct TestAIProviderResult {
    std::string provider;
    std::string model;
    bool ok = false;
    std::string message;
    std::vector<ProviderRequestTrace> debug;
};
FOLIONEST_RESULT(TestAIProviderResult, provider, model, ok, message, debug)

// The handle's OpenAI base (https://api.openai.com unless a test set one),
// without trailing "/", followed by `path`.
std::string openai_endpoint(const core::ApplicationHandle& app, std::string_view path);
// Sends one request to OpenAI with the key as bearer token. A key that could
// split a header, or an address that is neither HTTPS nor a test build's
// loopback, is never sent: the reply then reports a send failure.
HttpReply send_openai_request(HttpRequest request, const std::string& apiKey);

// The project folder of a page's optional path; nothing when blank or unusable.
std::optional<std::filesystem::path> resolve_optional_project_path(const std::optional<std::string>& projectPath);
// Trimmed reply text for a trace: "(empty)", pretty JSON, or the text cut to size.
std::string format_response_text_for_trace(const ReplyBody& body);

// Command `test_ai_provider`.
std::expected<TestAIProviderResult, std::string> test_ai_provider(const core::ApplicationHandle& app,
                                                                  providers::TestAIProviderRequest request);

}  // namespace folionest::providers
