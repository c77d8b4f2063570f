/*
 * Keeps chat sessions and their messages in a SQLite file in the project's metadata.
 * open_ai_chat_store must run first: it creates the tables and adds columns that older tables
 * lack, and the later queries name those columns. load_chat_session_rows then derives a key from
 * persona and document, reads or inserts the session row, and loads its messages. When there are
 * none and the row has no migration mark, it looks for another session of the same persona and
 * document that has messages, copies them over in one transaction, and loads again. Errors travel
 * up as text in std::expected.
 */
#include "ai/chat/session_store.hpp"

#include <chrono>
#include <system_error>

#include "core/hashing.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/metadata_paths.hpp"
#include "project/paths.hpp"

namespace folionest::ai::chat {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;"
    "CREATE TABLE IF NOT EXISTS ai_chat_sessions ("
    " session_key TEXT PRIMARY KEY,"
    " session_id TEXT NOT NULL,"
    " persona_id TEXT NOT NULL,"
    " provider TEXT NOT NULL,"
    " model TEXT NOT NULL,"
    " persona_config_hash TEXT NOT NULL DEFAULT 'default',"
    " previous_response_id TEXT,"
    " source_document_id TEXT,"
    " source_selection_hash TEXT,"
    " migrated_legacy_session_key TEXT,"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_chat_messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_key TEXT NOT NULL,"
    " role TEXT NOT NULL,"
    " content TEXT NOT NULL,"
    " provider TEXT,"
    " model TEXT,"
    " provenance_id TEXT,"
    " status TEXT,"
    " capture_context TEXT,"
    " evidence_trace TEXT,"
    " created_at TEXT NOT NULL,"
    " FOREIGN KEY(session_key) REFERENCES ai_chat_sessions(session_key) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS ai_chat_messages_session_idx ON ai_chat_messages(session_key, id);";

// One column that a table made earlier may lack; definition is the SQL that follows the column
// name in ALTER TABLE.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* definition;
};
// SQLite refuses to add a NOT NULL column without a non-null default, so persona_config_hash
// carries one, and existing rows then read as 'default'. Keep each entry in step with kSchema, or
// new and old files end up with different columns.
constexpr AddedColumn kAddedColumns[] = {
    {"ai_chat_sessions", "persona_config_hash", "TEXT NOT NULL DEFAULT 'default'"},
    {"ai_chat_sessions", "migrated_legacy_session_key", "TEXT"},
    {"ai_chat_messages", "capture_context", "TEXT"},
    {"ai_chat_messages", "evidence_trace", "TEXT"},
};

// SQLite allocates the error text, so it is copied into a string before sqlite3_free releases it.
// If SQLite gives no text, the connection's last error is used.
std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : notes::store_error_text(db);
        sqlite3_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}

// Trimming first means that spaces around an id do not change the digest, and so do not change the
// session key.
std::string document_digest(std::string_view documentId) { return core::fnv1a_hex(core::trim(documentId)); }

// A nullable text column: NULL is nothing, another storage class an error.
std::expected<std::optional<std::string>, std::string> column_optional_text(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::optional<std::string>();
    auto text = notes::column_text(row, column);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}


// JSON text that does not parse, or nests too deeply, reads as nothing.
std::optional<Json> parse_stored_json(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return core::parse_json_bounded(*text);
}

// Messages come back in the order they were inserted, by id and not by created_at. One unreadable
// row fails the whole load, so a caller never takes part of a conversation for all of it. A key
// without messages gives an empty list, not an error.
std::expected<std::vector<StoredAIChatMessage>, std::string> load_messages(sqlite3* db, const std::string& key) {
    auto statement = notes::prepare_statement(
        db,
        "SELECT role, content, provider, model, provenance_id, status, capture_context, evidence_trace "
        "FROM ai_chat_messages WHERE session_key = ?1 ORDER BY id ASC");
    if (!statement) return std::unexpected(std::move(statement.error()));
    notes::bind_text(statement->get(), 1, key);
    std::vector<StoredAIChatMessage> messages;
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(notes::store_error_text(db));
        sqlite3_stmt* row = statement->get();
        StoredAIChatMessage message;
        auto role = notes::column_text(row, 0);
        if (!role) return std::unexpected(std::move(role.error()));
        auto content = notes::column_text(row, 1);
        if (!content) return std::unexpected(std::move(content.error()));
        message.role = std::move(*role);
        message.content = std::move(*content);
        // Must stay in the order of the SELECT: entry i is filled from column 2 + i, so provider
        // comes from column 2 and status, the last, from column 5.
        std::optional<std::string>* texts[] = {&message.provider, &message.model, &message.provenanceId,
                                               &message.status};
        for (int i = 0; i < 4; ++i) {
            auto value = column_optional_text(row, 2 + i);
            if (!value) return std::unexpected(std::move(value.error()));
            *texts[i] = std::move(*value);
        }
        auto capture = column_optional_text(row, 6);
        if (!capture) return std::unexpected(std::move(capture.error()));
        auto evidence = column_optional_text(row, 7);
        if (!evidence) return std::unexpected(std::move(evidence.error()));
        message.captureContext = parse_stored_json(*capture);
        message.evidenceTrace = parse_stored_json(*evidence);
        messages.push_back(std::move(message));
    }
    return messages;
}

// Leaves out the stored provider, model and config hash, because load_chat_session_rows reports
// the values its caller passed.
struct SessionRow {
    std::string sessionId;
    std::optional<std::string> previousResponseId;
    std::optional<std::string> sourceDocumentId;
    std::optional<std::string> sourceSelectionHash;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> migratedLegacySessionKey;
};

// An empty optional means that no such session exists, while an error means the store could not be
// read; the loader inserts a row only in the first case. One step is enough because session_key is
// the primary key.
std::expected<std::optional<SessionRow>, std::string> select_session(sqlite3* db, const std::string& key) {
    auto statement = notes::prepare_statement(
        db,
        "SELECT session_id, previous_response_id, source_document_id, source_selection_hash, created_at, updated_at, "
        "migrated_legacy_session_key FROM ai_chat_sessions WHERE session_key = ?1");
    if (!statement) return std::unexpected(std::move(statement.error()));
    notes::bind_text(statement->get(), 1, key);
    const int rc = sqlite3_step(statement->get());
    if (rc == SQLITE_DONE) return std::optional<SessionRow>();
    if (rc != SQLITE_ROW) return std::unexpected(notes::store_error_text(db));
    sqlite3_stmt* row = statement->get();
    SessionRow session;
    std::string* required[] = {&session.sessionId, &session.createdAt, &session.updatedAt};
    // Pairs by position with the pointers above: sessionId is column 0, createdAt 4 and updatedAt
    // 5. The nullable columns fill the gaps through optionalColumns, so reordering the SELECT
    // means changing both lists.
    const int requiredColumns[] = {0, 4, 5};
    for (int i = 0; i < 3; ++i) {
        auto value = notes::column_text(row, requiredColumns[i]);
        if (!value) return std::unexpected(std::move(value.error()));
        *required[i] = std::move(*value);
    }
    std::optional<std::string>* optional[] = {&session.previousResponseId, &session.sourceDocumentId,
                                              &session.sourceSelectionHash, &session.migratedLegacySessionKey};
    const int optionalColumns[] = {1, 2, 3, 6};
    for (int i = 0; i < 4; ++i) {
        auto value = column_optional_text(row, optionalColumns[i]);
        if (!value) return std::unexpected(std::move(value.error()));
        *optional[i] = std::move(*value);
    }
    return std::optional<SessionRow>(std::move(session));
}

// Picks the most recently updated other session of the persona that has at least one message.
// Without a document, ?3 is NULL: the first branch takes rows whose document is NULL or blank, and
// the second drops out because a comparison with NULL is never true. With a document, the stored
// id must equal it exactly, so pass it normalized. Excluding ?2 keeps a session from being its own
// source.
std::expected<std::optional<LegacyChatSessionRow>, std::string> find_legacy_session(
    sqlite3* db, const std::string& personaId, const std::string& key, const std::optional<std::string>& document) {
    auto statement = notes::prepare_statement(
        db,
        "SELECT s.session_key, s.previous_response_id, s.source_selection_hash, s.updated_at "
        "FROM ai_chat_sessions s WHERE s.persona_id = ?1 AND s.session_key <> ?2 "
        "AND ((?3 IS NULL AND (s.source_document_id IS NULL OR trim(s.source_document_id) = '')) "
        "OR s.source_document_id = ?3) "
        "AND EXISTS (SELECT 1 FROM ai_chat_messages m WHERE m.session_key = s.session_key) "
        "ORDER BY s.updated_at DESC LIMIT 1");
    if (!statement) return std::unexpected(std::move(statement.error()));
    notes::bind_text(statement->get(), 1, personaId);
    notes::bind_text(statement->get(), 2, key);
    bind_optional_text(statement->get(), 3, document);
    const int rc = sqlite3_step(statement->get());
    if (rc == SQLITE_DONE) return std::optional<LegacyChatSessionRow>();
    if (rc != SQLITE_ROW) return std::unexpected(notes::store_error_text(db));
    sqlite3_stmt* row = statement->get();
    LegacyChatSessionRow legacy;
    auto sessionKey = notes::column_text(row, 0);
    if (!sessionKey) return std::unexpected(std::move(sessionKey.error()));
    auto previous = column_optional_text(row, 1);
    if (!previous) return std::unexpected(std::move(previous.error()));
    auto selection = column_optional_text(row, 2);
    if (!selection) return std::unexpected(std::move(selection.error()));
    auto updated = notes::column_text(row, 3);
    if (!updated) return std::unexpected(std::move(updated.error()));
    legacy.sessionKey = std::move(*sessionKey);
    legacy.previousResponseId = std::move(*previous);
    legacy.sourceSelectionHash = std::move(*selection);
    legacy.updatedAt = std::move(*updated);
    return std::optional<LegacyChatSessionRow>(std::move(legacy));
}

}  // namespace

// Only decides between text and nothing; text that is kept is not trimmed.
std::optional<std::string> unless_blank(std::optional<std::string> text) {
    if (text && core::trim(*text).empty()) return std::nullopt;
    return text;
}

// Blank text is bound as it stands. Callers that want NULL for it go through unless_blank first,
// as the migration does. Indexes start at 1.
void bind_optional_text(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
    if (text) notes::bind_text(statement, index, *text);
    else sqlite3_bind_null(statement, index);
}

// Steps once and also takes SQLITE_ROW as success, so use it for statements whose rows nobody
// needs. A busy or constraint error comes back as the connection's error text.
std::expected<void, std::string> step_done(sqlite3* db, sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(notes::store_error_text(db));
    return {};
}

// Gives the form used both for the session key and for the source_document_id column. Blank ids
// become nothing, so "  " and an absent id lead to the same thread.
std::optional<std::string> normalize_document_id(const std::optional<std::string>& documentId) {
    if (!documentId) return std::nullopt;
    const std::string_view trimmed = core::trim(*documentId);
    if (trimmed.empty()) return std::nullopt;
    return project::forward_slashes(trimmed);
}

// Persona "mira" without a document gives "mira:advisor-thread"; with one, ":doc-" and the digest
// follow. Provider, model and config hash are not part of the key, so changing them stays in the
// same thread. Pass a normalized id: a blank but present one would still add a digest. Changing
// this format cuts stored rows off from their keys.
std::string build_chat_session_key(std::string_view personaId, const std::optional<std::string>& documentId) {
    std::string key = std::string(core::trim(personaId)) + ":advisor-thread";
    if (documentId) key += ":doc-" + document_digest(*documentId);
    return key;
}

// Persona "mira" with hash "default" and no document at millisecond 5000 gives "chat-mira-5000";
// with hash "ab12" it gives "chat-mira-ab12-5000". The time makes the id differ between calls, so
// the loader creates it once and reads it from the row afterwards. A clock before the epoch counts
// as 0.
std::string new_chat_session_id(std::string_view personaId, std::string_view configHash,
                                const std::optional<std::string>& documentId) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::string id = "chat-" + std::string(core::trim(personaId));
    if (configHash != "default") id += "-" + std::string(configHash);
    if (documentId) id += "-doc-" + document_digest(*documentId);
    return id + "-" + std::to_string(ms < 0 ? 0 : ms);
}

// Looks for the column first, because SQLite's ADD COLUMN fails when it already exists; this lets
// the function run on every open. Table and column names cannot be bound as parameters, so they
// are joined into the SQL: the table must be one of the two known ones, and column and definition
// must be fixed SQL text like that in kAddedColumns.
std::expected<void, std::string> ensure_ai_chat_column(sqlite3* db, std::string_view table, std::string_view column,
                                                       std::string_view definition) {
    if (table != "ai_chat_sessions" && table != "ai_chat_messages")
        return std::unexpected(std::string("Unsupported AI chat table."));
    const std::string info = "PRAGMA table_info(" + std::string(table) + ")";
    auto statement = notes::prepare_statement(db, info.c_str());
    if (!statement) return std::unexpected(std::move(statement.error()));
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(notes::store_error_text(db));
        // Column 1 of table_info holds the column's name.
        auto name = notes::column_text(statement->get(), 1);
        if (!name) return std::unexpected(std::move(name.error()));
        if (*name == column) return {};
    }
    statement->reset();
    const std::string alter =
        "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " + std::string(definition);
    return exec(db, alter.c_str());
}

std::expected<ChatStoreConnection, std::string> open_ai_chat_store(const fs::path& projectFolder) {
    auto checked = project::metadata_store_path(projectFolder, kAIChatStoreFile, false);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const fs::path& file = *checked;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes the handle before rc is checked, because SQLite usually returns one even when opening
    // fails. It still has to be closed then, and the error text is read from it.
    ChatStoreConnection db(raw);
    if (rc != SQLITE_OK) return std::unexpected(notes::store_error_text(raw));
    // The tables must exist before the loop below can alter them. In a new file the schema already
    // has every listed column, so the loop changes nothing.
    if (auto made = exec(db.get(), kSchema); !made) return std::unexpected(std::move(made.error()));
    for (const auto& added : kAddedColumns)
        if (auto ensured = ensure_ai_chat_column(db.get(), added.table, added.column, added.definition); !ensured)
            return std::unexpected(std::move(ensured.error()));
    return db;
}

// Fills the session under sessionKey from a legacy one by copying; the legacy row and its messages
// stay in place. The target takes the legacy response id, selection hash and update time, but
// keeps its own session_id and created_at. Provider, model and config hash are the caller's. The
// target row must already exist, since an UPDATE that matches no row is not an error here.
std::expected<void, std::string> migrate_legacy_chat_session(sqlite3* db, const std::string& sessionKey,
                                                             const std::string& provider, const std::string& model,
                                                             const std::string& configHash,
                                                             const LegacyChatSessionRow& legacy) {
    // One transaction: a failure half-way must not leave the row marked as
    // migrated with its messages missing, which would hide the conversation.
    notes::StoreTransaction transaction{db};
    if (auto begun = transaction.begin(); !begun) return begun;

    auto update = notes::prepare_statement(
        db,
        "UPDATE ai_chat_sessions SET provider = ?1, model = ?2, persona_config_hash = ?3, "
        "previous_response_id = ?4, source_selection_hash = ?5, migrated_legacy_session_key = ?6, "
        "updated_at = ?7 WHERE session_key = ?8");
    if (!update) return std::unexpected(std::move(update.error()));
    notes::bind_text(update->get(), 1, provider);
    notes::bind_text(update->get(), 2, model);
    notes::bind_text(update->get(), 3, configHash);
    bind_optional_text(update->get(), 4, unless_blank(legacy.previousResponseId));
    bind_optional_text(update->get(), 5, unless_blank(legacy.sourceSelectionHash));
    // This is the mark that load_chat_session_rows tests before it searches for a legacy session,
    // so a marked session is not filled a second time.
    notes::bind_text(update->get(), 6, legacy.sessionKey);
    notes::bind_text(update->get(), 7, legacy.updatedAt);
    notes::bind_text(update->get(), 8, sessionKey);
    if (auto done = step_done(db, update->get()); !done) return done;

    // Emptying the target first means that a repeated copy still leaves each message there once.
    auto remove = notes::prepare_statement(db, "DELETE FROM ai_chat_messages WHERE session_key = ?1");
    if (!remove) return std::unexpected(std::move(remove.error()));
    notes::bind_text(remove->get(), 1, sessionKey);
    if (auto done = step_done(db, remove->get()); !done) return done;

    // New ids are handed out in the order the SELECT delivers rows, and load_messages sorts by id,
    // so ORDER BY keeps the conversation in sequence: old ids 4, 7, 9 may become 20, 21, 22.
    // created_at is carried over, not set to the time of the copy.
    auto copy = notes::prepare_statement(
        db,
        "INSERT INTO ai_chat_messages (session_key, role, content, provider, model, provenance_id, status, "
        "capture_context, evidence_trace, created_at) "
        "SELECT ?1, role, content, provider, model, provenance_id, status, capture_context, evidence_trace, "
        "created_at FROM ai_chat_messages WHERE session_key = ?2 ORDER BY id ASC");
    if (!copy) return std::unexpected(std::move(copy.error()));
    notes::bind_text(copy->get(), 1, sessionKey);
    notes::bind_text(copy->get(), 2, legacy.sessionKey);
    if (auto done = step_done(db, copy->get()); !done) return done;
    return transaction.commit();
}

// Finds or creates the session for persona and document and returns it with its messages. It can
// therefore write, even though it is a load: a row on first use, and a migration when one applies.
// The connection must come from open_ai_chat_store.
std::expected<StoredAIChatSession, std::string> load_chat_session_rows(sqlite3* db, const std::string& personaId,
                                                                       const std::string& provider,
                                                                       const std::string& model,
                                                                       const std::string& configHash,
                                                                       const std::optional<std::string>& documentId) {
    const std::optional<std::string> document = normalize_document_id(documentId);
    const std::string key = build_chat_session_key(personaId, document);

    auto found = select_session(db, key);
    if (!found) return std::unexpected(std::move(found.error()));
    SessionRow row;
    if (*found) {
        row = std::move(**found);
    } else {
        // One reading of the clock serves both times, so a new session has equal createdAt and
        // updatedAt; the INSERT binds it once and uses ?8 twice.
        const std::string now = core::utc_timestamp_now();
        row.sessionId = new_chat_session_id(personaId, configHash, document);
        row.sourceDocumentId = document;
        row.createdAt = now;
        row.updatedAt = now;
        // This insert is outside the migration's transaction, so the row remains if a later step
        // fails. The next load then finds it, still without messages or mark, and searches for a
        // legacy session again.
        auto insert = notes::prepare_statement(
            db,
            "INSERT INTO ai_chat_sessions (session_key, session_id, persona_id, provider, model, "
            "persona_config_hash, previous_response_id, source_document_id, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?8, ?8)");
        if (!insert) return std::unexpected(std::move(insert.error()));
        notes::bind_text(insert->get(), 1, key);
        notes::bind_text(insert->get(), 2, row.sessionId);
        notes::bind_text(insert->get(), 3, personaId);
        notes::bind_text(insert->get(), 4, provider);
        notes::bind_text(insert->get(), 5, model);
        notes::bind_text(insert->get(), 6, configHash);
        bind_optional_text(insert->get(), 7, document);
        notes::bind_text(insert->get(), 8, now);
        if (auto done = step_done(db, insert->get()); !done) return std::unexpected(std::move(done.error()));
    }

    auto messages = load_messages(db, key);
    if (!messages) return std::unexpected(std::move(messages.error()));

    // Tests for messages and mark, not for a new row, so an older empty session can still be
    // filled. A marked session without messages stays empty. When no legacy session is found no
    // mark is written, and the search runs again on the next load.
    if (messages->empty() && !unless_blank(row.migratedLegacySessionKey)) {
        const std::optional<std::string> match = normalize_document_id(row.sourceDocumentId);
        auto legacy = find_legacy_session(db, personaId, key, match);
        if (!legacy) return std::unexpected(std::move(legacy.error()));
        if (*legacy) {
            if (auto migrated = migrate_legacy_chat_session(db, key, provider, model, configHash, **legacy);
                !migrated)
                return std::unexpected(std::move(migrated.error()));
            // Reads everything again so that the result matches the committed rows. This does not
            // recurse further: find_legacy_session only returns sessions that have messages, so
            // the second pass finds a list that is not empty.
            return load_chat_session_rows(db, personaId, provider, model, configHash, match);
        }
    }

    // Provider, model and config hash are echoed from the arguments. For a row that already
    // existed and needed no migration, the stored values are left unchanged and may differ from
    // these.
    StoredAIChatSession session;
    session.sessionId = std::move(row.sessionId);
    session.personaId = personaId;
    session.provider = provider;
    session.model = model;
    session.personaConfigHash = configHash;
    // Columns may hold blank text as well as NULL; both leave here as nothing, so callers have one
    // case to test.
    session.previousResponseId = unless_blank(std::move(row.previousResponseId));
    session.sourceDocumentId = unless_blank(std::move(row.sourceDocumentId));
    session.sourceSelectionHash = unless_blank(std::move(row.sourceSelectionHash));
    session.messages = std::move(*messages);
    session.createdAt = std::move(row.createdAt);
    session.updatedAt = std::move(row.updatedAt);
    return session;
}

}  // namespace folionest::ai::chat
