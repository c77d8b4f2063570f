#pragma once
// Moves the location markers of older notes into note source links: each
// note with a linked chapter gets one link per marker and loses the markers
// from its text. A project snapshot of exactly the notes to be rewritten is
// taken first; running it again changes nothing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "notes/requests.hpp"
#include "versions/project_snapshot.hpp"

namespace folionest::notes {

struct NoteMarkerMigrationResult {
    std::uint64_t migratedCount = 0;
    std::vector<std::string> modifiedFiles;
    // Files holding a marker opening that are not notes with a linked chapter
    // (or that cannot be rewritten because they are not valid UTF-8), and
    // files and folders that could not be read, so may hold markers.
    std::vector<std::string> skippedMarkers;
    std::optional<versions::ProjectSnapshot> snapshot;
};
FOLIONEST_RESULT(NoteMarkerMigrationResult, migratedCount, modifiedFiles, skippedMarkers, snapshot)

inline constexpr const char* kNoteMarkerSnapshotReason = "Migrate note location markers into Folionest affordances";

std::expected<NoteMarkerMigrationResult, std::string> migrate_note_source_links(MigrateNoteSourceLinksRequest request);

}  // namespace folionest::notes
