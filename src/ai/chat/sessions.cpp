/*
 * Turns the chat panel's three requests into work on the project's store. Each request is first
 * reduced to a normalized scope, then the store is opened, and the same loader reads the session
 * for the answer. The row is found by a key made from persona and document alone, so a change of
 * provider, model or hash stays in the same conversation. Save swaps the stored messages for those
 * of the request, and clear puts a fresh marked row in place of the old one. Both do so in a
 * transaction that ends before the session is read back.
 */
#include "ai/chat/sessions.hpp"

#include "ai/providers/settings.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "preferences/personas.hpp"
#include "project/paths.hpp"

namespace folionest::ai::chat {

namespace {

// The request after normalizing, shared by load, save and clear so that the same input reaches the
// same row. Persona and document make up the key; provider, model and hash are only data of the
// row.
struct SessionScope {
    std::filesystem::path folder;
    std::string personaId;
    std::string provider;
    std::string model;
    std::string configHash;
    std::optional<std::string> documentId;
};


// Only a project path that does not resolve is an error here. The other fields are mapped to a
// normalized value, or to no document, and never refused.
std::expected<SessionScope, std::string> session_scope(const std::string& projectPath, const std::string& personaId,
                                                       const std::string& provider, const std::string& model,
                                                       const std::optional<std::string>& configHash,
                                                       const std::optional<std::string>& documentId) {
    auto folder = project::resolve_project_path(projectPath);
    if (!folder) return std::unexpected(std::move(folder.error()));
    SessionScope scope;
    scope.folder = std::move(*folder);
    scope.personaId = preferences::normalize_persona_id(personaId);
    scope.provider = providers::normalize_ai_provider(provider);
    // Picked by the normalized provider, so this has to come after the line above; testing the raw
    // text could send another spelling of "ollama" to the wrong resolver.
    scope.model = scope.provider == "ollama" ? providers::resolve_ollama_model(model)
                                             : providers::resolve_openai_model(model);
    // A missing, empty or blank hash all become "default", and " a1 " becomes "a1". Session ids
    // leave out their hash part for exactly that word, so the fallback must stay the same text
    // there and here.
    const std::string_view hash = configHash ? core::trim(*configHash) : std::string_view();
    scope.configHash = hash.empty() ? "default" : std::string(hash);
    scope.documentId = normalize_document_id(documentId);
    return scope;
}

// Provider, model and hash of the result come from the scope, while the messages come from the
// store. Save and clear answer through here too, so their callers see what was stored and not what
// was sent.
std::expected<StoredAIChatSession, std::string> reload(sqlite3* db, const SessionScope& scope) {
    return load_chat_session_rows(db, scope.personaId, scope.provider, scope.model, scope.configHash,
                                  scope.documentId);
}

// A stored message's role: "assistant" and "system" as such, anything else "user".
std::string stored_role(std::string_view role) {
    // The match is exact after trimming: " system " is stored as "system", but "Assistant" with a
    // capital letter becomes "user".
    const std::string_view trimmed = core::trim(role);
    if (trimmed == "assistant" || trimmed == "system") return std::string(trimmed);
    return "user";
}

// An absent value stays absent, so that its column is bound as NULL and not as some JSON text.
std::optional<std::string> compact_json(const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    return core::to_compact_json(*value);
}

}  // namespace

std::expected<StoredAIChatSession, std::string> load_ai_chat_session(AIChatSessionRequest request) {
    auto scope = session_scope(request.projectPath, request.personaId, request.provider, request.model,
                               request.personaConfigHash, request.sourceDocumentId);
    if (!scope) return std::unexpected(std::move(scope.error()));
    // Opening creates a missing store, so it waits until the project path has resolved; a refused
    // path creates nothing.
    auto db = open_ai_chat_store(scope->folder);
    if (!db) return std::unexpected(std::move(db.error()));
    return reload(db->get(), *scope);
}

// The request has to carry the whole conversation, not just the new turn, because what it leaves
// out is deleted. The steps are: find the row's identity, write the row, replace the messages,
// commit, read back.
std::expected<StoredAIChatSession, std::string> save_ai_chat_session(SaveAIChatSessionRequest request) {
    auto scope = session_scope(request.projectPath, request.personaId, request.provider, request.model,
                               request.personaConfigHash, request.sourceDocumentId);
    if (!scope) return std::unexpected(std::move(scope.error()));
    // Blank ids are turned into nothing before binding, so the columns hold either a real text or
    // NULL and never an empty string.
    const std::optional<std::string> previousResponseId = unless_blank(request.previousResponseId);
    const std::optional<std::string> selectionHash = unless_blank(request.sourceSelectionHash);
    auto opened = open_ai_chat_store(scope->folder);
    if (!opened) return std::unexpected(std::move(opened.error()));
    sqlite3* db = opened->get();

    const std::string key = build_chat_session_key(scope->personaId, scope->documentId);
    // Taken once, so the row's update time and the messages of this save all carry the same
    // timestamp.
    const std::string now = core::utc_timestamp_now();
    std::string sessionId;
    std::string createdAt;
    {
        // Looks up the identity the session already has. The surrounding block ends the
        // statement's life before the transaction begins, so no select is left standing on its row
        // during the writes.
        auto select = notes::prepare_statement(
            db, "SELECT session_id, created_at FROM ai_chat_sessions WHERE session_key = ?1");
        if (!select) return std::unexpected(std::move(select.error()));
        notes::bind_text(select->get(), 1, key);
        // One step is enough: the key is unique, which the upsert's conflict clause relies on as
        // well. A row means an existing session, SQLITE_DONE a first save, and any other code is a
        // store error.
        const int rc = sqlite3_step(select->get());
        if (rc == SQLITE_ROW) {
            auto id = notes::column_text(select->get(), 0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto created = notes::column_text(select->get(), 1);
            if (!created) return std::unexpected(std::move(created.error()));
            sessionId = std::move(*id);
            createdAt = std::move(*created);
        } else if (rc == SQLITE_DONE) {
            // First save for this key: the id is made here, and creation and update time start out
            // equal.
            sessionId = new_chat_session_id(scope->personaId, scope->configHash, scope->documentId);
            createdAt = now;
        } else {
            return std::unexpected(notes::store_error_text(db));
        }
    }

    {
        // Rolled back unless committed: a failed save leaves the stored conversation as it was.
        notes::StoreTransaction transaction{db};
        if (auto begun = transaction.begin(); !begun) return std::unexpected(std::move(begun.error()));
        // One statement serves both the first and later saves. On a conflict session_id,
        // persona_id and created_at are not in the update list, so an existing row keeps its
        // identity and age. The other columns take the new values, and an id missing from the
        // request overwrites a stored one with NULL.
        auto upsert = notes::prepare_statement(
            db,
            "INSERT INTO ai_chat_sessions (session_key, session_id, persona_id, provider, model, "
            "persona_config_hash, previous_response_id, source_document_id, source_selection_hash, "
            "migrated_legacy_session_key, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, ?10, ?11) "
            "ON CONFLICT(session_key) DO UPDATE SET provider = excluded.provider, model = excluded.model, "
            "persona_config_hash = excluded.persona_config_hash, "
            "previous_response_id = excluded.previous_response_id, "
            "source_document_id = excluded.source_document_id, "
            "source_selection_hash = excluded.source_selection_hash, migrated_legacy_session_key = NULL, "
            "updated_at = excluded.updated_at");
        if (!upsert) return std::unexpected(std::move(upsert.error()));
        notes::bind_text(upsert->get(), 1, key);
        notes::bind_text(upsert->get(), 2, sessionId);
        notes::bind_text(upsert->get(), 3, scope->personaId);
        notes::bind_text(upsert->get(), 4, scope->provider);
        notes::bind_text(upsert->get(), 5, scope->model);
        notes::bind_text(upsert->get(), 6, scope->configHash);
        bind_optional_text(upsert->get(), 7, previousResponseId);
        bind_optional_text(upsert->get(), 8, scope->documentId);
        bind_optional_text(upsert->get(), 9, selectionHash);
        notes::bind_text(upsert->get(), 10, createdAt);
        notes::bind_text(upsert->get(), 11, now);
        if (auto done = step_done(db, upsert->get()); !done) return std::unexpected(std::move(done.error()));

        // Removes the old messages before the new ones go in. With six stored and two usable ones
        // in the request, two remain afterwards; without this step there would be eight.
        auto remove = notes::prepare_statement(db, "DELETE FROM ai_chat_messages WHERE session_key = ?1");
        if (!remove) return std::unexpected(std::move(remove.error()));
        notes::bind_text(remove->get(), 1, key);
        if (auto done = step_done(db, remove->get()); !done) return std::unexpected(std::move(done.error()));

        // Prepared once and run again for each message. It is declared after the transaction, as
        // are the other statements, so on an early return they are destroyed before the
        // transaction rolls back.
        auto insert = notes::prepare_statement(
            db,
            "INSERT INTO ai_chat_messages (session_key, role, content, provider, model, provenance_id, status, "
            "capture_context, evidence_trace, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        if (!insert) return std::unexpected(std::move(insert.error()));
        for (const auto& message : request.messages) {
            // Content is stored trimmed, and a message with nothing but whitespace gets no row.
            // The session read back can therefore hold fewer messages than the request did.
            const std::string_view content = core::trim(message.content);
            if (content.empty()) continue;
            sqlite3_stmt* statement = insert->get();
            // SQLite refuses new bindings on a statement that has been stepped and not reset. A
            // reset alone keeps the old values, so they are cleared too and nothing of the
            // previous message can carry over.
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            notes::bind_text(statement, 1, key);
            notes::bind_text(statement, 2, stored_role(message.role));
            notes::bind_text(statement, 3, content);
            bind_optional_text(statement, 4, unless_blank(message.provider));
            bind_optional_text(statement, 5, unless_blank(message.model));
            bind_optional_text(statement, 6, unless_blank(message.provenanceId));
            bind_optional_text(statement, 7, unless_blank(message.status));
            bind_optional_text(statement, 8, compact_json(message.captureContext));
            bind_optional_text(statement, 9, compact_json(message.evidenceTrace));
            // This is the time of the save, not of the message. All rows of the conversation share
            // it, so created_at cannot be used to put them in order.
            notes::bind_text(statement, 10, now);
            // A single failed insert leaves the function before the commit, which also undoes the
            // upsert and the delete above.
            if (auto done = step_done(db, statement); !done) return std::unexpected(std::move(done.error()));
        }
        insert->reset();
        if (auto committed = transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
    }
    // The save is already committed at this point, so an error from this read does not undo it.
    return reload(db, *scope);
}

// Clearing replaces the session row instead of just deleting it, because the new row has to carry
// the marker. The session so gets a new id and new times, unlike a save, which keeps them.
std::expected<StoredAIChatSession, std::string> clear_ai_chat_session(AIChatSessionRequest request) {
    auto scope = session_scope(request.projectPath, request.personaId, request.provider, request.model,
                               request.personaConfigHash, request.sourceDocumentId);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto opened = open_ai_chat_store(scope->folder);
    if (!opened) return std::unexpected(std::move(opened.error()));
    sqlite3* db = opened->get();
    const std::string key = build_chat_session_key(scope->personaId, scope->documentId);
    {
        // The delete and the marked row go together: a failed insert must not
        // leave the session unmarked, open to a legacy takeover.
        notes::StoreTransaction transaction{db};
        if (auto begun = transaction.begin(); !begun) return std::unexpected(std::move(begun.error()));
        auto remove = notes::prepare_statement(db, "DELETE FROM ai_chat_sessions WHERE session_key = ?1");
        if (!remove) return std::unexpected(std::move(remove.error()));
        notes::bind_text(remove->get(), 1, key);
        if (auto done = step_done(db, remove->get()); !done) return std::unexpected(std::move(done.error()));

        const std::string now = core::utc_timestamp_now();
        // The marker is written out in the SQL and has to stay equal to kClearedSessionMarker. The
        // previous response id is NULL, so the next turn has no earlier answer to continue from,
        // and ?8 fills both created_at and updated_at. A plain insert is enough since the delete
        // above has freed the key.
        auto insert = notes::prepare_statement(
            db,
            "INSERT INTO ai_chat_sessions (session_key, session_id, persona_id, provider, model, "
            "persona_config_hash, previous_response_id, source_document_id, source_selection_hash, "
            "migrated_legacy_session_key, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, NULL, '__cleared__', ?8, ?8)");
        if (!insert) return std::unexpected(std::move(insert.error()));
        notes::bind_text(insert->get(), 1, key);
        notes::bind_text(insert->get(), 2, new_chat_session_id(scope->personaId, scope->configHash, scope->documentId));
        notes::bind_text(insert->get(), 3, scope->personaId);
        notes::bind_text(insert->get(), 4, scope->provider);
        notes::bind_text(insert->get(), 5, scope->model);
        notes::bind_text(insert->get(), 6, scope->configHash);
        bind_optional_text(insert->get(), 7, scope->documentId);
        notes::bind_text(insert->get(), 8, now);
        if (auto done = step_done(db, insert->get()); !done) return std::unexpected(std::move(done.error()));
        if (auto committed = transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
    }
    return reload(db, *scope);
}

}  // namespace folionest::ai::chat
