#pragma once
// The manuscript text a character chat may know: every manuscript document
// before (or up to) the chosen story moment, as Markdown sections with
// bounded excerpts. Reads the book's files, writes nothing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat/requests.hpp"
#include "project/markdown_files.hpp"

namespace folionest::ai::chat {

struct CharacterChatManuscriptContext {
    std::string storyMomentLabel;
    std::string manuscriptContextMarkdown;
    std::vector<std::string> sourcePaths;
    // The earlier documents the budget left out (named in the Markdown's first line).
    std::uint64_t leftOutCount = 0;
};
FOLIONEST_RESULT(CharacterChatManuscriptContext, storyMomentLabel, manuscriptContextMarkdown, sourcePaths,
                 leftOutCount)

struct ManuscriptContextDocument {
    std::optional<std::int64_t> sortOrder;
    std::string relativePath;
    std::string title;
    std::string markdown;  // the whole file, front matter included
};

// Nothing when the file is no manuscript document (beat sheets, chapter
// notes and the compilation files are not).
std::optional<ManuscriptContextDocument> manuscript_context_document_from_file(project::MarkdownFile file);
// The book's manuscript documents in the book's order, the tree's; a chapter
// without a title of its own is titled as the tree numbers it ("Chapter 12"). A file that is not valid UTF-8 is read
// with U+FFFD and does not fail the list.
std::expected<std::vector<ManuscriptContextDocument>, std::string> collect_ordered_manuscript_documents(
    const std::filesystem::path& bookRoot);
// The title, or the relative path when the title is blank.
std::string manuscript_document_label(const ManuscriptContextDocument& document);
// The text whole (trimmed) when it holds at most `limit` characters; else cut
// after the last sentence that fits (a word's end when no sentence ends late
// enough), trimmed, and "\n[truncated]" added. Never cuts inside a word
// unless the text has no break at all.
std::string cut_at_sentence(std::string_view text, std::size_t limit);
// The character limit of each excerpt for a selection of `count` documents.
std::size_t character_chat_excerpt_limit(std::size_t count);

// Command `get_character_chat_manuscript_context`.
std::expected<CharacterChatManuscriptContext, std::string> get_character_chat_manuscript_context(
    CharacterChatBoundaryRequest request);

}  // namespace folionest::ai::chat
