#pragma once
// Prose annotations: coded marks on passages of a document, kept in the
// affordances store and found again in the current text at every listing.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "notes/records.hpp"
#include "notes/requests.hpp"

namespace folionest::notes {

std::expected<ProseAnnotation, std::string> create_prose_annotation(const CreateProseAnnotationRequest& request);
std::expected<ProseAnnotation, std::string> update_prose_annotation(const UpdateProseAnnotationRequest& request);
std::expected<void, std::string> delete_prose_annotation(const DeleteProseAnnotationRequest& request);

// The document's annotations with status and anchors as the current text
// gives them, in stored order (by stored start, then id). Never writes.
std::expected<std::vector<ProseAnnotation>, std::string> load_anchored_annotations(
    const std::filesystem::path& book_root, std::string_view document_path);
std::expected<std::vector<ProseAnnotation>, std::string> list_prose_annotations(
    const ListProseAnnotationsRequest& request);
std::expected<std::vector<ProseAnnotationSummary>, std::string> list_prose_annotation_summaries(
    const ListProseAnnotationSummariesRequest& request);

}  // namespace folionest::notes
