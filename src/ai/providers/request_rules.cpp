/*
 * Maps the free-text mode and persona id of a request to fixed words by trimming them and
 * comparing exactly, case included. Usage features and personas fall back to a default, while an
 * unknown review mode is an error. The functions keep no state and do not call each other.
 */
#include "ai/providers/request_rules.hpp"

#include <array>

#include "core/text.hpp"

namespace folionest::providers {

std::string resolve_usage_feature(const GenerateAIResponseRequest& request) {
    const std::string_view mode = core::trim(request.mode);
    // Chat is settled before the table because its feature also depends on the source document,
    // whose id is compared untrimmed.
    if (mode == "chat")
        return request.sourceDocumentId && *request.sourceDocumentId == "manuscript/prose" ? "manuscript_chat"
                                                                                           : "ai_chat";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFeatures{{
        {"summarize", "book_snapshot_message"},
        {"ai-note-title", "ai_note_title"},
        {"cover-concepts", "book_cover_concepts"},
        {"manuscript-chat", "manuscript_chat"},
        {"cover-image-prompt", "book_cover_image_prompt"},
        {"cover-style-defaults", "book_cover_style_defaults"},
        {"manuscript-discovery", "manuscript_discovery"},
        {"codex-item-description", "codex_item_description"},
    }};
    for (const auto& [word, feature] : kFeatures)
        if (mode == word) return std::string(feature);
    // Runs after the table, so "manuscript-discovery" keeps its own feature, while an unlisted
    // mode such as "manuscript-outline" counts as manuscript chat.
    if (mode.find("manuscript") != std::string_view::npos) return "manuscript_chat";
    return "ai_review";
}

int resolve_persona_index(const GenerateAIResponseRequest& request) {
    if (!request.personaId) return 0;
    // The position in this list is the number returned, so the order must stay in step with the
    // header's numbering and with kFirstTimeReader.
    static constexpr std::array<std::string_view, 6> kPersonas{
        "developmental-editor", "character-psychologist", "continuity-editor",
        "worldbuilding-auditor", "first-time-reader",     "writing-coach"};
    const std::string_view id = core::trim(*request.personaId);
    for (std::size_t i = 0; i < kPersonas.size(); ++i)
        if (id == kPersonas[i]) return static_cast<int>(i);
    // An unknown id gives the same 0 as "developmental-editor"; callers cannot tell the two apart.
    return 0;
}

std::expected<std::string, std::string> validate_review_mode(std::string_view mode) {
    static constexpr std::array<std::string_view, 8> kModes{
        "chat", "coach", "summarize", "line-editor", "voice-guard", "continuity-check", "rewrite-suggester",
        "developmental-editor"};
    const std::string_view trimmed = core::trim(mode);
    // The listed word is returned, not the input: " coach " comes back as "coach".
    for (auto word : kModes)
        if (trimmed == word) return std::string(word);
    return std::unexpected(std::string("Choose a valid AI review mode."));
}

}  // namespace folionest::providers
