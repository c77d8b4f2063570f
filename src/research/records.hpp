/*
 * Defines the plain value types that carry research data from database rows to callers, and
 * declares the functions that fill and convert them. A row reader builds one flat record from the
 * current row, and ResearchItemDetail gathers a summary with its metadata, attachments, links and
 * notes. Optional members stand for values that may be missing, while lists show absence by being
 * empty. The structs own their strings, so a record outlives the statement it was read from.
 */
#pragma once
// The records the research desk answers with, their JSON forms and the row
// readers that make them from the research store.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.hpp"

namespace folionest::research {

// Adding a stored field here also means adding it to the macro list below, to
// research_summary_from_row at the matching column, and to research_summary_to_json if it should
// appear there.
struct ResearchItemSummary {
    std::string id;
    std::string projectId;
    std::string scopeType;
    std::optional<std::string> scopeId;
    std::string title;
    std::string kind;
    std::optional<std::string> collectionId;
    std::optional<std::string> sourceType;
    std::optional<std::string> summary;
    std::optional<std::string> body;
    // Derived from body by the row reader, not read from a column; it is empty when body is
    // missing or blank.
    std::optional<std::string> bodyExcerpt;
    std::vector<std::string> tags;
    std::string status;
    std::optional<std::string> citationKey;
    // Both counts come from the query as ready values; nothing here compares them with the lists
    // in ResearchItemDetail.
    std::int64_t linkCount = 0;
    std::int64_t attachmentCount = 0;
    std::string createdAt;
    std::string updatedAt;
};
// Names every field of the struct, in the same order.
FOLIONEST_RESULT(ResearchItemSummary, id, projectId, scopeType, scopeId, title, kind, collectionId, sourceType,
                 summary, body, bodyExcerpt, tags, status, citationKey, linkCount, attachmentCount, createdAt,
                 updatedAt)

struct ResearchSourceMetadata {
    std::string id;
    std::string researchItemId;
    std::optional<std::string> citationKey;
    // An empty list can mean no value, an empty array or text that was not a JSON array of
    // strings.
    std::vector<std::string> authors;
    std::vector<std::string> editors;
    std::optional<std::string> title;
    std::optional<std::string> containerTitle;
    std::optional<std::string> publisher;
    std::optional<std::string> issuedDate;
    std::optional<std::string> accessedDate;
    std::optional<std::string> url;
    std::optional<std::string> doi;
    std::optional<std::string> isbn;
    std::optional<std::string> pageRange;
    std::optional<std::string> volume;
    std::optional<std::string> issue;
    std::optional<std::string> sourceFormat;
    // Kept as text and never parsed here, so it appears in the JSON form as a string, not as a
    // nested object.
    std::optional<std::string> rawImportJson;
};
FOLIONEST_RESULT(ResearchSourceMetadata, id, researchItemId, citationKey, authors, editors, title, containerTitle,
                 publisher, issuedDate, accessedDate, url, doi, isbn, pageRange, volume, issue, sourceFormat,
                 rawImportJson)

struct ResearchAttachment {
    std::string id;
    std::string researchItemId;
    std::string filePath;
    std::optional<std::string> originalFilename;
    std::optional<std::string> mimeType;
    // Empty when the column is NULL, which is not the same as a file of 0 bytes.
    std::optional<std::int64_t> sizeBytes;
    std::string createdAt;
};
FOLIONEST_RESULT(ResearchAttachment, id, researchItemId, filePath, originalFilename, mimeType, sizeBytes, createdAt)

struct ResearchLink {
    std::string id;
    std::string researchItemId;
    std::string targetType;
    std::string targetId;
    // Type and id above are required to name the target; path and label only add to them and may
    // be missing.
    std::optional<std::string> targetPath;
    std::optional<std::string> targetLabel;
    std::string relationshipType;
    std::string createdAt;
};
FOLIONEST_RESULT(ResearchLink, id, researchItemId, targetType, targetId, targetPath, targetLabel, relationshipType,
                 createdAt)

struct ResearchNote {
    std::string id;
    std::string researchItemId;
    std::string noteType;
    std::string body;
    std::string createdAt;
    std::string updatedAt;
};
FOLIONEST_RESULT(ResearchNote, id, researchItemId, noteType, body, createdAt, updatedAt)

struct ResearchItemDetail {
    ResearchItemSummary item;
    // Optional because an item can lack source metadata, whereas attachments, links and notes are
    // then just empty lists.
    std::optional<ResearchSourceMetadata> sourceMetadata;
    std::vector<ResearchAttachment> attachments;
    std::vector<ResearchLink> links;
    std::vector<ResearchNote> notes;
};
FOLIONEST_RESULT(ResearchItemDetail, item, sourceMetadata, attachments, links, notes)

struct ResearchImportWarning {
    // Key and title may both be missing, so message has to make sense by itself.
    std::optional<std::string> citationKey;
    std::optional<std::string> title;
    std::string message;
};
FOLIONEST_RESULT(ResearchImportWarning, citationKey, title, message)

struct ImportResearchSourcesResult {
    // Starts at zero like skipped, so a fresh result already describes an import that did nothing.
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::vector<ResearchImportWarning> warnings;
    std::vector<std::string> duplicateCitationKeys;
    std::vector<ResearchItemSummary> items;
};
FOLIONEST_RESULT(ImportResearchSourcesResult, imported, skipped, warnings, duplicateCitationKeys, items)

// A JSON array of strings, else the empty list (bad JSON is never an error).
std::vector<std::string> text_list_from_json(const std::optional<std::string>& text);

// The body on one line, at most 360 characters and "..."; none when blank.
std::optional<std::string> research_body_excerpt(std::string_view body);

// Every character outside [A-Za-z0-9._-] becomes "-", "-" goes from both
// ends, and an empty result is "attachment".
std::string sanitize_attachment_file_name(std::string_view name);

// Row readers; each reads its columns by position (see the queries in store.cpp).
std::expected<ResearchItemSummary, std::string> research_summary_from_row(sqlite3_stmt* row);
// This and the other readers need a statement whose last step returned a row. They do not advance
// it, so the caller loops and finalizes.
std::expected<ResearchSourceMetadata, std::string> research_source_metadata_from_row(sqlite3_stmt* row);
std::expected<ResearchAttachment, std::string> research_attachment_from_row(sqlite3_stmt* row);
std::expected<ResearchLink, std::string> research_link_from_row(sqlite3_stmt* row);
std::expected<ResearchNote, std::string> research_note_from_row(sqlite3_stmt* row);

// Generic objects (keys in byte order) for the AI research tools.
Json research_source_metadata_to_value(const ResearchSourceMetadata& metadata);
// Omits the project id and both timestamps; use the record itself where those are needed.
Json research_summary_to_json(const ResearchItemSummary& summary);
// Takes the vector by value, so a caller that is done with it can move it in and avoid copying the
// bodies.
Json research_summaries_to_json(std::vector<ResearchItemSummary> summaries);

}  // namespace folionest::research
