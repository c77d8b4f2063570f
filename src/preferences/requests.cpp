/*
 * Supplies the values a default-constructed EditorPreferences starts with. The member initialisers
 * in the header call these functions, so a change here affects new records and also decoded
 * objects that lack the key. Each call builds a fresh value, so a caller can alter its copy
 * freely.
 */
#include "preferences/requests.hpp"

namespace folionest::preferences {

std::string default_document_font() { return "Georgia"; }
std::string default_ai_provider() { return "openai"; }
std::string default_openai_model() { return "gpt-5.5"; }
// Shared by the reasoning effort and the verbosity; changing it moves both defaults.
std::string default_medium_level() { return "medium"; }
std::string default_openai_image_model() { return "gpt-image-2"; }
// Shared by the image size and the image quality.
std::string default_auto_option() { return "auto"; }
// Port 11434 is Ollama's usual one, and the path already includes the API root.
std::string default_ollama_base_url() { return "http://localhost:11434/api"; }
std::string default_ollama_model() { return "llama3.2"; }
std::string default_usage_budget_mode() { return "cost"; }

// Codes are unique but colours are not: "unclear" and "rush" both use #B59B45, so identify a mark
// by its code.
std::vector<ProseAnnotationType> default_prose_annotation_types() {
    return {
        {"awk", "Awkward phrasing", "Amber", "#B88A3A"},
        {"cut", "Remove this", "Muted red", "#B85C5C"},
        {"tighten", "Say it with fewer words", "Orange", "#C47A3A"},
        {"rep", "Repetition", "Rust", "#A65F3F"},
        {"unclear", "Meaning is muddy", "Parchment yellow", "#B59B45"},
        {"logic", "Cause and effect problem", "Purple", "#8065A8"},
        {"timeline", "Sequence or time issue", "Indigo", "#686FA8"},
        {"pov", "Point-of-view slip", "Blue", "#5E7FA8"},
        {"voice", "Character or narrator voice issue", "Teal", "#4E8A84"},
        {"tone", "Emotional register feels off", "Mauve", "#A06F8F"},
        {"show", "Too much telling", "Green", "#6C8F5F"},
        {"beat", "Needs a reaction beat", "Blue-green", "#5E9188"},
        {"slow", "Pacing drags", "Gray-blue", "#6F8191"},
        {"rush", "Moment needs more space", "Warm gold", "#B59B45"},
        {"echo", "Similar word or phrase repeated too close together", "Brown", "#8A6A4E"},
        {"sensory", "Add sensory detail", "Moss green", "#73885A"},
        {"stakes", "What matters is unclear", "Deep red", "#9F4D4D"},
        {"conflict", "Scene lacks tension", "Crimson", "#A84E5C"},
        {"subtext", "Dialogue is too direct", "Violet", "#8C67A2"},
        {"expo", "Exposition dump", "Slate", "#6F7885"},
        {"continuity", "Conflicts with earlier detail", "Navy", "#4E5D78"},
        {"fact", "Verify factual detail", "Cyan", "#4F8EA3"},
        {"canon", "Check against story/world canon", "Dark purple", "#6F5798"},
        {"nice", "Keep this, it works", "Soft green", "#7FA66A"},
    };
}

}  // namespace folionest::preferences
