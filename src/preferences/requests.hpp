/*
 * Declares the plain records that cross the JSON boundary, each followed by macro lists naming the
 * fields to decode and, for records that are also sent out, to encode. A new field therefore has
 * to be added to the struct and to each of its lists. Defaults of the preferences come from the
 * member initialisers, so decoding and default_editor_preferences share one source. Coded texts
 * are held as plain strings here; the persona normalising functions map them onto their permitted
 * words.
 */
#pragma once
// The editor preferences record with its defaults, and the request records of
// the persona commands.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"
#include "core/json.hpp"

namespace folionest::preferences {

// One mark of the writer's annotation palette; all four fields are required.
struct ProseAnnotationType {
    std::string code;
    std::string meaning;
    std::string colorName;
    std::string hex;
};
// Required applies to each mark that is given. The list as a whole is defaulted in
// EditorPreferences, so it may be left out, but a mark inside it must be complete.
FOLIONEST_REQUEST(ProseAnnotationType, REQUIRED(code), REQUIRED(meaning), REQUIRED(colorName), REQUIRED(hex))
FOLIONEST_RESULT(ProseAnnotationType, code, meaning, colorName, hex)

// The writer's own price of one model, in US dollars per million tokens; an
// absent price is no price, not zero.
struct AIModelPricingPreference {
    std::string provider;
    std::string model;
    // The four prices are independent, so check each one before using it; reading an absent price
    // as 0 would make an unknown cost look free.
    std::optional<double> inputPerMillion;
    std::optional<double> outputPerMillion;
    std::optional<double> cachedInputPerMillion;
    std::optional<double> reasoningOutputPerMillion;
};
// Provider and model alone are enough to decode a row, even when it has no price at all.
FOLIONEST_REQUEST(AIModelPricingPreference, REQUIRED(provider), REQUIRED(model), OPTIONAL(inputPerMillion),
                  OPTIONAL(outputPerMillion), OPTIONAL(cachedInputPerMillion), OPTIONAL(reasoningOutputPerMillion))
FOLIONEST_RESULT(AIModelPricingPreference, provider, model, inputPerMillion, outputPerMillion, cachedInputPerMillion,
                 reasoningOutputPerMillion)

// The 24 built-in annotation types, in palette order.
std::vector<ProseAnnotationType> default_prose_annotation_types();

// Declared ahead of EditorPreferences because its member initialisers call them.
std::string default_document_font();
std::string default_ai_provider();
std::string default_openai_model();
std::string default_medium_level();
std::string default_openai_image_model();
std::string default_auto_option();
std::string default_ollama_base_url();
std::string default_ollama_model();
std::string default_usage_budget_mode();

// Every field defaults to the value of the default record, so an empty
// object decodes to exactly `default_editor_preferences()`.
struct EditorPreferences {
    bool spellcheckEnabled = true;
    std::string documentFontFamily = default_document_font();
    // The type only limits this to 0 to 65535; the record sets no narrower range.
    std::uint16_t documentFontSizePx = 17;
    // 400 is the regular weight on the usual font weight scale.
    std::uint16_t documentFontWeight = 400;
    // Only a flag: no field of this record holds the key text itself.
    bool hasOpenAiApiKey = false;
    // OpenAI and Ollama settings sit side by side, so changing the provider leaves the other one's
    // model and options in place.
    std::string selectedAiProvider = default_ai_provider();
    std::string openAiModel = default_openai_model();
    std::string openAiReasoningEffort = default_medium_level();
    std::string openAiVerbosity = default_medium_level();
    std::string openAiImageModel = default_openai_image_model();
    std::string openAiImageSize = default_auto_option();
    std::string openAiImageQuality = default_auto_option();
    std::string ollamaBaseUrl = default_ollama_base_url();
    std::string ollamaModel = default_ollama_model();
    std::vector<AIModelPricingPreference> aiModelPricing;
    // Null means no budget: a writer without one must still be able to save.
    std::optional<double> aiMonthlyBudgetUsd;
    std::string aiUsageBudgetMode = default_usage_budget_mode();
    // Null by default like the dollar budget, and separate from it: either can be set without the
    // other.
    std::optional<std::uint64_t> aiMonthlyTokenBudget;
    bool aiUsageMeterVisible = true;
    bool showAdvisorToolCallDetail = true;
    bool showAdvisorRoutingDetail = true;
    bool showAdvisorPeekPromptButton = true;
    std::vector<ProseAnnotationType> proseAnnotationTypes = default_prose_annotation_types();
};
// Every field is DEFAULTED, so an object saved before a field was added still decodes. A REQUIRED
// field would reject such objects, and the empty object too.
FOLIONEST_REQUEST(EditorPreferences, DEFAULTED(spellcheckEnabled), DEFAULTED(documentFontFamily),
                  DEFAULTED(documentFontSizePx), DEFAULTED(documentFontWeight), DEFAULTED(hasOpenAiApiKey),
                  DEFAULTED(selectedAiProvider), DEFAULTED(openAiModel), DEFAULTED(openAiReasoningEffort),
                  DEFAULTED(openAiVerbosity), DEFAULTED(openAiImageModel), DEFAULTED(openAiImageSize),
                  DEFAULTED(openAiImageQuality), DEFAULTED(ollamaBaseUrl), DEFAULTED(ollamaModel),
                  DEFAULTED(aiModelPricing), DEFAULTED(aiMonthlyBudgetUsd), DEFAULTED(aiUsageBudgetMode),
                  DEFAULTED(aiMonthlyTokenBudget), DEFAULTED(aiUsageMeterVisible),
                  DEFAULTED(showAdvisorToolCallDetail), DEFAULTED(showAdvisorRoutingDetail),
                  DEFAULTED(showAdvisorPeekPromptButton), DEFAULTED(proseAnnotationTypes))
FOLIONEST_RESULT(EditorPreferences, spellcheckEnabled, documentFontFamily, documentFontSizePx, documentFontWeight,
                 hasOpenAiApiKey, selectedAiProvider, openAiModel, openAiReasoningEffort, openAiVerbosity,
                 openAiImageModel, openAiImageSize, openAiImageQuality, ollamaBaseUrl, ollamaModel, aiModelPricing,
                 aiMonthlyBudgetUsd, aiUsageBudgetMode, aiMonthlyTokenBudget, aiUsageMeterVisible,
                 showAdvisorToolCallDetail, showAdvisorRoutingDetail, showAdvisorPeekPromptButton,
                 proseAnnotationTypes)

inline EditorPreferences default_editor_preferences() { return EditorPreferences{}; }

// The imagined reader of one persona; all nine texts are required.
struct PersonaReaderConfig {
    // Decoding accepts any text here. normalize_reader_profile later maps it, like sexGender and
    // knowledgeMode, onto a listed word or the fallback.
    std::string ageGroup;
    std::string ageDescription;
    std::string sexGender;
    // Cleaned separately from sexGender, so a description survives even when the coded word falls
    // back to "unspecified".
    std::string sexGenderDescription;
    std::string readingHabits;
    std::string domainLiteracy;
    std::string patienceLevel;
    std::string emotionalSensitivity;
    std::string knowledgeMode;
};
// Required concerns the key, not its content: the default reader has six empty texts, and they
// still have to be sent.
FOLIONEST_REQUEST(PersonaReaderConfig, REQUIRED(ageGroup), REQUIRED(ageDescription), REQUIRED(sexGender),
                  REQUIRED(sexGenderDescription), REQUIRED(readingHabits), REQUIRED(domainLiteracy),
                  REQUIRED(patienceLevel), REQUIRED(emotionalSensitivity), REQUIRED(knowledgeMode))
FOLIONEST_RESULT(PersonaReaderConfig, ageGroup, ageDescription, sexGender, sexGenderDescription, readingHabits,
                 domainLiteracy, patienceLevel, emotionalSensitivity, knowledgeMode)

// One editorial-board persona's configuration for one book.
struct PersonaConfig {
    std::string personaId;
    // A sorted map, so iteration order and equality do not depend on the order in which sections
    // were added.
    std::map<std::string, std::string> promptSections;
    std::string priorities;
    std::string avoid;
    std::string feedbackStyle;
    std::string extraInstructions;
    std::string outputFormatNotes;
    PersonaReaderConfig reader;
};
// Only promptSections may be missing, which gives an empty map; the other fields must be present
// even when empty.
FOLIONEST_REQUEST(PersonaConfig, REQUIRED(personaId), DEFAULTED(promptSections), REQUIRED(priorities),
                  REQUIRED(avoid), REQUIRED(feedbackStyle), REQUIRED(extraInstructions), REQUIRED(outputFormatNotes),
                  REQUIRED(reader))
FOLIONEST_RESULT(PersonaConfig, personaId, promptSections, priorities, avoid, feedbackStyle, extraInstructions,
                 outputFormatNotes, reader)

struct PersonaConfigRequest {
    std::string projectPath;
    std::string personaId;
};
// The request records are only decoded, so they have no FOLIONEST_RESULT list.
FOLIONEST_REQUEST(PersonaConfigRequest, REQUIRED(projectPath), REQUIRED(personaId))

struct SavePersonaConfigRequest {
    // The only persona id in a save request is config.personaId. normalize_persona_config ignores
    // the id inside the record, so it has to be passed as the separate argument.
    std::string projectPath;
    PersonaConfig config;
};
FOLIONEST_REQUEST(SavePersonaConfigRequest, REQUIRED(projectPath), REQUIRED(config))

}  // namespace folionest::preferences
