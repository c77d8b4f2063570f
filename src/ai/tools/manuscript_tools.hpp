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
#include <vector>

#include "ai/chat/character_context.hpp"
#include "ai/tools/dispatch.hpp"

namespace folionest::ai::tools {

// One reference ("current", "selection", a path, a chapter number, a title)
// as {"content","kind","path","ref","title","wordCount"}, or the sentence why not.
// `documents` keeps the book's documents once read, for the next reference.
using BookDocuments = std::optional<std::expected<std::vector<chat::ManuscriptContextDocument>, std::string>>;
std::expected<Json, std::string> build_manuscript_context(const std::filesystem::path& bookRoot,
                                                          const providers::GenerateAIResponseRequest& request,
                                                          std::string_view reference,
                                                          BookDocuments* documents = nullptr);

// What one call of a tool may send: a call reads at most this many
// references, their texts together at most this many characters (the last
// one cut at a sentence's end); get_book sends whole units up to its budget,
// the current document and those nearest it first. The reply names what was
// left out.
inline constexpr std::size_t kMaxReferencesPerCall = 12;
inline constexpr std::size_t kManuscriptReadingBudgetChars = 400'000;
inline constexpr std::size_t kBookReadingBudgetChars = 400'000;
// Below this, what is left of a call's budget reads no further reference.
inline constexpr std::size_t kSmallestExcerptChars = 2'000;
inline constexpr const char* kTooManyReferences =
    "Not read: one call reads at most 12 references. Ask for the rest in another call.";
inline constexpr const char* kBudgetSpent =
    "Not read: the reading budget of this call is spent. Ask for it in another call.";

Json get_manuscript_context(const std::filesystem::path& bookRoot, const providers::GenerateAIResponseRequest& request,
                            const Json& arguments);
// `request` (when given) names the current document, read first with its neighbours.
ToolAnswer get_book(const std::filesystem::path& bookRoot, const providers::GenerateAIResponseRequest* request = nullptr);

// The first executor: the two manuscript tools for every persona; for the
// first-time reader every other name is refused here. Nothing: passed on.
std::optional<ToolAnswer> run_manuscript_tool(const std::filesystem::path& bookRoot,
                                              const providers::GenerateAIResponseRequest& request,
                                              const AdvisorToolCall& call);

}  // namespace folionest::ai::tools
