/*
 * Binds the commands that list, save, archive and import research items and manage their notes,
 * links and citations. Every row uses the request-record form, so each command expects its
 * arguments under "request" and its body receives an already decoded record, never raw JSON.
 */
#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "research/import.hpp"
#include "research/items.hpp"
#include "research/requests.hpp"

namespace folionest::commands {

namespace {

namespace rs = folionest::research;

// Adding and deleting have separate record types, for notes as for links, so changing what one
// command accepts leaves its counterpart alone. A body that came to need the application handle
// would have to move to app_request_wrapper.
constexpr CommandBinding kResearchBindings[] = {
    {"list_research_items", &request_wrapper<rs::ListResearchItemsRequest, &rs::list_research_items>},
    {"get_research_item", &request_wrapper<rs::GetResearchItemRequest, &rs::get_research_item>},
    {"save_research_item", &request_wrapper<rs::SaveResearchItemRequest, &rs::save_research_item>},
    {"archive_research_item", &request_wrapper<rs::ArchiveResearchItemRequest, &rs::archive_research_item>},
    {"add_research_note", &request_wrapper<rs::AddResearchNoteRequest, &rs::add_research_note>},
    {"delete_research_note", &request_wrapper<rs::DeleteResearchNoteRequest, &rs::delete_research_note>},
    {"add_research_link", &request_wrapper<rs::AddResearchLinkRequest, &rs::add_research_link>},
    {"delete_research_link", &request_wrapper<rs::DeleteResearchLinkRequest, &rs::delete_research_link>},
    {"import_research_attachment",
     &request_wrapper<rs::ImportResearchAttachmentRequest, &rs::import_research_attachment>},
    {"import_research_sources", &request_wrapper<rs::ImportResearchSourcesRequest, &rs::import_research_sources>},
    {"resolve_research_citation",
     &request_wrapper<rs::ResolveResearchCitationRequest, &rs::resolve_research_citation>},
};

}  // namespace

std::span<const CommandBinding> research_bindings() {
    return kResearchBindings;
}

}  // namespace folionest::commands
