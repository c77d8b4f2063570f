/*
 * Asks an OpenAI model which characters, items or locations in the manuscript the codex does not
 * yet hold. All three commands run the same discovery, and the domain they pass chooses the
 * wording, the mode and the cache. Evidence is gathered and hashed, a prompt is sent, and the
 * reply is parsed, normalized, recorded as provenance and then cached, in that order. A run can
 * continue an earlier response thread, in which case the evidence is not sent again. An empty
 * manuscript skips the model but still writes a cache entry.
 */
#include "ai/intelligence/discovery.hpp"

#include "ai/intelligence/evidence.hpp"
#include "ai/providers/loop.hpp"
#include "ai/providers/provenance.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/hashing.hpp"
#include "core/identifiers.hpp"
#include "core/text.hpp"
#include "project/app_log.hpp"
#include "project/paths.hpp"

namespace folionest::ai::intelligence {

namespace {

// Gives the one prompt rule that differs by domain: what to include and which kinds to suggest.
// The switch has no default label, so compilers that warn about unhandled enumerators can point
// here when a domain is added; until it gets a case, it would receive the character rule.
std::string_view domain_rule(CandidateDomain domain) {
    switch (domain) {
        case CandidateDomain::item:
            return "Include concrete objects, technologies, documents, vehicles, artifacts, tools, weapons, and named "
                   "resources that matter to the story. Avoid generic nouns unless they recur with story "
                   "significance. Suggested kind values: technology, artifact, tool, document, vehicle, weapon, "
                   "resource, object, ambiguous, other.";
        case CandidateDomain::location:
            return "Include places, settings, ships/stations, institutions used as places, regions, planets, rooms, "
                   "and recurring named sites that matter to the story. Avoid one-off generic rooms unless the "
                   "manuscript evidence gives story significance. Suggested kind values: settlement, room, ship, "
                   "station, planet, region, institution, site, ambiguous, other.";
        case CandidateDomain::character: break;
    }
    return "Include affected characters and recurring named character-like entities such as companion AIs. Include "
           "minor named people only when the manuscript evidence gives enough signal to be useful. Suggested kind "
           "values: primary, secondary, companion-ai, minor, ambiguous, other.";
}

// The last `count` characters of a text (all of it when shorter).
std::string last_characters(std::string_view text, std::size_t count) {
    const std::size_t length = core::utf8_length(text);
    if (length <= count) return std::string(text);
    // The characters to drop are turned into a byte offset, so the cut cannot land inside a
    // multi-byte character. For 1200 characters and a count of 500, the prefix of 700 characters
    // is measured in bytes and skipped.
    const std::size_t skip = core::utf8_prefix(text, length - count).size();
    return std::string(text.substr(skip));
}

}  // namespace

// Sets the standing rules for the model in every domain: evidence only, uncertainty over guesses,
// and JSON alone, which is what the reply parser looks for.
std::string discovery_system_message(CandidateDomain domain) {
    return "You are Folionest's manuscript intelligence engine. Extract " + std::string(domain_word(domain)) +
           " candidates only from supplied manuscript-page evidence. Do not invent traits, functions, geography, "
           "ownership, or story significance that are not supported by that evidence. Prefer useful uncertainty "
           "over false precision. Return JSON only. Do not mention internal analysis files, internal analysis "
           "files in summary, contextSummary, descriptions, warnings, or evidence quotes.";
}

// Builds the user message. A missing evidence value means that the text was already sent earlier
// in the response thread, not that the book is empty, and the prompt then points the model back to
// it. An empty string would still count as supplied evidence.
std::string build_discovery_prompt(CandidateDomain domain, const std::optional<std::string>& evidence,
                                   const std::vector<std::string>& knownNames) {
    const std::string plural(domain_plural_word(domain));
    std::string names;
    // An empty list is stated outright, so the model is not left with a heading and no names
    // beneath it.
    if (knownNames.empty()) {
        names = "No existing Codex entries were supplied for this type.";
    } else {
        names = "Existing Codex names and aliases for this type. Do not return candidates that match these names or "
                "obvious aliases:";
        for (const auto& name : knownNames) names += "\n- " + name;
    }
    const std::string evidenceBlock =
        evidence ? "Manuscript-page evidence:\n" + *evidence
                 : std::string("Use the manuscript-page evidence already supplied earlier in this Manuscript "
                               "Intelligence response thread. Do not ask for or infer evidence outside that supplied "
                               "manuscript context.");
    // The shape shown here has to agree with what the candidates reader accepts, so a renamed key
    // needs a change on both sides. The limits, such as 40 candidates and 2 anchors each, are
    // requests in prose that a model may overstep.
    const std::vector<std::string> lines = {
        "Find " + plural + " in this manuscript-page evidence that are not already represented in the Codex.",
        "",
        "Return compact JSON with this shape:",
        "{",
        "  \"summary\": \"one short sentence about the new " + plural + " discovered\",",
        "  \"contextSummary\": \"one short sentence naming the manuscript evidence used\",",
        "  \"candidates\": [",
        "    {",
        "      \"id\": \"stable-kebab-id\",",
        "      \"name\": \"display name\",",
        "      \"kind\": \"candidate subtype\",",
        "      \"confidence\": 0.0,",
        "      \"firstSeen\": \"chapter/source label\",",
        "      \"chapters\": [\"chapter/source labels\"],",
        "      \"description\": \"one short derived description from manuscript evidence\",",
        "      \"coverage\": [\"well-grounded, thin-description, timeline-unclear, possibly-duplicate, minor-presence, "
        "ambiguous\"],",
        "      \"evidence\": [{\"sourcePath\": \"\", \"chapter\": \"Chapter label\", \"quote\": \"short anchor\"}]",
        "    }",
        "  ]",
        "}",
        "",
        "Rules:",
        "- Treat the manuscript-page evidence as the only source of truth.",
        "- Do not mention internal analysis files, internal analysis files in any user-facing JSON fields.",
        "- " + std::string(domain_rule(domain)),
        "- Use confidence from 0 to 1.",
        "- Return all meaningful new candidates, up to 40 if that many exist.",
        "- Exclude entries that match the supplied Codex names or obvious aliases.",
        "- Use at most 2 evidence anchors per candidate.",
        "- Keep descriptions under 18 words and evidence quotes under 12 words.",
        "- Do not draft full Codex descriptions here; that happens later when an author adds or updates a Codex "
        "entry.",
        "",
        names,
        "",
        evidenceBlock,
    };
    return core::join(lines, "\n");
}

// Tries the reply in widening steps: first without a surrounding code fence, then as the span
// between the outermost braces. The first reading that succeeds is returned, and the error of the
// last attempt is the one reported.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> parse_candidates_reply(std::string_view reply) {
    std::string_view text = core::trim(reply);
    // The opening mark takes 7 characters and the closing one 3, so a fenced reply has at least
    // 10. The size test keeps the subtraction from wrapping below zero; a reply of exactly 10
    // leaves an empty text.
    if (text.size() > 9 && text.starts_with("```json") && text.ends_with("```")) {
        text = core::trim(text.substr(7, text.size() - 10));
    } else if (text.size() >= 6 && text.starts_with("```") && text.ends_with("```")) {
        text = core::trim(text.substr(3, text.size() - 6));
    }
    if (auto whole = read_candidates_response(text)) return whole;
    // This rescues JSON with chatter around it. In Sure: {"a":1} ok the braces stand at 6 and 12,
    // so 12 - 6 + 1 = 7 characters are read again.
    const auto open = text.find('{');
    const auto close = text.rfind('}');
    // The order is checked as well as the presence, since a text such as "} {" has both braces but
    // no span between them.
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return std::unexpected(std::string("The AI returned manuscript characters in an unreadable format."));
    auto slice = read_candidates_response(text.substr(open, close - open + 1));
    if (!slice)
        return std::unexpected("The AI returned manuscript characters in an unreadable format: " + slice.error());
    return slice;
}

// Runs one discovery from start to finish. Every failure comes back as text, and a failure before
// the last step leaves this run's result out of the cache.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> discover_manuscript_candidates(
    const core::ApplicationHandle& app, const GenerateManuscriptCharacterCandidatesRequest& request,
    CandidateDomain domain) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    auto evidence = collect_manuscript_evidence(*book);
    if (!evidence) return std::unexpected(evidence.error());
    // The hash covers the evidence as it is now, even when a continued thread keeps that text out
    // of the prompt. The result, the provenance record and the log can thus be matched to the same
    // manuscript state.
    const std::string hash = core::fnv1a_hex(evidence->context);
    const std::string plural(domain_plural_word(domain));
    const std::string word(domain_word(domain));
    const std::string mode(domain_mode(domain));

    if (core::trim(evidence->context).empty()) {
        ManuscriptCharacterCandidatesResponse empty;
        empty.summary = "No " + plural + " found because no manuscript-page evidence is available.";
        empty.contextSummary = "No manuscript-page evidence was available.";
        // The count can be above zero here, because it includes units whose bodies are blank and
        // gave no block.
        empty.evidenceCount = evidence->evidenceCount;
        empty.generatedAt = core::utc_timestamp_now();
        empty.sourceSelectionHash = hash;
        // The empty result is cached like a real one, and a failed write fails the command. It
        // carries no response id and no provenance id, as no model was asked.
        if (auto written = write_candidates_cache(*book, domain, empty); !written)
            return std::unexpected(written.error());
        return empty;
    }

    const std::string model = request.model ? providers::resolve_openai_model(*request.model) : "gpt-5.5";
    // A blank id is treated as none. Otherwise the evidence would be held back from the prompt
    // with no thread to supply it.
    std::optional<std::string> previous;
    if (request.previousResponseId && !core::trim(*request.previousResponseId).empty())
        previous = std::string(core::trim(*request.previousResponseId));
    const std::vector<std::string> known = request.knownCodexNames.value_or(std::vector<std::string>{});
    // Evidence and thread id exclude each other: with an id the prompt refers to the text already
    // in the thread, without one it carries the whole context. A caller must therefore pass an id
    // only from a thread that has seen this evidence.
    const std::string prompt =
        build_discovery_prompt(domain, previous ? std::nullopt : std::optional<std::string>(evidence->context), known);

    providers::GenerateAIResponseRequest ai;
    ai.projectPath = book->string();
    ai.provider = "openai";
    ai.mode = mode;
    ai.model = model;
    ai.messages = {{"system", discovery_system_message(domain)}, {"user", prompt}};
    ai.previousResponseId = previous;
    ai.responseFormat = "json";
    ai.maxOutputTokens = 10000;
    ai.reasoningEffort = "low";
    ai.verbosity = "low";
    ai.sourceDocumentId = "manuscript/prose";
    ai.sourceSelectionHash = hash;
    ai.aiGatewayUrl = request.aiGatewayUrl;
    ai.aiAccessToken = request.aiAccessToken;

    auto reply = providers::request_responses_with_tools(app, ai, model);
    if (!reply) return std::unexpected(reply.error().message);
    // An overlong answer is refused before parsing, so it takes the plain error path and leaves no
    // parse failure in the log.
    if (auto tooLong = providers::refuse_long_answer("The analysis", reply->text, providers::kMaxChatAnswerChars))
        return std::unexpected(std::move(*tooLong));
    const Json responseIdJson = reply->responseId ? Json(*reply->responseId) : Json(nullptr);

    auto parsed = parse_candidates_reply(reply->text);
    if (!parsed) {
        // The log keeps the reply's size in bytes and its last 500 characters, since the tail
        // shows whether the JSON broke off before its end. The writer gets a shorter message
        // without the parser's details.
        Json metadata = {{"discoveryType", plural},
                         {"evidenceCount", evidence->evidenceCount},
                         {"responseId", responseIdJson},
                         {"sourceSelectionHash", hash},
                         {"contentLength", reply->text.size()},
                         {"contentTail", last_characters(reply->text, 500)}};
        project::append_app_log_event(book->string(), "error", "manuscript-intelligence",
                                    "manuscript_discovery_parse_failed", reply->operationId, mode, "parse",
                                    "Could not parse " + word + " discovery JSON: " + parsed.error(),
                                    std::move(metadata));
        return std::unexpected("The manuscript " + word +
                               " analysis response was incomplete or unreadable. Try again; a debug log was saved "
                               "for this run.");
    }

    auto result = normalize_candidates_response(std::move(*parsed), evidence->evidenceCount, true, domain);
    // The response id and the hash are set after normalizing, so they come from this run and not
    // from anything the model wrote in its JSON.
    result.responseId = reply->responseId;
    result.sourceSelectionHash = hash;

    Json provenance = {{"provider", "openai"},
                       {"model", model},
                       {"mode", mode},
                       {"discoveryType", plural},
                       {"evidenceCount", evidence->evidenceCount},
                       {"responseId", responseIdJson},
                       {"sourceSelectionHash", hash},
                       {"promptTemplateVersion", providers::kPromptTemplateVersion},
                       {"operationId", reply->operationId},
                       {"usageEventIds", reply->usageEventIds},
                       {"acceptedByUser", false}};
    auto provenanceId = providers::append_provenance_record(*book, std::move(provenance));
    // Here a failed provenance write ends the command, unlike in the item description. It comes
    // before the cache, so a cached discovery that used the model always names its provenance
    // record.
    if (!provenanceId) return std::unexpected(provenanceId.error());
    result.provenanceId = *provenanceId;
    if (auto written = write_candidates_cache(*book, domain, result); !written) return std::unexpected(written.error());
    return result;
}

std::expected<ManuscriptCharacterCandidatesResponse, std::string> generate_manuscript_character_candidates(
    const core::ApplicationHandle& app, GenerateManuscriptCharacterCandidatesRequest request) {
    return discover_manuscript_candidates(app, request, CandidateDomain::character);
}
// Items and locations share the request and response types that are named for characters; the
// domain argument is all that sets the three commands apart.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> generate_manuscript_item_candidates(
    const core::ApplicationHandle& app, GenerateManuscriptCharacterCandidatesRequest request) {
    return discover_manuscript_candidates(app, request, CandidateDomain::item);
}
std::expected<ManuscriptCharacterCandidatesResponse, std::string> generate_manuscript_location_candidates(
    const core::ApplicationHandle& app, GenerateManuscriptCharacterCandidatesRequest request) {
    return discover_manuscript_candidates(app, request, CandidateDomain::location);
}

}  // namespace folionest::ai::intelligence
