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

#include "core/natural_order.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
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
    return cp == U'_' || core::is_unicode_alphabetic(cp) || core::is_unicode_numeric(cp);
}

std::uint64_t utf16_units(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

std::uint64_t utf16_length(std::string_view text) {
    std::uint64_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) units += utf16_units(core::decode_utf8(text, pos));
    return units;
}

// A body is valid UTF-8 (invalid bytes were shown as U+FFFD on reading), so
// a character starts at every byte that is not a continuation byte.
std::size_t previous_start(std::string_view body, std::size_t pos) {
    do --pos;
    while (pos > 0 && (static_cast<unsigned char>(body[pos]) & 0xC0) == 0x80);
    return pos;
}

char32_t char_at(std::string_view body, std::size_t pos) { return core::decode_utf8(body, pos); }

char32_t char_before(std::string_view body, std::size_t pos) { return char_at(body, previous_start(body, pos)); }

std::uint64_t utf16_units_between(std::string_view body, std::size_t from, std::size_t to) {
    std::uint64_t units = 0;
    for (std::size_t pos = from; pos < to;) units += utf16_units(core::decode_utf8(body, pos));
    return units;
}

// One match: its bytes in the body and the UTF-16 units of the body before it.
struct Match {
    std::size_t start;
    std::size_t end;
    std::uint64_t units_before;
};

// The window of fifty whole words either side of the match, worked out on
// the body's bytes where it stands: nothing is decoded but what is looked at.
DocumentSearchResult build_hit(std::string_view body, const Match& match, std::uint64_t units_before_body) {
    const std::size_t n = body.size();
    auto word_before = [&](std::size_t k) { return is_word_char(char_before(body, k)); };
    auto word_at = [&](std::size_t k) { return is_word_char(char_at(body, k)); };
    auto back = [&](std::size_t k) { return previous_start(body, k); };
    auto forward = [&](std::size_t k) {
        core::decode_utf8(body, k);
        return k;
    };
    // Window start: the 50th whole word back from the match.
    std::size_t start = 0;
    {
        std::size_t k = match.start;
        if (k > 0 && k < n && word_before(k) && word_at(k))
            while (k > 0 && word_before(k)) k = back(k);  // the word the match begins inside does not count
        std::size_t words = 0;
        while (k > 0) {
            if (!word_before(k)) {
                k = back(k);
                continue;
            }
            while (k > 0 && word_before(k)) k = back(k);
            if (++words == kContextWords) {
                start = k;
                break;
            }
        }
    }
    // Window end: the 50th whole word on from the match.
    std::size_t end = n;
    {
        std::size_t k = match.end;
        if (k > 0 && k < n && word_before(k) && word_at(k))
            while (k < n && word_at(k)) k = forward(k);
        std::size_t words = 0;
        while (k < n) {
            if (!word_at(k)) {
                k = forward(k);
                continue;
            }
            while (k < n && word_at(k)) k = forward(k);
            if (++words == kContextWords) {
                end = k;
                break;
            }
        }
    }
    while (start < match.start && core::is_white_space(char_at(body, start))) start = forward(start);
    while (end > match.end && core::is_white_space(char_before(body, end))) end = back(end);

    DocumentSearchResult hit;
    const std::string_view prefix = start > 0 ? "... " : "";
    const std::string_view suffix = end < n ? " ..." : "";
    hit.snippet = std::string(prefix);
    hit.snippet += body.substr(start, end - start);
    hit.snippet += suffix;
    const std::uint64_t before = utf16_units_between(body, start, match.start);
    const std::uint64_t matched = utf16_units_between(body, match.start, match.end);
    hit.snippetMatchStart = prefix.size() + before;
    hit.snippetMatchEnd = hit.snippetMatchStart + matched;
    hit.matchStart = units_before_body + match.units_before;
    hit.matchEnd = hit.matchStart + matched;
    return hit;
}

// The matches of the folded pattern, each starting after the one before
// ends, up to `limit`: one pass in which each character is decoded and folded
// as it is met, and only the matches keep offsets.
std::vector<Match> find_matches(std::string_view body, const std::vector<char32_t>& pattern, std::size_t limit) {
    std::vector<Match> matches;
    std::uint64_t units = 0;
    for (std::size_t pos = 0; pos < body.size() && matches.size() < limit;) {
        std::size_t next = pos + 1;
        char32_t cp = static_cast<unsigned char>(body[pos]);
        if (cp >= 0x80) cp = core::decode_utf8(body, next = pos);
        if (fold(cp) == pattern[0]) {
            std::size_t at = next;
            std::uint64_t matched = utf16_units(cp);
            std::size_t k = 1;
            while (k < pattern.size() && at < body.size()) {
                std::size_t after = at;
                const char32_t c = core::decode_utf8(body, after);
                if (fold(c) != pattern[k]) break;
                matched += utf16_units(c);
                at = after;
                ++k;
            }
            if (k == pattern.size()) {
                matches.push_back({pos, at, units});
                units += matched;
                pos = at;
                continue;
            }
        }
        units += utf16_units(cp);
        pos = next;
    }
    return matches;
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

// The same for a body of plain ASCII and a folded pattern of ASCII letters:
// memchr finds each candidate first letter in either case, and a byte is a
// character and a UTF-16 unit.
std::vector<Match> find_ascii_matches(std::string_view body, std::string_view pattern, std::size_t limit) {
    std::vector<Match> matches;
    const std::size_t m = pattern.size();
    if (body.size() < m) return matches;
    const char lower = pattern[0];
    const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 32) : lower;
    const char* const begin = body.data();
    const char* const stop = begin + (body.size() - m) + 1;  // one past the last possible start
    auto next_of = [&](char c, const char* from) -> const char* {
        if (from >= stop) return stop;
        const void* found = std::memchr(from, c, static_cast<std::size_t>(stop - from));
        return found ? static_cast<const char*>(found) : stop;
    };
    const char* next_lower = next_of(lower, begin);
    const char* next_upper = upper == lower ? stop : next_of(upper, begin);
    while (matches.size() < limit) {
        const char* at = std::min(next_lower, next_upper);
        if (at == stop) break;
        std::size_t k = 1;
        while (k < m && ascii_fold(at[k]) == pattern[k]) ++k;
        const char* from = at + 1;
        if (k == m) {
            const auto offset = static_cast<std::size_t>(at - begin);
            matches.push_back({offset, offset + m, offset});
            from = at + m;  // the next match starts after this one
        }
        if (next_lower < from) next_lower = next_of(lower, from);
        if (upper != lower && next_upper < from) next_upper = next_of(upper, from);
    }
    return matches;
}

// The query folded once, with its ASCII form when every folded character is
// ASCII (a body of plain ASCII can only match such a pattern).
struct Pattern {
    std::vector<char32_t> chars;
    std::optional<std::string> ascii;
};

std::vector<Match> matches_in(std::string_view body, bool body_ascii, const Pattern& pattern, std::size_t limit) {
    if (!body_ascii) return find_matches(body, pattern.chars, limit);
    if (!pattern.ascii) return {};
    return find_ascii_matches(body, *pattern.ascii, limit);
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
        return std::unexpected(core::io_error_text(std::error_code(err, std::system_category())));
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
    const std::string_view query = core::trim(request.query);
    if (query.empty()) return response;
    const std::uint64_t limit = std::clamp<std::uint64_t>(request.limit.value_or(kMaxResults), 1, kMaxResults);
    Pattern pattern;
    for (std::size_t pos = 0; pos < query.size();) pattern.chars.push_back(fold(core::decode_utf8(query, pos)));
    if (std::all_of(pattern.chars.begin(), pattern.chars.end(), [](char32_t c) { return c < 0x80; }))
        pattern.ascii = std::string(pattern.chars.begin(), pattern.chars.end());

    // One read of each chapter: the front matter decides whether it counts
    // and where it sorts, the scan whether it is kept for the hits.
    struct Candidate {
        std::string relative_path;
        std::int64_t key;
        std::string text;
        std::size_t body_start;
        std::vector<Match> matches;
    };
    std::vector<Candidate> documents;
    std::string bytes;
    const fs::path& root = *resolved;
    auto walked = project::walk_tree(
        root, [&](const fs::directory_entry& e) { return project::is_skipped_walk_entry(e.path(), root); },
        [&](const fs::directory_entry& e) {
            std::error_code ec;
            if (project::entry_type(e, ec) != fs::file_type::regular || !project::is_markdown_file(e.path())) return;
            std::string relative = project::forward_slashes(core::path_text(e.path().lexically_relative(root)));
            if (!is_searchable_path(relative)) return;
            // A chapter that cannot be read holds no hit anyone could open.
            if (auto read = read_file_into(e.path(), bytes); !read) return;
            bool ascii = is_ascii(bytes);
            // Invalid bytes never stop the search: they read as U+FFFD.
            if (!ascii && !core::is_valid_utf8(bytes)) bytes = core::utf8_lossy(bytes);
            const auto entries = project::front_matter_entries(bytes);
            if (!is_searchable_unit(relative, entries)) return;
            // One scan finds the matches; the text is kept (moved, never
            // copied: a chapter may be hundreds of megabytes) only for them.
            const std::size_t start = project::front_matter_body_start(bytes);
            auto matches = matches_in(std::string_view(bytes).substr(start), ascii, pattern, limit);
            if (matches.empty()) return;
            const std::int64_t key = project::manuscript_sort_order(relative, entries)
                                         .value_or(std::numeric_limits<std::int64_t>::max());
            documents.push_back({std::move(relative), key, std::move(bytes), start, std::move(matches)});
            bytes = std::string();
        },
        [](const fs::path&, const std::string&) {});  // a folder that cannot be read is passed over
    if (!walked) return std::unexpected(walked.error());
    std::sort(documents.begin(), documents.end(), [](const Candidate& a, const Candidate& b) {
        if (a.key != b.key) return a.key < b.key;
        if (const auto c = core::compare_paths_naturally(a.relative_path, b.relative_path); c != 0) return c < 0;
        return a.relative_path < b.relative_path;
    });

    const std::string project_text = core::path_text(*resolved);
    for (const auto& candidate : documents) {
        if (response.results.size() >= limit) break;
        const std::string& text = candidate.text;
        const std::string_view body = std::string_view(text).substr(candidate.body_start);
        const std::string title = project::derive_document_title(candidate.relative_path, text);
        const std::uint64_t units = utf16_length(std::string_view(text).substr(0, candidate.body_start));
        for (const Match& match : candidate.matches) {
            if (response.results.size() >= limit) break;
            auto hit = build_hit(body, match, units);
            hit.projectPath = project_text;
            hit.relativePath = candidate.relative_path;
            hit.title = title;
            response.results.push_back(std::move(hit));
        }
    }
    return response;
}

}  // namespace folionest::search
