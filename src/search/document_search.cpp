#include "search/document_search.hpp"

#include <algorithm>
#include <limits>

#include <unicode/uchar.h>

#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/text.hpp"
#include "project/titles.hpp"

namespace folionest::search {

namespace {

constexpr std::uint64_t kMaxResults = 100;
constexpr std::size_t kContextWords = 50;

// One rule for the query and the text: each character becomes the first
// character of its lower-case mapping, so every word finds itself.
char32_t fold(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

bool is_word_char(char32_t cp) {
    return cp == U'_' || project::is_unicode_alphabetic(cp) || project::is_unicode_numeric(cp);
}

std::uint64_t utf16_units(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

std::uint64_t utf16_length(std::string_view text) {
    std::uint64_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) units += utf16_units(project::decode_utf8(text, pos));
    return units;
}

std::size_t body_start(std::string_view text) {
    if (!text.starts_with("---\n")) return 0;
    const std::size_t close = text.find("\n---", 4);
    if (close == std::string_view::npos) return 0;
    std::size_t start = close + 4;
    while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
    return start;
}

// The body as characters: original code points, folded ones and each
// character's byte offset (one more offset for the end).
struct Decoded {
    std::vector<char32_t> original;
    std::vector<char32_t> folded;
    std::vector<std::size_t> offsets;
};

Decoded decode(std::string_view body) {
    Decoded out;
    out.original.reserve(body.size());
    out.folded.reserve(body.size());
    out.offsets.reserve(body.size() + 1);
    for (std::size_t pos = 0; pos < body.size();) {
        out.offsets.push_back(pos);
        const auto byte = static_cast<unsigned char>(body[pos]);
        char32_t cp;
        if (byte < 0x80) {
            cp = byte;
            ++pos;
        } else {
            cp = project::decode_utf8(body, pos);
        }
        out.original.push_back(cp);
        out.folded.push_back(fold(cp));
    }
    out.offsets.push_back(body.size());
    return out;
}

DocumentSearchResult build_hit(const Decoded& chars, std::string_view body, std::size_t match_start,
                               std::size_t match_end, std::uint64_t body_units_before) {
    const std::size_t n = chars.original.size();
    auto word = [&](std::size_t i) { return is_word_char(chars.original[i]); };
    // Window start: the 50th whole word back from the match.
    std::size_t start = 0;
    {
        std::size_t k = match_start;
        if (k > 0 && k < n && word(k - 1) && word(k))
            while (k > 0 && word(k - 1)) --k;  // the word the match begins inside does not count
        std::size_t words = 0;
        while (k > 0) {
            if (!word(k - 1)) {
                --k;
                continue;
            }
            while (k > 0 && word(k - 1)) --k;
            if (++words == kContextWords) {
                start = k;
                break;
            }
        }
    }
    // Window end: the 50th whole word on from the match.
    std::size_t end = n;
    {
        std::size_t k = match_end;
        if (k > 0 && k < n && word(k - 1) && word(k))
            while (k < n && word(k)) ++k;
        std::size_t words = 0;
        while (k < n) {
            if (!word(k)) {
                ++k;
                continue;
            }
            while (k < n && word(k)) ++k;
            if (++words == kContextWords) {
                end = k;
                break;
            }
        }
    }
    while (start < match_start && project::is_white_space(chars.original[start])) ++start;
    while (end > match_end && project::is_white_space(chars.original[end - 1])) --end;

    DocumentSearchResult hit;
    const std::string_view prefix = start > 0 ? "... " : "";
    const std::string_view suffix = end < n ? " ..." : "";
    hit.snippet = std::string(prefix);
    hit.snippet += body.substr(chars.offsets[start], chars.offsets[end] - chars.offsets[start]);
    hit.snippet += suffix;
    std::uint64_t before = 0, matched = 0;
    for (std::size_t i = start; i < match_start; ++i) before += utf16_units(chars.original[i]);
    for (std::size_t i = match_start; i < match_end; ++i) matched += utf16_units(chars.original[i]);
    hit.snippetMatchStart = prefix.size() + before;
    hit.snippetMatchEnd = hit.snippetMatchStart + matched;
    hit.matchStart = body_units_before;
    hit.matchEnd = body_units_before + matched;
    return hit;
}

// Whether the body holds the pattern at all, without building the character
// tables: most chapters hold no occurrence of a rare word.
bool contains_pattern(std::string_view body, const std::vector<char32_t>& pattern) {
    for (std::size_t pos = 0; pos < body.size();) {
        const auto byte = static_cast<unsigned char>(body[pos]);
        char32_t cp;
        std::size_t next = pos;
        if (byte < 0x80) {
            cp = (byte >= 'A' && byte <= 'Z') ? byte + 32u : byte;
            ++next;
        } else {
            cp = fold(project::decode_utf8(body, next));
        }
        if (cp == pattern[0]) {
            std::size_t at = next;
            std::size_t k = 1;
            while (k < pattern.size() && at < body.size() && fold(project::decode_utf8(body, at)) == pattern[k]) ++k;
            if (k == pattern.size()) return true;
        }
        pos = next;
    }
    return false;
}

}  // namespace

bool is_searchable_document(const project::MarkdownFile& document) {
    const std::string& path = document.relative_path;
    if (!project::is_manuscript_path(path) || project::is_beat_sheet_path(path)) return false;
    if (path.ends_with("characters-compilation.md") || path.ends_with("locations-compilation.md")) return false;
    if (manuscript::is_non_unit_manuscript_file(path)) return false;
    const auto entries = project::parse_front_matter(document.text).entries;
    if (manuscript::manuscript_unit_kind(path, entries) != "chapter") return false;
    return manuscript::is_included_manuscript_unit(path, "chapter", entries);
}

std::expected<SearchProjectDocumentsResponse, std::string> search_project_documents(
    SearchProjectDocumentsRequest request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    SearchProjectDocumentsResponse response;
    const std::string_view query = project::trim(request.query);
    if (query.empty()) return response;
    const std::uint64_t limit = std::clamp<std::uint64_t>(request.limit.value_or(kMaxResults), 1, kMaxResults);
    std::vector<char32_t> pattern;
    for (std::size_t pos = 0; pos < query.size();) pattern.push_back(fold(project::decode_utf8(query, pos)));

    auto files = project::collect_markdown_files(*resolved);
    if (!files) return std::unexpected(files.error());
    struct Candidate {
        const project::MarkdownFile* file;
        std::int64_t key;
    };
    std::vector<Candidate> documents;
    for (const auto& file : *files) {
        if (!is_searchable_document(file)) continue;
        const auto entries = project::parse_front_matter(file.text).entries;
        documents.push_back({&file, project::manuscript_sort_order(file.relative_path, entries)
                                        .value_or(std::numeric_limits<std::int64_t>::max())});
    }
    std::stable_sort(documents.begin(), documents.end(), [](const Candidate& a, const Candidate& b) {
        if (a.key != b.key) return a.key < b.key;
        return project::compare_paths_naturally(a.file->relative_path, b.file->relative_path) < 0;
    });

    const std::string project_text = project::path_text(*resolved);
    const std::size_t m = pattern.size();
    for (const auto& candidate : documents) {
        if (response.results.size() >= limit) break;
        const std::string& text = candidate.file->text;
        const std::size_t start = body_start(text);
        const std::string_view body = std::string_view(text).substr(start);
        if (!contains_pattern(body, pattern)) continue;
        const Decoded chars = decode(body);
        const std::size_t n = chars.folded.size();
        std::vector<std::size_t> matches;
        for (std::size_t i = 0; i + m <= n;) {
            if (chars.folded[i] == pattern[0] && std::equal(pattern.begin(), pattern.end(), chars.folded.begin() + static_cast<std::ptrdiff_t>(i))) {
                matches.push_back(i);
                i += m;
            } else {
                ++i;
            }
        }
        if (matches.empty()) continue;
        const std::string title = project::derive_document_title(candidate.file->relative_path, text);
        std::uint64_t units = utf16_length(std::string_view(text).substr(0, start));
        std::size_t counted = 0;
        for (std::size_t at : matches) {
            if (response.results.size() >= limit) break;
            for (; counted < at; ++counted) units += utf16_units(chars.original[counted]);
            auto hit = build_hit(chars, body, at, at + m, units);
            hit.projectPath = project_text;
            hit.relativePath = candidate.file->relative_path;
            hit.title = title;
            response.results.push_back(std::move(hit));
        }
    }
    return response;
}

}  // namespace folionest::search
