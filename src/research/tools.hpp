#pragma once
// The research desk tools an AI chat offers the model: search_research,
// get_research_for_context, get_research_continuity_notes and
// get_source_by_citation_key. The chat tool executor calls
// run_research_desk_tool with the chat's book folder, the function name the
// model called and its parsed argument object; the answer is a JSON object
// (keys in byte order) or one error sentence for the model. The tools only
// read the research store.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace folionest::research {

std::expected<Json, std::string> run_research_desk_tool(const std::filesystem::path& book_folder,
                                                        std::string_view tool_name, const Json& arguments);

}  // namespace folionest::research
