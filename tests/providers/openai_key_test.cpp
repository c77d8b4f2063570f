/*
 * Checks how the OpenAI key is saved to a Secret Service keyring, read back from it, and read from
 * a plain key file when the keyring gives nothing usable. The environment variable read by
 * secret_session decides which tests run: the no-service tests remove the session bus themselves
 * and run everywhere, while the others skip unless the session is "bus-only" or "keyring". The
 * keyring tests share one entry, identified by service and account, so they clear or replace it
 * before relying on its content. Two schemas with the same attributes let them act as another
 * program or reach an entry whoever wrote it.
 */
#include "ai/providers/openai_key.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "core/application.hpp"
#include "preferences/editor_preferences.hpp"
#include "support/app_calls.hpp"

namespace folionest::providers {
namespace {

using folionest::testing::call_with_app;
using folionest::testing::TempApp;
using folionest::testing::write_file;

// Set by tests/support/with-secret-service.sh; anything that writes to a
// keyring runs only there, never against the desktop's own.
std::string_view secret_session() {
    // getenv returns null for an unset variable, and a string_view must not be built from a null
    // pointer. The empty string matches neither session name, so those tests skip.
    const char* mode = std::getenv("FOLIONEST_TEST_SECRET_SERVICE");
    return mode ? mode : "";
}

const char* const kNoService = "No Secret Service is available on this desktop to keep the OpenAI API key.";

// Another program's entry: a different schema name, the same attributes.
const SecretSchema* other_tool_schema() {
    // With SECRET_SCHEMA_NONE the schema name takes part in matching, which keeps this entry
    // distinct from one stored under another name with equal attributes. The schema is static
    // because callers receive a pointer to it, and the null name ends the attribute list.
    static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

// Every entry with the attributes, whoever made it.
const SecretSchema* any_schema() {
    // SECRET_SCHEMA_DONT_MATCH_NAME makes libsecret compare the attributes alone, so clear_entry
    // also removes entries stored under a different schema name.
    static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

// Errors are freed and ignored, and finding nothing to remove is fine, so this can run before any
// entry exists. The final nullptr ends libsecret's variable argument list and must stay.
void clear_entry() {
    GError* error = nullptr;
    secret_password_clear_sync(any_schema(), nullptr, &error, "service", kOpenAiKeyService, "account",
                               kOpenAiKeyAccount, nullptr);
    if (error) g_error_free(error);
}

void put_entry_as_other_tool(const char* secret) {
    // Clearing first leaves the other tool's entry as the sole match. Otherwise a key saved
    // earlier under the application's own schema could be the one that is read.
    clear_entry();
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(other_tool_schema(), SECRET_COLLECTION_DEFAULT, "other tool", secret,
                                           nullptr, &error, "service", kOpenAiKeyService, "account",
                                           kOpenAiKeyAccount, nullptr));
    ASSERT_EQ(error, nullptr);
}

// What every "no service" setting must answer, quickly: the store refuses
// saves, the key file still serves, and nothing is written in clear.
void expect_no_service_answers() {
    TempApp t;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(save_openai_api_key(t.app, {"sk-secret-value"}).error(), kNoService);
    EXPECT_FALSE(get_openai_api_key_status(t.app).hasOpenAiApiKey);
    EXPECT_EQ(get_openai_api_key_for_testing(t.app).error(), "OpenAI API key is not configured.");
    // The limit covers the three calls above together, so waiting for a service that never appears
    // would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // This has to be checked before write_file below puts a key file into that folder.
    EXPECT_FALSE(std::filesystem::exists(t.app.appConfigDir)) << "a save must not create the key file";

    write_file(t.file("openai-api-key.txt"), "  sk-from-file\n");
    EXPECT_EQ(load_openai_api_key(t.app).value(), "sk-from-file");
    EXPECT_TRUE(get_openai_api_key_status(t.app).hasOpenAiApiKey);

    auto preferences = call_with_app(t.app, "get_editor_preferences", Json::object());
    ASSERT_TRUE(preferences.ok) << preferences.text;
    EXPECT_EQ(preferences.json()["hasOpenAiApiKey"], true);
}

TEST(OpenAiKeyNoService, WithoutABusTheStoreAnswersAtOnce) {
    // The variable is not used again but must stay in scope: it keeps the session bus out of the
    // environment for the rest of the test.
    auto env = folionest::testing::without_session_bus();
    expect_no_service_answers();
}

TEST(OpenAiKeyNoService, KeyFileFallbackAndFailures) {
    auto env = folionest::testing::without_session_bus();
    struct Case {
        std::string bytes;
        std::optional<std::string> key;
    };
    // Surrounding whitespace is trimmed, so "\t sk-2 \r\n" gives "sk-2". A file that is blank,
    // empty or not valid UTF-8 (0xFF never occurs in UTF-8) reads as no key configured, and the
    // status must agree in each case.
    const std::vector<Case> cases = {
        {"sk-1\n", "sk-1"}, {"\t sk-2 \r\n", "sk-2"}, {" \n\t", std::nullopt}, {"", std::nullopt},
        {"sk-\xff\xfe", std::nullopt}};
    for (const auto& c : cases) {
        TempApp t;
        write_file(t.file("openai-api-key.txt"), c.bytes);
        auto key = load_openai_api_key(t.app);
        if (c.key) {
            EXPECT_EQ(key.value_or("<failed>"), *c.key);
        } else {
            EXPECT_EQ(key.error(), "OpenAI API key is not configured.");
        }
        EXPECT_EQ(get_openai_api_key_status(t.app).hasOpenAiApiKey, c.key.has_value());
    }

    // Without a folder the three functions differ: loading reports the path error itself, the
    // status turns it into false, and the testing getter replaces it with the not-configured
    // sentence.
    core::ApplicationHandle nowhere;  // no application folder
    EXPECT_EQ(load_openai_api_key(nowhere).error(), "unknown path");
    EXPECT_FALSE(get_openai_api_key_status(nowhere).hasOpenAiApiKey);
    EXPECT_EQ(get_openai_api_key_for_testing(nowhere).error(), "OpenAI API key is not configured.");
}

TEST(OpenAiKeyNoService, CommandsThroughTheDispatch) {
    auto env = folionest::testing::without_session_bus();
    TempApp t;
    // Blank keys are refused before the store is tried; with no bus, reaching it would give
    // kNoService instead.
    for (const Json& blank : {Json(""), Json(" \n\t ")}) {
        auto answer = call_with_app(t.app, "save_openai_api_key", {{"request", {{"apiKey", blank}}}});
        EXPECT_EQ(answer.error(), "Enter an OpenAI API key before saving.");
    }
    auto missing = call_with_app(t.app, "save_openai_api_key", {{"request", Json::object()}});
    EXPECT_EQ(missing.error(), "invalid args `request` for command `save_openai_api_key`: missing field `apiKey`");
    // The request may also be an array with the fields in order, so this one element is taken as
    // apiKey. The call gets as far as the store, and the exact comparison shows that the error
    // does not repeat the key.
    auto failed = call_with_app(t.app, "save_openai_api_key", {{"request", Json::array({"sk-never-shown"})}});
    EXPECT_EQ(failed.error(), kNoService);

    auto status = call_with_app(t.app, "get_openai_api_key_status", Json::object());
    EXPECT_EQ(status.text, R"({"hasOpenAiApiKey":false})");

    write_file(t.file("openai-api-key.txt"), "sk-file\n");
    EXPECT_EQ(call_with_app(t.app, "get_openai_api_key_for_testing", Json::object()).text, R"({"apiKey":"sk-file"})");
    // The switch is set back right after the call, before the result is checked, so that later
    // tests can use the testing getter again.
    core::set_test_build_enabled(false);
    auto refused = call_with_app(t.app, "get_openai_api_key_for_testing", Json::object());
    core::set_test_build_enabled(true);
    EXPECT_EQ(refused.error(), "The OpenAI API key is only available to test builds.");
}

TEST(OpenAiKeyBusOnly, ABusWithoutSecretServiceAnswersAtOnce) {
    if (secret_session() != "bus-only") GTEST_SKIP() << "runs in a private bus without a Secret Service";
    expect_no_service_answers();
}

TEST(OpenAiKeyStore, SaveTrimsReplacesAndWinsOverTheFile) {
    if (secret_session() != "keyring") GTEST_SKIP() << "runs in a private keyring session";
    clear_entry();
    TempApp t;
    auto saved = call_with_app(t.app, "save_openai_api_key", {{"request", {{"apiKey", "  sk-first \n"}}}});
    EXPECT_EQ(saved.text, R"({"hasOpenAiApiKey":true})");
    EXPECT_EQ(load_openai_api_key(t.app).value(), "sk-first");
    EXPECT_FALSE(std::filesystem::exists(t.app.appConfigDir)) << "a save must not create the key file";

    // A refused blank save must leave the stored key alone, which the next load confirms.
    EXPECT_FALSE(save_openai_api_key(t.app, {"   "}));
    EXPECT_EQ(load_openai_api_key(t.app).value(), "sk-first");
    EXPECT_TRUE(save_openai_api_key(t.app, {"sk-second"}));
    EXPECT_EQ(get_openai_api_key_for_testing(t.app).value().apiKey, "sk-second");

    // The file holds a different key, so the next load shows which source wins: the store, with
    // the file as fallback.
    write_file(t.file("openai-api-key.txt"), "sk-file\n");
    EXPECT_EQ(load_openai_api_key(t.app).value(), "sk-second");
    // An entry another tool adds beside ours does not shadow the saved key.
    GError* error = nullptr;
    // Stored directly instead of through put_entry_as_other_tool, because that helper clears first
    // and would remove the saved key this step depends on.
    ASSERT_TRUE(secret_password_store_sync(other_tool_schema(), SECRET_COLLECTION_DEFAULT, "other tool", "sk-other",
                                           nullptr, &error, "service", kOpenAiKeyService, "account",
                                           kOpenAiKeyAccount, nullptr));
    EXPECT_EQ(load_openai_api_key(t.app).value(), "sk-second");

    // The preferences report the key, whatever the page or the file says.
    auto prefs = call_with_app(t.app, "save_editor_preferences", {{"preferences", {{"hasOpenAiApiKey", false}}}});
    EXPECT_EQ(prefs.json()["hasOpenAiApiKey"], true);
    // All keys in this test start with "sk-", so one search covers them.
    EXPECT_EQ(folionest::testing::read_file(t.file("editor-preferences.json")).find("sk-"), std::string::npos);
    clear_entry();
}

TEST(OpenAiKeyStore, EntriesWrittenByOtherTools) {
    if (secret_session() != "keyring") GTEST_SKIP() << "runs in a private keyring session";
    TempApp t;
    // A foreign entry is returned with its padding intact. Trimming happens when a key is saved,
    // not when it is read from the store.
    put_entry_as_other_tool("  sk-padded \n");
    EXPECT_EQ(load_openai_api_key(t.app).value(), "  sk-padded \n");

    // An entry of nothing but whitespace counts as no key. It must not block the file, which takes
    // over as soon as it exists.
    put_entry_as_other_tool(" \t ");
    EXPECT_EQ(load_openai_api_key(t.app).error(), "OpenAI API key is not configured.");
    EXPECT_FALSE(get_openai_api_key_status(t.app).hasOpenAiApiKey);
    write_file(t.file("openai-api-key.txt"), "sk-file\n");
    EXPECT_EQ(load_openai_api_key(t.app).value(), "sk-file");

    clear_entry();
    auto entry = read_openai_key_entry();
    // Two separate results: the lookup itself succeeded, and the optional inside it is empty
    // because there is no entry. Mixing them up would turn a missing entry into a failure.
    ASSERT_TRUE(entry);
    EXPECT_FALSE(*entry);
    EXPECT_EQ(load_openai_api_key(t.app).value(), "sk-file");
}

}  // namespace
}  // namespace folionest::providers
