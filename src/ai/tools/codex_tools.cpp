/*
 * Answers one function call of the model about the codex or the research desk. run_codex_tool
 * checks the call's name first, parses the argument text when the name is one it serves, and hands
 * the JSON to one handler. A handler reads its required arguments one by one, returns an error
 * text for the first that is absent or blank, and otherwise leaves the work to the codex, project,
 * research or proposal code and returns the result as JSON. The handlers share no state: they get
 * the book root and the parsed arguments.
 */
#include "ai/tools/codex_tools.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "ai/tools/codex_proposals.hpp"
#include "codex/entries.hpp"
#include "codex/types.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/markdown_files.hpp"
#include "research/tools.hpp"

namespace folionest::ai::tools {

namespace fs = std::filesystem;

namespace {

// Tool name to codex folder. run_codex_tool reads this table twice, to recognise a name and to
// find its folder, so a new row serves a new context tool. The size must match the rows: a larger
// number would leave a pair of empty strings, and a call with an empty name would count as known.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kCodexContextTools = {{
    {"get_character_context", "characters"},
    {"get_location_context", "locations"},
    {"get_organization_context", "organizations"},
    {"get_item_context", "items"},
    {"get_concept_context", "concepts"},
    {"get_event_context", "events"},
    {"get_style_context", "style"},
}};

constexpr std::array<std::string_view, 4> kResearchTools = {
    "search_research", "get_research_for_context", "get_source_by_citation_key", "get_research_continuity_notes"};

// The camelCase member, else (only when it is absent) the snake_case one.
const Json* argument(const Json& arguments, const char* key, const char* alternative = nullptr) {
    // The parsed text can be any JSON value, such as an array or a bare number. It is treated as
    // having no members, so the handlers report a missing argument.
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find(key);
    // Present but null still counts as present: {"entryType": null, "entry_type": "item"} yields
    // the null, and required_text then finds no text.
    if (it == arguments.end() && alternative) it = arguments.find(alternative);
    // The pointer leads into `arguments` and is good only while that JSON lives unchanged.
    return it == arguments.end() ? nullptr : &*it;
}

// Absent, blank and non-string are one case: {"name": 7} is not converted and counts as missing.
// The trimmed view points into the JSON, hence the copy on return.
std::optional<std::string> required_text(const Json& arguments, const char* key, const char* alternative = nullptr) {
    const Json* value = argument(arguments, key, alternative);
    if (!value || !value->is_string()) return std::nullopt;
    const std::string_view t = core::trim(value->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// For Markdown, where leading blanks and line breaks can carry meaning, so nothing is trimmed.
// Absent and non-string both become an empty string, and the proposal builder cannot tell them
// apart.
std::string text_as_sent(const Json& arguments, const char* key, const char* alternative) {
    const Json* value = argument(arguments, key, alternative);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A copy of the member whatever its JSON type, so an array of pairs gets through as well as an
// object. Only an absent member is replaced by {}.
Json json_argument(const Json& arguments, const char* key, const char* alternative = nullptr) {
    const Json* value = argument(arguments, key, alternative);
    return value ? *value : Json::object();
}

// The text goes back to the model as the call's error, so it names the tool and the camelCase
// spelling.
std::string without(std::string_view tool, std::string_view argumentName) {
    return std::string(tool) + " was called without a non-empty " + std::string(argumentName) + ".";
}

// Takes the proposal by value, so that a caller can still adjust it beforehand, as
// propose_character does.
ToolAnswer proposal_answer(std::expected<providers::CanonMutationProposal, std::string> proposal) {
    if (!proposal) return std::unexpected(std::move(proposal.error()));
    return providers::canon_mutation_proposal_to_json(*proposal);
}

// Walks all the book's collected Markdown files and keeps those that read as entries of the
// folder, in the order of the walk. The others are skipped without an error, so a folder with no
// entries gives a successful answer with an empty array.
ToolAnswer list_entries(const fs::path& bookRoot, const Json& arguments) {
    auto type = required_text(arguments, "entryType", "entry_type");
    if (!type) return std::unexpected(without("list_codex_entries", "entryType"));
    const std::string_view folder = codex::codex_folder_for_type(*type);
    auto files = project::collect_markdown_files(bookRoot);
    if (!files) return std::unexpected(std::move(files.error()));
    Json entries = Json::array();
    for (const project::MarkdownFile& file : *files)
        if (auto item = codex::read_codex_folder_entry(bookRoot, folder, file)) entries.push_back(*item);
    Json result = Json::object();
    result["projectPath"] = core::path_text(bookRoot);
    // Read back from the folder instead of echoed, so that two spellings mapped to one folder give
    // the same answer.
    result["entryType"] = codex::codex_entry_type_for_folder(folder);
    result["entries"] = std::move(entries);
    return result;
}

ToolAnswer search(const fs::path& bookRoot, const Json& arguments) {
    auto query = required_text(arguments, "query");
    if (!query) return std::unexpected(without("search_codex", "query"));
    // Unlike in list_entries, the type is optional here: an absent, blank or non-string entryType
    // leaves the folder empty, and the search covers all codex folders.
    std::optional<std::string_view> folder;
    if (auto type = required_text(arguments, "entryType", "entry_type")) folder = codex::codex_folder_for_type(*type);
    auto result = list_sorted_codex_entries(bookRoot, *query, folder);
    if (!result) return std::unexpected(std::move(result.error()));
    return codex_search_result_to_json(*result);
}

ToolAnswer context_lookup(const fs::path& bookRoot, const std::string& tool, std::string_view folder,
                          const Json& arguments) {
    auto name = required_text(arguments, "name");
    if (!name) return std::unexpected(without(tool, "name"));
    auto found = codex::find_codex_entry(bookRoot, folder, *name);
    // Only the lookup's own not-found outcome is answered as a value; a
    // failed walk stays the tool's error.
    if (!found) return std::unexpected(std::move(found.error()));
    // Two layers: `found` says whether the walk worked, `*found` whether an entry turned up, and
    // `**found` is the entry.
    if (*found) return Json(**found);
    const std::string type(codex::codex_entry_type_for_folder(folder));
    Json missing = Json::object();
    missing["found"] = false;
    // dispatch.cpp reads this flag to label the trace "missing". It also takes the trace's name
    // from requestedName and its summary from message, while the status stays "ok".
    missing["missing"] = true;
    missing["projectPath"] = core::path_text(bookRoot);
    missing["entryType"] = type;
    missing["requestedName"] = *name;
    missing["message"] = codex::codex_entry_not_found_message(bookRoot, folder, *name);
    missing["guidance"] = "No dedicated " + type + " dossier exists for \"" + *name +
                          "\". Answer using the manuscript evidence and any user-provided context already available. "
                          "Do not fail the chat. If the user asks for details not present in context, say that the "
                          "project does not have a dedicated " +
                          type + " file yet and keep the answer limited.";
    return missing;
}

// `propose_character_update` is `propose_codex_update` with the type fixed to character.
std::expected<providers::CanonMutationProposal, std::string> propose_update_of(const fs::path& bookRoot,
                                                                               const Json& arguments,
                                                                               std::string_view tool,
                                                                               const std::string& type) {
    auto name = required_text(arguments, "name");
    if (!name) return std::unexpected(without(tool, "name"));
    auto summary = required_text(arguments, "changeSummary", "change_summary");
    if (!summary) return std::unexpected(without(tool, "changeSummary"));
    // The last two texts are not checked here; absent ones reach the builder as empty strings.
    return build_codex_update_proposal(bookRoot, type, *name, *summary,
                                       text_as_sent(arguments, "targetSection", "target_section"),
                                       text_as_sent(arguments, "proposedMarkdown", "proposed_markdown"));
}

ToolAnswer propose_update(const fs::path& bookRoot, const Json& arguments) {
    constexpr std::string_view tool = "propose_codex_update";
    auto type = required_text(arguments, "entryType", "entry_type");
    if (!type) return std::unexpected(without(tool, "entryType"));
    return proposal_answer(propose_update_of(bookRoot, arguments, tool, *type));
}

ToolAnswer propose_character(const fs::path& bookRoot, const Json& arguments) {
    auto proposal = propose_update_of(bookRoot, arguments, "propose_character_update", "character");
    // This is the kind of proposal, not the entry type, and is changed after the build because the
    // shared builder does not know which tool was called. A failed build has no value to change.
    if (proposal) proposal->type = "character_update_proposal";
    return proposal_answer(std::move(proposal));
}

ToolAnswer propose_create(const fs::path& bookRoot, const Json& arguments) {
    constexpr std::string_view tool = "propose_codex_create";
    auto type = required_text(arguments, "entryType", "entry_type");
    if (!type) return std::unexpected(without(tool, "entryType"));
    auto name = required_text(arguments, "name");
    if (!name) return std::unexpected(without(tool, "name"));
    auto summary = required_text(arguments, "changeSummary", "change_summary");
    if (!summary) return std::unexpected(without(tool, "changeSummary"));
    // The remaining four arguments are optional: absent ones become {} for the two field sets and
    // empty text for the two Markdown parts.
    return proposal_answer(build_codex_create_proposal(
        bookRoot, *type, *name, *summary, json_argument(arguments, "fields"),
        json_argument(arguments, "customFields", "custom_fields"),
        text_as_sent(arguments, "markdownBody", "markdown_body"),
        text_as_sent(arguments, "soulMarkdown", "soul_markdown")));
}

}  // namespace

std::optional<ToolAnswer> run_codex_tool(const fs::path& bookRoot, const AdvisorToolCall& call) {
    const std::string& name = call.name;
    const bool research = std::ranges::find(kResearchTools, name) != kResearchTools.end();
    // A new tool needs its name here and a branch below. With the branch alone it is turned away
    // before reaching it; with the name alone it falls through to the last return, and the chain
    // treats it as unserved.
    const bool known = research || name == "list_codex_entries" || name == "search_codex" ||
                       name == "propose_codex_update" || name == "propose_codex_create" ||
                       name == "propose_character_update" ||
                       std::ranges::any_of(kCodexContextTools, [&](const auto& tool) { return tool.first == name; });
    if (!known) return std::nullopt;
    // Arguments that do not parse arrive as {}, so a handler here answers with its first required
    // argument missing.
    const Json arguments = parse_tool_arguments(call.arguments);
    if (research) return research::run_research_desk_tool(bookRoot, name, arguments);
    if (name == "list_codex_entries") return list_entries(bookRoot, arguments);
    if (name == "search_codex") return search(bookRoot, arguments);
    if (name == "propose_codex_update") return propose_update(bookRoot, arguments);
    if (name == "propose_codex_create") return propose_create(bookRoot, arguments);
    if (name == "propose_character_update") return propose_character(bookRoot, arguments);
    for (const auto& [tool, folder] : kCodexContextTools)
        if (tool == name) return context_lookup(bookRoot, name, folder, arguments);
    return std::nullopt;
}

}  // namespace folionest::ai::tools
