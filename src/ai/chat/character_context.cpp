/*
 * Builds the manuscript text up to a chosen story moment, for a chat with a character.
 * get_character_chat_manuscript_context() resolves the book, has
 * collect_ordered_manuscript_documents() read and order its documents, and turns the moment into a
 * count of documents from the start. It then walks back from the moment, shortening each document
 * with cut_at_sentence(), until the character budget is spent. The result is put together in book
 * order, after a note on what was left out. Errors travel back as strings in std::expected.
 */
#include "ai/chat/character_context.hpp"

#include <algorithm>

#include "core/natural_order.hpp"
#include "core/word_count.hpp"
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

// Counted as utf8_length() counts, not in bytes. The sections may take 48000 - 600 = 47,400 of it.
constexpr std::size_t kContextCharacterBudget = 48000;
// A floor that applies from 27 documents on, as 48000 / 27 = 1777. Excerpts of that size need not
// all fit, and then the earliest drop out.
constexpr std::size_t kMinExcerptCharacters = 1800;
constexpr std::size_t kMaxExcerptCharacters = 6000;
constexpr std::string_view kSectionSeparator = "\n\n---\n\n";
// Room kept for the line that names what was left out.
constexpr std::size_t kLeftOutNoteReserve = 600;

// The document's excerpt: front matter off, a heading repeating the title
// off, cut to the limit at a sentence's end.
std::string document_excerpt(const ManuscriptContextDocument& document, std::size_t limit) {
    const project::FrontMatter parsed = project::parse_front_matter(document.markdown);
    const std::string kind = manuscript::manuscript_unit_kind(document.relativePath, parsed.entries);
    const std::string level = manuscript::structural_unit_level(kind);
    // section_text() writes the title on a line of its own, so the heading would show it twice.
    const std::string body = manuscript::strip_title_heading(parsed.body, document.title, level, 0);
    return cut_at_sentence(body, limit);
}

std::string section_text(const ManuscriptContextDocument& document, std::string_view excerpt) {
    std::string out = "path: ";
    out += document.relativePath;
    out += "\ntitle: ";
    out += document.title;
    out += "\n```markdown\n";
    out += excerpt;
    out += "\n```";
    return out;
}

// Works from the right, so an insertion leaves the places still to come unchanged: 1234567 becomes
// 1234,567 and then 1,234,567.
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// A chapter holding nothing but its own title heading has no words, which keeps it from taking a
// number.
bool chapter_has_words(const project::FrontMatter& parsed, std::string_view own) {
    const std::string body = manuscript::strip_title_heading(parsed.body, own, "chapter", 0);
    return core::count_markdown_words(body) > 0;
}

}  // namespace

// Returns the trimmed text whole if it fits. The limit counts characters, while the positions
// below are bytes within head; the truncation marker comes on top of the limit.
std::string cut_at_sentence(std::string_view text, std::size_t limit) {
    const std::string_view trimmed = core::trim(text);
    if (core::utf8_length(trimmed) <= limit) return std::string(trimmed);
    const std::string_view head = core::utf8_prefix(trimmed, limit);
    // The last sentence end (or paragraph end) in the second half; else the last space; else the cut itself.
    std::size_t sentence = std::string_view::npos, space = std::string_view::npos;
    // A break counts only where a blank follows, so the dot in 3.5 is passed over.
    for (std::size_t i = 0; i + 1 < head.size(); ++i) {
        const unsigned char next = static_cast<unsigned char>(head[i + 1]);
        if (next != ' ' && next != '\n' && next != '\t') continue;
        space = i + 1;
        char c = head[i];
        // at walks back over closing marks to the character they follow while i stays put, so
        // after a full stop and a closing quote the cut still falls behind the quote.
        std::size_t at = i;
        while (at > 0 && (c == '"' || c == '\'' || c == ')' || c == '*' || c == '_')) c = head[--at];
        // A closing curly quote ends in 0x9D or 0x99 (U+201D, U+2019).
        if (at >= 3 && static_cast<unsigned char>(head[at - 2]) == 0xE2 &&
            (static_cast<unsigned char>(c) == 0x9D || static_cast<unsigned char>(c) == 0x99))
            c = head[at -= 3];
        if (c == '.' || c == '!' || c == '?' || head[i] == '\n' || c == static_cast<char>(0xA6)) sentence = i + 1;
    }
    std::size_t end = head.size();
    // An end in the first half would lose too much. In a head of 100 bytes, a sentence end at 62
    // is taken even with a space at 95; one at 30 is passed over and the cut falls at 95.
    if (sentence != std::string_view::npos && sentence >= head.size() / 2) end = sentence;
    else if (space != std::string_view::npos && space >= head.size() / 2) end = space;
    return std::string(core::trim(head.substr(0, end))) + "\n[truncated]";
}

// Gives nothing for files outside the manuscript, beat sheets, chapter notes and the two
// compilations. The file comes by value so that its path and text can be moved into the document.
std::optional<ManuscriptContextDocument> manuscript_context_document_from_file(project::MarkdownFile file) {
    const std::string& path = file.relative_path;
    if (!project::is_manuscript_path(path) || project::is_beat_sheet_path(path) ||
        project::is_chapter_notes_path(path) || path.ends_with("characters-compilation.md") ||
        path.ends_with("locations-compilation.md"))
        return std::nullopt;
    const project::FrontMatter parsed = project::parse_front_matter(file.text);
    ManuscriptContextDocument document;
    // Order and title are worked out before the moves below, since path refers into file.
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
        // places must line up with documents by position: book_order() answers with indexes that
        // are then used on documents.
        places.push_back({document.relativePath, document.sortOrder, false, unit});
    }
    std::vector<ManuscriptContextDocument> ordered;
    ordered.reserve(documents.size());
    for (std::size_t i : manuscript::book_order(places)) ordered.push_back(std::move(documents[i]));
    // A chapter without a title of its own is named as the tree names it: "Chapter 12".
    std::int64_t counter = 0;
    // Numbers follow the book order, so the sorting must come first. An included chapter with
    // words takes a number even if it has its own title. For a titled chapter, an empty untitled
    // one and an untitled one with words, the counter reads 1, 1, 2: the second is named without a
    // number, the third with 2.
    for (auto& document : ordered) {
        const project::FrontMatter parsed = project::parse_front_matter(document.markdown);
        if (manuscript::manuscript_unit_kind(document.relativePath, parsed.entries) != "chapter") continue;
        const std::string own = manuscript::chapter_own_title(parsed.entries, parsed.body);
        const bool numbered = manuscript::read_include_in_manuscript_flag(parsed.entries) &&
                              chapter_has_words(parsed, own);
        if (numbered) ++counter;
        if (core::trim(own).empty())
            document.title = manuscript::numbered_chapter_title("", numbered ? std::optional(counter) : std::nullopt);
    }
    return ordered;
}

std::string manuscript_document_label(const ManuscriptContextDocument& document) {
    return core::trim(document.title).empty() ? document.relativePath : document.title;
}

std::size_t character_chat_excerpt_limit(std::size_t count) {
    // Keeps the division from a zero count. Otherwise 8 documents get 6000 characters each, 12 get
    // 4000, and 30 would get 1600 but are raised to 1800.
    if (count == 0) return kMaxExcerptCharacters;
    return std::clamp(kContextCharacterBudget / count, kMinExcerptCharacters, kMaxExcerptCharacters);
}

std::expected<CharacterChatManuscriptContext, std::string> get_character_chat_manuscript_context(
    CharacterChatBoundaryRequest request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(std::move(book.error()));
    const std::string moment(core::trim(request.momentType));
    // Answered before the source path is looked at, so this moment needs none.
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
        // At position 4, the end of the unit takes in documents 0 to 4, five in all; the start
        // takes 0 to 3, without the unit itself.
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

    // The documents nearest the moment first, each cut at a sentence's end,
    // until the budget is spent; the earlier ones are named in one line instead.
    const std::size_t limit = character_chat_excerpt_limit(count);
    CharacterChatManuscriptContext context{std::move(label), {}, {}};
    std::vector<std::pair<std::size_t, std::string>> kept;
    std::size_t used = 0;
    std::size_t firstKept = count;
    for (std::size_t i = count; i-- > 0;) {
        const ManuscriptContextDocument& document = (*documents)[i];
        const std::string excerpt = document_excerpt(document, limit);
        if (excerpt.empty()) {
            // A document with no text costs no budget, and lowering firstKept past it keeps it
            // from being counted as left out.
            firstKept = i;
            continue;
        }
        std::string section = section_text(document, excerpt);
        const std::size_t size = core::utf8_length(section) + kSectionSeparator.size();
        // Stops rather than skips, so the kept run has no gap and the note can name what is
        // missing by its two ends. With 40 sections of 1,900 characters, separator included, 24
        // fit (45,600), the next would reach 47,500, and firstKept ends at 16.
        if (used + size > kContextCharacterBudget - kLeftOutNoteReserve) break;
        used += size;
        firstKept = i;
        kept.emplace_back(i, std::move(section));
    }
    std::string& out = context.manuscriptContextMarkdown;
    if (firstKept > 0) {
        out = "(Left out to stay within the " + grouped(kContextCharacterBudget) + "-character reading budget: the " +
              grouped(firstKept) + " earlier document" + (firstKept == 1 ? "" : "s") + ", from \"" +
              manuscript_document_label((*documents)[0]) + "\" to \"" +
              manuscript_document_label((*documents)[firstKept - 1]) + "\".)";
        context.leftOutCount = firstKept;
    }
    // kept runs from latest to earliest, so reading it backwards restores book order; sourcePaths
    // lists just the documents shown, in that order.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!out.empty()) out += kSectionSeparator;
        out += it->second;
        context.sourcePaths.push_back((*documents)[it->first].relativePath);
    }
    return context;
}

}  // namespace folionest::ai::chat
