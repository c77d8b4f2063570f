#pragma once
// The manuscript-reading tools: get_book (every included unit in reading
// order) and get_manuscript_context (the text behind one or more references),
// with the builder that turns one reference into a ManuscriptContext. They
// read the book folder anew on every call and write nothing.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/tools/dispatch.hpp"

namespace folionest::ai::tools {

// One reference ("current", "selection", a path, a chapter number, a title)
// as {"content","kind","path","ref","title","wordCount"}, or the sentence why not.
std::expected<Json, std::string> build_manuscript_context(const std::filesystem::path& bookRoot,
                                                          const chat::GenerateAIResponseRequest& request,
                                                          std::string_view reference);

Json get_manuscript_context(const std::filesystem::path& bookRoot, const chat::GenerateAIResponseRequest& request,
                            const Json& arguments);
ToolAnswer get_book(const std::filesystem::path& bookRoot);

// The first executor: the two manuscript tools for every persona; for the
// first-time reader every other name is refused here. Nothing: passed on.
std::optional<ToolAnswer> run_manuscript_tool(const std::filesystem::path& bookRoot,
                                              const chat::GenerateAIResponseRequest& request,
                                              const AdvisorToolCall& call);

}  // namespace folionest::ai::tools
