/*
 * Binds the commands that list, read, save and rearrange manuscript documents. Lookups pass a few
 * required strings straight to the body, and commands with richer input decode a request record
 * first. In both forms a failed read is returned as the error and the body is not called.
 */
#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/requests.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/units.hpp"

namespace folionest::commands {

namespace {

namespace ms = folionest::manuscript;

// Key order is parameter order. For resolve_asset the wrapper calls the body with projectPath,
// documentPath and assetRef in that sequence; if documentPath cannot be read, assetRef is not
// looked at and the body does not run. Since every value is a string, swapping two keys would
// still compile and would hand the body the wrong values. Note that list_tree_entries runs
// open_tree_entries, so the command and function names differ there.
constexpr CommandBinding kManuscriptBindings[] = {
    {"list_tree_entries", &string_keys_wrapper<&ms::open_tree_entries, "projectPath", "section">},
    {"find_section_document", &string_keys_wrapper<&ms::find_section_document, "projectPath", "section">},
    {"read_tree_entry", &string_keys_wrapper<&ms::read_tree_entry, "projectPath", "relativePath">},
    {"read_markdown_document", &string_keys_wrapper<&ms::read_markdown_document, "projectPath", "relativePath">},
    {"resolve_asset", &string_keys_wrapper<&ms::resolve_asset, "projectPath", "documentPath", "assetRef">},
    {"save_markdown_document", &request_wrapper<ms::SaveMarkdownDocumentRequest, &ms::save_markdown_document>},
    {"get_document_position", &request_wrapper<ms::GetDocumentPositionRequest, &ms::get_document_position>},
    {"save_document_position", &request_wrapper<ms::SaveDocumentPositionRequest, &ms::save_document_position>},
    {"create_manuscript_unit", &request_wrapper<ms::CreateManuscriptUnitRequest, &ms::create_manuscript_unit>},
    {"create_section_item", &request_wrapper<ms::CreateSectionItemRequest, &ms::create_section_item>},
    {"rename_manuscript_entry", &request_wrapper<ms::RenameManuscriptEntryRequest, &ms::rename_manuscript_entry>},
    {"move_manuscript_entry", &request_wrapper<ms::MoveManuscriptEntryRequest, &ms::move_manuscript_entry>},
    {"reorder_manuscript_unit", &request_wrapper<ms::ReorderManuscriptUnitRequest, &ms::reorder_manuscript_unit>},
    {"normalize_manuscript_sequence",
     &request_wrapper<ms::NormalizeManuscriptSequenceRequest, &ms::normalize_manuscript_sequence>},
    {"open_or_create_beat_sheet_for_manuscript_unit",
     &request_wrapper<ms::OpenOrCreateBeatSheetRequest, &ms::open_or_create_beat_sheet_for_manuscript_unit>},
};

}  // namespace

std::span<const CommandBinding> manuscript_bindings() {
    return kManuscriptBindings;
}

}  // namespace folionest::commands
