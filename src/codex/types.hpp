#pragma once
// The seven kinds of codex entry: folder names (as on disk), entry types (as
// in front matter) and short type codes (the head of an entry id), and the
// story role of a character found in free text. Pure; nothing here fails.
#include <optional>
#include <string>
#include <string_view>

namespace folionest::codex {

// The folders themselves, in their fixed order: project::kCodexTypeFolders.

// "characters" gives "character", ..., "style" gives "style"; any other text
// (also "concepts", also "Characters") gives "concept". Exact comparison.
std::string_view codex_entry_type_for_folder(std::string_view folder);

// The folder for a type word as a person or a model typed it: trimmed, ASCII
// lower-cased, '_' read as '-'; "person", "places", "timeline_event" ... are
// understood; every other word, the empty one included, gives "concepts".
std::string_view codex_folder_for_type(std::string_view type_word);

// "char", "loc", "org", "item", "event", "style"; any other folder "concept".
std::string_view codex_short_type(std::string_view folder);

// The story role named in the two texts (a change summary and a character's
// Markdown, say), spelled as stored ("co-protagonist"); nothing unless the
// word "role" occurs. Whole words only; the longest phrase wins.
std::optional<std::string> detect_character_role(std::string_view first, std::string_view second);

}  // namespace folionest::codex
