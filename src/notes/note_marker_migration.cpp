/*
 * Works in two phases over a book's Markdown files. The first reads everything and sorts each file
 * into untouched, skipped or to be rewritten, without changing a note. The second takes one
 * snapshot and then, note by note, stores the links and replaces the text. An error in the second
 * phase stops the run, and notes already handled stay rewritten.
 */
#include "notes/note_marker_migration.hpp"

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "notes/affordances_store.hpp"
#include "notes/markers.hpp"
#include "notes/source_links.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"
#include "project/paths.hpp"

namespace folionest::notes {

namespace {

struct WorkItem {
    std::string path;
    std::string cleaned;
    std::vector<NoteLocationMarker> markers;
    std::string linked_chapter;
};

// The first entry of the key with a non-empty value.
std::optional<std::string> first_filled(const project::FrontMatterEntries& entries, std::string_view key) {
    for (const auto& [k, v] : entries)
        if (k == key && !v.empty()) return v;
    return std::nullopt;
}

}  // namespace

std::expected<NoteMarkerMigrationResult, std::string> migrate_note_source_links(MigrateNoteSourceLinksRequest request) {
    auto root = project::resolve_book_root(request.projectPath);
    if (!root) return std::unexpected(root.error());
    {
        // Opened just to see that it can be: a failure ends the call before any note is read. The
        // block drops this handle before the real work.
        auto store = open_affordances_store(*root);
        if (!store) return std::unexpected(store.error());
    }
    std::vector<project::UnreadableFolder> unreadable;
    auto files = project::collect_markdown_files(*root, &unreadable);
    if (!files) return std::unexpected(files.error());

    NoteMarkerMigrationResult result;
    std::vector<WorkItem> work;
    for (const auto& file : *files) {
        if (file.read_error) {
            result.skippedMarkers.push_back(file.relative_path);
            continue;
        }
        if (file.text.find("[[locate:") == std::string::npos &&
            file.text.find("[[locate-inferred:") == std::string::npos)
            continue;
        const project::FrontMatter front = project::parse_front_matter(file.text);
        // A missing type compares unequal to "note", so such a file counts as skipped.
        const bool is_note = first_filled(front.entries, "type") == "note";
        const auto chapter = first_filled(front.entries, "linked_chapter");
        // A file that is not valid UTF-8 is never written back.
        if (!is_note || !chapter || core::trim(*chapter).empty() || !file.valid_utf8) {
            result.skippedMarkers.push_back(file.relative_path);
            continue;
        }
        // The whole file is parsed, so anchor offsets count from its start with the front matter
        // included.
        ParsedNoteMarkers parsed = parse_note_location_markers(file.text);
        // A note whose openings are all unclosed or blank is neither rewritten nor reported as
        // skipped.
        if (parsed.markers.empty()) continue;
        work.push_back({file.relative_path, std::move(parsed.text), std::move(parsed.markers), *chapter});
    }
    // Added before the early return, so unreadable folders are reported even when there is nothing
    // to migrate.
    for (const auto& folder : unreadable) result.skippedMarkers.push_back(folder.relative_path);
    if (work.empty()) return result;

    std::vector<std::string> paths;
    for (const auto& item : work) paths.push_back(item.path);
    auto snapshot = versions::take_project_snapshot(*root, paths, kNoteMarkerSnapshotReason);
    if (!snapshot) return std::unexpected(snapshot.error());
    result.snapshot = std::move(*snapshot);

    for (const auto& item : work) {
        // Links go in before the text is replaced, so a failed insert leaves this note's markers
        // in place.
        auto inserted = insert_note_source_link(*root, item.path, item.linked_chapter, item.markers, "legacy");
        if (!inserted) return std::unexpected(inserted.error());
        if (*inserted == 0) continue;  // every link exists already: the note stays as it is
        if (auto checked = project::validate_relative_path(item.path, "Note path"); !checked)
            return std::unexpected(checked.error());
        if (auto written = core::replace_file_atomically(project::join_relative(*root, item.path), item.cleaned);
            !written)
            return std::unexpected(written.error());
        result.modifiedFiles.push_back(item.path);
        // Counts links, not notes: a note with three new links adds 3.
        result.migratedCount += *inserted;
    }
    return result;
}

}  // namespace folionest::notes
