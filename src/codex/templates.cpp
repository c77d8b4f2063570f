/*
 * Builds the text of a new codex entry as a growing list of lines, joined with line feeds only at
 * the end. The folder name drives the result: it picks the type and id words, the default of
 * global, the front matter block and the headings, and a folder without a branch of its own falls
 * to the concept layout. Text from the caller goes through quote_front_matter_value before it is
 * written, while fixed keys are pushed as they stand. The block helpers only append, so the order
 * of the calls is the order of the keys in the file.
 */
#include "codex/templates.hpp"

#include <initializer_list>

#include "codex/types.hpp"
#include "core/text.hpp"
#include "project/front_matter.hpp"
#include "project/titles.hpp"

namespace folionest::codex {

namespace {

using Lines = std::vector<std::string>;

// For fixed lines only: the text is copied unquoted, so a starting value such as "pov_allowed:
// false" has to be passed as finished front matter.
void push(Lines& lines, std::initializer_list<std::string_view> fixed) {
    for (std::string_view l : fixed) lines.emplace_back(l);
}

// Quotes just the value; the key is written raw and must already be a plain front matter key. The
// id goes through here too, as its stem may come from the caller's fileStem.
void push_scalar(Lines& lines, std::string_view key, std::string_view value) {
    lines.push_back(std::string(key) + ": " + project::quote_front_matter_value(value));
}

// Passing no items makes push_front_matter_list take its empty branch, so "skills" becomes
// "skills: []", an empty list, where a bare "skills:" would be a null in YAML.
void push_empty_lists(Lines& lines, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) push_front_matter_list(lines, key, {});
}

void push_character_block(Lines& lines) {
    push(lines, {"role:", "pov_allowed: false", "species:", "pronouns:", "age:", "birth_date:", "death_date:",
                 "home_location:", "current_location:"});
    push_empty_lists(lines, {"affiliations", "relationships", "related_entries"});
    push(lines, {"soul_path:", "appearance:", "voice:", "motivation:", "conflict:", "arc:", "secrets:", "flaws:"});
    push_empty_lists(lines, {"skills", "habits"});
    push(lines, {"background:", "continuity_notes:", "ai_context:"});
    push_empty_lists(lines, {"do_not_contradict"});
}

// Takes the entry because parent_location is filled from it; the character, event, style and
// concept blocks are fixed text and need no entry.
void push_location_block(Lines& lines, const CodexEntryTemplate& e) {
    push_scalar(lines, "parent_location", e.parentLocation);
    push(lines, {"location_type:", "scale:", "geography:", "population:", "culture:", "built_form:",
                 "sensory_details:", "rules_or_constraints:", "services:", "transit:"});
    push_empty_lists(lines, {"associated_characters", "associated_organizations", "related_entries", "story_anchors"});
    push(lines, {"continuity_notes:", "ai_context:"});
    push_empty_lists(lines, {"do_not_contradict"});
}

void push_organization_block(Lines& lines, const CodexEntryTemplate& e) {
    push(lines, {"organization_type:"});
    push_scalar(lines, "purpose", e.purpose);
    push(lines, {"beliefs:", "structure:", "leadership:"});
    // The one list in the type blocks that can hold the caller's items; if they are all blank it
    // is still written as "members: []".
    push_front_matter_list(lines, "members", e.members);
    push_empty_lists(lines, {"allies", "opponents", "controlled_locations", "resources", "rules"});
    push(lines, {"history:", "public_reputation:", "private_truth:"});
    push_empty_lists(lines, {"related_entries", "story_anchors"});
    push(lines, {"continuity_notes:", "ai_context:"});
    push_empty_lists(lines, {"do_not_contradict"});
}

// Items get just these two keys, without the ai_context and do_not_contradict keys that the other
// blocks end with.
void push_item_block(Lines& lines, const CodexEntryTemplate& e) {
    push(lines, {"function:"});
    push_scalar(lines, "significance", e.significance);
}

void push_event_block(Lines& lines) {
    push(lines, {"date:", "time:", "calendar:", "sequence:", "book:", "act:", "chapter:", "scene:", "location:"});
    push_empty_lists(lines, {"source_paths", "participants", "organizations", "items", "concepts"});
    push(lines, {"summary:", "cause:", "consequences:", "reader_knows: false"});
    push_empty_lists(lines, {"known_by_characters", "character_state_changes"});
    push(lines, {"revealed_in:", "spoiler_level:"});
    push_empty_lists(lines, {"related_entries"});
    push(lines, {"continuity_notes:", "ai_context:"});
    push_empty_lists(lines, {"do_not_contradict"});
}

void push_style_block(Lines& lines) {
    push(lines, {"scope:", "severity: normal", "rule:"});
    push_empty_lists(lines, {"examples", "anti_examples"});
    push(lines, {"applies_to:", "rationale:"});
    push_empty_lists(lines, {"related_entries"});
    push(lines, {"ai_context:"});
    push_empty_lists(lines, {"do_not_contradict"});
}

void push_concept_block(Lines& lines) {
    push(lines, {"concept_type:", "summary:"});
    push_empty_lists(lines, {"rules", "limitations", "exceptions"});
    push(lines, {"history:", "cultural_meaning:", "legal_status:", "scientific_basis:"});
    push_empty_lists(lines, {"related_characters", "related_locations", "related_organizations", "related_items",
                             "related_events"});
    push(lines, {"continuity_notes:", "ai_context:"});
    push_empty_lists(lines, {"do_not_contradict"});
}

// Event, style and concept entries, and unknown folders, get no image line. A new folder has to be
// added here to have one.
bool has_image_key(std::string_view folder) {
    return folder == "characters" || folder == "locations" || folder == "organizations" || folder == "items";
}

}  // namespace

const std::vector<std::string_view>& codex_section_headings(std::string_view folder) {
    // The lists are function statics holding views of string literals, so the returned reference
    // stays valid for the rest of the program.
    static const std::vector<std::string_view> kCharacters = {
        "Summary", "Appearance",     "Voice",      "Motivation",       "Conflict",   "Arc",
        "Relationships", "Character Soul", "Background", "Continuity Notes", "AI Context", "Do Not Contradict"};
    static const std::vector<std::string_view> kLocations = {
        "Summary",           "Geography",           "Culture",               "Built Form",
        "Sensory Details",   "Rules or Constraints", "Services and Transit", "Associated Characters",
        "Story Anchors",     "Continuity Notes",    "AI Context",            "Do Not Contradict"};
    static const std::vector<std::string_view> kOrganizations = {
        "Summary",   "Purpose", "Beliefs", "Structure",     "Leadership",       "Members",    "Allies and Opponents",
        "Resources", "Rules",   "History", "Story Anchors", "Continuity Notes", "AI Context", "Do Not Contradict"};
    static const std::vector<std::string_view> kItems = {"Function", "Significance", "Notes"};
    static const std::vector<std::string_view> kEvents = {
        "Summary",       "Date and Time",    "Location",   "Participants",     "Cause",
        "Consequences",  "Reader Knowledge", "Character Knowledge", "State Changes", "Related Entries",
        "Continuity Notes", "AI Context",    "Do Not Contradict"};
    static const std::vector<std::string_view> kStyle = {"Rule",  "Examples",   "Anti-Examples",
                                                         "Notes", "AI Context", "Do Not Contradict"};
    static const std::vector<std::string_view> kConcepts = {
        "Summary",        "Rules",          "Limitations",     "Exceptions",       "History",    "Cultural Meaning",
        "Legal Status",   "Scientific Basis", "Related Entries", "Continuity Notes", "AI Context", "Do Not Contradict"};
    if (folder == "characters") return kCharacters;
    if (folder == "locations") return kLocations;
    if (folder == "organizations") return kOrganizations;
    if (folder == "items") return kItems;
    if (folder == "events") return kEvents;
    if (folder == "style") return kStyle;
    // Reached for "concepts" and for unknown names alike. This must agree with the last else in
    // render_codex_entry_file and the fallback in kind_of_folder, or an unknown folder would get
    // the keys of one type and the headings of another.
    return kConcepts;
}

void push_front_matter_list(Lines& lines, std::string_view key, const std::vector<std::string>& items) {
    // Items are quoted before the list form is chosen, because the choice depends on how many are
    // left. For the key "tags", {"fog", " "} keeps one item and writes two lines, the key and the
    // item, while {" "} keeps none and writes the single line "tags: []".
    std::vector<std::string> kept;
    for (const std::string& item : items) {
        std::string written = project::quote_front_matter_value(item);
        if (!written.empty()) kept.push_back(std::move(written));
    }
    if (kept.empty()) {
        lines.push_back(std::string(key) + ": []");
        return;
    }
    lines.push_back(std::string(key) + ":");
    for (std::string& item : kept) lines.push_back("  - " + std::move(item));
}

std::string codex_entry_slug(std::string_view name) {
    std::string slug = core::slugify(name);
    // Without the fallback an empty slug would leave an id that ends at its dot, such as "char.".
    return slug.empty() ? std::string("untitled-entry") : slug;
}

std::string render_codex_entry_file(const CodexEntryTemplate& e) {
    const std::string_view folder = e.folder;
    // An explicit false wins over the style default, since value_or asks whether a value is set
    // and not what it is.
    const bool global = e.global.value_or(folder == "style");
    // With folder "characters" and fileStem "harbor-keeper-2" the id becomes
    // "char.harbor-keeper-2", so a second entry of the same name does not share the id of the
    // first.
    const std::string stem = e.fileStem.value_or(codex_entry_slug(e.name));

    Lines lines;
    lines.emplace_back("---");
    push_scalar(lines, "id", std::string(codex_short_type(folder)) + "." + stem);
    lines.push_back("type: " + std::string(codex_entry_type_for_folder(folder)));
    push_scalar(lines, "name", e.name);
    push_front_matter_list(lines, "aliases", e.aliases);
    push_scalar(lines, "short_description", e.shortDescription);
    push_front_matter_list(lines, "categories", e.categories);
    push_front_matter_list(lines, "tags", e.tags);
    lines.emplace_back(global ? "global: true" : "global: false");
    if (has_image_key(folder)) lines.emplace_back("image:");
    push(lines, {"created_at:", "updated_at:"});

    if (folder == "characters") push_character_block(lines);
    else if (folder == "locations") push_location_block(lines, e);
    else if (folder == "organizations") push_organization_block(lines, e);
    else if (folder == "items") push_item_block(lines, e);
    else if (folder == "events") push_event_block(lines);
    else if (folder == "style") push_style_block(lines);
    else push_concept_block(lines);

    // Closes the front matter; keys pushed after this would land in the body. The empty string
    // becomes the blank line before the first heading.
    push(lines, {"---", ""});
    for (std::string_view heading : codex_section_headings(folder)) {
        lines.push_back("## " + std::string(heading));
        lines.emplace_back();
    }
    std::string text = core::join(lines, "\n");
    // Each heading is followed by an empty line, so the joined text ends in white space. Trimming
    // takes from the end only, so the trimmed size is enough to cut the string in place, and the
    // one line feed is then put back.
    text.resize(core::trim_end(text).size());
    text += '\n';
    return text;
}

}  // namespace folionest::codex
