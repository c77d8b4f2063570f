/*
 * Declares the calls that list, read, save and archive research items, add or delete their links
 * and notes, look up a citation and import an attachment; each takes its request by value and
 * reports failure as a message in the expected's error.
 */
#pragma once
// The research desk's item, note, link, attachment and citation commands.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "research/records.hpp"
#include "research/requests.hpp"

namespace folionest::research {

std::expected<std::vector<ResearchItemSummary>, std::string> list_research_items(ListResearchItemsRequest request);
std::expected<ResearchItemDetail, std::string> get_research_item(GetResearchItemRequest request);
std::expected<ResearchItemDetail, std::string> archive_research_item(ArchiveResearchItemRequest request);
std::expected<ResearchItemDetail, std::string> save_research_item(SaveResearchItemRequest request);

std::expected<ResearchLink, std::string> add_research_link(AddResearchLinkRequest request);
std::expected<ResearchNote, std::string> add_research_note(AddResearchNoteRequest request);
std::expected<void, std::string> delete_research_link(DeleteResearchLinkRequest request);
std::expected<void, std::string> delete_research_note(DeleteResearchNoteRequest request);

// Has three outcomes: an error when the lookup itself fails, an empty optional when it succeeds
// without an item, and otherwise the full detail.
std::expected<std::optional<ResearchItemDetail>, std::string> resolve_research_citation(
    ResolveResearchCitationRequest request);
std::expected<ResearchAttachment, std::string> import_research_attachment(ImportResearchAttachmentRequest request);

}  // namespace folionest::research
