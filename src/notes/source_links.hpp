#pragma once
// Note source links: a place in a note tied to a passage of a manuscript
// chapter, stored in the affordances store and found again on request.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "notes/affordances_store.hpp"
#include "notes/markers.hpp"
#include "notes/records.hpp"
#include "notes/requests.hpp"

namespace folionest::notes {

// "{prefix}:{note}:{anchor}:{target}:{fnv1a of passage}:{source}"; a second
// insert with the same key is skipped.
std::string note_source_link_migration_key(std::string_view prefix, std::string_view note_path,
                                           const NoteLocationMarker& marker, std::string_view target_path);

// Stores one link per marker from `note_path` (marker anchors already count
// UTF-16 units of the stored note text) to the passage in `target_path`.
// `key_prefix` is "legacy" for migrated notes and "captured" for saved AI
// replies. All rows of a call are stored or none; answers how many rows were
// new. No markers: answers 0 without touching anything.
std::expected<std::uint64_t, std::string> insert_note_source_link(const std::filesystem::path& book_root,
                                                                  std::string_view note_path,
                                                                  std::string_view target_path,
                                                                  const std::vector<NoteLocationMarker>& markers,
                                                                  std::string_view key_prefix);

// The inserts of insert_note_source_link on an open connection, inside the
// caller's transaction; paths are the stored '/' forms, already checked.
std::expected<std::uint64_t, std::string> insert_note_source_links_in(sqlite3* db, std::string_view target_text,
                                                                      std::string_view note,
                                                                      std::string_view target,
                                                                      const std::vector<NoteLocationMarker>& markers,
                                                                      std::string_view key_prefix,
                                                                      std::string_view now);

std::expected<std::vector<NoteSourceLink>, std::string> list_note_source_links(
    const ListNoteSourceLinksRequest& request);
std::expected<NoteSourceLinkResolution, std::string> resolve_note_source_link(
    const ResolveNoteSourceLinkRequest& request);

}  // namespace folionest::notes
