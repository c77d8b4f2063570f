/*
 * Builds the JSON body of a Responses request and the long instruction text for editorial-board
 * personas. Messages are first split into instructions and input, which build_chat_request_body
 * puts into a body with output limit, reasoning effort, verbosity and format. For a board chat,
 * build_persona_instructions then rewrites the body's "instructions" field, wrapping what it finds
 * there with quote rules, tool rules and a closing checklist. insert_instructions_field replaces
 * that same field, so it has to run before the persona step or the wrapping is lost. The functions
 * keep no state between calls.
 */
#include "ai/providers/body.hpp"

#include <algorithm>
#include <array>

#include "ai/providers/request_rules.hpp"
#include "ai/providers/settings.hpp"
#include "core/text.hpp"

namespace folionest::providers {

namespace {

// build_persona_instructions looks for the words "Critical Manuscript Quote Rule" to decide
// whether a text already carries this block. Changing the heading here without changing that
// search would add the block a second time to texts that have it.
constexpr std::string_view kQuoteRuleBlock =
    "# Critical Manuscript Quote Rule\n"
    "\n"
    "A manuscript quote is any exact text copied from the manuscript, including a single word, phrase, sentence "
    "or line. Every exact manuscript quote must be followed immediately by a locate marker in this exact format, "
    "on a line of its own between blank lines:\n"
    "\n"
    "\"exact manuscript words\" [[locate:exact manuscript words]]\n"
    "\n"
    "Rules:\n"
    "- When you criticise, praise, question, analyse or identify a specific manuscript word, quote it with a locate "
    "marker.\n"
    "- Any exact quoted words, even one word, get a locate marker immediately after the quote.\n"
    "- Quoted chapter titles, scene titles, headings and section labels need a locate marker too.\n"
    "- The text inside the marker must match the quoted manuscript words exactly.\n"
    "- Do not summarise, shorten, correct, modernise, normalise punctuation or add commentary inside the marker.\n"
    "- Do not add locate markers for paraphrases.\n"
    "- Do not add locate markers for canon text.\n"
    "- Do not add locate markers for your own suggested rewrites.\n"
    "- When you are unsure whether wording is exact, paraphrase instead of quoting.\n"
    "- A manuscript quote without a locate marker is a formatting error.";

// The heading must stay equal to the one strip_final_compliance_check searches for, since that is
// how an earlier copy is removed before this one is appended. The block goes last, after the tool
// rules, so that it closes the instructions.
constexpr std::string_view kFinalComplianceBlock =
    "# Final Compliance Check\n"
    "\n"
    "Before sending the response:\n"
    "\n"
    "1. Confirm the response follows this persona's required output format.\n"
    "2. Confirm no em dashes are used.\n"
    "3. Confirm every exact manuscript quote, including a single quoted word, has an immediate locate marker.\n"
    "4. Confirm every locate marker exactly matches the quoted manuscript text.\n"
    "5. Confirm there are no locate markers for paraphrases, canon text or your own suggested rewrites.\n"
    "6. Confirm nothing is invented about missing manuscript context, canon, continuity, character motivation or "
    "future events.\n"
    "7. If a quote cannot be located exactly, paraphrase it instead.";

constexpr std::string_view kFixedProjectSentence =
    "The selected book/project is already fixed by Folionest. Do not ask for or invent a project path.";

// Rules for the first-time reader, who gets manuscript tools but no canon tools. The leading
// newline completes the blank line after the heading. The blank line at the end matters as well:
// strip_final_compliance_check finds the checklist only when two newlines stand before it.
constexpr std::string_view kReaderRulesBlock =
    "\n"
    "Use manuscript context first.\n"
    "\n"
    "Local manuscript reading rules:\n"
    "- The initial prompt holds manuscript metadata only, not prose; do not assume any prose unless it is in the "
    "current turn.\n"
    "- Use get_book for whole-book feedback or when the complete included manuscript is needed.\n"
    "- Use get_manuscript_context before answering questions that need chapter, document, selected text, prologue, "
    "page, quotation or passage details.\n"
    "- Use get_manuscript_context with ref \"selection\" for highlighted or selected text.\n"
    "- Use get_manuscript_context with ref \"current\" for this chapter, the current chapter, the open document or "
    "the current passage.\n"
    "- Use get_manuscript_context with chapter numbers, titles, paths or refs when comparing chapters or reading "
    "other units.\n"
    "- Answer only from manuscript text returned in this turn and the visible conversation; imply no knowledge from "
    "background notes, planning files, future chapters or author-only materials.\n"
    "- Report the reading experience as someone meeting the book for the first time; where something is unclear, "
    "say what the text seemed to mean.\n"
    "- Under a strict word limit, read the manuscript text first, then answer concisely within the limit.\n"
    "\n"
    "The selected book/project is already fixed by Folionest. Do not ask for or invent a project path.\n"
    "Use only returned manuscript text; when a manuscript lookup returns missing=true, answer from the available "
    "text and mention missing reading material only if it affects your reaction as a reader.\n"
    "\n";

// Rules for the personas other than the reader, covering both manuscript and canon tools. The tool
// names are plain text to the model, so they have to match the names of the tools offered with the
// request. As in the reader block, the closing blank line keeps the checklist after it findable.
constexpr std::string_view kAdvisorRulesBlock =
    "\n"
    "Use manuscript context first.\n"
    "\n"
    "Local manuscript and canon tool rules:\n"
    "- The initial prompt holds manuscript metadata only, not prose; do not assume any prose unless it is in the "
    "current turn.\n"
    "- Use get_book for whole-book feedback or when the complete included manuscript is needed.\n"
    "- Use get_manuscript_context before answering questions that need chapter, document or selected text.\n"
    "- Use get_manuscript_context with ref \"selection\" for highlighted or selected text.\n"
    "- Use get_manuscript_context with ref \"current\" for this chapter, the current chapter, the open document or "
    "the current passage.\n"
    "- Use get_manuscript_context with chapter numbers, titles, paths or refs when comparing chapters or asking "
    "about other units.\n"
    "- Use local canon tools before answering questions that depend on project facts.\n"
    "- When available, consult style context before coaching prose habits.\n"
    "- Use character, location, concept, event, organization, item or canon context only when the craft lesson or "
    "answer depends on voice, relationship, setting, terminology, story logic, continuity or world rules.\n"
    "- Do not turn the response into a canon audit unless the user asks for one.\n"
    "- For questions about characters, relationships, motivation, arc, continuity, locations, organizations, items, "
    "events or style, first fetch the manuscript context, then the relevant canon tools.\n"
    "- For a character-focused review, identify the main named characters from the manuscript context, use "
    "search_codex or list_codex_entries first when exact canon names are uncertain, then call "
    "get_character_context for them.\n"
    "- Under a strict word limit, use tools first, then answer concisely.\n"
    "\n"
    "The selected book/project is already fixed by Folionest. Do not ask for or invent a project path.\n"
    "Use get_character_context for characters, get_location_context for places and settings, "
    "get_organization_context for groups and institutions, get_item_context for objects, technology, artifacts "
    "and resources, get_concept_context for world rules or terminology, get_event_context for events and timeline, "
    "and get_style_context for style rules.\n"
    "Use search_codex when the exact entry name or type is unclear.\n"
    "Use list_codex_entries for counts, inventories or overviews of Codex entries.\n"
    "Use propose_codex_update to change the canon of an existing character, location, organization, item, concept, "
    "event or style entry.\n"
    "Use propose_codex_create to add a missing character, location, organization, item, concept, event or style "
    "entry.\n"
    "Use propose_character_update only for the older character-update behaviour; for narrative-role changes change "
    "only the single role field.\n"
    "Proposal tools return reviewable proposals only and never modify files; tell the user that review/apply is "
    "still required.\n"
    "Use only returned tool output for manuscript prose and canon; when a context lookup returns missing=true, do "
    "not fail or apologise but answer from the available context, and mention missing project context only if the "
    "user asks for details that are not available.\n"
    "\n";

// The text that differs between advisor personas. The views point at string literals, so they stay
// valid for the whole run.
struct PersonaProfile {
    std::string_view name;
    std::string_view priorities;
};

// Indexed directly by persona index, so the order of rows is part of the contract. The empty row
// at index 4 holds a place and keeps "Writing Coach" at 5; the reader's branch does not read this
// table. Each priorities text ends in one newline, which together with the newline that opens
// kAdvisorRulesBlock makes a blank line.
constexpr std::array<PersonaProfile, 6> kProfiles{{
    {"Developmental Editor",
     "Developmental Editor tool priorities:\n"
     "- Read the manuscript context first; use canon only when structure, stakes, promise, payoff, pacing or "
     "book-level continuity depends on project facts.\n"
     "- Prefer event, character, location and concept context when evaluating setup, causality, escalation and "
     "reader expectations.\n"},
    {"Character Psychologist",
     "Character Psychologist tool priorities:\n"
     "- Use character context for named characters before evaluating motive, attachment, contradiction, emotional "
     "logic, agency or relationship dynamics.\n"
     "- Read the manuscript context first so the psychological read stays grounded in what is on the page.\n"},
    {"Continuity Editor",
     "Continuity Editor tool priorities:\n"
     "- Use manuscript context plus event, character, location, item and concept context when checking chronology, "
     "cause and effect, stated facts, repeated details and contradictions.\n"
     "- Separate confirmed continuity breaks from uncertainties that need more evidence.\n"},
    {"Worldbuilding Auditor",
     "Worldbuilding Auditor tool priorities:\n"
     "- Use location, organization, item, concept, event and style context when evaluating systems, setting logic, "
     "terminology, technology, institutions and world rules.\n"
     "- Keep the audit anchored in what the current passage establishes.\n"},
    {"", ""},
    {"Writing Coach",
     "Writing Coach tool priorities:\n"
     "- Use manuscript and style context before prose, voice, clarity, rhythm or scene-level craft advice.\n"
     "- Use character or canon context only when the coaching depends on established voice, relationship, setting "
     "or terminology.\n"},
}};

// Compares ranges by hand instead of using isalnum, whose answer depends on the current locale.
bool is_ascii_name_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// System messages become the instructions and all others become a labelled transcript, each in its
// original order. A system "Be brief", a user "Hi" and an assistant "Hello" give the instructions
// "Be brief" and the input "User:\nHi\n\nAssistant:\nHello", with \n as a line break. Any role
// other than "system" and "assistant" is labelled User.
SplitMessages split_request_messages(const std::vector<AIMessage>& messages) {
    std::vector<std::string> system;
    std::vector<std::string> turns;
    for (const auto& message : messages) {
        const std::string content(core::trim(message.content));
        if (message.role == "system") {
            // Blank system messages are dropped so they leave no stray gap in the instructions. A
            // blank turn below is kept with its label, which preserves the alternation of
            // speakers.
            if (!content.empty()) system.push_back(content);
        } else {
            turns.push_back(std::string(message.role == "assistant" ? "Assistant" : "User") + ":\n" + content);
        }
    }
    return {core::join(system, "\n\n"), core::join(turns, "\n\n")};
}

std::uint32_t resolve_max_output_tokens(const std::optional<std::uint32_t>& requested) {
    // An explicit 0 counts as a request and becomes 16, not 1800. There is no upper bound here.
    return requested ? std::max<std::uint32_t>(*requested, 16) : 1800;
}

// Reduces a schema name to ASCII letters, digits, "-" and "_". Each other character becomes one
// underscore, then underscores and hyphens are cut from both ends: "Scène 1!" turns into
// "Sc_ne_1_" and comes out as "Sc_ne_1". A name with nothing left, such as "!!" or a blank, falls
// back to the default.
std::string sanitize_response_schema_name(const std::optional<std::string>& name) {
    const std::string_view trimmed = core::trim(name ? std::string_view(*name) : std::string_view("folionest_response"));
    std::string out;
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        // Without the cast, a byte of 0x80 or more would be negative where char is signed and
        // would pass the ASCII test below.
        const unsigned char c = static_cast<unsigned char>(trimmed[pos]);
        if (c < 0x80) {
            out += is_ascii_name_char(c) ? static_cast<char>(c) : '_';
            ++pos;
        } else {
            // The call moves pos past the character, and the loop depends on that to end. Going
            // byte by byte would give a two-byte letter two underscores.
            core::decode_utf8(trimmed, pos);  // one character, however many bytes
            out += '_';
        }
    }
    const auto first = out.find_first_not_of("_-");
    if (first == std::string::npos) return "folionest_response";
    const auto last = out.find_last_not_of("_-");
    return out.substr(first, last - first + 1);
}

// Assembles the body from the request's settings and the two texts from the split. The mode
// decides two fields: chat may continue an earlier response but sends no temperature, while other
// modes send a given temperature and ignore previousResponseId. JSON output is asked for twice, in
// words within the instructions and in the "text" format.
Json build_chat_request_body(const GenerateAIResponseRequest& request, const std::string& model,
                             const std::string& instructionText, const std::string& inputText) {
    // Only the test uses the trimmed text; instructions that are not blank go out with their own
    // spacing.
    std::string instructions =
        core::trim(instructionText).empty() ? std::string(kEditorialDefaultLine) : instructionText;
    const bool jsonMode = request.responseFormat && *request.responseFormat == "json";
    if (jsonMode) instructions += kJsonSentence;

    Json body = Json::object();
    body["model"] = model;
    body["instructions"] = std::move(instructions);
    body["input"] = inputText;
    body["max_output_tokens"] = resolve_max_output_tokens(request.maxOutputTokens);
    body["reasoning"] = {{"effort", normalize_reasoning_effort(request.reasoningEffort.value_or("medium"))}};
    Json text = Json::object();
    text["verbosity"] = normalize_text_verbosity(request.verbosity.value_or("medium"));
    if (jsonMode) {
        // Without a schema the model is only held to valid JSON. With one, strict mode holds the
        // reply to that schema, so the schema must stay within the subset the API supports for
        // strict output.
        if (!request.responseSchema) {
            text["format"] = {{"type", "json_object"}};
        } else {
            text["format"] = {{"type", "json_schema"},
                              {"name", sanitize_response_schema_name(request.responseSchemaName)},
                              {"strict", true},
                              {"schema", *request.responseSchema}};
        }
    }
    // Added in either case, because verbosity applies to plain text replies too.
    body["text"] = std::move(text);
    const bool chat = core::trim(request.mode) == "chat";
    if (!chat && request.temperature) body["temperature"] = static_cast<double>(*request.temperature);
    if (chat && request.previousResponseId) {
        const std::string_view id = core::trim(*request.previousResponseId);
        // A blank id is left out instead of sent, so the chat starts without an earlier response.
        if (!id.empty()) body["previous_response_id"] = std::string(id);
    }
    return body;
}

// Cuts the text at the first checklist heading and drops everything after it, along with trailing
// whitespace. "Be kind.\n\n# Final Compliance Check\n\n1. ..." becomes "Be kind.". The blank line
// before the heading is part of the match, so a text that opens with the heading is left whole.
std::string strip_final_compliance_check(std::string_view text) {
    const auto at = text.find("\n\n# Final Compliance Check");
    if (at != std::string_view::npos) text = text.substr(0, at);
    return std::string(core::trim_end(text));
}

// Rewrites body["instructions"] in the order base text, quote rules, tool section, checklist. The
// old checklist is stripped first so that exactly one stands at the end. The tool section is
// appended on every call, so this should run once for each body.
void build_persona_instructions(Json& body, int personaIndex) {
    // An index outside 0 to 5 becomes 0, the Developmental Editor, which also keeps the table
    // lookup below in range.
    if (personaIndex < 0 || personaIndex > 5) personaIndex = 0;
    const bool reader = personaIndex == kFirstTimeReader;
    std::string base;
    // A missing field and one that is not a string both fall back to the default line of the
    // persona's kind.
    if (auto it = body.find("instructions"); it != body.end() && it->is_string())
        base = it->get<std::string>();
    else
        base = std::string(reader ? kReaderDefaultLine : kEditorialDefaultLine);

    std::string out = strip_final_compliance_check(base);
    const bool hasQuoteRule = out.find("Critical Manuscript Quote Rule") != std::string::npos;
    // A base text that already has its own tool guidance gets the local rules under a second
    // heading, so the two sections stay apart.
    const std::string_view heading =
        out.find("# Tool Use Guidance") != std::string::npos ? "# Local Tool Runtime Rules" : "# Tool Use Guidance";
    if (!hasQuoteRule) {
        out += "\n\n";
        out += kQuoteRuleBlock;
    }
    out += "\n\n";
    out += heading;
    if (reader) {
        // One newline is enough because the block opens with another; the advisor branch writes
        // both itself, since its profile line comes first.
        out += "\n";
        out += kReaderRulesBlock;
    } else {
        const auto& profile = kProfiles[static_cast<std::size_t>(personaIndex)];
        out += "\n\nAdvisor tool profile: ";
        out += profile.name;
        out += "\n\n";
        out += profile.priorities;
        out += kAdvisorRulesBlock;
    }
    out += kFinalComplianceBlock;
    body["instructions"] = std::move(out);
}

// Absent or blank instructions leave the body as it is, including any text already there.
// Otherwise the trimmed text replaces the field.
void insert_instructions_field(Json& body, const std::optional<std::string>& instructions) {
    if (!instructions) return;
    const std::string_view trimmed = core::trim(*instructions);
    if (trimmed.empty()) return;
    body["instructions"] = std::string(trimmed);
}

}  // namespace folionest::providers
