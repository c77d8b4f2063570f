/*
 * Ties places in notes to passages of a manuscript and keeps these ties as rows of
 * note_source_links. Inserting reads the target text, anchors each marker's passage in it and
 * writes a row under a key built from the marker, so that repeating the same insert adds nothing.
 * Listing returns the stored rows of one note without looking at the manuscript. Resolving loads
 * one row, searches the current manuscript text for its passage and writes the outcome back to
 * that row. Failures travel up as error strings.
 */
#include "notes/source_links.hpp"

#include "core/atomic_file.hpp"
#include "core/hashing.hpp"
#include "core/identifiers.hpp"
#include "notes/affordances_store.hpp"
#include "notes/anchoring.hpp"
#include "project/paths.hpp"

namespace folionest::notes {

namespace fs = std::filesystem;

namespace {

// Goes out as the message of a resolution whose passage was not found; that case is a normal
// answer and not an error.
constexpr const char* kNotResolved = "Folionest could not confidently find this passage in the linked manuscript.";

// The target is joined to the book folder as it stands, so both callers validate it first.
std::expected<std::string, std::string> read_linked_manuscript(const fs::path& book, std::string_view target) {
    auto text = core::read_utf8_file(project::join_relative(book, target));
    if (!text) return std::unexpected("Could not read linked manuscript: " + text.error());
    return text;
}

// One step is enough: SQLITE_DONE at once means that no row has this id. The column constant and
// note_source_link_from_row belong together, and list_note_source_links uses the same pair, so a
// change to the columns affects both queries.
std::expected<NoteSourceLink, std::string> load_link(sqlite3* db, std::string_view id) {
    const std::string sql = std::string("SELECT ") + kNoteSourceLinkColumns + " FROM note_source_links WHERE id = ?1";
    auto statement = prepare_statement(db, sql.c_str());
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, id);
    const int rc = sqlite3_step(statement->get());
    if (rc == SQLITE_DONE) return std::unexpected("Source link not found.");
    if (rc != SQLITE_ROW) return std::unexpected(store_error_text(db));
    return note_source_link_from_row(statement->get());
}

}  // namespace

// The passage goes in as a hash, which keeps the key short however long the passage is. Prefix
// "captured", note "notes/a.md", offset 12 and target "one.md" give
// "captured:notes/a.md:12:one.md:", then the hash, a colon and the marker's source. If the format
// changed, links already stored would no longer match their markers, and a repeated insert would
// add them again.
std::string note_source_link_migration_key(std::string_view prefix, std::string_view note_path,
                                           const NoteLocationMarker& marker, std::string_view target_path) {
    return std::string(prefix) + ":" + std::string(note_path) + ":" + std::to_string(marker.anchor_offset) + ":" +
           std::string(target_path) + ":" + core::fnv1a_hex(marker.passage) + ":" + marker.source;
}

// One prepared statement serves all markers, and ?13 gives every row of a call the same created_at
// and updated_at. A failed step returns at once and leaves the rows already inserted to the
// caller's transaction, so the caller must not commit after an error.
std::expected<std::uint64_t, std::string> insert_note_source_links_in(sqlite3* db, std::string_view target_text,
                                                                      std::string_view note,
                                                                      std::string_view target,
                                                                      const std::vector<NoteLocationMarker>& markers,
                                                                      std::string_view key_prefix,
                                                                      std::string_view now) {
    auto statement = prepare_statement(
        db,
        "INSERT OR IGNORE INTO note_source_links (id, note_path, note_anchor_offset, target_path, "
        "target_start_offset, target_end_offset, target_selected_text, target_prefix_text, target_suffix_text, "
        "label, status, source, migration_key, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '', ?10, ?11, ?12, ?13, ?13)");
    if (!statement) return std::unexpected(statement.error());
    sqlite3_stmt* s = statement->get();
    std::uint64_t inserted = 0;
    for (const auto& marker : markers) {
        const auto anchor = anchor_new_link_passage(target_text, marker.passage);
        // The id is new on each call and cannot reveal a repeat; the migration key does that.
        const std::string id = core::new_uuid_v4();
        const std::string key = note_source_link_migration_key(key_prefix, note, marker, target);
        // A statement that has been stepped must be reset before it is bound again. The reset
        // keeps the old bindings, so all thirteen parameters are bound anew for each marker.
        sqlite3_reset(s);
        bind_text(s, 1, id);
        bind_text(s, 2, note);
        sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(marker.anchor_offset));
        bind_text(s, 4, target);
        sqlite3_bind_int64(s, 5, anchor.start);
        sqlite3_bind_int64(s, 6, anchor.end);
        bind_text(s, 7, marker.passage);
        bind_text(s, 8, anchor.prefix);
        bind_text(s, 9, anchor.suffix);
        bind_text(s, 10, anchor.status);
        bind_text(s, 11, marker.source);
        bind_text(s, 12, key);
        bind_text(s, 13, now);
        if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(store_error_text(db));
        // An ignored insert also ends in SQLITE_DONE but changes no row, so this adds 1 for a new
        // link and 0 for a known one. Three markers of which two share a key add 2 on the first
        // run and 0 on the next.
        inserted += static_cast<std::uint64_t>(sqlite3_changes(db));
    }
    return inserted;
}

std::expected<std::uint64_t, std::string> insert_note_source_link(const fs::path& book_root,
                                                                  std::string_view note_path,
                                                                  std::string_view target_path,
                                                                  const std::vector<NoteLocationMarker>& markers,
                                                                  std::string_view key_prefix) {
    // Comes before the path checks, so an empty list answers 0 even when a path is invalid.
    if (markers.empty()) return 0;
    if (auto checked = project::validate_relative_path(note_path, "Note path"); !checked)
        return std::unexpected(checked.error());
    if (auto checked = project::validate_relative_path(target_path, "Target path"); !checked)
        return std::unexpected(checked.error());
    // The manuscript is read before the store is opened, so an unreadable target ends the call
    // with no transaction begun.
    auto text = read_linked_manuscript(book_root, target_path);
    if (!text) return std::unexpected(text.error());
    auto db = open_affordances_store(book_root);
    if (!db) return std::unexpected(db.error());
    // Declared after db and therefore destroyed before it, while the connection it uses still
    // exists.
    StoreTransaction transaction{db->get()};
    if (auto begun = transaction.begin(); !begun) return std::unexpected(begun.error());
    // Both paths are stored with forward slashes because list_note_source_links looks a note up in
    // that form.
    auto inserted =
        insert_note_source_links_in(db->get(), *text, project::forward_slashes(note_path),
                                    project::forward_slashes(target_path), markers, key_prefix,
                                    core::utc_timestamp_now());
    if (!inserted) return std::unexpected(inserted.error());
    if (auto committed = transaction.commit(); !committed) return std::unexpected(committed.error());
    return inserted;
}

// Rows come in the order of their place in the note, and the id settles ties so that the order is
// stable. One unreadable row fails the whole call, so no partial list is returned. Offsets and
// status are as the last insert or resolve left them.
std::expected<std::vector<NoteSourceLink>, std::string> list_note_source_links(
    const ListNoteSourceLinksRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    if (auto checked = project::validate_relative_path(request.notePath, "Note path"); !checked)
        return std::unexpected(checked.error());
    const std::string key = project::forward_slashes(request.notePath);
    auto db = open_affordances_store(*book);
    if (!db) return std::unexpected(db.error());
    const std::string sql = std::string("SELECT ") + kNoteSourceLinkColumns +
                            " FROM note_source_links WHERE note_path = ?1 ORDER BY note_anchor_offset, id";
    auto statement = prepare_statement(db->get(), sql.c_str());
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, key);
    std::vector<NoteSourceLink> links;
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(store_error_text(db->get()));
        auto link = note_source_link_from_row(statement->get());
        if (!link) return std::unexpected(link.error());
        links.push_back(std::move(*link));
    }
    return links;
}

std::expected<NoteSourceLinkResolution, std::string> resolve_note_source_link(
    const ResolveNoteSourceLinkRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    NoteSourceLink link;
    {
        // This connection belongs to the inner block, so it is gone before the manuscript is read
        // and searched; the write further down opens its own.
        auto db = open_affordances_store(*book);
        if (!db) return std::unexpected(db.error());
        auto loaded = load_link(db->get(), request.linkId);
        if (!loaded) return std::unexpected(loaded.error());
        link = std::move(*loaded);
    }
    // The path comes out of a stored row, so it is checked again before it is joined to the book
    // folder.
    if (auto checked = project::validate_relative_path(link.targetPath, "Target path"); !checked)
        return std::unexpected(checked.error());
    auto text = read_linked_manuscript(*book, link.targetPath);
    if (!text) return std::unexpected(text.error());
    const auto range = relocate_link_passage(*text, {link.targetSelectedText, link.targetStartOffset,
                                                     link.targetEndOffset, link.targetPrefixText,
                                                     link.targetSuffixText});
    auto db = open_affordances_store(*book);
    if (!db) return std::unexpected(db.error());
    const std::string now = core::utc_timestamp_now();
    NoteSourceLinkResolution resolution;
    if (range) {
        link.status = "active";
        // The search answers in bytes while the row holds UTF-16 offsets. After a single leading
        // "é", byte 2 of the text is UTF-16 offset 1.
        link.targetStartOffset = utf16_offset_of_byte(*text, range->first);
        link.targetEndOffset = utf16_offset_of_byte(*text, range->second);
        auto statement = prepare_statement(db->get(),
                                           "UPDATE note_source_links SET status = ?1, target_start_offset = ?2, "
                                           "target_end_offset = ?3, updated_at = ?4 WHERE id = ?5");
        if (!statement) return std::unexpected(statement.error());
        bind_text(statement->get(), 1, link.status);
        sqlite3_bind_int64(statement->get(), 2, link.targetStartOffset);
        sqlite3_bind_int64(statement->get(), 3, link.targetEndOffset);
        bind_text(statement->get(), 4, now);
        bind_text(statement->get(), 5, link.id);
        if (sqlite3_step(statement->get()) != SQLITE_DONE) return std::unexpected(store_error_text(db->get()));
        resolution.startOffset = link.targetStartOffset;
        resolution.endOffset = link.targetEndOffset;
    } else {
        // Only the status and the timestamp change. The last known offsets stay in the row and
        // feed the next search, so the link can become active again if the passage returns.
        link.status = "unresolved";
        auto statement =
            prepare_statement(db->get(), "UPDATE note_source_links SET status = ?1, updated_at = ?2 WHERE id = ?3");
        if (!statement) return std::unexpected(statement.error());
        bind_text(statement->get(), 1, link.status);
        bind_text(statement->get(), 2, now);
        bind_text(statement->get(), 3, link.id);
        if (sqlite3_step(statement->get()) != SQLITE_DONE) return std::unexpected(store_error_text(db->get()));
        resolution.message = kNotResolved;
    }
    link.updatedAt = now;
    resolution.resolved = range.has_value();
    // Copied before the next line moves the link away.
    resolution.targetPath = link.targetPath;
    resolution.link = std::move(link);
    return resolution;
}

}  // namespace folionest::notes
