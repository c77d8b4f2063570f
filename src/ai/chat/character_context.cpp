#include "ai/chat/character_context.hpp"

#include <algorithm>

#include "core/natural_order.hpp"
#include "core/text.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::ai::chat {

namespace {

constexpr std::size_t kContextCharacterBudget = 48000;
constexpr std::size_t kMinExcerptCharacters = 1800;
constexpr std::size_t kMaxExcerptCharacters = 6000;
constexpr std::string_view kSectionSeparator = "\n\n---\n\n";

// The document's excerpt: front matter off, a heading repeating the title
// off, cut to the limit.
std::string document_excerpt(const ManuscriptContextDocument& document, std::size_t limit) {
    const project::FrontMatter parsed = project::parse_front_matter(document.markdown);
    const std::string kind = manuscript::manuscript_unit_kind(document.relativePath, parsed.entries);
    const std::string level = manuscript::structural_unit_level(kind);
    const std::string body = manuscript::strip_title_heading(parsed.body, document.title, level, 0);
    return core::truncate_text(body, limit);
}

void append_section(std::string& out, const ManuscriptContextDocument& document, std::string_view excerpt) {
    if (!out.empty()) out += kSectionSeparator;
    out += "path: ";
    out += document.relativePath;
    out += "\ntitle: ";
    out += document.title;
    out += "\n```markdown\n";
    out += excerpt;
    out += "\n```";
}

}  // namespace

std::optional<ManuscriptContextDocument> manuscript_context_document_from_file(project::MarkdownFile file) {
    const std::string& path = file.relative_path;
    if (!project::is_manuscript_path(path) || project::is_beat_sheet_path(path) ||
        project::is_chapter_notes_path(path) || path.ends_with("characters-compilation.md") ||
        path.ends_with("locations-compilation.md"))
        return std::nullopt;
    const project::FrontMatter parsed = project::parse_front_matter(file.text);
    ManuscriptContextDocument document;
    document.sortOrder = project::manuscript_sort_order(path, parsed.entries);
    document.title = project::derive_document_title(path, file.text);
    if (document.title.empty()) document.title = path;
    document.relativePath = std::move(file.relative_path);
    document.markdown = std::move(file.text);
    return document;
}

std::expected<std::vector<ManuscriptContextDocument>, std::string> collect_ordered_manuscript_documents(
    const std::filesystem::path& bookRoot) {
    auto files = project::collect_markdown_files(bookRoot);
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<ManuscriptContextDocument> documents;
    for (auto& file : *files)
        if (auto document = manuscript_context_document_from_file(std::move(file))) documents.push_back(std::move(*document));
    // The book's one order: a document that is no unit (a note kept in the
    // manuscript) holds no other.
    std::vector<manuscript::UnitPlace> places;
    places.reserve(documents.size());
    for (const auto& document : documents) {
        const auto entries = project::front_matter_entries(document.markdown);
        const bool unit = manuscript::is_manuscript_unit_kind(manuscript::manuscript_unit_kind(document.relativePath, entries));
        places.push_back({document.relativePath, document.sortOrder, false, unit});
    }
    std::vector<ManuscriptContextDocument> ordered;
    ordered.reserve(documents.size());
    for (std::size_t i : manuscript::book_order(places)) ordered.push_back(std::move(documents[i]));
    return ordered;
}

std::string manuscript_document_label(const ManuscriptContextDocument& document) {
    return core::trim(document.title).empty() ? document.relativePath : document.title;
}

std::size_t character_chat_excerpt_limit(std::size_t count) {
    if (count == 0) return kMaxExcerptCharacters;
    return std::clamp(kContextCharacterBudget / count, kMinExcerptCharacters, kMaxExcerptCharacters);
}

std::expected<CharacterChatManuscriptContext, std::string> get_character_chat_manuscript_context(
    CharacterChatBoundaryRequest request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(std::move(book.error()));
    const std::string moment(core::trim(request.momentType));
    if (moment == "current") return CharacterChatManuscriptContext{"current dossier state", "", {}};

    auto checked = project::validate_relative_path(request.sourcePath, "Source path");
    if (!checked) return std::unexpected(std::move(checked.error()));
    const std::string sourcePath = project::forward_slashes(*checked);

    auto documents = collect_ordered_manuscript_documents(*book);
    if (!documents) return std::unexpected(std::move(documents.error()));
    auto source = std::find_if(documents->begin(), documents->end(),
                               [&](const ManuscriptContextDocument& d) { return d.relativePath == sourcePath; });
    if (source == documents->end()) return std::unexpected("Manuscript unit not found: " + request.sourcePath);

    const auto position = static_cast<std::size_t>(source - documents->begin());
    std::size_t count = 0;
    std::string label;
    if (moment == "end-of-unit") {
        count = position + 1;
        label = "end of " + manuscript_document_label(*source);
    } else if (moment == "start-of-unit") {
        if (position == 0) return CharacterChatManuscriptContext{"start of story", "", {}};
        count = position;
        label = "start of " + manuscript_document_label(*source);
    } else {
        return std::unexpected("Unknown character chat moment type: " + moment);
    }
    if (count == 0) return std::unexpected(std::string("Could not resolve the selected story boundary."));

    const std::size_t limit = character_chat_excerpt_limit(count);
    CharacterChatManuscriptContext context{std::move(label), {}, {}};
    for (std::size_t i = 0; i < count; ++i) {
        const ManuscriptContextDocument& document = (*documents)[i];
        const std::string excerpt = document_excerpt(document, limit);
        if (core::trim(excerpt).empty()) continue;
        append_section(context.manuscriptContextMarkdown, document, excerpt);
        context.sourcePaths.push_back(document.relativePath);
    }
    return context;
}

}  // namespace folionest::ai::chat
