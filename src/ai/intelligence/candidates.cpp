/*
 * Reads, cleans, stores and reloads the lists of characters, items and locations found in a
 * manuscript, with one cache file per domain in a book. Loading goes from the project path to the
 * book root, then from file text through a strict JSON reader and a record decoder to
 * normalization, which trims text, caps lists and maps free wording onto fixed vocabularies.
 * Writing does not normalize, so a caller that wants clean data on disk normalizes first. The
 * lookup tables are constant statics; the functions share no mutable state.
 */
#include "ai/intelligence/candidates.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <set>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/decode.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::ai::intelligence {

namespace fs = std::filesystem;

std::string_view domain_word(CandidateDomain domain) {
    switch (domain) {
        case CandidateDomain::character: return "character";
        case CandidateDomain::item: return "item";
        case CandidateDomain::location: return "location";
    }
    return "character";
}

std::string_view domain_plural_word(CandidateDomain domain) {
    switch (domain) {
        case CandidateDomain::character: return "characters";
        case CandidateDomain::item: return "items";
        case CandidateDomain::location: return "locations";
    }
    return "characters";
}

std::string_view domain_mode(CandidateDomain domain) {
    switch (domain) {
        case CandidateDomain::character: return "manuscript-character-discovery";
        case CandidateDomain::item: return "manuscript-item-discovery";
        case CandidateDomain::location: return "manuscript-location-discovery";
    }
    return "manuscript-character-discovery";
}

namespace {

// The shortest decimal that reads back as the same float, held as a double.
double shortest_float(float value) {
    // JSON has no NaN or infinity, so such a value goes out as 0.
    if (!std::isfinite(value)) return 0.0;
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc()) return value;
    *end = '\0';
    // Example: 0.8F widened directly to double would print as 0.800000011920929, while the detour
    // through the text "0.8" gives a double that prints as 0.8.
    return std::strtod(buffer.data(), nullptr);
}

// Field names of the response, candidate and evidence records in one flat list. A repeat of one of
// them inside an object is rejected, even where that record has no such field; a new field needs
// its name added here to get the same check.
constexpr std::array kKnownKeys = {
    "summary", "contextSummary", "evidenceCount", "generatedAt", "responseId", "provenanceId",
    "sourceSelectionHash", "candidates", "id", "name", "kind", "confidence", "firstSeen", "chapters",
    "description", "coverage", "evidence", "proposedCodexDescription", "warnings", "existingCodexPath",
    "sourcePath", "chapter", "quote"};

bool is_known_key(const std::string& key) {
    return std::find(kKnownKeys.begin(), kKnownKeys.end(), key) != kKnownKeys.end();
}

std::string trimmed(std::string_view text) { return std::string(core::trim(text)); }

// Absent, empty and blank all become nullopt, so an optional that is set holds non-blank text.
std::optional<std::string> trimmed_or_null(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = trimmed(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

// Lower-cased, trimmed, '_' as '-'.
std::string vocabulary_key(std::string_view text) {
    // Inner spaces stay: "Well_Grounded" becomes "well-grounded", but "Well Grounded" becomes
    // "well grounded", so the coverage table has to list both spellings.
    std::string lower = core::unicode_lower(core::trim(text));
    std::replace(lower.begin(), lower.end(), '_', '-');
    return lower;
}

// One canonical word and the spellings that lead to it. The views point at string literals, so
// they stay valid after a lookup returns them.
struct WordRow {
    std::vector<std::string_view> words;
    std::string_view result;
};

std::optional<std::string_view> look_up(const std::vector<WordRow>& table, std::string_view key) {
    for (const auto& row : table)
        for (auto word : row.words)
            if (word == key) return row.result;
    return std::nullopt;
}

// The same word can map differently per domain: "ship" is a "vehicle" among items but a kind of
// its own among locations. The words must be lower case, since look_up compares them exactly with
// a key from vocabulary_key.
const std::vector<WordRow>& kind_table(CandidateDomain domain) {
    static const std::vector<WordRow> characters = {
        {{"primary"}, "primary"}, {{"secondary"}, "secondary"}, {{"companion-ai", "companion", "ai"}, "companion-ai"},
        {{"minor"}, "minor"}, {{"ambiguous"}, "ambiguous"}};
    static const std::vector<WordRow> items = {
        {{"technology", "tech"}, "technology"}, {{"artifact"}, "artifact"}, {{"tool"}, "tool"},
        {{"document", "record"}, "document"}, {{"vehicle", "ship"}, "vehicle"}, {{"weapon"}, "weapon"},
        {{"resource"}, "resource"}, {{"object", "item"}, "object"}, {{"ambiguous"}, "ambiguous"}};
    static const std::vector<WordRow> locations = {
        {{"settlement", "city", "town"}, "settlement"}, {{"room"}, "room"}, {{"ship"}, "ship"},
        {{"station"}, "station"}, {{"planet", "moon"}, "planet"}, {{"region", "district"}, "region"},
        {{"institution", "guild", "academy"}, "institution"}, {{"site", "place", "location"}, "site"},
        {{"ambiguous"}, "ambiguous"}};
    switch (domain) {
        case CandidateDomain::item: return items;
        case CandidateDomain::location: return locations;
        case CandidateDomain::character: break;
    }
    return characters;
}

const std::vector<WordRow>& coverage_table() {
    static const std::vector<WordRow> table = {
        {{"well-grounded", "well grounded"}, "well-grounded"},
        {{"thin-description", "thin description", "thinly-described"}, "thin-description"},
        {{"timeline-unclear", "timeline unclear"}, "timeline-unclear"},
        {{"possibly-duplicate", "possible-duplicate", "duplicate"}, "possibly-duplicate"},
        {{"minor-presence", "minor presence"}, "minor-presence"},
        {{"ambiguous"}, "ambiguous"}};
    return table;
}

ManuscriptCharacterCandidatesResponse empty_response() { return {}; }

}  // namespace

void to_json(OrderedJson& out, const ManuscriptCharacterCandidate& value) {
    out = OrderedJson::object();
    out["id"] = value.id;
    out["name"] = value.name;
    out["kind"] = value.kind;
    out["confidence"] = shortest_float(value.confidence);
    out["firstSeen"] = value.firstSeen;
    out["chapters"] = value.chapters;
    out["description"] = value.description;
    out["coverage"] = value.coverage;
    out["evidence"] = value.evidence;
    out["proposedCodexDescription"] = value.proposedCodexDescription;
    out["warnings"] = value.warnings;
    core::encode_field(out, "existingCodexPath", value.existingCodexPath);
}

// Checks run in this order: nesting depth, JSON syntax, repeated keys, then shape and fields, so a
// text with several faults reports the earliest of these.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> read_candidates_response(std::string_view text) {
    // One set of keys for each object still open, the innermost last. The parser by itself would
    // let a later duplicate overwrite the earlier one, so repeats have to be caught during
    // parsing.
    std::vector<std::set<std::string>> seen;
    std::optional<std::string> duplicate;
    Json value;
    if (core::json_nesting_exceeds(text)) return std::unexpected(std::string(core::kJsonTooDeepMessage));
    try {
        value = Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
            switch (event) {
                case Json::parse_event_t::object_start: seen.emplace_back(); break;
                case Json::parse_event_t::object_end:
                    if (!seen.empty()) seen.pop_back();
                    break;
                case Json::parse_event_t::key: {
                    const std::string& key = parsed.get_ref<const std::string&>();
                    // The same key in two sibling or nested objects is fine, as each object has
                    // its own set: two candidates may both have "name", but one with "name" twice
                    // fails. Only the first repeat is remembered for the message.
                    if (!seen.empty() && is_known_key(key) && !seen.back().insert(key).second && !duplicate)
                        duplicate = "duplicate field `" + key + "`";
                    break;
                }
                default: break;
            }
            return true;
        });
    } catch (const std::exception& error) {
        return std::unexpected(core::json_error_text(error));
    }
    if (duplicate) return std::unexpected(*duplicate);
    // An array passes too and is left to the decoder; a string, number, true, false or null gets
    // the type error here.
    if (!value.is_object() && !value.is_array())
        return std::unexpected(
            core::detail::type_failure(value, "struct ManuscriptCharacterCandidatesResponse", false));
    ManuscriptCharacterCandidatesResponse response;
    if (auto err = core::decode_record_value(value, response)) return std::unexpected(*err);
    return response;
}

std::string write_candidates_response_indented(const ManuscriptCharacterCandidatesResponse& response) {
    OrderedJson json = response;
    // Invalid UTF-8 is replaced with U+FFFD, where the default handler would throw. Valid
    // non-ASCII text is written unescaped.
    return json.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// The order of first appearance is kept, and comparison after trimming is case-sensitive: {" Ann",
// "", "Ann", "ann"} gives {"Ann", "ann"}.
std::vector<std::string> clean_text_list(std::vector<std::string> values) {
    std::vector<std::string> out;
    for (auto& value : values) {
        std::string t = trimmed(value);
        if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
        out.push_back(std::move(t));
    }
    return out;
}

// A word missing from the domain's table becomes "other", a blank one included; "Tech" for an item
// becomes "technology".
std::string normalize_candidate_kind(std::string_view kind, CandidateDomain domain) {
    return std::string(look_up(kind_table(domain), vocabulary_key(kind)).value_or("other"));
}

// Unlike a kind, an unknown coverage word is dropped. Two spellings of one entry collapse:
// "duplicate" and "possible-duplicate" give a single "possibly-duplicate".
std::vector<std::string> normalize_candidate_coverage(const std::vector<std::string>& coverage) {
    std::vector<std::string> out;
    for (const auto& word : coverage) {
        auto mapped = look_up(coverage_table(), vocabulary_key(word));
        if (!mapped || std::find(out.begin(), out.end(), *mapped) != out.end()) continue;
        out.emplace_back(*mapped);
    }
    return out;
}

std::vector<ManuscriptCharacterCandidate> normalize_candidates(std::vector<ManuscriptCharacterCandidate> candidates,
                                                               CandidateDomain domain, std::size_t limit) {
    std::vector<ManuscriptCharacterCandidate> out;
    for (auto& c : candidates) {
        // Counts kept candidates, so nameless ones don't use up the limit.
        if (out.size() >= limit) break;
        c.name = trimmed(c.name);
        if (c.name.empty()) continue;
        const std::string id = trimmed(c.id);
        // A blank id is made from the name; the next line does the same when nothing of the given
        // id survives slugify.
        c.id = core::slugify(id.empty() ? c.name : id);
        if (c.id.empty()) c.id = core::slugify(c.name);
        c.kind = normalize_candidate_kind(c.kind, domain);
        // Must precede the clamp: comparisons with NaN are false, so std::clamp would pass it
        // through. Positive infinity is simply clamped to 1.
        if (std::isnan(c.confidence)) c.confidence = 0.0F;
        c.confidence = std::clamp(c.confidence, 0.0F, 1.0F);
        c.firstSeen = trimmed(c.firstSeen);
        c.chapters = clean_text_list(std::move(c.chapters));
        // Cut after cleaning, so blanks and repeats don't take up places.
        if (c.chapters.size() > 24) c.chapters.resize(24);
        c.description = trimmed(c.description);
        c.coverage = normalize_candidate_coverage(c.coverage);
        std::vector<ManuscriptCharacterEvidence> anchors;
        for (auto& anchor : c.evidence) {
            if (anchors.size() >= 8) break;
            anchor.sourcePath = trimmed(anchor.sourcePath);
            anchor.chapter = trimmed(anchor.chapter);
            anchor.quote = trimmed(anchor.quote);
            // An anchor with at least one filled field stays; wholly blank ones go and don't count
            // towards the eight.
            if (anchor.sourcePath.empty() && anchor.chapter.empty() && anchor.quote.empty()) continue;
            anchors.push_back(std::move(anchor));
        }
        c.evidence = std::move(anchors);
        c.proposedCodexDescription = trimmed(c.proposedCodexDescription);
        if (c.proposedCodexDescription.empty()) c.proposedCodexDescription = c.description;
        c.warnings = clean_text_list(std::move(c.warnings));
        if (c.warnings.size() > 8) c.warnings.resize(8);
        c.existingCodexPath = trimmed_or_null(c.existingCodexPath);
        out.push_back(std::move(c));
    }
    return out;
}

// With refresh the response gets the current time and loses its response and provenance ids;
// without it the stored values are kept, only trimmed, so reloading a cache doesn't make it look
// new. A given evidenceCount replaces the one in the response.
ManuscriptCharacterCandidatesResponse normalize_candidates_response(ManuscriptCharacterCandidatesResponse response,
                                                                    std::optional<std::uint64_t> evidenceCount,
                                                                    bool refresh, CandidateDomain domain) {
    response.summary = trimmed(response.summary);
    response.contextSummary = trimmed(response.contextSummary);
    if (evidenceCount) response.evidenceCount = *evidenceCount;
    if (refresh) {
        response.generatedAt = core::utc_timestamp_now();
        response.responseId.reset();
        response.provenanceId.reset();
    } else {
        response.generatedAt = trimmed(response.generatedAt);
        response.responseId = trimmed_or_null(response.responseId);
        response.provenanceId = trimmed_or_null(response.provenanceId);
    }
    response.sourceSelectionHash = trimmed_or_null(response.sourceSelectionHash);
    // Has to run before the summary is made up, as the count must be of the candidates that
    // remain: one left gives "Found 1 item candidate.", none gives "Found 0 item candidates."
    response.candidates = normalize_candidates(std::move(response.candidates), domain);
    if (response.summary.empty()) {
        const std::size_t n = response.candidates.size();
        response.summary = "Found " + std::to_string(n) + " " + std::string(domain_word(domain)) + " candidate" +
                           (n == 1 ? "" : "s") + ".";
    }
    if (response.contextSummary.empty()) response.contextSummary = "Analyzed manuscript-page evidence.";
    return response;
}

fs::path candidates_cache_path(const fs::path& bookRoot, CandidateDomain domain) {
    return bookRoot / ".folionest" / "manuscript-intelligence" / (std::string(domain_plural_word(domain)) + ".json");
}

std::expected<void, std::string> write_candidates_cache(const fs::path& bookRoot, CandidateDomain domain,
                                                        const ManuscriptCharacterCandidatesResponse& response) {
    const fs::path path = candidates_cache_path(bookRoot, domain);
    // The write goes to the path metadata_file_path returns, and an error from it ends the call
    // before the file is replaced.
    auto checked = project::metadata_file_path(bookRoot, "manuscript-intelligence/" + core::path_text(path.filename()));
    if (!checked) return std::unexpected(std::move(checked.error()));
    return core::replace_file_atomically(*checked, write_candidates_response_indented(response) + "\n");
}

std::expected<ManuscriptCharacterCandidatesResponse, std::string> load_candidates_cache(const fs::path& bookRoot,
                                                                                        CandidateDomain domain) {
    const fs::path path = candidates_cache_path(bookRoot, domain);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Having no file yet is a normal state, not an error, and a failed status check is treated
    // alike. The empty response skips normalization, so its summary stays empty instead of
    // reporting 0 candidates found.
    if (ec || !fs::exists(status)) return empty_response();
    auto text = core::read_utf8_file(path);
    if (!text) return std::unexpected(text.error());
    if (core::trim(*text).empty()) return empty_response();
    auto response = read_candidates_response(*text);
    if (!response)
        return std::unexpected("Saved manuscript " + std::string(domain_word(domain)) +
                               " analysis is unreadable: " + response.error());
    // Normalizing again on load holds the file's content to the current limits and vocabularies,
    // whatever wrote it. nullopt and false keep its evidence count, time and ids.
    return normalize_candidates_response(std::move(*response), std::nullopt, false, domain);
}

namespace {

std::expected<ManuscriptCharacterCandidatesResponse, std::string> load_for(const std::string& projectPath,
                                                                           CandidateDomain domain) {
    auto book = project::resolve_book_root(projectPath);
    if (!book) return std::unexpected(book.error());
    return load_candidates_cache(*book, domain);
}

}  // namespace

std::expected<ManuscriptCharacterCandidatesResponse, std::string> load_manuscript_character_candidates(
    std::string projectPath) {
    return load_for(projectPath, CandidateDomain::character);
}
std::expected<ManuscriptCharacterCandidatesResponse, std::string> load_manuscript_item_candidates(
    std::string projectPath) {
    return load_for(projectPath, CandidateDomain::item);
}
std::expected<ManuscriptCharacterCandidatesResponse, std::string> load_manuscript_location_candidates(
    std::string projectPath) {
    return load_for(projectPath, CandidateDomain::location);
}

}  // namespace folionest::ai::intelligence
