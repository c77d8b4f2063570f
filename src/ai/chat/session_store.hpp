#pragma once
// The project's editorial-board conversations in `.folionest/ai-chat.sqlite`:
// one session per persona and document (or per persona for the advisor
// thread), its messages in order, and the one-time takeover of an older
// session's messages.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "ai/chat/requests.hpp"
#include "notes/affordances_store.hpp"

namespace folionest::ai::chat {

inline constexpr const char* kAIChatStoreFile = "ai-chat.sqlite";
// The marker of a cleared session: loads never take over a legacy session into it.
inline constexpr const char* kClearedSessionMarker = "__cleared__";

using ChatStoreConnection = notes::StoreConnection;

struct StoredAIChatSession {
    std::string sessionId;
    std::string personaId;
    std::string provider;
    std::string model;
    std::string personaConfigHash;
    std::optional<std::string> previousResponseId;
    std::optional<std::string> sourceDocumentId;
    std::optional<std::string> sourceSelectionHash;
    std::vector<StoredAIChatMessage> messages;
    std::string createdAt;
    std::string updatedAt;
};
FOLIONEST_RESULT(StoredAIChatSession, sessionId, personaId, provider, model, personaConfigHash, previousResponseId,
                 sourceDocumentId, sourceSelectionHash, messages, createdAt, updatedAt)

// Trimmed, '\' turned into '/'; nothing when empty.
std::optional<std::string> normalize_document_id(const std::optional<std::string>& documentId);
// "{persona}:advisor-thread", plus ":doc-{16 hex digits}" with a document.
std::string build_chat_session_key(std::string_view personaId, const std::optional<std::string>& documentId);
// "chat-{persona}[-{hash}][-doc-{digest}]-{ms}"; the hash part only when it is not "default".
std::string new_chat_session_id(std::string_view personaId, std::string_view configHash,
                                const std::optional<std::string>& documentId);

// Opens (creating when missing) the store of the project folder with its
// tables, index and added columns in place; foreign keys on, 5 s busy wait.
std::expected<ChatStoreConnection, std::string> open_ai_chat_store(const std::filesystem::path& projectFolder);
// Adds the column when the table lacks it; only the two chat tables.
std::expected<void, std::string> ensure_ai_chat_column(sqlite3* db, std::string_view table, std::string_view column,
                                                       std::string_view definition);

// The session of the persona and document, its row inserted on first use and
// an older session's messages taken over once when it is empty and unmarked.
// The persona, provider, model and hash are echoed, not read from the row.
std::expected<StoredAIChatSession, std::string> load_chat_session_rows(sqlite3* db, const std::string& personaId,
                                                                       const std::string& provider,
                                                                       const std::string& model,
                                                                       const std::string& configHash,
                                                                       const std::optional<std::string>& documentId);

struct LegacyChatSessionRow {
    std::string sessionKey;
    std::optional<std::string> previousResponseId;
    std::optional<std::string> sourceSelectionHash;
    std::string updatedAt;
};

// Copies the legacy session's messages under `sessionKey` and marks the row;
// all or nothing.
std::expected<void, std::string> migrate_legacy_chat_session(sqlite3* db, const std::string& sessionKey,
                                                             const std::string& provider, const std::string& model,
                                                             const std::string& configHash,
                                                             const LegacyChatSessionRow& legacy);

// Binds a text, or NULL for nothing.
void bind_optional_text(sqlite3_stmt* statement, int index, const std::optional<std::string>& text);
// Nothing for a missing or blank text.
std::optional<std::string> unless_blank(std::optional<std::string> text);
// Runs a statement that returns no rows.
std::expected<void, std::string> step_done(sqlite3* db, sqlite3_stmt* statement);

}  // namespace folionest::ai::chat
