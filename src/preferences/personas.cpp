/*
 * Turns whatever persona input arrives into a canonical configuration: coded fields must match a
 * fixed word list, while free texts only have their newlines normalised. normalize_persona_config
 * ties the parts together: it resolves the id, cleans the section keys and hands the reader to
 * normalize_reader_profile. Unrecognised input is not reported as an error but replaced by a
 * fallback or dropped. The functions share only the constant persona table, so they keep no state
 * between calls.
 */
#include "preferences/personas.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace folionest::preferences {

namespace {

// The first row doubles as the fallback for unknown ids, so reordering the rows changes the
// persona such ids resolve to.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPersonas = {{
    {"developmental-editor", "Developmental Editor"},
    {"character-psychologist", "Character Psychologist"},
    {"continuity-editor", "Continuity Editor"},
    {"worldbuilding-auditor", "Worldbuilding Auditor"},
    {"first-time-reader", "First-Time Reader"},
    {"writing-coach", "Writing Coach"},
}};

// The comparison is case-sensitive and the fallback need not be in the list: " teen " gives
// "teen", but "Teen" gives "unspecified".
template <std::size_t N>
std::string one_of_or(const std::array<std::string_view, N>& words, std::string_view text, std::string_view fallback) {
    const std::string_view trimmed = core::trim(text);
    for (auto word : words)
        if (trimmed == word) return std::string(word);
    return std::string(fallback);
}

}  // namespace

std::string normalize_reader_age_group(std::string_view text) {
    static constexpr std::array<std::string_view, 5> words = {"child", "teen", "young-adult", "adult", "older-adult"};
    return one_of_or(words, text, "unspecified");
}

std::string normalize_reader_sex_gender(std::string_view text) {
    static constexpr std::array<std::string_view, 4> words = {"female", "male", "nonbinary", "custom"};
    return one_of_or(words, text, "unspecified");
}

std::string normalize_reader_knowledge_mode(std::string_view text) {
    static constexpr std::array<std::string_view, 2> words = {"context-aware", "partial-manuscript"};
    return one_of_or(words, text, "blind");
}

PersonaReaderConfig normalize_reader_profile(const PersonaReaderConfig& reader) {
    // Starts from an empty record, so a field added to PersonaReaderConfig is lost here until it
    // gets its own line.
    PersonaReaderConfig out;
    out.ageGroup = normalize_reader_age_group(reader.ageGroup);
    out.ageDescription = core::normalize_newlines(reader.ageDescription);
    out.sexGender = normalize_reader_sex_gender(reader.sexGender);
    out.sexGenderDescription = core::normalize_newlines(reader.sexGenderDescription);
    out.readingHabits = core::normalize_newlines(reader.readingHabits);
    out.domainLiteracy = core::normalize_newlines(reader.domainLiteracy);
    out.patienceLevel = core::normalize_newlines(reader.patienceLevel);
    out.emotionalSensitivity = core::normalize_newlines(reader.emotionalSensitivity);
    out.knowledgeMode = normalize_reader_knowledge_mode(reader.knowledgeMode);
    return out;
}

std::string normalize_persona_id(std::string_view id) {
    const std::string_view trimmed = core::trim(id);
    for (const auto& [known, name] : kPersonas)
        if (trimmed == known) return std::string(known);
    return std::string(kPersonas.front().first);
}

std::string persona_display_name(std::string_view id) {
    // Normalising first guarantees that the loop finds a row, because the id then comes from the
    // same table.
    const std::string normalized = normalize_persona_id(id);
    for (const auto& [known, name] : kPersonas)
        if (normalized == known) return std::string(name);
    return std::string(kPersonas.front().second);
}

PersonaConfig default_persona_config(std::string_view id) {
    PersonaConfig config;
    config.personaId = normalize_persona_id(id);
    // The three coded fields hold their fallback words rather than empty text, since normalising
    // would turn empty text into those words and the default would no longer equal its normalised
    // form.
    config.reader.ageGroup = "unspecified";
    config.reader.sexGender = "unspecified";
    config.reader.knowledgeMode = "blind";
    return config;
}

std::string normalize_prompt_section_key(std::string_view key) {
    std::string out;
    // Unwanted characters are dropped one by one, not the whole key: "my key!" becomes "mykey".
    // Bytes of non-ASCII letters go too.
    for (char c : core::trim(key))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_')
            out.push_back(c);
    return out;
}

PersonaConfig normalize_persona_config(std::string_view id, const PersonaConfig& config) {
    PersonaConfig out;
    out.personaId = normalize_persona_id(id);
    for (const auto& [key, text] : config.promptSections) {
        std::string cleaned = normalize_prompt_section_key(key);
        // A key with nothing left takes its text with it.
        if (cleaned.empty()) continue;
        // Different keys can clean to the same one. The source map is sorted, so "a b" comes
        // before "ab" and the text of "ab" wins.
        out.promptSections.insert_or_assign(std::move(cleaned), core::normalize_newlines(text));
    }
    out.priorities = core::normalize_newlines(config.priorities);
    out.avoid = core::normalize_newlines(config.avoid);
    out.feedbackStyle = core::normalize_newlines(config.feedbackStyle);
    out.extraInstructions = core::normalize_newlines(config.extraInstructions);
    out.outputFormatNotes = core::normalize_newlines(config.outputFormatNotes);
    out.reader = normalize_reader_profile(config.reader);
    return out;
}

}  // namespace folionest::preferences
