/*
 * Converts a proposed codex change to a generic JSON value or compact text, and decodes it back
 * from JSON.
 */
#include "ai/providers/tool_records.hpp"

#include "core/decode.hpp"
#include "core/json.hpp"

namespace folionest::providers {

Json canon_mutation_proposal_to_json(const CanonMutationProposal& proposal) {
    OrderedJson ordered = proposal;
    return Json(ordered);
}

void serialize_canon_mutation_proposal(const CanonMutationProposal& proposal, std::string& out) {
    OrderedJson ordered = proposal;
    // Appends, so what `out` already holds stays in front.
    out += core::to_compact_json(ordered);
}

std::expected<CanonMutationProposal, std::string> decode_canon_mutation_proposal(const Json& value) {
    CanonMutationProposal proposal;
    // A returned value is the error; the partly filled proposal is then discarded.
    if (auto err = core::decode_record_value(value, proposal)) return std::unexpected(std::move(*err));
    return proposal;
}

}  // namespace folionest::providers
