#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/requests.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/units.hpp"

namespace folionest::commands {

namespace {

namespace ms = folionest::manuscript;

#define FOLIONEST_STRING_ARG(var, key)                                       \
    auto var = read_string_arg(call.name, key, call.args);                   \
    if (!var) return std::unexpected(std::move(var.error()));

CommandOutcome list_tree_entries(const CommandCall& call) {
    FOLIONEST_STRING_ARG(projectPath, "projectPath")
    FOLIONEST_STRING_ARG(section, "section")
    return outcome_of(ms::list_tree_entries(*projectPath, *section));
}

CommandOutcome find_section_document(const CommandCall& call) {
    FOLIONEST_STRING_ARG(projectPath, "projectPath")
    FOLIONEST_STRING_ARG(section, "section")
    return outcome_of(ms::find_section_document(*projectPath, *section));
}

CommandOutcome read_tree_entry(const CommandCall& call) {
    FOLIONEST_STRING_ARG(projectPath, "projectPath")
    FOLIONEST_STRING_ARG(relativePath, "relativePath")
    return outcome_of(ms::read_tree_entry(*projectPath, *relativePath));
}

CommandOutcome read_markdown_document(const CommandCall& call) {
    FOLIONEST_STRING_ARG(projectPath, "projectPath")
    FOLIONEST_STRING_ARG(relativePath, "relativePath")
    return outcome_of(ms::read_markdown_document(*projectPath, *relativePath));
}

CommandOutcome resolve_asset(const CommandCall& call) {
    FOLIONEST_STRING_ARG(projectPath, "projectPath")
    FOLIONEST_STRING_ARG(documentPath, "documentPath")
    FOLIONEST_STRING_ARG(assetRef, "assetRef")
    return outcome_of(ms::resolve_asset(*projectPath, *documentPath, *assetRef));
}

#undef FOLIONEST_STRING_ARG

template <class Request, auto Body>
CommandOutcome request_command(const CommandCall& call) {
    return with_request<Request>(call, [](const Request& request) { return Body(request); });
}

constexpr CommandBinding kBindings[] = {
    {"list_tree_entries", &list_tree_entries},
    {"find_section_document", &find_section_document},
    {"read_tree_entry", &read_tree_entry},
    {"read_markdown_document", &read_markdown_document},
    {"resolve_asset", &resolve_asset},
    {"save_markdown_document", &request_command<ms::SaveMarkdownDocumentRequest, &ms::save_markdown_document>},
    {"get_document_position", &request_command<ms::GetDocumentPositionRequest, &ms::get_document_position>},
    {"save_document_position", &request_command<ms::SaveDocumentPositionRequest, &ms::save_document_position>},
    {"create_manuscript_unit", &request_command<ms::CreateManuscriptUnitRequest, &ms::create_manuscript_unit>},
    {"create_section_item", &request_command<ms::CreateSectionItemRequest, &ms::create_section_item>},
    {"rename_manuscript_entry", &request_command<ms::RenameManuscriptEntryRequest, &ms::rename_manuscript_entry>},
    {"move_manuscript_entry", &request_command<ms::MoveManuscriptEntryRequest, &ms::move_manuscript_entry>},
    {"reorder_manuscript_unit", &request_command<ms::ReorderManuscriptUnitRequest, &ms::reorder_manuscript_unit>},
    {"normalize_manuscript_sequence",
     &request_command<ms::NormalizeManuscriptSequenceRequest, &ms::normalize_manuscript_sequence>},
    {"open_or_create_beat_sheet_for_manuscript_unit",
     &request_command<ms::OpenOrCreateBeatSheetRequest, &ms::open_or_create_beat_sheet_for_manuscript_unit>},
};

}  // namespace

std::span<const CommandBinding> manuscript_bindings() {
    return kBindings;
}

}  // namespace folionest::commands
