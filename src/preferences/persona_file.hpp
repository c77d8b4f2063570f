#pragma once
// One persona's configuration as a Markdown file in the book, and the two
// commands that load and save it.
#include <expected>
#include <string>
#include <string_view>

#include "preferences/requests.hpp"

namespace folionest::preferences {

struct PersonaConfigResult {
    PersonaConfig config;
    std::string markdown;
    bool exists = false;
    std::string relativePath;
    std::string configHash;
};
FOLIONEST_RESULT(PersonaConfigResult, config, markdown, exists, relativePath, configHash)

std::string render_persona_config_markdown(const PersonaConfig& config);
// Any text parses; unknown keys, headings and stray text are ignored.
PersonaConfig parse_persona_config_markdown(std::string_view id, std::string_view text);
// FNV-1a 64 of the exact bytes, 16 lower-case hex digits.
std::string persona_config_hash(std::string_view text);
// True exactly when the normalised configuration equals its persona's default.
bool is_blank_persona_config(const PersonaConfig& config);

std::expected<PersonaConfigResult, std::string> load_persona_config(PersonaConfigRequest request);
std::expected<PersonaConfigResult, std::string> save_persona_config(SavePersonaConfigRequest request);

}  // namespace folionest::preferences
