/*
 * Carries out requests on a project's research store: items are saved, listed, archived and looked
 * up by citation key, and links, notes and attached files are added to them. Each public function
 * resolves the project path to a folder, opens its own connection and returns either a result or
 * an error text, so no state is kept between calls. Writing functions normalize the caller's
 * tokens and test them against the fixed lists below before any row is written. Values reach SQL
 * through numbered parameters. Saving an item is the one operation wrapped in an explicit
 * transaction, and an attachment's file is in place before its row is inserted.
 */
#include "research/items.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"
#include "research/store.hpp"

namespace folionest::research {

namespace fs = std::filesystem;
using notes::bind_text;
using notes::prepare_statement;
using core::trim;

namespace {

// The size is written out in each of these lists and must match the number of names. Too many
// names do not compile, while a size larger than the names leaves empty entries at the end, and
// one_of would then accept an empty token.
constexpr std::array<std::string_view, 9> kKinds = {"idea",       "quote",        "source",
                                                      "excerpt",    "canon_note",   "collection",
                                                      "general_note", "quote_excerpt", "research_note"};
// "active" has to stay listed because a save without a status falls back to it and is then checked
// like any other value. "archived" is also written literally in the SQL of archive_research_item,
// which does not consult this list.
constexpr std::array<std::string_view, 4> kStatuses = {"draft", "active", "archived", "needs_review"};
constexpr std::array<std::string_view, 9> kSourceTypes = {"pdf",     "book",    "video",     "image",       "other",
                                                          "article", "website", "interview", "archive_item"};
constexpr std::array<std::string_view, 10> kTargetTypes = {"act",    "book",     "part",      "note",
                                                           "scene",  "series",   "chapter",   "location",
                                                           "character", "codex_entry"};
// "related" is the fallback for a link request that names no relationship. The fallback passes
// through the same check, so dropping it here would make those requests fail.
constexpr std::array<std::string_view, 7> kRelationships = {"related",     "informs",         "supports",
                                                            "appears_in",  "contradicts",     "inspiration_for",
                                                            "continuity_rule"};
// "general" is the fallback for a note without a type and is checked against this list too.
constexpr std::array<std::string_view, 7> kNoteTypes = {"todo",     "usage",      "general",     "summary",
                                                        "question", "continuity", "ai_generated"};

// Compares exactly, case included, so callers pass the value through normalize_research_token
// first. N is deduced from the array, which lets lists of different lengths share the one
// function.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}


// Resolves the folder first and returns that error unchanged, so no database is opened for a path
// that does not resolve. The returned value holds the connection, and callers must keep it alive
// for as long as they use statements prepared on it.
std::expected<StoreConnection, std::string> open_for(std::string_view project_path, fs::path* folder_out = nullptr) {
    auto folder = resolve_research_project_folder(project_path);
    if (!folder) return std::unexpected(folder.error());
    if (folder_out) *folder_out = *folder;
    return open_research_database(*folder);
}

// Builds the JSON array kept in tags_json. Blank tags are dropped, and of tags that differ only in
// ASCII case the first spelling wins: " Plot ", "plot", "" and "Draft" become ["Plot","Draft"].
// Letters outside ASCII are not folded, so "É" and "é" both stay. Missing tags give an empty
// array, not a null.
std::string clean_tags_json(const std::optional<std::vector<std::string>>& tags) {
    Json out = Json::array();
    std::vector<std::string> keys;
    if (tags) {
        for (const auto& tag : *tags) {
            const std::string trimmed(trim(tag));
            if (trimmed.empty()) continue;
            // The lowered key serves only the duplicate test; the tag is stored with its own
            // capitals.
            std::string key = core::ascii_lower(trimmed);
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
            keys.push_back(std::move(key));
            out.push_back(trimmed);
        }
    }
    return core::to_compact_json(out);
}

// Runs a one-parameter DELETE for the link and note functions. The SQL must be a fixed text with
// the id at ?1, since the id is bound and never joined into the statement. A DELETE that matches
// no row still ends in SQLITE_DONE, so removing an unknown id counts as success.
std::expected<void, std::string> delete_by_id(std::string_view project_path, const char* sql, const std::string& id) {
    auto db = open_for(project_path);
    if (!db) return std::unexpected(db.error());
    auto statement = prepare_statement(db->get(), sql);
    if (!statement) return std::unexpected(statement.error());
    bind_text(statement->get(), 1, id);
    if (sqlite3_step(statement->get()) != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db->get()));
    return {};
}

}  // namespace

std::expected<std::vector<ResearchItemSummary>, std::string> list_research_items(ListResearchItemsRequest request) {
    auto db = open_for(request.projectPath);
    if (!db) return std::unexpected(db.error());
    return query_research_items(db->get(), request);
}

std::expected<ResearchItemDetail, std::string> get_research_item(GetResearchItemRequest request) {
    auto db = open_for(request.projectPath);
    if (!db) return std::unexpected(db.error());
    return load_research_item_detail(db->get(), request.id);
}

// Changes only the status and the update time; the row and all its other columns stay. An unknown
// id updates nothing without an SQL error, so the result then depends on what
// load_research_item_detail returns for it.
std::expected<ResearchItemDetail, std::string> archive_research_item(ArchiveResearchItemRequest request) {
    auto db = open_for(request.projectPath);
    if (!db) return std::unexpected(db.error());
    auto statement =
        prepare_statement(db->get(), "UPDATE research_items SET status = 'archived', updated_at = ?2 WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    // The index is the number in the placeholder, not its position in the text: ?2 comes first in
    // this statement, yet the id is still parameter 1.
    bind_text(statement->get(), 1, request.id);
    bind_text(statement->get(), 2, research_timestamp_now());
    if (sqlite3_step(statement->get()) != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db->get()));
    return load_research_item_detail(db->get(), request.id);
}

// Creates an item or replaces the one with the same id. It is a full replacement, not a patch: a
// request without tags stores an empty array, and one without a status stores "active", even over
// an archived item. Kind, status, source type and title are checked before the database is opened.
std::expected<ResearchItemDetail, std::string> save_research_item(SaveResearchItemRequest request) {
    auto folder = resolve_research_project_folder(request.projectPath);
    if (!folder) return std::unexpected(folder.error());
    if (auto scope = validate_research_scope(request.scopeType, request.scopeId); !scope)
        return std::unexpected(scope.error());
    const std::string kind = normalize_research_token(request.kind);
    if (!one_of(kKinds, kind)) return std::unexpected("Unsupported research item kind.");
    const std::string status = normalize_research_token(request.status.value_or("active"));
    if (!one_of(kStatuses, status)) return std::unexpected("Unsupported research status.");
    std::optional<std::string> source_type;
    // A blank source type is treated as absent and skips the list check; any other text must
    // normalize to a listed value.
    if (request.sourceType && !trim(*request.sourceType).empty()) {
        source_type = normalize_research_token(*request.sourceType);
        if (!one_of(kSourceTypes, *source_type)) return std::unexpected("Unsupported research source type.");
    }
    const std::string title(trim(request.title));
    if (title.empty()) return std::unexpected("Research item title is required.");
    // Read once and used for both time columns, so a new item starts with equal creation and
    // update times.
    const std::string now = research_timestamp_now();
    // A missing or blank id means a new item and gets a fresh UUID. Any other id is used for the
    // upsert, which updates the row if it exists and inserts it under that id if not.
    const std::string id = request.id && !trim(*request.id).empty() ? *request.id : core::new_uuid_v4();
    const std::string tags_json = clean_tags_json(request.tags);
    const std::string project_id = resolve_research_project_id(*folder);
    const std::string scope_type = normalize_research_scope_type(request.scopeType);
    const auto scope_id = resolve_research_scope_id(*folder, project_id, scope_type, request.scopeId);

    auto db = open_research_database(*folder);
    if (!db) return std::unexpected(db.error());
    // The value returned by this check, not the one in the request, is what gets bound as
    // collection_id below.
    auto collection = check_research_collection(request.collectionId, id, request.kind, db->get());
    if (!collection) return std::unexpected(collection.error());

    // The row and its metadata land together or not at all, so a retried
    // save finds no half-written item.
    notes::StoreTransaction transaction{db->get()};
    // IMMEDIATE takes SQLite's write lock at once, so no other connection can change the row
    // between the created_at lookup and the upsert. If the lock cannot be had, the save fails
    // here, before anything is written.
    if (auto begun = transaction.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    auto created = load_research_item_created_at(db->get(), id);
    if (!created) return std::unexpected(created.error());
    // created_at is left out of the update list on purpose: when the id already exists, the stored
    // creation time survives and only updated_at moves. A column added to the INSERT must also be
    // added to that list, or later saves will not change it.
    auto statement = prepare_statement(db->get(),
                                       "INSERT INTO research_items\n"
                                       "             (id, project_id, scope_type, scope_id, title, kind, "
                                       "collection_id, source_type, summary, body, tags_json, status, created_at, "
                                       "updated_at)\n"
                                       "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                                       "?13, ?14)\n"
                                       "             ON CONFLICT(id) DO UPDATE SET\n"
                                       "               project_id = excluded.project_id,\n"
                                       "               scope_type = excluded.scope_type,\n"
                                       "               scope_id = excluded.scope_id,\n"
                                       "               title = excluded.title,\n"
                                       "               kind = excluded.kind,\n"
                                       "               collection_id = excluded.collection_id,\n"
                                       "               source_type = excluded.source_type,\n"
                                       "               summary = excluded.summary,\n"
                                       "               body = excluded.body,\n"
                                       "               tags_json = excluded.tags_json,\n"
                                       "               status = excluded.status,\n"
                                       "               updated_at = excluded.updated_at");
    if (!statement) return std::unexpected(statement.error());
    sqlite3_stmt* s = statement->get();
    bind_text(s, 1, id);
    bind_text(s, 2, project_id);
    bind_text(s, 3, scope_type);
    bind_optional(s, 4, scope_id);
    bind_text(s, 5, title);
    bind_text(s, 6, kind);
    bind_optional(s, 7, *collection);
    bind_optional(s, 8, source_type);
    bind_optional(s, 9, optional_trimmed_text(request.summary));
    bind_optional(s, 10, optional_trimmed_text(request.body));
    bind_text(s, 11, tags_json);
    bind_text(s, 12, status);
    // An item already in the store passes its own creation time back; one without a stored time
    // gets the current one.
    bind_text(s, 13, created->value_or(now));
    bind_text(s, 14, now);
    if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db->get()));
    // A request without metadata skips this step, so saving an item never clears metadata written
    // earlier by this function.
    if (request.sourceMetadata) {
        if (auto written = upsert_research_source_metadata(db->get(), id, *request.sourceMetadata); !written)
            return std::unexpected(written.error());
    }
    if (auto committed = transaction.commit(); !committed) return std::unexpected(committed.error());
    // The reply is read back from the store after the commit, so it shows what was stored and not
    // what was sent. An error from this read comes after the save has already taken effect.
    return load_research_item_detail(db->get(), id);
}

// Inserts a new link under a fresh UUID on every call, so repeating a request adds a second row
// instead of changing the first. The returned link is the same struct whose fields were bound, not
// a row read back. The target is tested only for a known type and a non-empty id; this function
// does not look it up.
std::expected<ResearchLink, std::string> add_research_link(AddResearchLinkRequest request) {
    auto folder = resolve_research_project_folder(request.projectPath);
    if (!folder) return std::unexpected(folder.error());
    ResearchLink link;
    link.targetType = normalize_research_token(request.targetType);
    if (!one_of(kTargetTypes, link.targetType)) return std::unexpected("Unsupported research link target type.");
    // Only an absent relationship gets the fallback. One that is present, even blank, is
    // normalized and must pass the list check.
    link.relationshipType =
        request.relationshipType ? normalize_research_token(*request.relationshipType) : std::string("related");
    if (!one_of(kRelationships, link.relationshipType))
        return std::unexpected("Unsupported research link relationship type.");
    link.targetId = std::string(trim(request.targetId));
    if (link.targetId.empty()) return std::unexpected("Target is required.");
    auto db = open_research_database(*folder);
    if (!db) return std::unexpected(db.error());
    link.id = core::new_uuid_v4();
    link.researchItemId = std::string(trim(request.researchItemId));
    if (link.researchItemId.empty()) return std::unexpected("Research item is required.");
    link.targetPath = optional_trimmed_text(request.targetPath);
    link.targetLabel = optional_trimmed_text(request.targetLabel);
    link.createdAt = research_timestamp_now();
    auto statement = prepare_statement(db->get(),
                                       "INSERT INTO research_links\n"
                                       "             (id, research_item_id, target_type, target_id, target_path, "
                                       "target_label, relationship_type, created_at)\n"
                                       "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!statement) return std::unexpected(statement.error());
    sqlite3_stmt* s = statement->get();
    bind_text(s, 1, link.id);
    bind_text(s, 2, link.researchItemId);
    bind_text(s, 3, link.targetType);
    bind_text(s, 4, link.targetId);
    bind_optional(s, 5, link.targetPath);
    bind_optional(s, 6, link.targetLabel);
    bind_text(s, 7, link.relationshipType);
    bind_text(s, 8, link.createdAt);
    if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db->get()));
    return link;
}

// Trims the body and refuses an empty one, then inserts the note under a fresh UUID. As with
// links, the struct that was bound is returned directly.
std::expected<ResearchNote, std::string> add_research_note(AddResearchNoteRequest request) {
    auto folder = resolve_research_project_folder(request.projectPath);
    if (!folder) return std::unexpected(folder.error());
    ResearchNote note;
    note.body = std::string(trim(request.body));
    if (note.body.empty()) return std::unexpected("Note body is required.");
    note.noteType = request.noteType ? normalize_research_token(*request.noteType) : std::string("general");
    if (!one_of(kNoteTypes, note.noteType)) return std::unexpected("Unsupported research note type.");
    auto db = open_research_database(*folder);
    if (!db) return std::unexpected(db.error());
    note.createdAt = research_timestamp_now();
    // Copied instead of reading the clock again, so a note that was never edited has equal times.
    note.updatedAt = note.createdAt;
    note.id = core::new_uuid_v4();
    note.researchItemId = std::string(trim(request.researchItemId));
    if (note.researchItemId.empty()) return std::unexpected("Research item is required.");
    auto statement = prepare_statement(db->get(),
                                       "INSERT INTO research_notes (id, research_item_id, note_type, body, "
                                       "created_at, updated_at)\n"
                                       "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!statement) return std::unexpected(statement.error());
    sqlite3_stmt* s = statement->get();
    bind_text(s, 1, note.id);
    bind_text(s, 2, note.researchItemId);
    bind_text(s, 3, note.noteType);
    bind_text(s, 4, note.body);
    bind_text(s, 5, note.createdAt);
    bind_text(s, 6, note.updatedAt);
    if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db->get()));
    return note;
}

std::expected<void, std::string> delete_research_link(DeleteResearchLinkRequest request) {
    return delete_by_id(request.projectPath, "DELETE FROM research_links WHERE id = ?1", request.id);
}

std::expected<void, std::string> delete_research_note(DeleteResearchNoteRequest request) {
    return delete_by_id(request.projectPath, "DELETE FROM research_notes WHERE id = ?1", request.id);
}

// Has three outcomes: an error text when the store fails, an empty optional when no item has the
// key, and otherwise the full item. Callers must therefore test the inner optional as well as the
// outer result.
std::expected<std::optional<ResearchItemDetail>, std::string> resolve_research_citation(
    ResolveResearchCitationRequest request) {
    auto db = open_for(request.projectPath);
    if (!db) return std::unexpected(db.error());
    auto found = find_item_by_citation_key(db->get(), stored_citation_key(request.citationKey));
    if (!found) return std::unexpected(found.error());
    // found wraps an optional id: one dereference tests whether there was a match, and the second,
    // below, reads the id.
    if (!*found) return std::optional<ResearchItemDetail>{};
    auto detail = load_research_item_detail(db->get(), **found);
    if (!detail) return std::unexpected(detail.error());
    return std::optional<ResearchItemDetail>(std::move(*detail));
}

// Copies a file into the project under research/attachments, in a folder named after the item, and
// then records it in the store. The order matters: the row is inserted only once the copy is
// complete, so it never names a file that has yet to be written.
std::expected<ResearchAttachment, std::string> import_research_attachment(ImportResearchAttachmentRequest request) {
    auto folder = resolve_research_project_folder(request.projectPath);
    if (!folder) return std::unexpected(folder.error());
    const fs::path source{std::string(trim(request.sourcePath))};
    std::error_code ec;
    // The error_code overloads return false instead of throwing, so a path that cannot be examined
    // is reported as missing. Directories are refused because only a single file is copied.
    if (source.empty() || !fs::exists(source, ec) || fs::is_directory(source, ec))
        return std::unexpected("Attachment source file does not exist.");
    std::string source_name = source.filename().string();
    // A name that is not valid UTF-8 is replaced whole, extension included, and the replacement is
    // also what is recorded as the original filename.
    if (!core::is_valid_utf8(source_name)) source_name = "attachment";

    std::string item_folder_name = sanitize_attachment_file_name(request.researchItemId);
    // As a path component, "." would mean the shared attachments folder and ".." the research
    // folder above it, so neither may stand for an item.
    if (item_folder_name == "." || item_folder_name == "..") item_folder_name = "attachment";
    const fs::path relative_folder = fs::path("research") / "attachments" / item_folder_name;
    const fs::path item_folder = *folder / relative_folder;
    // Must come before create_directories, so that a refused location leaves no new folders
    // behind.
    if (auto inside = project::check_target_inside(*folder, item_folder, "Attachment folder"); !inside)
        return std::unexpected(inside.error());
    fs::create_directories(item_folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));

    // Split at the last "." unless it is the first character: the number
    // goes between the stem and the extension.
    const std::string wanted = sanitize_attachment_file_name(source_name);
    std::string stem = wanted, extension;
    // For example, "paper.tar.gz" splits into "paper.tar" and ".gz", while ".bib" and "README"
    // keep their whole name as the stem and have no extension.
    if (const std::size_t dot = wanted.rfind('.'); dot != std::string::npos && dot != 0) {
        stem = wanted.substr(0, dot);
        extension = wanted.substr(dot);
    }
    // The name is claimed by exclusive creation, so a name taken by anything
    // (a link included) is never written through.
    auto claimed = core::create_free_file(item_folder, stem, extension);
    if (!claimed) return std::unexpected(claimed.error());
    // The claim has already created the file, so overwrite_existing is required; without it
    // copy_file would fail because the target exists.
    fs::copy_file(source, *claimed, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // A separate error code keeps the clean-up from overwriting ec, which still holds the
        // reason the copy failed and is reported next.
        std::error_code ignored;
        fs::remove(*claimed, ignored);
        return std::unexpected(core::io_error_text(ec));
    }
    ResearchAttachment attachment;
    // Measured on the copy. A failure here does not stop the import: the size stays unset and is
    // stored as NULL.
    const auto size = fs::file_size(*claimed, ec);
    if (!ec) attachment.sizeBytes = static_cast<std::int64_t>(size);
    // Stored relative to the project folder and with forward slashes, so the value does not depend
    // on where the project lies. It uses the claimed filename because that can differ from the
    // wanted one when the name was taken.
    attachment.filePath =
        core::replace_all((relative_folder / claimed->filename()).generic_string(), "\\", "/");
    attachment.originalFilename = source_name;
    attachment.id = core::new_uuid_v4();
    attachment.researchItemId = std::string(trim(request.researchItemId));
    if (attachment.researchItemId.empty()) return std::unexpected("Research item is required.");
    attachment.createdAt = research_timestamp_now();
    auto db = open_research_database(*folder);
    if (!db) return std::unexpected(db.error());
    auto statement = prepare_statement(db->get(),
                                       "INSERT INTO research_attachments (id, research_item_id, file_path, "
                                       "original_filename, mime_type, size_bytes, created_at)"
                                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!statement) return std::unexpected(statement.error());
    sqlite3_stmt* s = statement->get();
    bind_text(s, 1, attachment.id);
    bind_text(s, 2, attachment.researchItemId);
    bind_text(s, 3, attachment.filePath);
    bind_optional(s, 4, attachment.originalFilename);
    // No MIME type is worked out during import, so the column is set to NULL.
    sqlite3_bind_null(s, 5);
    if (attachment.sizeBytes) sqlite3_bind_int64(s, 6, *attachment.sizeBytes);
    else sqlite3_bind_null(s, 6);
    bind_text(s, 7, attachment.createdAt);
    if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db->get()));
    return attachment;
}

}  // namespace folionest::research
