#pragma once
// The fixed list of function tools an editorial-board chat offers the model,
// in the Responses form. The descriptions are what the model reads: they are
// part of the protocol and sent exactly as written here.
#include <string_view>

#include "core/json.hpp"

namespace folionest::ai::tools {

// Sets "tools" (all eighteen definitions in catalogue order), "tool_choice"
// "auto" and "parallel_tool_calls" false on the body; other members stay.
void build_chat_tool_definitions(Json& body);

Json build_get_book_tool_definition();
Json build_get_manuscript_context_tool_definition();
// One of the seven get_*_context tools: the kind description, then the fixed
// sentence about the project path.
Json build_context_tool_definition(std::string_view name, std::string_view kindDescription);

}  // namespace folionest::ai::tools
