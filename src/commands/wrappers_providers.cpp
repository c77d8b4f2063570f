/*
 * Binds the commands that store and report on the OpenAI API key, test a provider, list models and
 * summarise usage. Most take the application handle; the usage summary works from its request
 * record only. One entry is wrapped a second time so that it answers only in test builds.
 */
#include <array>

#include "ai/providers/connection_test.hpp"
#include "ai/providers/model_list.hpp"
#include "ai/providers/openai_key.hpp"
#include "ai/providers/usage_summary.hpp"
#include "commands/table.hpp"
#include "commands/wrap.hpp"

namespace folionest::commands {

std::span<const CommandBinding> providers_bindings() {
    // For get_openai_api_key_for_testing the build check runs on each call, before the inner
    // wrapper. When it fails, the text given as the second template argument is the error and the
    // key function is not reached.
    static constexpr std::array bindings = {
        CommandBinding{"save_openai_api_key",
                       app_request_wrapper<providers::SaveOpenAiApiKeyRequest, &providers::save_openai_api_key>},
        CommandBinding{"get_openai_api_key_status", app_wrapper<&providers::get_openai_api_key_status>},
        // The key handed to the page in clear serves only the test runner.
        CommandBinding{"get_openai_api_key_for_testing",
                       test_build_only<app_wrapper<&providers::get_openai_api_key_for_testing>,
                                       "The OpenAI API key is only available to test builds.">},
        CommandBinding{"get_ai_usage_summary",
                       request_wrapper<providers::GetAIUsageSummaryRequest, &providers::get_ai_usage_summary>},
        CommandBinding{"test_ai_provider",
                       app_request_wrapper<providers::TestAIProviderRequest, &providers::test_ai_provider>},
        CommandBinding{"list_openai_models", app_wrapper<&providers::list_openai_models>},
    };
    return bindings;
}

}  // namespace folionest::commands
