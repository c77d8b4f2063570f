#include "research/tools.hpp"

#include "core/text.hpp"
#include "research/store.hpp"

namespace folionest::research {

namespace {

using core::trim;

// The first key's string, else (only when the first key is absent) the second's.
std::optional<std::string> argument(const Json& arguments, const char* key, const char* fallback = nullptr) {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find(key);
    if (it == arguments.end() && fallback) it = arguments.find(fallback);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> trimmed_argument(const Json& arguments, const char* key, const char* fallback = nullptr) {
    auto value = argument(arguments, key, fallback);
    if (!value) return std::nullopt;
    const std::string_view t = trim(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

ListResearchItemsRequest active_items(const std::filesystem::path& folder, std::int64_t limit) {
    ListResearchItemsRequest request;
    request.projectPath = folder.string();
    request.status = "active";
    request.limit = limit;
    return request;
}

std::expected<Json, std::string> search_research(const std::filesystem::path& folder, const Json& arguments) {
    auto query = trimmed_argument(arguments, "query");
    if (!query) return std::unexpected("search_research was called without a non-empty query.");
    auto request = active_items(folder, 8);
    request.scopeType = argument(arguments, "scopeType");
    request.kind = argument(arguments, "kind");
    request.query = query;
    auto db = open_research_database(folder);
    if (!db) return std::unexpected(db.error());
    auto items = query_research_items(db->get(), request);
    if (!items) return std::unexpected(items.error());
    Json out = Json::object();
    out["entryType"] = "research";
    out["name"] = "Research search results";
    out["query"] = *query;
    out["items"] = research_summaries_to_json(std::move(*items));
    out["missing"] = false;
    out["summary"] = "Returned research search results for \"" + *query + "\".";
    return out;
}

std::expected<Json, std::string> research_for_context(const std::filesystem::path& folder, const Json& arguments) {
    auto path = trimmed_argument(arguments, "path", "targetPath");
    auto request = active_items(folder, 12);
    request.linkedTargetPath = path;
    auto db = open_research_database(folder);
    if (!db) return std::unexpected(db.error());
    auto items = query_research_items(db->get(), request);
    if (!items) return std::unexpected(items.error());
    Json out = Json::object();
    out["entryType"] = "research";
    out["name"] = "Linked research";
    out["path"] = optional_json(path);
    out["items"] = research_summaries_to_json(std::move(*items));
    out["missing"] = false;
    out["summary"] = "Returned research linked to the requested manuscript or project context.";
    return out;
}

std::expected<Json, std::string> continuity_notes(const std::filesystem::path& folder, const Json& arguments) {
    auto target_type = trimmed_argument(arguments, "targetType", "target_type");
    auto target_id = trimmed_argument(arguments, "targetId", "target_id");
    auto request = active_items(folder, 12);
    request.kind = "canon_note";
    request.linkedTargetType = target_type;
    request.linkedTargetId = target_id;
    request.query = "continuity";
    auto db = open_research_database(folder);
    if (!db) return std::unexpected(db.error());
    auto items = query_research_items(db->get(), request);
    if (!items) return std::unexpected(items.error());
    if (items->empty()) {
        request.query.reset();
        items = query_research_items(db->get(), request);
        if (!items) return std::unexpected(items.error());
    }
    Json out = Json::object();
    out["entryType"] = "researchContinuity";
    out["name"] = "Research continuity notes";
    out["targetType"] = optional_json(target_type);
    out["targetId"] = optional_json(target_id);
    out["items"] = research_summaries_to_json(std::move(*items));
    out["missing"] = false;
    out["summary"] = "Returned Research Desk canon and continuity notes for the requested target.";
    return out;
}

std::expected<Json, std::string> source_by_citation_key(const std::filesystem::path& folder, const Json& arguments) {
    auto key = trimmed_argument(arguments, "citationKey", "citation_key");
    if (!key) return std::unexpected("get_source_by_citation_key was called without a non-empty citationKey.");
    auto db = open_research_database(folder);
    if (!db) return std::unexpected(db.error());
    auto found = find_item_by_citation_key(db->get(), stored_citation_key(*key));
    if (!found) return std::unexpected(found.error());
    Json out = Json::object();
    out["entryType"] = "researchSource";
    if (!*found) {
        out["name"] = *key;
        out["citationKey"] = *key;
        out["missing"] = true;
        out["summary"] = "No Research Desk source found for citation key " + *key + ".";
        return out;
    }
    auto detail = load_research_item_detail(db->get(), **found);
    if (!detail) return std::unexpected(detail.error());
    out["name"] = detail->item.title;
    out["citationKey"] = detail->sourceMetadata ? optional_json(detail->sourceMetadata->citationKey) : Json(nullptr);
    out["item"] = research_summary_to_json(detail->item);
    out["source"] =
        detail->sourceMetadata ? research_source_metadata_to_value(*detail->sourceMetadata) : Json(nullptr);
    out["missing"] = false;
    out["summary"] = "Returned one Research Desk source by citation key.";
    return out;
}

}  // namespace

std::expected<Json, std::string> run_research_desk_tool(const std::filesystem::path& book_folder,
                                                        std::string_view tool_name, const Json& arguments) {
    if (tool_name == "search_research") return search_research(book_folder, arguments);
    if (tool_name == "get_research_for_context") return research_for_context(book_folder, arguments);
    if (tool_name == "get_research_continuity_notes") return continuity_notes(book_folder, arguments);
    if (tool_name == "get_source_by_citation_key") return source_by_citation_key(book_folder, arguments);
    return std::unexpected("Unsupported Research Desk tool: " + std::string(tool_name));
}

}  // namespace folionest::research
