/*
 * Keeps prose annotations as rows of a book's SQLite store and answers them with positions worked
 * out afresh from the document's present text. Creating and listing share one path: the document
 * is read whole, its front matter is cut off, and the snapshot, range and surrounding text of each
 * stored row go through reanchor_prose_annotation. The status and range found that way go into the
 * returned objects and are not written back to the store. Update and delete work by annotation id
 * and read no document. Errors travel as strings, and each command resolves the book root before
 * it opens the store.
 */
#include "notes/annotations.hpp"

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/text.hpp"
#include "notes/affordances_store.hpp"
#include "notes/anchoring.hpp"
#include "preferences/annotation_types.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::notes {

namespace fs = std::filesystem;

namespace {

struct AnnotatedDocument {
    std::string key;   // the stored document_path
    std::string text;  // the whole file
};

// The path is validated before it is joined to the book, so one that fails the check is not read.
// The key takes the '/' form because rows are matched by exact equality on document_path.
std::expected<AnnotatedDocument, std::string> read_annotated_document(const fs::path& book,
                                                                      std::string_view document_path) {
    if (auto checked = project::validate_relative_path(document_path, "Document path"); !checked)
        return std::unexpected(checked.error());
    auto text = core::read_utf8_file(project::join_relative(book, document_path));
    if (!text) return std::unexpected("Could not read annotated document: " + text.error());
    return AnnotatedDocument{project::forward_slashes(document_path), std::move(*text)};
}

// Takes an open connection instead of opening its own, so that create_prose_annotation can call it
// inside its transaction and see the row it has not yet committed. One row that cannot be read
// fails the whole list.
std::expected<std::vector<ProseAnnotation>, std::string> anchored_rows(sqlite3* db, const AnnotatedDocument& doc) {
    // Anchors are matched against the text after the front matter, so front matter edits do not
    // shift them. The view borrows doc.text, so `doc` must outlive it.
    const std::string_view body = std::string_view(doc.text).substr(front_matter_body_offset(doc.text));
    // Sorting uses the stored start, before re-anchoring, with id settling ties. The returned
    // starts may therefore not ascend: rows stored at 10 and 50 stay in that order even if the
    // first passage is now found at 80.
    const std::string sql = std::string("SELECT ") + kProseAnnotationColumns +
                            " FROM prose_annotations WHERE document_path = ?1 ORDER BY anchor_start, id";
    auto statement = prepare_statement(db, sql.c_str());
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, doc.key);
    std::vector<ProseAnnotation> list;
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(store_error_text(db));
        auto row = prose_annotation_from_row(statement->get());
        if (!row) return std::unexpected(row.error());
        const auto anchored = reanchor_prose_annotation(
            body, {row->selectedTextSnapshot, row->anchorStart, row->anchorEnd, row->prefixText, row->suffixText});
        row->status = anchored.status;
        row->anchorStart = anchored.start;
        row->anchorEnd = anchored.end;
        list.push_back(std::move(*row));
    }
    return list;
}

// For statements that take no parameters and give no rows, such as BEGIN and COMMIT.
std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(store_error_text(db));
    return {};
}

}  // namespace

std::expected<std::vector<ProseAnnotation>, std::string> load_anchored_annotations(const fs::path& book_root,
                                                                                   std::string_view document_path) {
    // The document comes first, so an unreadable file is an error even when the store holds rows
    // for it.
    auto doc = read_annotated_document(book_root, document_path);
    if (!doc) return std::unexpected(doc.error());
    auto db = open_affordances_store(book_root);
    if (!db) return std::unexpected(db.error());
    return anchored_rows(db->get(), *doc);
}

// Checks the request, then inserts and lists in one transaction. The answer is the listed row, so
// its status and range are those found in the current text and can differ from what the insert
// stored.
std::expected<ProseAnnotation, std::string> create_prose_annotation(const CreateProseAnnotationRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    if (auto checked = project::validate_relative_path(request.documentPath, "Document path"); !checked)
        return std::unexpected(checked.error());
    // Normalized before the check, so the form that is tested is also the one stored as the mark.
    const std::string code = preferences::normalize_annotation_code(request.mark);
    if (!core::is_identifier(code))
        return std::unexpected(
            "Annotation code must start with a letter and use 2-24 letters, numbers, dashes, or underscores.");
    // Trimming serves this test alone. The snapshot is stored untrimmed, so it still matches the
    // requested range, outer blanks included.
    if (core::trim(request.selectedTextSnapshot).empty())
        return std::unexpected("Choose prose before adding an annotation.");
    // A negative start is raised to 0 before the range is tested: -5 to 3 becomes 0 to 3, while -5
    // to 0 is refused as empty.
    const std::int64_t start = std::max<std::int64_t>(request.anchorStart, 0);
    if (request.anchorEnd <= start) return std::unexpected("Annotation range must not be empty.");
    const std::string now = core::utc_timestamp_now();
    const std::string id = core::new_uuid_v4();
    const std::string label = request.label && !core::trim(*request.label).empty()
                                  ? std::string(core::trim(*request.label))
                                  : preferences::annotation_label_for_code(code);
    // The document is read before anything is stored, and the new row is
    // listed inside the transaction: a create that answers an error leaves
    // nothing behind, so a retry makes no duplicate.
    auto doc = read_annotated_document(*book, request.documentPath);
    if (!doc) return std::unexpected(doc.error());
    auto db = open_affordances_store(*book);
    if (!db) return std::unexpected(db.error());
    // IMMEDIATE takes SQLite's write lock at once, so a competing writer shows up here and not
    // halfway through. Failure returns directly, as there is no transaction to roll back yet.
    if (auto begun = exec(db->get(), "BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    // The message arrives as a string made before ROLLBACK runs, so the rollback cannot overwrite
    // the connection's error text. Its own result is ignored in favour of the first error.
    auto fail = [&](std::string error) -> std::expected<ProseAnnotation, std::string> {
        sqlite3_exec(db->get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return std::unexpected(std::move(error));
    };
    {
        // The surrounding block ends the insert statement's lifetime before the listing and the
        // commit. Parameter 11 is used twice, giving a new row equal created_at and updated_at.
        auto statement = prepare_statement(
            db->get(),
            "INSERT INTO prose_annotations (id, document_path, mark, label, comment, selected_text_snapshot, "
            "anchor_start, anchor_end, prefix_text, suffix_text, status, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'active', ?11, ?11)");
        if (!statement) return fail(statement.error());
        sqlite3_stmt* s = statement->get();
        bind_text(s, 1, id);
        bind_text(s, 2, doc->key);
        bind_text(s, 3, code);
        bind_text(s, 4, label);
        bind_text(s, 5, core::trim(request.comment));
        bind_text(s, 6, request.selectedTextSnapshot);
        sqlite3_bind_int64(s, 7, start);
        sqlite3_bind_int64(s, 8, request.anchorEnd);
        bind_text(s, 9, request.prefixText);
        bind_text(s, 10, request.suffixText);
        bind_text(s, 11, now);
        // An INSERT yields no rows, so success is SQLITE_DONE and not SQLITE_ROW.
        if (sqlite3_step(s) != SQLITE_DONE) return fail(store_error_text(db->get()));
    }
    auto listed = anchored_rows(db->get(), *doc);
    if (!listed) return fail(listed.error());
    // The new row is found by its id, since its place in the list depends on its start.
    for (auto& annotation : *listed) {
        if (annotation.id != id) continue;
        // A failed COMMIT can leave the transaction open, so it too goes through `fail` and its
        // ROLLBACK.
        if (auto committed = exec(db->get(), "COMMIT"); !committed) return fail(committed.error());
        return std::move(annotation);
    }
    return fail("Created annotation was not found.");
}

// Changes the comment and updated_at alone. The document is not read, so the returned status and
// anchors are the stored ones, not re-anchored as in a listing.
std::expected<ProseAnnotation, std::string> update_prose_annotation(const UpdateProseAnnotationRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    const std::string now = core::utc_timestamp_now();
    auto db = open_affordances_store(*book);
    if (!db) return std::unexpected(db.error());
    {
        auto statement =
            prepare_statement(db->get(), "UPDATE prose_annotations SET comment = ?1, updated_at = ?2 WHERE id = ?3");
        if (!statement) return std::unexpected(statement.error());
        bind_text(statement->get(), 1, core::trim(request.comment));
        bind_text(statement->get(), 2, now);
        bind_text(statement->get(), 3, request.annotationId);
        if (sqlite3_step(statement->get()) != SQLITE_DONE) return std::unexpected(store_error_text(db->get()));
        // SQLite counts matched rows even when the new values equal the old ones, so 0 means that
        // no row has this id.
        if (sqlite3_changes(db->get()) == 0) return std::unexpected("Annotation was not found.");
    }
    const std::string sql = std::string("SELECT ") + kProseAnnotationColumns + " FROM prose_annotations WHERE id = ?1";
    auto statement = prepare_statement(db->get(), sql.c_str());
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, request.annotationId);
    const int rc = sqlite3_step(statement->get());
    // The update and this query are separate transactions, so another connection may have deleted
    // the row in between.
    if (rc == SQLITE_DONE) return std::unexpected("Annotation was not found.");
    if (rc != SQLITE_ROW) return std::unexpected(store_error_text(db->get()));
    return prose_annotation_from_row(statement->get());
}

// An unknown id is no error: a DELETE that matches nothing also ends in SQLITE_DONE, so repeating
// a delete succeeds.
std::expected<void, std::string> delete_prose_annotation(const DeleteProseAnnotationRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    auto db = open_affordances_store(*book);
    if (!db) return std::unexpected(db.error());
    auto statement = prepare_statement(db->get(), "DELETE FROM prose_annotations WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, request.annotationId);
    if (sqlite3_step(statement->get()) != SQLITE_DONE) return std::unexpected(store_error_text(db->get()));
    return {};
}

std::expected<std::vector<ProseAnnotation>, std::string> list_prose_annotations(
    const ListProseAnnotationsRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    return load_anchored_annotations(*book, request.documentPath);
}

std::expected<std::vector<ProseAnnotationSummary>, std::string> list_prose_annotation_summaries(
    const ListProseAnnotationSummariesRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    auto db = open_affordances_store(*book);
    if (!db) return std::unexpected(db.error());
    // Counts stored rows without opening any document, so a path whose file is gone is still
    // listed.
    auto statement = prepare_statement(db->get(),
                                       "SELECT document_path, COUNT(*) AS annotation_count FROM prose_annotations "
                                       "GROUP BY document_path HAVING annotation_count > 0 ORDER BY document_path");
    if (!statement) return std::unexpected(statement.error());
    std::vector<ProseAnnotationSummary> summaries;
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(store_error_text(db->get()));
        auto path = column_text(statement->get(), 0);
        if (!path) return std::unexpected(path.error());
        auto count = column_int64(statement->get(), 1);
        if (!count) return std::unexpected(count.error());
        summaries.push_back({std::move(*path), *count});
    }
    return summaries;
}

}  // namespace folionest::notes
