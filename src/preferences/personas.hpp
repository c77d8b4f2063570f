#pragma once
// The six editorial-board personas, their reader profile and the cleaning
// every persona configuration passes before it is stored or returned.
#include <string>
#include <string_view>

#include "preferences/requests.hpp"

namespace folionest::preferences {

// Trimmed, then exactly one of the listed words, else the fallback word.
std::string normalize_reader_age_group(std::string_view text);       // "unspecified"
std::string normalize_reader_sex_gender(std::string_view text);      // "unspecified"
std::string normalize_reader_knowledge_mode(std::string_view text);  // "blind"
// Coded fields onto their words, free texts through `normalize_newlines`.
PersonaReaderConfig normalize_reader_profile(const PersonaReaderConfig& reader);

// One of the six ids; "developmental-editor" for any other text.
std::string normalize_persona_id(std::string_view id);
std::string persona_display_name(std::string_view id);
PersonaConfig default_persona_config(std::string_view id);
// Trimmed, only ASCII letters, digits, '-', '.' and '_' kept; may be empty.
std::string normalize_prompt_section_key(std::string_view key);
// The id argument decides the persona; the record's own `personaId` is ignored.
PersonaConfig normalize_persona_config(std::string_view id, const PersonaConfig& config);

}  // namespace folionest::preferences
