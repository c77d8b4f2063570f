/*
 * Declares the records for a manuscript's candidates and the steps between JSON text and the
 * cache: read, normalize, write and load. One set of records serves characters, items and
 * locations alike, despite the record names, and no field tells which of them a record is for, so
 * the domain has to be passed to each step that depends on it. Reading, writing and loading return
 * a failure as a string; normalizing has no error result and drops or replaces what it can't use.
 */
#pragma once
// Character, item and location candidates: the records, their cleaning, and
// the per-book cache file of each kind.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.hpp"
#include "core/json.hpp"

namespace folionest::ai::intelligence {

// The domain picks the wording, the kind vocabulary and the cache file. A new enumerator needs a
// case in each switch in candidates.cpp: those fall back to the character values, so a forgotten
// one could end up sharing characters.json.
enum class CandidateDomain { character, item, location };

std::string_view domain_word(CandidateDomain domain);         // "character"
std::string_view domain_plural_word(CandidateDomain domain);  // "characters"
std::string_view domain_mode(CandidateDomain domain);         // "manuscript-character-discovery"

struct ManuscriptCharacterEvidence {
    std::string sourcePath;
    std::string chapter;
    std::string quote;
};
FOLIONEST_REQUEST(ManuscriptCharacterEvidence, DEFAULTED(sourcePath), DEFAULTED(chapter), DEFAULTED(quote))
FOLIONEST_RESULT(ManuscriptCharacterEvidence, sourcePath, chapter, quote)

struct ManuscriptCharacterCandidate {
    std::string id;
    std::string name;
    std::string kind;
    // Held to the range 0 to 1 by normalize_candidates, not by the type.
    float confidence = 0.0F;
    std::string firstSeen;
    std::vector<std::string> chapters;
    std::string description;
    std::vector<std::string> coverage;
    std::vector<ManuscriptCharacterEvidence> evidence;
    // Filled from description when normalizing finds it blank.
    std::string proposedCodexDescription;
    std::vector<std::string> warnings;
    std::optional<std::string> existingCodexPath;
};
FOLIONEST_REQUEST(ManuscriptCharacterCandidate, DEFAULTED(id), DEFAULTED(name), DEFAULTED(kind), DEFAULTED(confidence),
                  DEFAULTED(firstSeen), DEFAULTED(chapters), DEFAULTED(description), DEFAULTED(coverage),
                  DEFAULTED(evidence), DEFAULTED(proposedCodexDescription), DEFAULTED(warnings),
                  OPTIONAL(existingCodexPath))
// Written by hand: the confidence goes out in its shortest 32-bit form.
void to_json(OrderedJson& out, const ManuscriptCharacterCandidate& value);

struct ManuscriptCharacterCandidatesResponse {
    std::string summary;
    std::string contextSummary;
    // Supplied by the caller or the stored file; it isn't derived from candidates.
    std::uint64_t evidenceCount = 0;
    std::string generatedAt;
    std::optional<std::string> responseId;
    std::optional<std::string> provenanceId;
    // Unlike the two ids above, this survives a refresh; a blank one becomes nullopt.
    std::optional<std::string> sourceSelectionHash;
    std::vector<ManuscriptCharacterCandidate> candidates;
};
FOLIONEST_REQUEST(ManuscriptCharacterCandidatesResponse, DEFAULTED(summary), DEFAULTED(contextSummary),
                  DEFAULTED(evidenceCount), DEFAULTED(generatedAt), OPTIONAL(responseId), OPTIONAL(provenanceId),
                  OPTIONAL(sourceSelectionHash), DEFAULTED(candidates))
FOLIONEST_RESULT(ManuscriptCharacterCandidatesResponse, summary, contextSummary, evidenceCount, generatedAt,
                 responseId, provenanceId, sourceSelectionHash, candidates)

// Strict reading: one JSON value with only white space around it, a known key
// given twice fails, unknown keys are skipped. The error is the reader's text.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> read_candidates_response(std::string_view text);
// Two spaces a level (the cache file), without the final line feed.
std::string write_candidates_response_indented(const ManuscriptCharacterCandidatesResponse& response);

// normalize_candidates_response relies on this default, so it bounds each list loaded from a
// cache. The 24 for chapters in candidates.cpp is a separate number.
inline constexpr std::size_t kCandidateLimit = 24;

std::vector<std::string> clean_text_list(std::vector<std::string> values);
std::string normalize_candidate_kind(std::string_view kind, CandidateDomain domain);
std::vector<std::string> normalize_candidate_coverage(const std::vector<std::string>& coverage);
// Takes the list by value and moves from it, so a caller done with its list can pass it with
// std::move to spare a copy. A limit of 0 gives an empty list.
std::vector<ManuscriptCharacterCandidate> normalize_candidates(std::vector<ManuscriptCharacterCandidate> candidates,
                                                               CandidateDomain domain,
                                                               std::size_t limit = kCandidateLimit);
ManuscriptCharacterCandidatesResponse normalize_candidates_response(ManuscriptCharacterCandidatesResponse response,
                                                                    std::optional<std::uint64_t> evidenceCount,
                                                                    bool refresh, CandidateDomain domain);

std::filesystem::path candidates_cache_path(const std::filesystem::path& bookRoot, CandidateDomain domain);
// Replaces the file atomically, so a failed write keeps the last result.
std::expected<void, std::string> write_candidates_cache(const std::filesystem::path& bookRoot, CandidateDomain domain,
                                                        const ManuscriptCharacterCandidatesResponse& response);
// A missing or blank file gives an empty response without error; an existing file that can't be
// read or decoded gives an error.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> load_candidates_cache(
    const std::filesystem::path& bookRoot, CandidateDomain domain);

// Commands `load_manuscript_*_candidates`.
std::expected<ManuscriptCharacterCandidatesResponse, std::string> load_manuscript_character_candidates(
    std::string projectPath);
std::expected<ManuscriptCharacterCandidatesResponse, std::string> load_manuscript_item_candidates(
    std::string projectPath);
std::expected<ManuscriptCharacterCandidatesResponse, std::string> load_manuscript_location_candidates(
    std::string projectPath);

}  // namespace folionest::ai::intelligence
