#pragma once
// A temporary application folder holding the older key file and a pricing
// row, pointed at a loopback OpenAI fake; no Secret Service is reached.
#include <gtest/gtest.h>

#include "core/application.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_calls.hpp"
#include "support/temp_dir.hpp"

namespace folionest::testing {

struct OpenAiDirect : ::testing::Test {
    OpenAiFake fake;
    TempApp temp;
    TempDir project;
    ScopedEnv noBus = without_session_bus();

    OpenAiDirect() {
        std::filesystem::create_directories(temp.app.appConfigDir);
        set_key(fake.key());
        write_file(temp.file("editor-preferences.json"),
                   R"({"aiModelPricing":[{"provider":"openai","model":"gpt-5.5","inputPerMillion":1.25,)"
                   R"("outputPerMillion":10,"cachedInputPerMillion":0.125}]})");
        temp.app.openAiBaseUrl = fake.origin() + "/";
    }
    void set_key(const std::string& key) { write_file(temp.file("openai-api-key.txt"), key + "\n"); }
    const core::ApplicationHandle& app() const { return temp.app; }
    std::filesystem::path usage_file() const { return project / ".folionest/ai/usage.jsonl"; }
    // The one usage record written so far.
    Json usage_record() const {
        const std::string text = read_file(usage_file());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        return Json::parse(text.substr(0, text.find('\n')));
    }
};

}  // namespace folionest::testing
