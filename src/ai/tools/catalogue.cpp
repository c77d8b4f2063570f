/*
 * Builds the JSON that describes the chat's function tools and places it in a request body. Small
 * helpers make string, enum and list properties, schema wraps them in a closed object, and
 * definition adds the name, description and strict flag. Each tool has its own builder on top of
 * these, except that the seven context tools share one fed from a table.
 * build_chat_tool_definitions calls the builders in a fixed order and stores the finished array.
 * Argument shapes declared here must agree with the code that reads the model's arguments, such as
 * proposal_field_map for the field lists.
 */
#include "ai/tools/catalogue.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace folionest::ai::tools {

namespace {

// Tells the model why the context tools have no project argument: name is the only parameter in
// their schema.
constexpr std::string_view kContextSentence =
    "The caller supplies only the entry name; Folionest supplies the selected project path.";
// Shared by the seven context tools and propose_codex_update, so a change of wording here reaches
// eight tools.
constexpr std::string_view kEntryNameDescription =
    "The entry name, alias, or partial name to resolve inside the selected book/project.";
constexpr std::string_view kChangeSummaryDescription =
    "A concise natural-language summary of the canon change requested by the user.";
// The empty-string advice matters because both tools using this text list targetSection as
// required, so the model cannot leave it out. build_codex_update_proposal treats a blank section
// as none supplied, unless a character role change brings its own heading.
constexpr std::string_view kTargetSectionDescription =
    "The likely Markdown heading or dossier section to update. Use an empty string if unsure.";
constexpr std::string_view kProposedMarkdownDescription =
    "Concrete Markdown text that could be inserted or used as a replacement after user approval.";

Json string_property(std::string_view description) {
    return Json{{"type", "string"}, {"description", description}};
}

// Limits a string property to the listed values, in the order given. For {"book", "series"} the
// result has type "string" and enum ["book","series"]. Starting from an explicit empty array keeps
// "enum" an array even if the list is empty.
Json enum_property(std::string_view description, std::initializer_list<const char*> values) {
    Json property = string_property(description);
    property["enum"] = Json::array();
    for (const char* value : values) property["enum"].push_back(value);
    return property;
}

// One list serves the four tools that take an entryType, so a value added here is offered by all
// of them at once. The proposal builders pass the type to codex_folder_for_type, which must
// therefore know each value. Both "location" and "place" are offered.
Json entry_type_property(std::string_view description) {
    return enum_property(description,
                         {"character", "location", "place", "organization", "item", "concept", "event", "style"});
}

// "required" only when something is; additionalProperties is always false.
Json schema(Json properties, std::initializer_list<const char*> required) {
    // Closing the object stops the model from inventing arguments, and strict mode demands it for
    // nested objects too, which is why the name/value items are also built through this function.
    Json parameters{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (required.size() > 0) {
        parameters["required"] = Json::array();
        for (const char* name : required) parameters["required"].push_back(name);
    }
    return parameters;
}

// The name, description and parameters sit beside "type" rather than inside a nested "function"
// object. Strict mode requires each property to be listed as required, so a tool with optional
// properties passes false. Adding an optional property to a strict tool means either listing it as
// required, with an empty value standing for "none", or turning strict off.
Json definition(std::string_view name, std::string_view description, Json parameters, bool strict) {
    return Json{{"type", "function"},
                {"name", name},
                {"description", description},
                {"parameters", std::move(parameters)},
                {"strict", strict}};
}

// A closed schema cannot describe an object whose keys the model chooses, so a map travels as a
// list of pairs: role set to mentor is sent as [{"name":"role","value":"mentor"}]. Both members
// are required, and proposal_field_map turns the list back into a map.
Json name_value_items(std::string_view nameDescription, std::string_view valueDescription) {
    Json items = schema(Json{{"name", string_property(nameDescription)}, {"value", string_property(valueDescription)}},
                        {"name", "value"});
    return Json{{"type", "array"}, {"items", std::move(items)}};
}

// The description belongs to the list as a whole and is added afterwards, because name_value_items
// sets only the type and items. The other two texts describe the members of each pair.
Json fields_property(std::string_view description, std::string_view nameDescription,
                     std::string_view valueDescription) {
    Json property = name_value_items(nameDescription, valueDescription);
    property["description"] = description;
    return property;
}

// Only query is required. The two filters may be left out, so strict has to be false.
Json search_research_definition() {
    return definition(
        "search_research",
        "Search the selected book's Research Desk for sources, canon notes, quotes, excerpts, ideas, and general notes. "
        "Use for targeted research/source questions; do not use it to dump all research context.",
        schema(Json{{"query", string_property("A short search query for Research Desk.")},
                    {"scopeType", enum_property("Optional scope filter.", {"book", "series", "global"})},
                    {"kind", enum_property("Optional item kind filter.",
                                           {"canon_note", "source", "research_note", "quote_excerpt", "quote",
                                            "excerpt", "idea", "collection", "general_note"})}},
               {"query"}),
        false);
}

// Neither path is required, so an empty argument object is valid and the handler must cope with no
// target at all. It may also receive either name for the path, or both.
Json research_for_context_definition() {
    return definition(
        "get_research_for_context",
        "Return Research Desk items directly linked to a manuscript chapter, scene, note, Codex entry, or project "
        "object. Use after manuscript context when the author asks for a scene packet or linked research.",
        schema(Json{{"path", string_property("Optional relative path for the active manuscript/Codex/note target.")},
                    {"targetPath", string_property("Optional relative path alias.")}},
               {}),
        false);
}

// The description allows a leading @, so the handler has to accept both wow_signal_1977 and
// @wow_signal_1977. The schema itself does not enforce either form.
Json source_by_citation_key_definition() {
    return definition("get_source_by_citation_key",
                      "Look up a Research Desk source by citation key, such as wow_signal_1977 from an inline "
                      "[@wow_signal_1977] manuscript reference.",
                      schema(Json{{"citationKey", string_property("The citation key, with or without a leading @.")}},
                             {"citationKey"}),
                      true);
}

// The schema does not tie the two target properties together: a call may carry a type without an
// id, an id without a type, or neither.
Json continuity_notes_definition() {
    return definition(
        "get_research_continuity_notes",
        "Return Research Desk canon notes and continuity rules linked to a character, location, chapter, scene, or "
        "Codex entry.",
        schema(Json{{"targetType", enum_property("Optional linked target type.",
                                                 {"book", "series", "part", "act", "chapter", "scene", "character",
                                                  "location", "codex_entry", "note"})},
                    {"targetId", string_property("Optional linked target id or name.")}},
               {}),
        false);
}

// Pairs of tool name and kind description. Each row becomes one tool, in this order, with the same
// single-parameter schema. Each text should end as a full sentence, since
// build_context_tool_definition adds a space and another sentence after it.
constexpr std::pair<const char*, const char*> kContextTools[] = {
    {"get_character_context",
     "Look up compact local canon for one character in the selected Folionest book/project. Use for character "
     "motivation, relationships, behavior, voice, appearance, age, AI companion, or arc."},
    {"get_location_context",
     "Look up compact local canon for one place in the selected Folionest book/project. Use for planets, cities, "
     "districts, stations, geography, travel, atmosphere, or setting details."},
    {"get_organization_context",
     "Look up compact local canon for one organization in the selected Folionest book/project. Use for "
     "institutions, guilds, governments, factions, academies, tribunals, or civic programs."},
    {"get_item_context",
     "Look up compact local canon for one item in the selected Folionest book/project. Use for objects, "
     "technologies, artifacts, documents, vehicles, weapons, tools, or named resources."},
    {"get_concept_context",
     "Look up compact local canon for one concept or term in the selected Folionest book/project. Use for world "
     "rules, technology, social systems, terminology, history, or recurring ideas."},
    {"get_event_context",
     "Look up compact local canon for one event in the selected Folionest book/project. Use for timeline events, "
     "ceremonies, turning points, incidents, battles, discoveries, or historical moments."},
    {"get_style_context",
     "Look up compact local canon for one style rule in the selected Folionest book/project. Use for author style, "
     "voice rules, spelling conventions, formatting guidance, or prose constraints."},
};

// The type is required, so one call lists one kind of entry and a broader overview takes several
// calls.
Json list_codex_entries_definition() {
    return definition("list_codex_entries",
                      "List compact local canon entries of one type in the selected Folionest book/project. Use for "
                      "counts, inventories, cast lists, setting lists, and broad overviews before deciding whether "
                      "to retrieve a specific entry.",
                      schema(Json{{"entryType", entry_type_property("The kind of canon entries to list.")}},
                             {"entryType"}),
                      true);
}

// There is no entryType because this tool covers characters only. The other four arguments match
// those of build_codex_update_proposal, which narrows a detected role change to a single line, as
// the description asks of the model.
Json propose_character_update_definition() {
    return definition(
        "propose_character_update",
        "Create a reviewable proposal for changing one character dossier in the selected Folionest book/project. For "
        "narrative-role changes, propose only the single Role field. This tool never writes files; it returns the "
        "target excerpt and proposed Markdown for user approval.",
        schema(Json{{"name", string_property("The character name, alias, or partial name to resolve inside the "
                                             "selected book/project.")},
                    {"changeSummary", string_property(kChangeSummaryDescription)},
                    {"targetSection", string_property(kTargetSectionDescription)},
                    {"proposedMarkdown", string_property(kProposedMarkdownDescription)}},
               {"name", "changeSummary", "targetSection", "proposedMarkdown"}),
        true);
}

// Takes the same arguments as the character tool plus the entry type. It suits existing entries
// only: build_codex_update_proposal returns an error when the name resolves to nothing, which is
// why creation has its own tool.
Json propose_codex_update_definition() {
    return definition(
        "propose_codex_update",
        "Create a reviewable proposal for changing one existing Codex entry in the selected Folionest book/project. "
        "Use for characters, locations, organizations, items, concepts, events, and style rules. This tool never "
        "writes files; it returns proposed Markdown for user approval.",
        schema(Json{{"entryType", entry_type_property("The kind of Codex entry to update.")},
                    {"name", string_property(kEntryNameDescription)},
                    {"changeSummary", string_property(kChangeSummaryDescription)},
                    {"targetSection", string_property(kTargetSectionDescription)},
                    {"proposedMarkdown", string_property(kProposedMarkdownDescription)}},
               {"entryType", "name", "changeSummary", "targetSection", "proposedMarkdown"}),
        true);
}

// All seven properties are required to satisfy strict mode, so "not wanted" is expressed by an
// empty value: [] for the two lists and "" for the texts. build_codex_create_proposal reads a
// blank markdownBody as a request for section headings and a blank soulMarkdown as no soul file.
Json propose_codex_create_definition() {
    return definition(
        "propose_codex_create",
        "Create a reviewable proposal for adding a new Codex entry in the selected Folionest book/project. Use when "
        "the user asks to create a missing character, location, organization, item, concept, event, or style entry. "
        "This tool never writes files; it returns proposed Markdown for user approval.",
        schema(
            Json{{"entryType", entry_type_property("The kind of Codex entry to create.")},
                 {"name", string_property("The proposed entry name.")},
                 {"changeSummary",
                  string_property("A concise natural-language summary of why this entry should be created.")},
                 {"fields",
                  fields_property("Product-defined frontmatter fields for the new entry as name/value pairs. Use "
                                  "field names such as role, tags, aliases, short_description, category, or "
                                  "related_characters. Use an empty array when no product fields apply.",
                                  "The field name to set.",
                                  "The field value as text. Use comma-separated text for multiple values.")},
                 {"customFields",
                  fields_property("Author-defined custom fields for the new entry as name/value pairs. Use an empty "
                                  "array when no custom fields apply.",
                                  "The custom field name.",
                                  "The custom field value as text. Use comma-separated text for multiple values.")},
                 {"markdownBody", string_property("Markdown body for the new entry. Use an empty string to let "
                                                  "Folionest scaffold standard sections.")},
                 {"soulMarkdown",
                  string_property("Optional character soul Markdown. Leave this empty unless the user explicitly asks "
                                  "to create a soul file or character-chat soul for this new character.")}},
            {"entryType", "name", "changeSummary", "fields", "customFields", "markdownBody", "soulMarkdown"}),
        true);
}

// The type filter stays optional because the tool is meant for cases where the type may be
// unknown. Requiring it would force the model to guess, so strict is off.
Json search_codex_definition() {
    return definition(
        "search_codex",
        "Search local canon in the selected Folionest book/project when the exact entry name or entry type is "
        "unknown. Returns compact candidate entries; use a specific get_*_context tool afterward if more detail is "
        "needed.",
        schema(Json{{"query", string_property("A short search query for local canon.")},
                    {"entryType", entry_type_property("Optional filter for the kind of canon entry to search.")}},
               {"query"}),
        false);
}

}  // namespace

// Takes no arguments. Json::object() is spelled out because an empty Json{} would be null, and
// "properties" has to be an object.
Json build_get_book_tool_definition() {
    return definition("get_book",
                      "Read the full included manuscript text from the selected Folionest book/project in book order. "
                      "Use when an advisor needs whole-book context and targeted chapter refs are insufficient.",
                      schema(Json::object(), {}), true);
}

Json build_get_manuscript_context_tool_definition() {
    // Starts as a string property to reuse the description, then the type is overwritten with
    // "array" and items says what the list holds. Without the overwrite the schema would describe
    // a single string.
    Json refs = string_property("Multiple manuscript references for comparisons.");
    refs["type"] = "array";
    refs["items"] = Json{{"type", "string"}};
    return definition(
        "get_manuscript_context",
        "Read manuscript text from the selected Folionest book/project. Use ref \"current\" for the active "
        "chapter/document, ref \"selection\" for the author's focused selection, or chapter numbers/titles/relative "
        "paths for specific chapters. Use refs for multi-chapter comparisons.",
        schema(Json{{"ref", string_property("One manuscript reference, such as current, selection, Chapter 3, a "
                                            "chapter title, or a relative path.")},
                    {"refs", std::move(refs)}},
               {}),
        false);
}

// The text is joined in a local string and the JSON keeps its own copy, so the views passed in
// need to live only for the duration of the call.
Json build_context_tool_definition(std::string_view name, std::string_view kindDescription) {
    std::string description(kindDescription);
    description += ' ';
    description += kContextSentence;
    return definition(name, description, schema(Json{{"name", string_property(kEntryNameDescription)}}, {"name"}),
                      true);
}

// The body must be an object or null: setting a member by name on another JSON type throws.
void build_chat_tool_definitions(Json& body) {
    Json list = Json::array();
    list.push_back(build_get_book_tool_definition());
    list.push_back(build_get_manuscript_context_tool_definition());
    list.push_back(search_research_definition());
    list.push_back(research_for_context_definition());
    list.push_back(source_by_citation_key_definition());
    list.push_back(continuity_notes_definition());
    // Fills places seven to thirteen of the list, after the two manuscript tools and the four
    // research tools.
    for (const auto& [name, kind] : kContextTools) list.push_back(build_context_tool_definition(name, kind));
    list.push_back(list_codex_entries_definition());
    list.push_back(propose_character_update_definition());
    list.push_back(propose_codex_update_definition());
    list.push_back(propose_codex_create_definition());
    list.push_back(search_codex_definition());
    // Replaces an earlier "tools" value instead of adding to it, so a second call on the same body
    // still leaves eighteen definitions, not thirty-six.
    body["tools"] = std::move(list);
    // Leaves the model free to answer in text or to call a tool.
    body["tool_choice"] = "auto";
    // Limits the model to at most one tool call per response, so a later call can build on the
    // result of the one before.
    body["parallel_tool_calls"] = false;
}

}  // namespace folionest::ai::tools
