#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"

namespace folionest::commands {

namespace {

// The key handed to the page in clear serves only the test runner; its body
// comes with the key storage. Until then even a test build gets the
// placeholder sentence.
CommandOutcome openai_api_key_for_tests(const CommandCall& call) {
    return std::unexpected("Command " + call.name + " is not available yet.");
}

}  // namespace

std::span<const CommandBinding> providers_bindings() {
    static constexpr std::array bindings = {
        CommandBinding{"get_openai_api_key_for_testing",
                       test_build_only<&openai_api_key_for_tests,
                                       "The OpenAI API key is only available to test builds.">},
    };
    return bindings;
}

}  // namespace folionest::commands
