#include "search/document_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <unicode/uchar.h>

#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/text.hpp"
#include "project/titles.hpp"

namespace folionest::search {

namespace fs = std::filesystem;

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

bool is_ascii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t bits = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        bits |= word;
    }
    for (; n > 0; ++p, --n) bits |= static_cast<unsigned char>(*p);
    return (bits & 0x8080808080808080ull) == 0;
}

char ascii_fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The same question for a body of plain ASCII and a folded pattern of ASCII
// letters: memchr finds each candidate first letter in either case.
bool contains_ascii_pattern(std::string_view body, std::string_view pattern) {
    const std::size_t m = pattern.size();
    if (body.size() < m) return false;
    const char lower = pattern[0];
    const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 32) : lower;
    const char* const begin = body.data();
    const char* const stop = begin + (body.size() - m) + 1;  // one past the last possible start
    auto next_of = [&](char c, const char* from) -> const char* {
        const void* found = std::memchr(from, c, static_cast<std::size_t>(stop - from));
        return found ? static_cast<const char*>(found) : stop;
    };
    const char* next_lower = next_of(lower, begin);
    const char* next_upper = upper == lower ? stop : next_of(upper, begin);
    while (true) {
        const char* at = std::min(next_lower, next_upper);
        if (at == stop) return false;
        std::size_t k = 1;
        while (k < m && ascii_fold(at[k]) == pattern[k]) ++k;
        if (k == m) return true;
        if (at == next_lower) next_lower = next_of(lower, at + 1);
        if (at == next_upper) next_upper = next_of(upper, at + 1);
    }
}

// The query folded once, with its ASCII form when every folded character is
// ASCII (a body of plain ASCII can only match such a pattern).
struct Pattern {
    std::vector<char32_t> chars;
    std::optional<std::string> ascii;
};

bool body_may_match(std::string_view body, bool body_ascii, const Pattern& pattern) {
    if (!body_ascii) return contains_pattern(body, pattern.chars);
    return pattern.ascii && contains_ascii_pattern(body, *pattern.ascii);
}

// What the path alone says: an included chapter can only sit in a manuscript,
// books or scenes folder, and never in a beat sheet, compilation or other
// non-unit file.
bool is_searchable_path(std::string_view path) {
    if (!project::is_manuscript_path(path) || project::is_beat_sheet_path(path)) return false;
    if (path.ends_with("characters-compilation.md") || path.ends_with("locations-compilation.md")) return false;
    return !manuscript::is_non_unit_manuscript_file(path);
}

bool is_searchable_unit(std::string_view path, const project::FrontMatterEntries& entries) {
    if (manuscript::manuscript_unit_kind(path, entries) != "chapter") return false;
    return manuscript::is_included_manuscript_unit(path, "chapter", entries);
}

// Reads a whole file into `bytes`, whose capacity carries over from file to
// file. Links are not followed, as in the project walk.
std::expected<void, std::string> read_file_into(const fs::path& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(project::walk_error_text(std::error_code(errno, std::system_category()), path));
    auto failed = [&](int err) {
        ::close(fd);
        return std::unexpected(project::io_error_text(std::error_code(err, std::system_category())));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(errno);
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);  // one spare byte shows the end without another read
    std::size_t got = 0;
    while (true) {
        if (got == bytes.size()) bytes.resize(bytes.size() + 4096);
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return {};
}

}  // namespace

bool is_searchable_document(const project::MarkdownFile& document) {
    return is_searchable_path(document.relative_path) &&
           is_searchable_unit(document.relative_path, project::parse_front_matter(document.text).entries);
}

std::expected<SearchProjectDocumentsResponse, std::string> search_project_documents(
    SearchProjectDocumentsRequest request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    SearchProjectDocumentsResponse response;
    const std::string_view query = project::trim(request.query);
    if (query.empty()) return response;
    const std::uint64_t limit = std::clamp<std::uint64_t>(request.limit.value_or(kMaxResults), 1, kMaxResults);
    Pattern pattern;
    for (std::size_t pos = 0; pos < query.size();) pattern.chars.push_back(fold(project::decode_utf8(query, pos)));
    if (std::all_of(pattern.chars.begin(), pattern.chars.end(), [](char32_t c) { return c < 0x80; }))
        pattern.ascii = std::string(pattern.chars.begin(), pattern.chars.end());

    // One read of each chapter: the front matter decides whether it counts
    // and where it sorts, the scan whether it is kept for the hits.
    struct Candidate {
        std::string relative_path;
        std::int64_t key;
        std::string text;
    };
    std::vector<Candidate> documents;
    std::string bytes;
    std::string failure;
    const fs::path& root = *resolved;
    auto walked = project::walk_tree(
        root, [&](const fs::directory_entry& e) { return project::is_skipped_walk_entry(e.path(), root); },
        [&](const fs::directory_entry& e) {
            if (!failure.empty()) return;
            std::error_code ec;
            if (project::entry_type(e, ec) != fs::file_type::regular || !project::is_markdown_file(e.path())) return;
            std::string relative = project::forward_slashes(project::path_text(e.path().lexically_relative(root)));
            if (!is_searchable_path(relative)) return;
            if (auto read = read_file_into(e.path(), bytes); !read) {
                failure = read.error();
                return;
            }
            bool ascii = is_ascii(bytes);
            // Invalid bytes never stop the search: they read as U+FFFD.
            if (!ascii && !project::is_valid_utf8(bytes)) bytes = project::utf8_lossy(bytes);
            const auto entries = project::parse_front_matter(bytes).entries;
            if (!is_searchable_unit(relative, entries)) return;
            const std::string_view body = std::string_view(bytes).substr(body_start(bytes));
            if (!body_may_match(body, ascii, pattern)) return;
            const std::int64_t key = project::manuscript_sort_order(relative, entries)
                                         .value_or(std::numeric_limits<std::int64_t>::max());
            documents.push_back({std::move(relative), key, bytes});
        });
    if (!walked) return std::unexpected(walked.error());
    if (!failure.empty()) return std::unexpected(failure);
    std::sort(documents.begin(), documents.end(), [](const Candidate& a, const Candidate& b) {
        if (a.key != b.key) return a.key < b.key;
        if (const auto c = project::compare_paths_naturally(a.relative_path, b.relative_path); c != 0) return c < 0;
        return a.relative_path < b.relative_path;
    });

    const std::string project_text = project::path_text(*resolved);
    const std::size_t m = pattern.chars.size();
    for (const auto& candidate : documents) {
        if (response.results.size() >= limit) break;
        const std::string& text = candidate.text;
        const std::size_t start = body_start(text);
        const std::string_view body = std::string_view(text).substr(start);
        const Decoded chars = decode(body);
        const std::size_t n = chars.folded.size();
        std::vector<std::size_t> matches;
        for (std::size_t i = 0; i + m <= n;) {
            if (chars.folded[i] == pattern.chars[0] &&
                std::equal(pattern.chars.begin(), pattern.chars.end(), chars.folded.begin() + static_cast<std::ptrdiff_t>(i))) {
                matches.push_back(i);
                i += m;
            } else {
                ++i;
            }
        }
        if (matches.empty()) continue;
        const std::string title = project::derive_document_title(candidate.relative_path, text);
        std::uint64_t units = utf16_length(std::string_view(text).substr(0, start));
        std::size_t counted = 0;
        for (std::size_t at : matches) {
            if (response.results.size() >= limit) break;
            for (; counted < at; ++counted) units += utf16_units(chars.original[counted]);
            auto hit = build_hit(chars, body, at, at + m, units);
            hit.projectPath = project_text;
            hit.relativePath = candidate.relative_path;
            hit.title = title;
            response.results.push_back(std::move(hit));
        }
    }
    return response;
}

}  // namespace folionest::search
