/*
 * Checks the small text rules behind the preferences: annotation codes and their labels, the
 * cleaning of a list of annotation types, the AI provider settings and the FNV-1a hash. The
 * functions are called directly with literal input, so no files or shared state are involved. The
 * list cleaning builds on the code and label rules tested first.
 */
#include "preferences/annotation_types.hpp"

#include <gtest/gtest.h>

#include "ai/providers/settings.hpp"
#include "core/hashing.hpp"

using namespace folionest;
using preferences::ProseAnnotationType;

// A code is lowercased and keeps ASCII letters, digits, hyphen and underscore, so "Plot Hole"
// closes up to "plothole". A label comes from the built-in list when the code is known; otherwise
// hyphens and underscores become word breaks, as in "act_2b" to "Act 2b".
TEST(AnnotationCode, NormalizeAndLabel) {
    const std::vector<std::pair<std::string, std::string>> codes = {
        {"@@AWK ", "awk"}, {"Plot Hole", "plothole"}, {"café", "caf"}, {"  @ x-Y_2 ", "x-y_2"}, {"@@", ""}};
    for (const auto& [in, out] : codes) EXPECT_EQ(preferences::normalize_annotation_code(in), out) << in;
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"awk", "Awkward phrasing"}, {"plot-hole", "Plot Hole"}, {"x--y", "X Y"}, {"act_2b", "Act 2b"}};
    for (const auto& [code, label] : labels) EXPECT_EQ(preferences::annotation_label_for_code(code), label) << code;
}

TEST(AnnotationTypes, CleaningRules) {
    // Three of the eight rows survive. "@@AWK " becomes "awk" and makes the second row a
    // duplicate; the others fall to a length of 1, a leading digit, a leading hyphen and a length
    // of 25, one over the limit.
    std::vector<ProseAnnotationType> input = {
        {"@@AWK ", "Mine", " Amber ", " #a84e5c "},
        {"awk", "dropped duplicate", "", "#000000"},
        {"x", "too short", "", ""},
        {"9lives", "", "", ""},
        {"-x", "", "", ""},
        {std::string(24, 'a'), "   ", "  ", "#abc"},
        {std::string(25, 'b'), "", "", ""},
        {"plot-hole", "", "", "A84E5C"},
    };
    auto out = preferences::normalize_prose_annotation_types(input);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].code, "awk");
    EXPECT_EQ(out[0].meaning, "Mine");
    EXPECT_EQ(out[0].colorName, "Amber");
    EXPECT_EQ(out[0].hex, "#A84E5C");
    EXPECT_EQ(out[1].code, std::string(24, 'a'));
    EXPECT_EQ(out[1].meaning, std::string(1, 'A') + std::string(23, 'a'));
    EXPECT_EQ(out[1].colorName, "");
    // Neither "#abc" nor "A84E5C" has the form of a hash and six hex digits, so both rows get the
    // fallback colour.
    EXPECT_EQ(out[1].hex, "#B88A3A");
    EXPECT_EQ(out[2].meaning, "Plot Hole");
    EXPECT_EQ(out[2].hex, "#B88A3A");

    auto defaults = preferences::default_prose_annotation_types();
    EXPECT_EQ(preferences::normalize_prose_annotation_types({}).size(), 24u);
    // When cleaning drops the whole list, the built-in types take its place, just as for an empty
    // list.
    EXPECT_EQ(preferences::normalize_prose_annotation_types({{"x", "", "", ""}}).front().code, "awk");
    auto again = preferences::normalize_prose_annotation_types(defaults);
    ASSERT_EQ(again.size(), defaults.size());
    for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].hex, defaults[i].hex);
}

TEST(ProviderSettings, Resolvers) {
    EXPECT_EQ(providers::normalize_ai_provider(" ollama "), "ollama");
    EXPECT_EQ(providers::normalize_ai_provider("Ollama"), "openai");
    EXPECT_EQ(providers::normalize_ai_provider(""), "openai");
    // One exact model name is replaced by a newer one after trimming; other letter case or an
    // extra character leaves the name as given.
    EXPECT_EQ(providers::resolve_openai_model(" gpt-5.1 "), "gpt-5.5");
    EXPECT_EQ(providers::resolve_openai_model("GPT-5.1"), "GPT-5.1");
    EXPECT_EQ(providers::resolve_openai_model("gpt-5.1x"), "gpt-5.1x");
    EXPECT_EQ(providers::resolve_ollama_model("  "), "llama3.2");
    EXPECT_EQ(providers::resolve_ollama_base_url("http://h:1/api///"), "http://h:1/api");
    // Trimming and removing the slashes leaves nothing, so the local default address is used.
    EXPECT_EQ(providers::resolve_ollama_base_url(" // "), "http://localhost:11434/api");
    EXPECT_EQ(providers::resolve_openai_image_model(""), "gpt-image-2");
    const std::vector<std::pair<std::string, std::string>> efforts = {
        {"minimal", "none"}, {"High", "medium"}, {" xhigh ", "xhigh"}, {"none", "none"}, {"", "medium"}};
    for (const auto& [in, out] : efforts) EXPECT_EQ(providers::normalize_reasoning_effort(in), out) << in;
    EXPECT_EQ(providers::normalize_text_verbosity("LOW"), "medium");
    EXPECT_EQ(providers::normalize_text_verbosity("low"), "low");

    // Prices below zero and NaN are cleared, while -0.0 stays because it does not compare as less
    // than zero. "OLLAMA" is not a known spelling and falls back to "openai".
    preferences::AIModelPricingPreference row{"OLLAMA", " m ", -1.0, 2.0, -0.0, std::nan("")};
    auto cleaned = providers::normalize_pricing_row(row);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->provider, "openai");
    EXPECT_EQ(cleaned->model, "m");
    EXPECT_FALSE(cleaned->inputPerMillion);
    EXPECT_EQ(cleaned->outputPerMillion, 2.0);
    EXPECT_TRUE(cleaned->cachedInputPerMillion);
    EXPECT_FALSE(cleaned->reasoningOutputPerMillion);
    EXPECT_FALSE(providers::normalize_pricing_row({"openai", "   "}));
}

TEST(Fnv1a, KnownValues) {
    EXPECT_EQ(core::fnv1a_hex(""), "cbf29ce484222325");
    // The 64-bit hash is written as sixteen lowercase hex digits.
    EXPECT_EQ(core::fnv1a_hex("a"), "af63dc4c8601ec8c");
}
