/*
 * Stores how each image of a document is to be printed, one row per document path and image source
 * in the image_layouts table. Requests are normalised and checked first, and the affordances store
 * is opened only once they pass. The two functions that write layouts share one upsert tail, then
 * read the document's layouts back, so callers get what the table holds. Paths must go through the
 * two normalise functions before they reach SQL, since rows are found by exact text.
 */
#include "layout/image_layouts.hpp"

#include <utility>

#include "core/identifiers.hpp"
#include "core/sqlite_rows.hpp"
#include "core/text.hpp"
#include "notes/affordances_store.hpp"
#include "project/paths.hpp"

namespace folionest::layout {

namespace {

namespace fs = std::filesystem;
using notes::prepare_statement;
using notes::bind_text;
using notes::store_error_text;
using core::column_int64;
using core::column_optional_text;
using core::column_text;

// The order here is the contract with layout_from_row, which reads columns 0 to 9 by position: a
// column added or moved must change in both. The trailing space lets a WHERE clause follow
// directly.
constexpr const char* kSelectColumns =
    "SELECT id, document_path, image_src, image_alt, size_preset, width_percent, alignment, caption, created_at, "
    "updated_at FROM image_layouts ";

// id and created_at are missing from the update list, so a row that already exists keeps both
// while the rest takes the new values. The conflict target needs a unique constraint over
// document_path and image_src.
constexpr const char* kUpsertTail =
    " ON CONFLICT(document_path, image_src) DO UPDATE SET image_alt = excluded.image_alt, "
    "size_preset = excluded.size_preset, width_percent = excluded.width_percent, alignment = excluded.alignment, "
    "caption = excluded.caption, updated_at = excluded.updated_at";

constexpr const char* kDeleteSql = "DELETE FROM image_layouts WHERE document_path = ?1 AND image_src = ?2";

// A preset fixes its width in percent, so a request names only the word and the two are stored
// together.
struct SizePreset {
    std::string_view word;
    std::int64_t width;
};
constexpr SizePreset kSizePresets[] = {{"small", 35}, {"medium", 60}, {"large", 80}, {"full", 100}};

// Caption alone is read as optional, so a null there means no caption; the numbers are positions
// in kSelectColumns.
std::expected<ImageLayout, std::string> layout_from_row(sqlite3_stmt* row) {
    ImageLayout out;
    FOLIONEST_READ_COLUMN(out.id, column_text, 0);
    FOLIONEST_READ_COLUMN(out.documentPath, column_text, 1);
    FOLIONEST_READ_COLUMN(out.imageSrc, column_text, 2);
    FOLIONEST_READ_COLUMN(out.imageAlt, column_text, 3);
    FOLIONEST_READ_COLUMN(out.sizePreset, column_text, 4);
    FOLIONEST_READ_COLUMN(out.widthPercent, column_int64, 5);
    FOLIONEST_READ_COLUMN(out.alignment, column_text, 6);
    FOLIONEST_READ_COLUMN(out.caption, column_optional_text, 7);
    FOLIONEST_READ_COLUMN(out.createdAt, column_text, 8);
    FOLIONEST_READ_COLUMN(out.updatedAt, column_text, 9);
    return out;
}

// For statements whose rows do not matter: one step runs an INSERT or DELETE to its end, and a
// returned row counts as success too.
std::expected<void, std::string> run_statement(sqlite3* db, sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(store_error_text(db));
    return {};
}

// Deleting a layout that is not there succeeds, since a DELETE that matches nothing also ends in
// SQLITE_DONE.
std::expected<void, std::string> delete_row(sqlite3* db, std::string_view document, std::string_view source) {
    auto statement = prepare_statement(db, kDeleteSql);
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, document);
    bind_text(statement->get(), 2, source);
    return run_statement(db, statement->get());
}

// Expects a normalised source. The match is moved out, so the caller's list should not be read
// again afterwards.
std::optional<ImageLayout> find_source(std::vector<ImageLayout>& layouts, std::string_view source) {
    for (auto& layout : layouts) {
        if (layout.imageSrc == source) return std::move(layout);
    }
    return std::nullopt;
}

}  // namespace

// Checks the path as given, then returns the form used as document_path in the table. Unlike an
// image source it is not trimmed first, so surrounding spaces reach the check.
std::expected<std::string, std::string> normalize_document_path(std::string_view path) {
    auto checked = project::validate_relative_path(path, "Document path");
    if (!checked) return std::unexpected(checked.error());
    return project::forward_slashes(path);
}

// Trimming comes first, so a source of spaces alone is refused as missing and the checks see the
// text that will be stored. Null bytes are refused before the path check, with a message of their
// own.
std::expected<std::string, std::string> normalize_image_source(std::string_view source) {
    const std::string_view trimmed = core::trim(source);
    if (trimmed.empty()) return std::unexpected(std::string("Image source is required."));
    if (trimmed.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("Image source cannot contain null bytes."));
    }
    auto checked = project::validate_relative_path(trimmed, "Image source");
    if (!checked) return std::unexpected(checked.error());
    return project::forward_slashes(trimmed);
}

std::expected<std::vector<ImageLayout>, std::string> load_document_image_layouts(sqlite3* db,
                                                                                 std::string_view document_path) {
    auto document = normalize_document_path(document_path);
    if (!document) return std::unexpected(document.error());
    const std::string sql = std::string(kSelectColumns) + "WHERE document_path = ?1 ORDER BY image_src";
    auto statement = prepare_statement(db, sql.c_str());
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, *document);
    std::vector<ImageLayout> layouts;
    // One failed step or unreadable row discards what was gathered so far and returns the error. A
    // document without rows gives an empty list.
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(store_error_text(db));
        auto layout = layout_from_row(statement->get());
        if (!layout) return std::unexpected(layout.error());
        layouts.push_back(std::move(*layout));
    }
    return layouts;
}

std::expected<std::vector<ImageLayout>, std::string> load_document_image_layouts(const fs::path& book_root,
                                                                                 std::string_view document_path) {
    // The path is checked before the store is touched.
    if (auto document = normalize_document_path(document_path); !document) {
        return std::unexpected(document.error());
    }
    auto db = notes::open_affordances_store(book_root);
    if (!db) return std::unexpected(db.error());
    return load_document_image_layouts(db->get(), document_path);
}

std::expected<std::vector<ImageLayout>, std::string> list_image_layouts(ListImageLayoutsRequest request) {
    auto root = project::resolve_book_root(request.projectPath);
    if (!root) return std::unexpected(root.error());
    return load_document_image_layouts(*root, request.documentPath);
}

// Creates the layout or replaces its settings. Every field is checked before the store is opened,
// so a bad request leaves the table as it was; the first failing check gives the message.
std::expected<ImageLayout, std::string> upsert_image_layout(UpsertImageLayoutRequest request) {
    auto root = project::resolve_book_root(request.projectPath);
    if (!root) return std::unexpected(root.error());
    auto document = normalize_document_path(request.documentPath);
    if (!document) return std::unexpected(document.error());
    auto source = normalize_image_source(request.imageSrc);
    if (!source) return std::unexpected(source.error());
    const std::string alt(core::trim(request.imageAlt));
    // Case and surrounding spaces are forgiven: " Large " becomes "large", finds its preset and
    // stores width 80.
    const std::string preset_word = core::ascii_lower(core::trim(request.sizePreset));
    const SizePreset* preset = nullptr;
    for (const SizePreset& p : kSizePresets) {
        if (p.word == preset_word) preset = &p;
    }
    if (!preset) return std::unexpected(std::string("Image size must be small, medium, large, or full."));
    const std::string alignment = core::ascii_lower(core::trim(request.alignment));
    if (alignment != "left" && alignment != "center" && alignment != "right") {
        return std::unexpected(std::string("Image alignment must be left, center, or right."));
    }
    // A caption of spaces alone is stored as null, the same as none, so readers have one form of
    // absence to handle.
    std::optional<std::string> caption;
    if (request.caption) {
        std::string trimmed(core::trim(*request.caption));
        if (!trimmed.empty()) caption = std::move(trimmed);
    }
    const std::string now = core::utc_timestamp_now();
    // Used only if the row is new; on a conflict the stored id stays.
    const std::string id = core::new_uuid_v4();

    auto db = notes::open_affordances_store(*root);
    if (!db) return std::unexpected(db.error());
    // ?9 is bound once and fills both created_at and updated_at, so a new row has equal times; on
    // a conflict only updated_at takes it.
    const std::string sql =
        "INSERT INTO image_layouts (id, document_path, image_src, image_alt, size_preset, width_percent, alignment, "
        "caption, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)" +
        std::string(kUpsertTail);
    auto statement = prepare_statement(db->get(), sql.c_str());
    if (!statement) return std::unexpected(statement.error());
    sqlite3_stmt* s = statement->get();
    bind_text(s, 1, id);
    bind_text(s, 2, *document);
    bind_text(s, 3, *source);
    bind_text(s, 4, alt);
    bind_text(s, 5, preset->word);
    sqlite3_bind_int64(s, 6, preset->width);
    bind_text(s, 7, alignment);
    if (caption) bind_text(s, 8, *caption); else sqlite3_bind_null(s, 8);
    bind_text(s, 9, now);
    if (auto ran = run_statement(db->get(), s); !ran) return std::unexpected(ran.error());

    // Read back instead of building the result from the request: after a conflict the row's id and
    // created_at differ from those made above.
    auto layouts = load_document_image_layouts(db->get(), request.documentPath);
    if (!layouts) return std::unexpected(layouts.error());
    auto saved = find_source(*layouts, *source);
    if (!saved) return std::unexpected(std::string("Saved image layout was not found."));
    return std::move(*saved);
}

// Succeeds also when there is no such layout, so a repeated delete gives the same answer.
std::expected<void, std::string> delete_image_layout(DeleteImageLayoutRequest request) {
    auto root = project::resolve_book_root(request.projectPath);
    if (!root) return std::unexpected(root.error());
    auto document = normalize_document_path(request.documentPath);
    if (!document) return std::unexpected(document.error());
    auto source = normalize_image_source(request.imageSrc);
    if (!source) return std::unexpected(source.error());
    auto db = notes::open_affordances_store(*root);
    if (!db) return std::unexpected(db.error());
    return delete_row(db->get(), *document, *source);
}

// Moves a layout from one image source to another within a document, keeping size, alignment,
// caption, id and creation time, while the alt text comes from the request. A layout already
// stored under the new source is overwritten, though that row keeps its own id and created_at.
std::expected<std::optional<ImageLayout>, std::string> replace_image_layout_src(ReplaceImageLayoutSrcRequest request) {
    auto root = project::resolve_book_root(request.projectPath);
    if (!root) return std::unexpected(root.error());
    auto document = normalize_document_path(request.documentPath);
    if (!document) return std::unexpected(document.error());
    auto old_source = normalize_image_source(request.oldImageSrc);
    if (!old_source) return std::unexpected(old_source.error());
    auto new_source = normalize_image_source(request.newImageSrc);
    if (!new_source) return std::unexpected(new_source.error());
    const std::string alt(core::trim(request.newImageAlt));
    const std::string now = core::utc_timestamp_now();

    auto db = notes::open_affordances_store(*root);
    if (!db) return std::unexpected(db.error());
    sqlite3* conn = db->get();

    // The delete and the insert commit together, so a failed insert never
    // loses the layout.
    notes::StoreTransaction transaction{conn};
    // IMMEDIATE takes the write lock before the row is read, so another connection cannot change
    // it between this read and the write.
    if (auto begun = transaction.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());

    const std::string select_sql = std::string(kSelectColumns) + "WHERE document_path = ?1 AND image_src = ?2";
    auto select = prepare_statement(conn, select_sql.c_str());
    if (!select) return std::unexpected(select.error());
    bind_text(select->get(), 1, *document);
    bind_text(select->get(), 2, *old_source);
    std::optional<ImageLayout> old_row;
    const int rc = sqlite3_step(select->get());
    // No row is not an error: old_row stays empty and the write is skipped.
    if (rc == SQLITE_ROW) {
        auto row = layout_from_row(select->get());
        if (!row) return std::unexpected(row.error());
        old_row = std::move(*row);
    } else if (rc != SQLITE_DONE) {
        return std::unexpected(store_error_text(conn));
    }
    // Ends the read before the table is changed and the transaction committed; otherwise the
    // statement would stay open on its row.
    select->reset();

    if (old_row) {
        if (*old_source != *new_source) {
            if (auto deleted = delete_row(conn, *document, *old_source); !deleted) {
                return std::unexpected(deleted.error());
            }
        }
        const std::string sql =
            "INSERT INTO image_layouts (id, document_path, image_src, image_alt, size_preset, width_percent, "
            "alignment, caption, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)" +
            std::string(kUpsertTail);
        auto insert = prepare_statement(conn, sql.c_str());
        if (!insert) return std::unexpected(insert.error());
        sqlite3_stmt* s = insert->get();
        bind_text(s, 1, old_row->id);
        bind_text(s, 2, *document);
        bind_text(s, 3, *new_source);
        bind_text(s, 4, alt);
        bind_text(s, 5, old_row->sizePreset);
        sqlite3_bind_int64(s, 6, old_row->widthPercent);
        bind_text(s, 7, old_row->alignment);
        if (old_row->caption) bind_text(s, 8, *old_row->caption); else sqlite3_bind_null(s, 8);
        // The creation time travels with the layout, so it and the update time are bound apart
        // here, where upsert_image_layout uses one time for both.
        bind_text(s, 9, old_row->createdAt);
        bind_text(s, 10, now);
        if (auto ran = run_statement(conn, s); !ran) return std::unexpected(ran.error());
    }
    if (auto committed = transaction.commit(); !committed) return std::unexpected(committed.error());

    // If nothing stood under the old source, this still returns the layout the new source already
    // had, or none.
    auto layouts = load_document_image_layouts(conn, request.documentPath);
    if (!layouts) return std::unexpected(layouts.error());
    return find_source(*layouts, *new_source);
}

}  // namespace folionest::layout
