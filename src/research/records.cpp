/*
 * Turns rows of a SQLite statement into research records, and some of those records into JSON
 * objects. The row readers take each column by fixed position through a few checked helpers, so a
 * SELECT and its reader have to agree on the order of columns. Lists kept as JSON text are parsed
 * on the way in, and the summary reader also derives a short excerpt from the body. No function
 * here steps or finalizes a statement, and no state is kept between calls.
 */
#include "research/records.hpp"

#include "core/json.hpp"
#include "core/sqlite_rows.hpp"
#include "core/text.hpp"

namespace folionest::research {

namespace {

using core::decode_utf8;
using core::is_white_space;

std::expected<std::string, std::string> required_text(sqlite3_stmt* row, int column) {
    // SQLite leaves access past the last column undefined, so a query with too few columns is
    // caught before the read. With 14 columns, index 14 is refused.
    if (column >= sqlite3_column_count(row))
        return std::unexpected("Invalid column index " + std::to_string(column) + ".");
    auto text = core::column_text(row, column);
    if (!text) return text;
    // SQLite does not verify the encoding of stored text, so it is checked here, before code such
    // as research_body_excerpt decodes it character by character.
    if (!core::is_valid_utf8(*text))
        return std::unexpected("Column " + std::to_string(column) + " does not hold valid UTF-8 text.");
    return text;
}

std::expected<std::int64_t, std::string> required_integer(sqlite3_stmt* row, int column) {
    if (column >= sqlite3_column_count(row))
        return std::unexpected("Invalid column index " + std::to_string(column) + ".");
    return core::column_int64(row, column);
}

// Hands required_text on as the reader for a value that is present, which keeps the index and
// encoding checks; SQL NULL becomes an empty optional.
std::expected<std::optional<std::string>, std::string> optional_text(sqlite3_stmt* row, int column) {
    return core::column_or_null(required_text, row, column);
}

std::expected<std::optional<std::int64_t>, std::string> optional_integer(sqlite3_stmt* row, int column) {
    return core::column_or_null(required_integer, row, column);
}

// An absent text becomes an explicit JSON null, so the object builders below keep the same set of
// keys whatever the record holds.
Json optional_value(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

std::vector<std::string> text_list_from_json(const std::optional<std::string>& text) {
    if (!text) return {};
    // A failed parse falls back to a default Json, which leaves through the same empty-list exit
    // as a value that is not an array.
    const Json parsed = core::parse_json_bounded(*text).value_or(Json());
    if (!parsed.is_array()) return {};
    std::vector<std::string> out;
    out.reserve(parsed.size());
    for (const auto& element : parsed) {
        // One element of another type discards the whole list, including strings already
        // collected: ["a", 1, "b"] gives an empty list, not "a" and "b".
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Counts decoded characters, not bytes, and folds each run of white space into one space. A space
// is only noted when seen and written when another character follows, so "  a \n b " becomes "a b"
// with a count of 3 and no trailing space.
std::optional<std::string> research_body_excerpt(std::string_view body) {
    std::string joined;
    std::size_t chars = 0;
    bool pending_space = false;
    bool cut = false;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t start = pos;
        // decode_utf8 advances pos past the character, so start has to be saved first to find its
        // bytes again.
        const char32_t cp = decode_utf8(body, pos);
        if (is_white_space(cp)) {
            // While joined is still empty the white space is leading and is dropped.
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) {
            // The joining space uses up one of the 360 places. Cutting here, not at the white
            // space, means 360 letters followed only by blanks come back whole, without the dots.
            if (chars == 360) { cut = true; break; }
            joined += ' ';
            ++chars;
            pending_space = false;
        }
        // Checked again because the space just written may have taken the last place. The dots
        // come on top of the limit: 361 letters give 360 plus "...", 363 in all.
        if (chars == 360) { cut = true; break; }
        joined.append(body.substr(start, pos - start));
        ++chars;
    }
    if (joined.empty()) return std::nullopt;
    if (cut) joined += "...";
    return joined;
}

// Works on whole characters, so a multi-byte letter turns into one "-", not one per byte. Runs
// inside the name are not merged: "My notes (v2).pdf" becomes "My-notes--v2-.pdf".
std::string sanitize_attachment_file_name(std::string_view name) {
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const char32_t cp = decode_utf8(name, pos);
        const bool keep = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
                          cp == '.' || cp == '-' || cp == '_';
        // The narrowing cast is reached only for the ASCII characters accepted above, so it loses
        // nothing.
        out += keep ? static_cast<char>(cp) : '-';
    }
    const std::size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return "attachment";
    const std::size_t last = out.find_last_not_of('-');
    // A first match guarantees a last one. For "--a.txt-" first is 2 and last is 6, so 5
    // characters remain: "a.txt".
    return out.substr(first, last - first + 1);
}

// Expects 17 columns in the order read below. The excerpt and the tag list are not columns of
// their own; they are worked out after the reads.
std::expected<ResearchItemSummary, std::string> research_summary_from_row(sqlite3_stmt* row) {
    ResearchItemSummary s;
    std::string tags_json;
    FOLIONEST_READ_COLUMN(s.id, required_text, 0);
    FOLIONEST_READ_COLUMN(s.projectId, required_text, 1);
    FOLIONEST_READ_COLUMN(s.scopeType, required_text, 2);
    FOLIONEST_READ_COLUMN(s.scopeId, optional_text, 3);
    FOLIONEST_READ_COLUMN(s.title, required_text, 4);
    FOLIONEST_READ_COLUMN(s.kind, required_text, 5);
    FOLIONEST_READ_COLUMN(s.collectionId, optional_text, 6);
    FOLIONEST_READ_COLUMN(s.sourceType, optional_text, 7);
    FOLIONEST_READ_COLUMN(s.summary, optional_text, 8);
    FOLIONEST_READ_COLUMN(s.body, optional_text, 9);
    FOLIONEST_READ_COLUMN(tags_json, required_text, 10);
    FOLIONEST_READ_COLUMN(s.status, required_text, 11);
    FOLIONEST_READ_COLUMN(s.createdAt, required_text, 12);
    FOLIONEST_READ_COLUMN(s.updatedAt, required_text, 13);
    FOLIONEST_READ_COLUMN(s.citationKey, optional_text, 14);
    FOLIONEST_READ_COLUMN(s.linkCount, required_integer, 15);
    FOLIONEST_READ_COLUMN(s.attachmentCount, required_integer, 16);
    // Computed on every read, so it follows the body. A body of only white space stays set while
    // its excerpt is empty.
    if (s.body) s.bodyExcerpt = research_body_excerpt(*s.body);
    s.tags = text_list_from_json(tags_json);
    return s;
}

// Expects 18 columns, most of them nullable; only the two ids use the required reader.
std::expected<ResearchSourceMetadata, std::string> research_source_metadata_from_row(sqlite3_stmt* row) {
    ResearchSourceMetadata m;
    // Held as raw JSON text until the reads are done. A NULL column and a malformed list both end
    // as an empty vector, so callers cannot tell them apart.
    std::optional<std::string> authors, editors;
    FOLIONEST_READ_COLUMN(m.id, required_text, 0);
    FOLIONEST_READ_COLUMN(m.researchItemId, required_text, 1);
    FOLIONEST_READ_COLUMN(m.citationKey, optional_text, 2);
    FOLIONEST_READ_COLUMN(authors, optional_text, 3);
    FOLIONEST_READ_COLUMN(editors, optional_text, 4);
    FOLIONEST_READ_COLUMN(m.title, optional_text, 5);
    FOLIONEST_READ_COLUMN(m.containerTitle, optional_text, 6);
    FOLIONEST_READ_COLUMN(m.publisher, optional_text, 7);
    FOLIONEST_READ_COLUMN(m.issuedDate, optional_text, 8);
    FOLIONEST_READ_COLUMN(m.accessedDate, optional_text, 9);
    FOLIONEST_READ_COLUMN(m.url, optional_text, 10);
    FOLIONEST_READ_COLUMN(m.doi, optional_text, 11);
    FOLIONEST_READ_COLUMN(m.isbn, optional_text, 12);
    FOLIONEST_READ_COLUMN(m.pageRange, optional_text, 13);
    FOLIONEST_READ_COLUMN(m.volume, optional_text, 14);
    FOLIONEST_READ_COLUMN(m.issue, optional_text, 15);
    FOLIONEST_READ_COLUMN(m.sourceFormat, optional_text, 16);
    FOLIONEST_READ_COLUMN(m.rawImportJson, optional_text, 17);
    m.authors = text_list_from_json(authors);
    m.editors = text_list_from_json(editors);
    return m;
}

std::expected<ResearchAttachment, std::string> research_attachment_from_row(sqlite3_stmt* row) {
    ResearchAttachment a;
    FOLIONEST_READ_COLUMN(a.id, required_text, 0);
    FOLIONEST_READ_COLUMN(a.researchItemId, required_text, 1);
    FOLIONEST_READ_COLUMN(a.filePath, required_text, 2);
    FOLIONEST_READ_COLUMN(a.originalFilename, optional_text, 3);
    FOLIONEST_READ_COLUMN(a.mimeType, optional_text, 4);
    // Nullable, so an unknown size stays distinct from a size of 0.
    FOLIONEST_READ_COLUMN(a.sizeBytes, optional_integer, 5);
    FOLIONEST_READ_COLUMN(a.createdAt, required_text, 6);
    return a;
}

std::expected<ResearchLink, std::string> research_link_from_row(sqlite3_stmt* row) {
    ResearchLink l;
    FOLIONEST_READ_COLUMN(l.id, required_text, 0);
    FOLIONEST_READ_COLUMN(l.researchItemId, required_text, 1);
    FOLIONEST_READ_COLUMN(l.targetType, required_text, 2);
    FOLIONEST_READ_COLUMN(l.targetId, required_text, 3);
    FOLIONEST_READ_COLUMN(l.targetPath, optional_text, 4);
    FOLIONEST_READ_COLUMN(l.targetLabel, optional_text, 5);
    FOLIONEST_READ_COLUMN(l.relationshipType, required_text, 6);
    FOLIONEST_READ_COLUMN(l.createdAt, required_text, 7);
    return l;
}

std::expected<ResearchNote, std::string> research_note_from_row(sqlite3_stmt* row) {
    ResearchNote n;
    FOLIONEST_READ_COLUMN(n.id, required_text, 0);
    FOLIONEST_READ_COLUMN(n.researchItemId, required_text, 1);
    FOLIONEST_READ_COLUMN(n.noteType, required_text, 2);
    FOLIONEST_READ_COLUMN(n.body, required_text, 3);
    FOLIONEST_READ_COLUMN(n.createdAt, required_text, 4);
    FOLIONEST_READ_COLUMN(n.updatedAt, required_text, 5);
    return n;
}

// Lists come out as arrays even when empty, while an absent text comes out as null.
Json research_source_metadata_to_value(const ResearchSourceMetadata& m) {
    Json out = Json::object();
    out["id"] = m.id;
    out["researchItemId"] = m.researchItemId;
    out["citationKey"] = optional_value(m.citationKey);
    out["authors"] = m.authors;
    out["editors"] = m.editors;
    out["title"] = optional_value(m.title);
    out["containerTitle"] = optional_value(m.containerTitle);
    out["publisher"] = optional_value(m.publisher);
    out["issuedDate"] = optional_value(m.issuedDate);
    out["accessedDate"] = optional_value(m.accessedDate);
    out["url"] = optional_value(m.url);
    out["doi"] = optional_value(m.doi);
    out["isbn"] = optional_value(m.isbn);
    out["pageRange"] = optional_value(m.pageRange);
    out["volume"] = optional_value(m.volume);
    out["issue"] = optional_value(m.issue);
    out["sourceFormat"] = optional_value(m.sourceFormat);
    out["rawImportJson"] = optional_value(m.rawImportJson);
    return out;
}

// Leaves out projectId, createdAt and updatedAt, so this is narrower than the record. It carries
// the whole body beside the excerpt, which matters for the size of long lists.
Json research_summary_to_json(const ResearchItemSummary& s) {
    Json out = Json::object();
    out["id"] = s.id;
    out["scopeType"] = s.scopeType;
    out["scopeId"] = optional_value(s.scopeId);
    out["title"] = s.title;
    out["kind"] = s.kind;
    out["collectionId"] = optional_value(s.collectionId);
    out["sourceType"] = optional_value(s.sourceType);
    out["summary"] = optional_value(s.summary);
    out["body"] = optional_value(s.body);
    out["bodyExcerpt"] = optional_value(s.bodyExcerpt);
    out["tags"] = s.tags;
    out["status"] = s.status;
    out["citationKey"] = optional_value(s.citationKey);
    out["linkCount"] = s.linkCount;
    out["attachmentCount"] = s.attachmentCount;
    return out;
}

Json research_summaries_to_json(std::vector<ResearchItemSummary> summaries) {
    // Starting from an array makes an empty input give [] and not null; the order of the summaries
    // is kept.
    Json out = Json::array();
    for (const auto& s : summaries) out.push_back(research_summary_to_json(s));
    return out;
}

}  // namespace folionest::research
