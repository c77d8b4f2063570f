#pragma once
// Opening and saving documents, section overviews, beat sheets, editor
// positions and picture references.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manuscript/records.hpp"
#include "manuscript/requests.hpp"

namespace folionest::manuscript {

// The refusal of a save whose file changed on disk since the page read it.
inline constexpr std::string_view kDocumentChangedOnDisk =
    "This document was changed on disk by another program since it was opened, so it was not saved over.";
// The refusal of a save whose file another program deleted or moved since the
// page read it: it is not made again unasked.
inline constexpr std::string_view kDocumentGoneFromDisk =
    "This document was deleted or moved by another program since it was opened, so it was not saved again.";

std::expected<MarkdownDocument, std::string> read_markdown_document(std::string_view project_path,
                                                                    std::string_view relative_path);
std::expected<DocumentResult, std::string> save_markdown_document(const SaveMarkdownDocumentRequest& request);
// The document of a text known to be the file's (its title numbered as the tree numbers it).
std::expected<MarkdownDocument, std::string> document_of_text(const std::filesystem::path& project,
                                                              std::string_view relative, std::string content);
std::expected<std::string, std::string> markdown_document_title(const std::filesystem::path& project,
                                                                std::string_view relative, std::string_view content);
std::expected<std::optional<MarkdownDocument>, std::string> find_section_document(std::string_view project_path,
                                                                                  std::string_view section);
std::expected<MarkdownDocument, std::string> read_tree_entry(std::string_view project_path,
                                                             std::string_view relative_path);
std::string beat_sheet_front_matter(std::string_view chapter);
std::expected<MarkdownDocument, std::string> open_or_create_beat_sheet_for_manuscript_unit(
    const OpenOrCreateBeatSheetRequest& request);
std::expected<std::optional<DocumentPosition>, std::string> get_document_position(
    const GetDocumentPositionRequest& request);
std::expected<DocumentPosition, std::string> save_document_position(const SaveDocumentPositionRequest& request);
std::expected<ResolvedAsset, std::string> resolve_asset(std::string_view project_path, std::string_view document_path,
                                                        std::string_view asset_ref);

}  // namespace folionest::manuscript
