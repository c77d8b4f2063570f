/*
 * Follows the editor preferences from JSON text to record, through cleaning, and on to the file
 * and back. Parsing is strict about types and duplicate fields but fills in what is missing;
 * cleaning then brings odd values into range, more thoroughly on save than on load. The first
 * three tests call those functions directly, and the last two go through the get and save commands
 * with a temporary application folder, where they also check the exact file text and the errors.
 * kDefaults is the baseline for most comparisons.
 */
#include "preferences/editor_preferences.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/application.hpp"
#include "core/decode.hpp"
#include "core/json.hpp"
#include "support/app_calls.hpp"

namespace folionest::preferences {
namespace {

using folionest::testing::call_with_app;
using folionest::testing::read_file;
using folionest::testing::TempApp;
using folionest::testing::write_file;

// Compared as plain JSON: key order is checked on the file text itself.
Json as_json(const EditorPreferences& p) { return Json::parse(core::to_compact_json(OrderedJson(p))); }
// Taken from the real default record, so a changed default moves the expectations along with it
// instead of breaking each case.
const Json kDefaults = as_json(default_editor_preferences());

TEST(EditorPreferencesRecord, DefaultsForEveryMissingField) {
    // The reference is const, and on a const Json the [] operator requires the key to exist; it
    // does not insert a null as it would on a mutable one.
    const Json& d = kDefaults;
    // The same 23 fields can be given as an array by position, so adding a field or changing the
    // order also changes which arrays are accepted below.
    ASSERT_EQ(d.size(), 23u);
    EXPECT_EQ(OrderedJson(default_editor_preferences()).begin().key(), "spellcheckEnabled");
    EXPECT_EQ(d["ollamaBaseUrl"], "http://localhost:11434/api");
    EXPECT_EQ(d["aiMonthlyBudgetUsd"], nullptr);
    EXPECT_EQ(d["proseAnnotationTypes"].size(), 24u);
    EXPECT_EQ(d["proseAnnotationTypes"][23]["code"], "nice");

    // {text, the fields that differ from the defaults}
    const std::vector<std::pair<std::string, Json>> accepted = {
        {"{}", Json::object()},
        {"[]", Json::object()},
        {"  {}\n\n\t", Json::object()},
        {"[false]", {{"spellcheckEnabled", false}}},
        {R"({"documentFontSizePx": 20})", {{"documentFontSizePx", 20}}},
        {R"({"documentFontSizePx": 5})", {{"documentFontSizePx", 5}}},
        {R"({"x": 1, "x": {"openAiModel": 1, "openAiModel": 2}})", Json::object()},
        {R"({"SpellcheckEnabled": false})", Json::object()},
        {R"({"aiMonthlyBudgetUsd": null, "aiMonthlyTokenBudget": null})", Json::object()},
        {R"({"aiMonthlyBudgetUsd": 25})", {{"aiMonthlyBudgetUsd", 25.0}}},
        {R"({"openAiModel": ""})", {{"openAiModel", ""}}},
        {R"({"proseAnnotationTypes": []})", {{"proseAnnotationTypes", Json::array()}}},
        {R"({"proseAnnotationTypes": [["x", "y", "z", "#000000"], {"code": "a", "meaning": "", "colorName": "", "hex": "", "more": 1}]})",
         {{"proseAnnotationTypes",
           {{{"code", "x"}, {"meaning", "y"}, {"colorName", "z"}, {"hex", "#000000"}},
            {{"code", "a"}, {"meaning", ""}, {"colorName", ""}, {"hex", ""}}}}}},
        {R"({"aiModelPricing": [{"provider": "ollama", "model": "m", "inputPerMillion": 3}, ["openai", "n", null, 1.5, null, null]]})",
         {{"aiModelPricing",
           {{{"provider", "ollama"}, {"model", "m"}, {"inputPerMillion", 3.0}, {"outputPerMillion", nullptr},
             {"cachedInputPerMillion", nullptr}, {"reasoningOutputPerMillion", nullptr}},
            {{"provider", "openai"}, {"model", "n"}, {"inputPerMillion", nullptr}, {"outputPerMillion", 1.5},
             {"cachedInputPerMillion", nullptr}, {"reasoningOutputPerMillion", nullptr}}}}}},
        {R"([true, "Arial", 20, 700, true, "ollama", "m", "low", "high", "i", "auto", "high", "u", "o", [], 5.5,
             "tokens", 100, false, false, false, false, []])",
         {{"documentFontFamily", "Arial"}, {"documentFontSizePx", 20}, {"documentFontWeight", 700},
          {"hasOpenAiApiKey", true}, {"selectedAiProvider", "ollama"}, {"openAiModel", "m"},
          {"openAiReasoningEffort", "low"}, {"openAiVerbosity", "high"}, {"openAiImageModel", "i"},
          {"openAiImageQuality", "high"}, {"ollamaBaseUrl", "u"}, {"ollamaModel", "o"},
          {"aiMonthlyBudgetUsd", 5.5}, {"aiUsageBudgetMode", "tokens"}, {"aiMonthlyTokenBudget", 100},
          {"aiUsageMeterVisible", false}, {"showAdvisorToolCallDetail", false},
          {"showAdvisorRoutingDetail", false}, {"showAdvisorPeekPromptButton", false},
          {"proseAnnotationTypes", Json::array()}}},
    };
    // These cases show that parsing does not clean: a font size of 5 stays 5 and an empty list
    // stays empty. Unknown keys are ignored, with whatever duplicates they contain, and a known
    // name in other letter case counts as unknown. In the full array, the first true, the first
    // "auto" and the empty pricing list equal the defaults and so are not listed as changes.
    for (const auto& [text, changed] : accepted) {
        auto parsed = parse_editor_preferences(text);
        // The streamed part runs just when the check fails, so error() is not called on a
        // successful result.
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        Json expected = kDefaults;
        // Copying the defaults and overwriting the listed fields also proves that the fields not
        // listed were left alone.
        for (auto it = changed.begin(); it != changed.end(); ++it) expected[it.key()] = it.value();
        EXPECT_EQ(as_json(*parsed), expected) << text;
    }
}

TEST(EditorPreferencesRecord, RejectedTexts) {
    // A valid array of 23 values, kept apart so that the case with one value too many differs from
    // it in nothing else.
    const std::string array23 =
        R"([true, "G", 17, 400, false, "openai", "m", "medium", "medium", "i", "auto", "auto", "u", "o", [], null,
            "cost", null, true, true, true, true, []])";
    // Nothing is converted to fit: 17.0 is refused for a whole number and "5" for a price. A
    // repeated known field is refused even when both values agree, and so is a repeat inside a
    // pricing or annotation row. A row given as an array must be complete, whereas a pricing row
    // given as an object may leave out its prices but not its model.
    const std::vector<std::string> rejected = {
        "", "  \n", "null", "\"prefs\"", "17", "{", "{} x", "{}{}",
        R"({"openAiModel": "a", "openAiModel": "a"})",
        R"({"documentFontSizePx": 17.0})", R"({"documentFontSizePx": 70000})", R"({"documentFontSizePx": -1})",
        R"({"aiMonthlyTokenBudget": 1.5})", R"({"aiMonthlyTokenBudget": -1})", R"({"aiMonthlyBudgetUsd": "5"})",
        R"({"openAiModel": null})", R"({"spellcheckEnabled": 1})", R"({"aiModelPricing": null})",
        array23.substr(0, array23.size() - 1) + ", 1]",
        R"({"aiModelPricing": [{"provider": "openai", "model": "m", "inputPerMillion": "1.25"}]})",
        R"({"aiModelPricing": [{"provider": "openai"}]})",
        R"({"aiModelPricing": [["openai", "m", null, null, null]]})",
        R"({"aiModelPricing": [{"provider": "openai", "model": "m", "model": "n"}]})",
        R"({"proseAnnotationTypes": [{"code": "a", "meaning": "", "colorName": ""}]})",
        R"({"proseAnnotationTypes": [["a", "b", "c"]]})",
        R"({"proseAnnotationTypes": [{"code": "a", "code": "b", "meaning": "", "colorName": "", "hex": ""}]})",
        R"([true, "G", 17, 400, false, "openai", "m", "medium", "medium", "i", "auto", "auto", "u", "o",
            [{"provider": "a", "provider": "b", "model": "m"}]])",
    };
    for (const auto& text : rejected) EXPECT_FALSE(parse_editor_preferences(text)) << text;
    // Shows that the array above was refused for its extra element and not for one of its values.
    auto accepted = parse_editor_preferences(array23);
    EXPECT_TRUE(accepted) << accepted.error();
}

// Saving cleans every field tested here, while loading leaves reasoning effort, verbosity, image
// quality and image size as they were written. The two results therefore differ in those rows
// alone.
TEST(EditorPreferencesRecord, NormalisationOnSaveAndLoad) {
    struct Case {
        // Inner braces hold a key and its value, which the Json initialiser turns into an object
        // with one field.
        Json input;       // fields of the record before cleaning
        std::string key;  // the field looked at
        // Kept as two values because a load may return what a save would replace, such as "XHIGH"
        // against "medium".
        Json saved, loaded;
    };
    // Font sizes are held to 12 through 28, so 8 becomes 12 and 29 becomes 28. Names are matched
    // with their letter case, and the provider is trimmed first but the budget mode is not: "
    // ollama" is accepted, " tokens" falls back to "cost". Monthly limits of zero or less become
    // null, yet a price of 0 is kept. A pricing row with a blank model is dropped.
    const std::vector<Case> cases = {
        {{{"documentFontSizePx", 8}}, "documentFontSizePx", 12, 12},
        {{{"documentFontSizePx", 28}}, "documentFontSizePx", 28, 28},
        {{{"documentFontSizePx", 29}}, "documentFontSizePx", 28, 28},
        {{{"documentFontWeight", 450}}, "documentFontWeight", 400, 400},
        {{{"documentFontWeight", 700}}, "documentFontWeight", 700, 700},
        {{{"documentFontFamily", " Garamond "}}, "documentFontFamily", "Garamond", "Garamond"},
        {{{"documentFontFamily", "garamond"}}, "documentFontFamily", "Georgia", "Georgia"},
        {{{"selectedAiProvider", " ollama"}}, "selectedAiProvider", "ollama", "ollama"},
        {{{"selectedAiProvider", "Ollama"}}, "selectedAiProvider", "openai", "openai"},
        {{{"openAiReasoningEffort", "minimal"}}, "openAiReasoningEffort", "none", "minimal"},
        {{{"openAiReasoningEffort", "XHIGH"}}, "openAiReasoningEffort", "medium", "XHIGH"},
        {{{"openAiReasoningEffort", " high "}}, "openAiReasoningEffort", "high", " high "},
        {{{"openAiVerbosity", "HIGH"}}, "openAiVerbosity", "medium", "HIGH"},
        {{{"openAiImageQuality", "best"}}, "openAiImageQuality", "auto", "best"},
        {{{"openAiImageSize", "1920x1080"}}, "openAiImageSize", "auto", "1920x1080"},
        {{{"openAiImageSize", " 1920x1088 "}}, "openAiImageSize", "1920x1088", " 1920x1088 "},
        {{{"openAiModel", "gpt-5.1"}}, "openAiModel", "gpt-5.5", "gpt-5.5"},
        {{{"openAiModel", "   "}}, "openAiModel", "gpt-5.5", "gpt-5.5"},
        {{{"openAiImageModel", ""}}, "openAiImageModel", "gpt-image-2", "gpt-image-2"},
        {{{"ollamaModel", " "}}, "ollamaModel", "llama3.2", "llama3.2"},
        {{{"ollamaBaseUrl", "///"}}, "ollamaBaseUrl", "http://localhost:11434/api", "http://localhost:11434/api"},
        {{{"ollamaBaseUrl", "http://h:1/api/"}}, "ollamaBaseUrl", "http://h:1/api", "http://h:1/api"},
        {{{"aiUsageBudgetMode", " tokens"}}, "aiUsageBudgetMode", "cost", "cost"},
        {{{"aiUsageBudgetMode", "Tokens"}}, "aiUsageBudgetMode", "cost", "cost"},
        {{{"aiUsageBudgetMode", "tokens"}}, "aiUsageBudgetMode", "tokens", "tokens"},
        {{{"aiMonthlyBudgetUsd", 0}}, "aiMonthlyBudgetUsd", nullptr, nullptr},
        {{{"aiMonthlyBudgetUsd", -5}}, "aiMonthlyBudgetUsd", nullptr, nullptr},
        {{{"aiMonthlyBudgetUsd", 12.5}}, "aiMonthlyBudgetUsd", 12.5, 12.5},
        {{{"aiMonthlyTokenBudget", 0}}, "aiMonthlyTokenBudget", nullptr, nullptr},
        {{{"proseAnnotationTypes", Json::array()}}, "proseAnnotationTypes", kDefaults["proseAnnotationTypes"],
         kDefaults["proseAnnotationTypes"]},
        {{{"aiModelPricing", {{{"provider", "x"}, {"model", " "}}, {{"provider", " ollama "}, {"model", " m "}, {"inputPerMillion", -0.5}, {"outputPerMillion", 0}}}}},
         "aiModelPricing",
         {{{"provider", "ollama"}, {"model", "m"}, {"inputPerMillion", nullptr}, {"outputPerMillion", 0.0},
           {"cachedInputPerMillion", nullptr}, {"reasoningOutputPerMillion", nullptr}}},
         {{{"provider", "ollama"}, {"model", "m"}, {"inputPerMillion", nullptr}, {"outputPerMillion", 0.0},
           {"cachedInputPerMillion", nullptr}, {"reasoningOutputPerMillion", nullptr}}}},
    };
    for (const auto& c : cases) {
        EditorPreferences record;
        // The decoder returns an error when there is one, so a false result means that the record
        // was filled.
        ASSERT_FALSE(core::decode_record_value(c.input, record)) << c.input;
        EXPECT_EQ(as_json(normalize_saved_preferences(record))[c.key], c.saved) << "save " << c.input;
        EXPECT_EQ(as_json(normalize_loaded_preferences(record))[c.key], c.loaded) << "load " << c.input;
    }
    // Defaults must pass through cleaning unchanged, or saving untouched preferences would alter
    // them.
    EXPECT_EQ(as_json(normalize_saved_preferences(default_editor_preferences())), kDefaults);
}

TEST(EditorPreferencesCommands, SaveAndLoadRoundTrip) {
    auto env = folionest::testing::without_session_bus();
    TempApp t;
    const auto file = t.file("editor-preferences.json");

    auto first = call_with_app(t.app, "get_editor_preferences", Json::object());
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.json(), kDefaults);
    EXPECT_FALSE(std::filesystem::exists(t.app.appConfigDir)) << "a get creates nothing";

    // A partial record with one key that is unknown. Fields that are not sent come back as
    // defaults, and the unknown key reaches neither the answer nor the file.
    const Json sent = {{"documentFontFamily", "Arial"}, {"openAiVerbosity", "HIGH"}, {"hasOpenAiApiKey", true},
                       {"aiMonthlyBudgetUsd", 12.5}, {"unknownKey", 1},
                       {"proseAnnotationTypes", {{{"code", "@Plot Hole"}, {"meaning", ""}, {"colorName", " Red "}, {"hex", "#a84e5c"}}}}};
    auto saved = call_with_app(t.app, "save_editor_preferences", {{"preferences", sent}});
    ASSERT_TRUE(saved.ok) << saved.text;
    const Json answer = saved.json();
    EXPECT_EQ(answer["hasOpenAiApiKey"], false) << "the key status, not the page's word";
    EXPECT_EQ(answer["openAiVerbosity"], "medium");
    EXPECT_EQ(answer["proseAnnotationTypes"],
              Json::parse(R"([{"code":"plothole","meaning":"Plothole","colorName":"Red","hex":"#A84E5C"}])"));

    const std::string text = read_file(file);
    // Parsing the file and rendering it again gives the same bytes, so loading and saving without
    // a change does not alter the text.
    EXPECT_EQ(text, render_editor_preferences(*parse_editor_preferences(text)));
    // Parsed values would hide the layout, so the text itself is checked for two-space indents and
    // for fields in the order of the record.
    EXPECT_TRUE(text.starts_with("{\n  \"spellcheckEnabled\": true,\n  \"documentFontFamily\": \"Arial\",\n"));
    EXPECT_NE(text.find("  \"aiModelPricing\": [],\n  \"aiMonthlyBudgetUsd\": 12.5,\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
    // What was stored is what was answered, with the corrected key status included.
    EXPECT_EQ(Json::parse(text), answer);
    // One file, no temporary sibling left behind by the atomic replace.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.app.appConfigDir), {}), 1);

    auto again = call_with_app(t.app, "get_editor_preferences", Json::object());
    // Compared as text, which also fixes the order of the keys and the form of the numbers.
    EXPECT_EQ(again.text, saved.text);

    // A hand edit that load leaves alone, then a save that cleans it.
    write_file(file, R"({"openAiVerbosity": "HIGH", "documentFontSizePx": 40})");
    EXPECT_EQ(call_with_app(t.app, "get_editor_preferences", Json::object()).json()["openAiVerbosity"], "HIGH");
    // Size is one of the fields that loading does repair, so 40 comes back as 28 while "HIGH"
    // above comes back as written.
    EXPECT_EQ(call_with_app(t.app, "get_editor_preferences", Json::object()).json()["documentFontSizePx"], 28);

    // A save replaces the whole record and does not merge with the file: the edited "HIGH" and 40
    // are gone after an empty object or an empty array.
    for (const Json& empty : {Json::object(), Json::array()}) {
        auto reset = call_with_app(t.app, "save_editor_preferences", {{"preferences", empty}});
        EXPECT_EQ(reset.json(), kDefaults);
    }
}

TEST(EditorPreferencesCommands, DamagedFilesAndRefusedSaves) {
    auto env = folionest::testing::without_session_bus();
    TempApp t;
    const auto file = t.file("editor-preferences.json");
    // Cut-off JSON, text after the end, a wrong type and a repeated field are answered with the
    // defaults and not with an error.
    for (const std::string damaged : {"{", "{} trailing", R"({"documentFontSizePx": "large"})",
                                      R"({"openAiModel": "a", "openAiModel": "b"})"}) {
        write_file(file, damaged);
        auto got = call_with_app(t.app, "get_editor_preferences", Json::object());
        EXPECT_EQ(got.json(), kDefaults) << damaged;
        EXPECT_EQ(read_file(file), damaged) << "a damaged file stays untouched";
    }

    // The last damaged text is still in the file, so the loop below shows that a refused save
    // leaves even an unusable file as it is.
    const std::string before = read_file(file);
    // One value more than the 23 fields.
    const Json tooLong = Json::array({true, "G", 17, 400, false, "openai", "m", "medium", "medium", "i", "auto",
                                      "auto", "u", "o", Json::array(), nullptr, "cost", nullptr, true, true, true,
                                      true, Json::array(), 1});
    // These sizes fail while the argument is decoded, before any cleaning. A size like 40 decodes
    // and is then limited to 28, but 70000, -1 and 16.5 do not decode.
    for (const Json& bad : {tooLong, Json{{"documentFontSizePx", 70000}}, Json{{"documentFontSizePx", -1}},
                            Json{{"documentFontSizePx", 16.5}}}) {
        auto refused = call_with_app(t.app, "save_editor_preferences", {{"preferences", bad}});
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.error().starts_with("invalid args `preferences` for command `save_editor_preferences`: "))
            << refused.error();
        EXPECT_EQ(read_file(file), before) << "nothing written";
    }

    // The byte ff cannot occur in UTF-8. Unlike broken JSON, this is reported as an error and not
    // replaced by the defaults.
    write_file(file, "{\"documentFontFamily\": \"\xff\"}");
    EXPECT_EQ(call_with_app(t.app, "get_editor_preferences", Json::object()).error(),
              "The file " + file.string() + " is not UTF-8 text.");
    std::filesystem::remove(file);
    // A folder now has the name of the preferences file, so opening succeeds or fails as for a
    // directory; 21 is the Linux number for that error.
    std::filesystem::create_directories(file);
    EXPECT_EQ(call_with_app(t.app, "get_editor_preferences", Json::object()).error(), "Is a directory (os error 21)");

    // A default-made handle names no config folder, so load and save both stop before they reach a
    // file.
    core::ApplicationHandle nowhere;
    EXPECT_EQ(call_with_app(nowhere, "get_editor_preferences", Json::object()).error(), "unknown path");
    EXPECT_EQ(call_with_app(nowhere, "save_editor_preferences", {{"preferences", Json::object()}}).error(),
              "unknown path");
}

}  // namespace
}  // namespace folionest::preferences
