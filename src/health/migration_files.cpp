/*
 * Builds the plan entry of one Markdown file from its relative path and text, with the front
 * matter parsed once for type, title and id.
 */
#include "health/migration_files.hpp"

#include "manuscript/unit_kinds.hpp"
#include "project/front_matter.hpp"
#include "project/titles.hpp"

namespace folionest::health {

MigrationPlanEntry build_migration_proposal(std::string_view relative, std::string_view text,
                                            std::size_t position) {
    const project::FrontMatter fm = project::parse_front_matter(text);
    MigrationPlanEntry entry;
    entry.currentPath = std::string(relative);
    entry.proposedPath = std::string(relative);
    entry.detectedType = manuscript::front_matter_unit_type(relative, fm.entries);
    // The front matter comes first, then the title derived from the path and text. The position is
    // used when no field is there and the derived title is empty: position 4 gives "Document 4".
    if (auto t = project::front_matter_value(fm.entries, "title")) entry.title = *t;
    else if (auto n = project::front_matter_value(fm.entries, "name")) entry.title = *n;
    else if (auto derived = project::derive_document_title(relative, text); !derived.empty()) entry.title = derived;
    else entry.title = "Document " + std::to_string(position);
    entry.id = project::front_matter_value(fm.entries, "id");
    entry.metadataAction = entry.id ? "Keep existing metadata" : "Add missing Folionest metadata";
    return entry;
}

}  // namespace folionest::health
