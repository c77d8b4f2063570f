#pragma once
// The research store `.folionest/research.sqlite` of a book: opening and
// migrating it, the shared queries over research items and the rules for
// scopes, collections and source metadata.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "notes/affordances_store.hpp"
#include "research/records.hpp"
#include "research/requests.hpp"

namespace folionest::research {

// Binds a text parameter, or NULL for none.
void bind_optional(sqlite3_stmt* statement, int index, const std::optional<std::string>& text);

using notes::StoreConnection;

inline constexpr int kResearchSchemaVersion = 2;

// The trimmed `projectPath`, which must name an existing folder. It is used
// as sent: the store lives in whatever folder the request names.
std::expected<std::filesystem::path, std::string> resolve_research_project_folder(std::string_view project_path);
inline std::expected<std::filesystem::path, std::string> resolve_research_book_folder(std::string_view project_path) {
    return resolve_research_project_folder(project_path);
}

inline constexpr std::string_view kResearchStoreFile = "research.sqlite";
// What every research command and the health check say of a store SQLite
// cannot read (not a database, or damaged inside).
inline constexpr std::string_view kResearchStoreDamaged =
    "This book's research store (.folionest/research.sqlite) is damaged and cannot be read. Folionest can keep the "
    "damaged file aside in the same folder and start a new, empty store.";
// SQLITE_NOTADB and SQLITE_CORRUPT, extended codes included.
bool is_damaged_store_code(int code);

// Opens the store (creating it and its folders), brings it to the current
// schema and refuses a store written by a newer release untouched. A file
// that is not a sound store is refused with kResearchStoreDamaged.
std::expected<StoreConnection, std::string> open_research_database(const std::filesystem::path& folder);
// Moves the store (and its journal) aside under "research.sqlite.damaged"
// (or the first free "-2" form), never deleting it, and creates a new, empty
// store; answers where the old file now lies (the new store when there was
// none).
std::expected<std::filesystem::path, std::string> start_new_research_store(const std::filesystem::path& folder);
// Brings an existing store up to date; creates nothing when there is none.
std::expected<void, std::string> prepare_research_database(const std::filesystem::path& folder);

std::expected<bool, std::string> has_collection_id_column(sqlite3* db);
std::expected<void, std::string> backfill_research_scope_ids(sqlite3* db, const std::filesystem::path& folder);

// Milliseconds since the epoch as decimal text ("0" before 1970).
std::string research_timestamp_now();

// The display text of the connection's last error.
std::string research_sqlite_error_text(sqlite3* db);

std::string resolve_research_project_id(const std::filesystem::path& folder);
std::string normalize_research_scope_type(std::string_view scope_type);
std::expected<void, std::string> validate_research_scope(std::string_view scope_type,
                                                         const std::optional<std::string>& scope_id);
std::optional<std::string> resolve_research_scope_id(const std::filesystem::path& folder, std::string_view project_id,
                                                     std::string_view scope_type,
                                                     const std::optional<std::string>& scope_id);

// Trimmed, every "-" read as "_", letter case kept.
std::string normalize_research_token(std::string_view text);
std::optional<std::string> optional_trimmed_text(const std::optional<std::string>& text);
// What two DOIs or ISBNs are compared as, never what is stored or shown:
// the DOI's resolver address or "doi:" gone, ASCII letters lowered, spaces
// and "-" removed. Stores of earlier releases hold this form.
std::string normalize_research_identifier(std::string_view text);
// A DOI as the source gave it, trimmed and without "https://doi.org/",
// "doi:" or the like before it: the hyphens and letter case that make it
// resolve are kept.
std::string research_doi_as_given(std::string_view text);
// The stored form of a citation key: trimmed, leading "@" removed.
std::string stored_citation_key(std::string_view key);

std::expected<std::optional<std::string>, std::string> check_research_collection(
    const std::optional<std::string>& collection_id, std::string_view item_id, std::string_view kind, sqlite3* db);
std::expected<void, std::string> upsert_research_source_metadata(sqlite3* db, std::string_view item_id,
                                                                 const ResearchSourceMetadataInput& input);

std::expected<ResearchItemSummary, std::string> load_research_item_summary(sqlite3* db, std::string_view id);
std::expected<ResearchItemDetail, std::string> load_research_item_detail(sqlite3* db, std::string_view id);
std::expected<std::optional<std::string>, std::string> load_research_item_created_at(sqlite3* db,
                                                                                     std::string_view id);
std::expected<std::vector<ResearchItemSummary>, std::string> query_research_items(
    sqlite3* db, const ListResearchItemsRequest& request);

// The item whose metadata holds `key` exactly, else the item that keeps it
// as another key (a skipped duplicate's), if any.
std::expected<std::optional<std::string>, std::string> find_item_by_citation_key(sqlite3* db, std::string_view key);

}  // namespace folionest::research
