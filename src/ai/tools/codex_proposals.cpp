/*
 * Turns a request to add or change a Codex entry into a proposal for the user to review, and ranks
 * entries for a Codex search. The create path picks a free path, builds the Markdown and looks for
 * similar entries through the same search. The update path finds the entry, reads its file and
 * excerpts the section concerned. Both return either an error text or a proposal with its warnings
 * and applied set to false; this code does not write the proposed text to disk.
 */
#include "ai/tools/codex_proposals.hpp"

#include <algorithm>

#include "codex/headings.hpp"
#include "codex/templates.hpp"
#include "codex/types.hpp"
#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::ai::tools {

namespace fs = std::filesystem;

namespace {

// Heading used for a detected character role change, in place of the target section the model
// named.
constexpr std::string_view kRoleHeading = "Identity & Admin";

std::string join_lines(const std::vector<std::string>& lines) { return core::join(lines, "\n"); }

// Renders one list item as a single line. Nulls, arrays and objects are not expanded: they are
// dumped as compact JSON and quoted as text, so a nested ["a",1] stays one item. The replace
// handler substitutes invalid UTF-8, where the default one would throw.
std::string array_item_text(const Json& item) {
    if (item.is_boolean()) return item.get<bool>() ? "true" : "false";
    if (item.is_number()) return item.dump();
    if (item.is_string()) return project::quote_front_matter_value(item.get_ref<const std::string&>());
    return project::quote_front_matter_value(item.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

// Absent optional values become null instead of being dropped, so entryType and title are present
// in the output whatever the result holds.
Json codex_search_result_to_json(const CodexSearchResult& result) {
    Json out = Json::object();
    out["projectPath"] = result.projectPath;
    out["query"] = result.query;
    out["entryType"] = result.entryType ? Json(*result.entryType) : Json(nullptr);
    out["results"] = Json::array();
    for (const CodexSearchHit& hit : result.results) {
        Json item = Json::object();
        item["path"] = hit.entry.path;
        item["entryType"] = hit.entry.entryType;
        item["name"] = hit.entry.name;
        item["title"] = hit.entry.title ? Json(*hit.entry.title) : Json(nullptr);
        item["summary"] = hit.entry.summary;
        item["score"] = hit.score;
        out["results"].push_back(std::move(item));
    }
    return out;
}

// An empty folder searches without a type filter and leaves entryType unset in the result. Files
// that give no hit are skipped, and finding nothing is a success with an empty list; only a
// failure to collect the files is an error.
std::expected<CodexSearchResult, std::string> list_sorted_codex_entries(const fs::path& bookRoot,
                                                                        std::string_view query,
                                                                        std::optional<std::string_view> folder) {
    auto files = project::collect_markdown_files(bookRoot);
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<codex::ScoredCodexEntry> hits;
    for (const project::MarkdownFile& file : *files)
        if (auto hit = codex::search_codex_entry_file(bookRoot, query, folder, file)) hits.push_back(std::move(*hit));
    // Highest score first, then path, so equal scores come out in a fixed order whatever order the
    // files were collected in.
    std::stable_sort(hits.begin(), hits.end(), [](const codex::ScoredCodexEntry& a, const codex::ScoredCodexEntry& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.entry.path < b.entry.path;
    });
    // The cut must follow the sort, otherwise it could drop better hits than it keeps.
    if (hits.size() > kMaxCodexSearchHits) hits.resize(kMaxCodexSearchHits);
    CodexSearchResult result;
    result.projectPath = core::path_text(bookRoot);
    result.query = std::string(query);
    if (folder) result.entryType = std::string(codex::codex_entry_type_for_folder(*folder));
    for (auto& hit : hits)
        result.results.push_back(CodexSearchHit{std::move(hit.entry), static_cast<std::uint64_t>(hit.score)});
    return result;
}

// Accepts a plain object or a list of name/value pairs; another JSON type gives an empty map. In
// the list form names are trimmed, malformed elements are skipped, a missing value becomes null
// and the last duplicate wins: [{"name":" role ","value":"mentor"},{"name":"role"}] ends as role
// set to null. Being a std::map, it later yields fields sorted by name, not in the order sent.
std::map<std::string, Json> proposal_field_map(const Json& value) {
    std::map<std::string, Json> map;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) map[it.key()] = it.value();
    } else if (value.is_array()) {
        for (const Json& element : value) {
            if (!element.is_object()) continue;
            auto name = element.find("name");
            if (name == element.end() || !name->is_string()) continue;
            const std::string_view key = core::trim(name->get_ref<const std::string&>());
            if (key.empty()) continue;
            auto item = element.find("value");
            map[std::string(key)] = item == element.end() ? Json(nullptr) : *item;
        }
    }
    return map;
}

// Makes a name fit to stand unquoted before a colon, or returns nothing. Line breaks become
// spaces, since a raw one would start a new front matter line. A colon could end the key early, "
// #" would begin a comment, and the listed first characters have a meaning of their own in YAML.
// So "eye\ncolour" becomes "eye colour" and "eye#colour" passes, while "#colour" and "eye: colour"
// are refused.
std::optional<std::string> front_matter_key(std::string_view name) {
    // "\r\n" is replaced first so that the pair becomes one space, not two.
    std::string flat = core::replace_all(core::replace_all(name, "\r\n", " "), "\r", " ");
    flat = core::replace_all(flat, "\n", " ");
    std::string key(core::trim(flat));
    if (key.empty() || key.find(':') != std::string::npos || key.find(" #") != std::string::npos) return std::nullopt;
    if (std::string_view("-?,[]{}#&*!|>'\"%@`").find(key.front()) != std::string_view::npos) return std::nullopt;
    return key;
}

namespace {

std::string skipped_field_warning(std::string_view name) {
    std::string flat = core::replace_all(core::replace_all(name, "\r", " "), "\n", " ");
    std::string shown(core::utf8_prefix(core::trim(flat), 60));
    // A shorter result means the prefix was cut, and only then are the dots added.
    if (shown.size() < core::trim(flat).size()) shown += "...";
    return "The field name \"" + shown + "\" cannot be a front matter key; that field was left out.";
}

// The map with each name made a key; names that cannot be one are left out.
std::map<std::string, Json> keyed_fields(const std::map<std::string, Json>& map, std::vector<std::string>& warnings) {
    std::map<std::string, Json> out;
    for (const auto& [name, value] : map) {
        // Two names can end as the same key, such as "a\nb" and "a b". emplace keeps the value of
        // the one that sorts first.
        if (auto key = front_matter_key(name)) out.emplace(std::move(*key), value);
        else warnings.push_back(skipped_field_warning(name));
    }
    return out;
}

}  // namespace

// Appends one field as YAML lines, calling itself for nested objects. Names at the top level have
// already been through keyed_fields, but keys inside nested objects are first checked here. A
// refused key leaves out its whole value and adds a warning.
void push_front_matter_field(std::vector<std::string>& lines, std::string_view name, const Json& value, int depth,
                             std::vector<std::string>& warnings) {
    const auto key = front_matter_key(name);
    if (!key) {
        warnings.push_back(skipped_field_warning(name));
        return;
    }
    // Two spaces per level: at depth 1 the key is indented by two spaces and the dashes of a list
    // below it by four.
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    const std::string head = indent + *key + ":";
    if (value.is_null()) {
        lines.push_back(head);
    } else if (value.is_boolean()) {
        lines.push_back(head + (value.get<bool>() ? " true" : " false"));
    } else if (value.is_number()) {
        lines.push_back(head + " " + value.dump());
    } else if (value.is_string()) {
        lines.push_back(head + " " + project::quote_front_matter_value(value.get_ref<const std::string&>()));
    } else if (value.is_array()) {
        // An empty list needs an explicit [], because a bare key would read as null.
        if (value.empty()) {
            lines.push_back(head + " []");
            return;
        }
        lines.push_back(head);
        for (const Json& item : value) lines.push_back(indent + "  - " + array_item_text(item));
    } else {
        lines.push_back(head);
        for (auto it = value.begin(); it != value.end(); ++it)
            push_front_matter_field(lines, it.key(), it.value(), depth + 1, warnings);
    }
}

// Builds the proposal for a new entry. An existing entry with a similar name does not stop it but
// adds a warning, whereas a failed search for similar entries fails the whole call.
std::expected<providers::CanonMutationProposal, std::string> build_codex_create_proposal(
    const fs::path& bookRoot, std::string_view entryType, std::string_view name, std::string_view changeSummary,
    const Json& fields, const Json& customFields, std::string_view markdownBody, std::string_view soulMarkdown) {
    const std::string folder(codex::codex_folder_for_type(entryType));
    // Mapping the type to its folder and back gives one word per folder, however the caller named
    // the type.
    const std::string typeWord(codex::codex_entry_type_for_folder(folder));
    const std::string trimmedName(core::trim(name));
    const std::string slug = codex::codex_entry_slug(trimmedName);
    const std::string soul(core::trim(soulMarkdown));

    providers::CanonMutationProposal proposal;
    const std::string base = "codex/" + folder;
    // A character with a soul gets a directory holding dossier.md and soul.md; other entries get a
    // single file.
    if (folder == "characters" && !soul.empty()) {
        std::string stem = slug;
        // Tries the plain slug, then numbered ones from 2. If mira and mira-2 exist, the loop
        // stops at mira-3. Both files then share that directory.
        for (int n = 2; core::entry_exists(bookRoot / "codex" / folder / stem); ++n) stem = slug + "-" + std::to_string(n);
        proposal.path = base + "/" + stem + "/dossier.md";
        proposal.soulPath = base + "/" + stem + "/soul.md";
    } else {
        // Only the file name is taken from the free path, because the proposal stores its path
        // relative to the book with forward slashes.
        const fs::path free = project::unique_document_path(bookRoot / "codex" / folder, slug + ".md");
        proposal.path = base + "/" + core::path_text(free.filename());
    }

    std::string markdown;
    std::vector<std::string> skipped;
    // A body that opens with "---" is taken as a complete document with its own front matter, so
    // no lines are generated and the two field lists are not read.
    if (core::trim_start(markdownBody).starts_with("---")) {
        markdown = std::string(core::trim(markdownBody)) + "\n";
    } else {
        const auto fieldMap = keyed_fields(proposal_field_map(fields), skipped);
        const auto customMap = keyed_fields(proposal_field_map(customFields), skipped);
        std::vector<std::string> lines{"---"};
        lines.push_back("id: " + project::quote_front_matter_value(std::string(codex::codex_short_type(folder)) +
                                                                    "." + slug));
        lines.push_back("type: " + typeWord);
        lines.push_back("name: " + project::quote_front_matter_value(trimmedName));
        // A default is written only when the caller gave no global field, which would otherwise
        // appear twice. Style entries default to true, the others to false.
        if (!fieldMap.contains("global")) lines.push_back(folder == "style" ? "global: true" : "global: false");
        for (const auto& [key, value] : fieldMap) {
            // id, type and name were written above and custom is opened below, so letting them
            // through would repeat keys. A status field is left out as well.
            if (key == "id" || key == "type" || key == "name" || key == "status" || key == "custom") continue;
            push_front_matter_field(lines, key, value, 0, skipped);
        }
        // Custom fields are nested one level down, where their names cannot clash with the product
        // fields. Without any, the custom key is omitted.
        if (!customMap.empty()) {
            lines.push_back("custom:");
            for (const auto& [key, value] : customMap) push_front_matter_field(lines, key, value, 1, skipped);
        }
        lines.push_back("---");
        lines.push_back("");
        const std::string_view body = core::trim(markdownBody);
        if (!body.empty()) {
            lines.emplace_back(body);
        } else {
            // With no body given, the entry is scaffolded with the headings for its folder. The
            // blank line after the last one is removed by trim_end below, and the text ends in a
            // single newline.
            for (std::string_view heading : codex::codex_section_headings(folder)) {
                lines.push_back("## " + std::string(heading));
                lines.push_back("");
            }
        }
        markdown = std::string(core::trim_end(join_lines(lines))) + "\n";
    }

    // Searches the same folder for the new name, only to decide whether the duplicate warning is
    // needed.
    auto similar = list_sorted_codex_entries(bookRoot, trimmedName, folder);
    if (!similar) return std::unexpected(std::move(similar.error()));

    proposal.projectPath = core::path_text(bookRoot);
    proposal.type = "codex_create_proposal";
    proposal.action = "create";
    proposal.entryType = typeWord;
    proposal.name = trimmedName;
    proposal.title = trimmedName;
    proposal.changeSummary = std::string(core::trim(changeSummary));
    proposal.proposedMarkdown = std::move(markdown);
    if (!soul.empty()) proposal.proposedSoulMarkdown = soul;
    proposal.applied = false;
    proposal.warnings.emplace_back(kProposalOnlyWarning);
    proposal.warnings.push_back("Review before creating " + proposal.path);
    if (!similar->results.empty())
        proposal.warnings.emplace_back("A similar Codex entry already exists; review for duplicates before applying.");
    if (proposal.soulPath) proposal.warnings.emplace_back("Applying this proposal will also create a character soul file.");
    for (auto& warning : skipped) proposal.warnings.push_back(std::move(warning));
    return proposal;
}

// Builds the proposal for an existing entry. Failure to find it, a path that does not pass the
// inside check and an unreadable file each return an error; a missing section only adds a warning.
std::expected<providers::CanonMutationProposal, std::string> build_codex_update_proposal(
    const fs::path& bookRoot, std::string_view entryType, std::string_view name, std::string_view changeSummary,
    std::string_view targetSection, std::string_view proposedMarkdown) {
    const std::string folder(codex::codex_folder_for_type(entryType));
    const std::string typeWord(codex::codex_entry_type_for_folder(folder));
    auto found = codex::find_codex_entry(bookRoot, folder, name);
    // There are two layers to unwrap: the outer one reports a failed lookup, the inner one is
    // empty when no entry matches the name.
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(codex::codex_entry_not_found_message(bookRoot, folder, name));
    const codex::CodexEntryContext& entry = **found;
    const fs::path file = project::join_relative(bookRoot, entry.path);
    // Must come before the read, so that a path leading out of the book is refused without opening
    // the file.
    if (auto inside = project::check_target_inside(bookRoot, file, "Codex entry path"); !inside)
        return std::unexpected(std::move(inside.error()));
    auto text = core::read_utf8_file(file);
    if (!text) return std::unexpected(std::move(text.error()));

    std::optional<std::string> role;
    // A detected role overrides both the target section and the proposed Markdown. Role detection
    // applies to characters only.
    if (folder == "characters") role = codex::detect_character_role(changeSummary, proposedMarkdown);
    const std::string heading = role ? std::string(kRoleHeading) : std::string(core::trim(targetSection));
    codex::SectionExcerpt excerpt = codex::extract_markdown_section(*text, heading);

    std::string markdown;
    // A role wins over the supplied text, which wins over a placeholder made of a comment and the
    // change summary, so the proposed Markdown is not left empty.
    if (role) markdown = "- Role: " + codex::title_case_words(*role);
    else if (const std::string_view t = core::trim(proposedMarkdown); !t.empty()) markdown = std::string(t);
    else markdown = "<!-- Proposed " + typeWord + " canon update. Review before applying. -->\n" + std::string(changeSummary);

    providers::CanonMutationProposal proposal;
    proposal.warnings.emplace_back(kProposalOnlyWarning);
    // Tests the final text, not the detected role, so a supplied proposal that itself begins with
    // "- role:" in any letter case gets the warning too.
    if (folder == "characters" && core::ascii_lower(markdown).starts_with("- role:"))
        proposal.warnings.emplace_back("Narrative role changes are narrowed to the single role field before review.");
    if (heading.empty())
        proposal.warnings.emplace_back("No target section was supplied; review the excerpt before applying.");
    else if (!excerpt.found)
        proposal.warnings.push_back("Could not find a heading matching \"" + heading +
                                    "\"; showing the start of the file instead.");
    proposal.projectPath = core::path_text(bookRoot);
    proposal.type = "codex_update_proposal";
    proposal.action = "update";
    proposal.entryType = typeWord;
    proposal.path = entry.path;
    // Name and title come from the entry found, so a request made with an alias or partial name
    // shows the user which entry it resolved to.
    proposal.name = entry.name;
    proposal.title = entry.title;
    if (!heading.empty()) proposal.targetSection = heading;
    proposal.changeSummary = std::string(changeSummary);
    proposal.originalExcerpt = std::move(excerpt.text);
    proposal.proposedMarkdown = std::move(markdown);
    proposal.applied = false;
    return proposal;
}

}  // namespace folionest::ai::tools
