#pragma once
// The running application as a command body sees it, and the switch that
// tells a test build from the app that writers run.
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"

namespace folionest::core {

// The running application as a command body sees it.
struct ApplicationHandle {
    // Per-user application folder (editor preferences, the older key file).
    std::filesystem::path appConfigDir;
    // Sends an event to the page; callable from any thread.
    std::function<void(const std::string& event, const OrderedJson& payload)> emit;
    // Where OpenAI's public API is reached; empty means https://api.openai.com.
    // Only tests set it (plain http then only to 127.0.0.1, in test builds).
    std::string openAiBaseUrl;
};

// True only in test builds (the test runner and the developer tools); the
// app that writers run never turns it on.
bool test_build_enabled();
void enable_test_build();
void set_test_build_enabled(bool enabled);

}  // namespace folionest::core
