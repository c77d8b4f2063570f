#include "search/document_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <limits>
#include <map>
#include <set>
#include <optional>

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/html_tags.hpp"
#include "core/markdown.hpp"
#include "core/natural_order.hpp"
#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"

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

using core::is_word_char;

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

// A character of the visible text: HTML entities read as the character
// they stand for (cmark's table), other bytes as themselves.
class VisibleText {
public:
    explicit VisibleText(std::string_view body) : body_(body) {}

    // The character at `pos` and where it ends.
    std::pair<char32_t, std::size_t> at(std::size_t pos) {
        if (body_[pos] == '&') {
            if (auto entity = entity_at(pos)) return *entity;
        }
        std::size_t next = pos;
        return {core::decode_utf8(body_, next), next};
    }

private:
    std::optional<std::pair<char32_t, std::size_t>> entity_at(std::size_t pos) {
        std::size_t end = pos + 1;
        if (end < body_.size() && body_[end] == '#') ++end;
        if (end < body_.size() && end == pos + 2 && (body_[end] == 'x' || body_[end] == 'X')) ++end;
        const std::size_t name = end;
        while (end < body_.size() && end - name < 32 && std::isalnum(static_cast<unsigned char>(body_[end]))) ++end;
        if (end == name || end >= body_.size() || body_[end] != ';') return std::nullopt;
        ++end;
        const std::string text(body_.substr(pos, end - pos));
        auto [it, fresh] = entities_.try_emplace(text);
        if (fresh) {
            std::string decoded;
            core::for_each_markdown_text(text, [&](core::MarkdownTextKind, std::string_view piece) { decoded += piece; });
            std::size_t k = 0;
            if (!decoded.empty() && decoded != text) {
                const char32_t cp = core::decode_utf8(decoded, k);
                if (k == decoded.size()) it->second = cp;  // one character, or it stays as written
            }
        }
        if (!it->second) return std::nullopt;
        return std::pair{*it->second, end};
    }

    std::string_view body_;
    std::map<std::string, std::optional<char32_t>> entities_;
};

bool is_ascii_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The length of the emphasis or strike-through marker run at `pos`, or 0:
// "*", "**", "~~", and "_" runs that do not sit inside a word.
std::size_t marker_run(std::string_view body, std::size_t pos) {
    const char c = body[pos];
    if (c != '*' && c != '_' && c != '~') return 0;
    std::size_t end = pos;
    while (end < body.size() && body[end] == c) ++end;
    if (c == '~' && end - pos < 2) return 0;
    if (c == '_' && pos > 0 && end < body.size() && is_ascii_word(body[pos - 1]) && is_ascii_word(body[end]))
        return 0;
    return end - pos;
}

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kLineReach = 4096;  // how far a line is looked at either side

std::size_t line_start(std::string_view body, std::size_t pos) {
    const std::size_t floor = pos > kLineReach ? pos - kLineReach : 0;
    const void* found = ::memrchr(body.data() + floor, '\n', pos - floor);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) + 1 : floor;
}

std::size_t line_end(std::string_view body, std::size_t pos) {
    const std::size_t ceiling = std::min(body.size(), pos + kLineReach);
    if (pos >= ceiling) return pos;
    const void* found = std::memchr(body.data() + pos, '\n', ceiling - pos);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) : ceiling;
}

// The bracket that closes the one at `open`, on its line and before `to`, or npos.
std::size_t closing_bracket(std::string_view body, std::size_t open, char o, char c, std::size_t to) {
    int depth = 0;
    for (std::size_t i = open; i < to && body[i] != '\n'; ++i) {
        if (body[i] == '\\') ++i;
        else if (body[i] == o) ++depth;
        else if (body[i] == c && --depth == 0) return i;
    }
    return npos;
}

// The "[" that the "]" at `close` closes, on its line, or npos.
std::size_t opening_bracket(std::string_view body, std::size_t close) {
    const std::size_t floor = line_start(body, close);
    int depth = 0;
    for (std::size_t i = close + 1; i-- > floor;) {
        if (i > floor && body[i - 1] == '\\') continue;
        if (body[i] == ']') ++depth;
        else if (body[i] == '[' && --depth == 0) return i;
    }
    return npos;
}

// Where the block markers of a line end ("> ", "- ", "1. ", "## "): from
// `i`, the line's first byte.
std::size_t block_content_start(std::string_view body, std::size_t i, std::size_t to) {
    std::size_t k = i;
    while (k < to && (body[k] == ' ' || body[k] == '\t')) ++k;
    for (;;) {
        std::size_t m = k;
        if (m < to && body[m] == '>') {
            ++m;
        } else if (m < to && body[m] == '#') {
            while (m < to && body[m] == '#') ++m;
            if (m - k > 6 || m >= to || body[m] != ' ') break;
        } else if (m + 1 < to && (body[m] == '-' || body[m] == '*' || body[m] == '+') && body[m + 1] == ' ') {
            ++m;
        } else if (m < to && std::isdigit(static_cast<unsigned char>(body[m]))) {
            while (m < to && std::isdigit(static_cast<unsigned char>(body[m]))) ++m;
            if (m + 1 >= to || (body[m] != '.' && body[m] != ')') || body[m + 1] != ' ') break;
            ++m;
        } else {
            break;
        }
        while (m < to && (body[m] == ' ' || body[m] == '\t')) ++m;
        k = m;
    }
    return k;
}

// Where a "[label]: destination" line's label closes, when the line at `k`
// (past its block markers) is one, else npos.
std::size_t definition_label_end(std::string_view body, std::size_t k, std::size_t to) {
    if (k >= to || body[k] != '[') return npos;
    const std::size_t close = closing_bracket(body, k, '[', ']', to);
    return close != npos && close + 1 < to && body[close + 1] == ':' ? close : npos;
}

// A label as references compare them: case folded, white space as one space.
std::string reference_label(std::string_view raw) {
    std::string out;
    bool space = false;
    for (std::size_t pos = 0; pos < raw.size();) {
        const char32_t cp = core::decode_utf8(raw, pos);
        if (core::is_white_space(cp)) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        core::append_utf8(out, fold(cp));
    }
    return out;
}

using ReferenceLabels = std::optional<std::set<std::string>>;

// The link reference definitions of a body, read on the first question (and
// kept in `labels` for the next reader of the same body): a "[label]" alone
// is a link only where one defines it.
class References {
public:
    References(std::string_view body, ReferenceLabels& labels) : body_(body), labels_(labels) {}

    bool defines(std::string_view raw) {
        if (raw.starts_with('^')) return false;  // a footnote, not a link
        return holds(raw);
    }

    // Whether "[^label]" refers to a footnote the body defines.
    bool defines_footnote(std::string_view raw) { return raw.size() > 1 && raw.starts_with('^') && holds(raw); }

private:
    bool holds(std::string_view raw) {
        if (!labels_) {
            labels_.emplace();
            for (std::size_t at = 0; at < body_.size();) {
                std::size_t end = body_.find('\n', at);
                if (end == npos) end = body_.size();
                const std::size_t k = block_content_start(body_, at, end);
                if (const std::size_t close = definition_label_end(body_, k, end); close != npos)
                    labels_->insert(reference_label(body_.substr(k + 1, close - k - 1)));
                at = end + 1;
            }
        }
        return labels_->contains(reference_label(raw));
    }

    std::string_view body_;
    ReferenceLabels& labels_;
};

// Where the link whose text closes with the "]" at `close` ends: past its
// "(destination)", its "[label]", or the "]" of a defined shortcut
// reference. npos when the brackets make no link. `open` is the "[" when
// known, else npos.
std::size_t link_end(std::string_view body, std::size_t open, std::size_t close, std::size_t to, References& refs) {
    if (close == npos) return npos;
    if (close + 1 < to && (body[close + 1] == '(' || body[close + 1] == '[')) {
        const char o = body[close + 1];
        const std::size_t tail = closing_bracket(body, close + 1, o, o == '(' ? ')' : ']', to);
        return tail == npos ? npos : tail + 1;
    }
    if (open == npos) open = opening_bracket(body, close);
    if (open == npos) return npos;
    return refs.defines(body.substr(open + 1, close - open - 1)) ? close + 1 : npos;
}

// The length of an autolink ("<https://example.org/a>", "<ann@example.org>")
// at the start of `text`, or 0.
std::size_t autolink_length(std::string_view text) {
    if (text.size() < 3 || text[0] != '<') return 0;
    const std::size_t close = text.find('>');
    if (close == npos) return 0;
    const std::string_view inner = text.substr(1, close - 1);
    for (char c : inner)
        if (static_cast<unsigned char>(c) <= ' ' || c == '<') return 0;
    const std::size_t colon = inner.find(':');
    if (colon != npos && colon >= 2 && colon <= 32 && std::isalpha(static_cast<unsigned char>(inner[0]))) {
        bool scheme = true;
        for (char c : inner.substr(0, colon))
            scheme = scheme && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-');
        if (scheme) return close + 1;
    }
    const std::size_t at = inner.find('@');
    if (at == npos || at == 0 || at + 1 >= inner.size()) return 0;
    for (char c : inner.substr(0, at))
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) == npos)
            return 0;
    for (char c : inner.substr(at + 1))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return 0;
    return close + 1;
}

// The length of the markup at `pos` that a phrase passes over between two
// of its characters: emphasis, and a link's brackets and destination.
std::size_t markup_between(std::string_view body, std::size_t pos, References& refs) {
    if (const std::size_t run = marker_run(body, pos)) return run;
    const char c = body[pos];
    if (c != '[' && c != ']' && c != '!') return 0;
    const std::size_t to = std::min(body.size(), pos + kLineReach);
    if (c == ']') {
        const std::size_t end = link_end(body, npos, pos, to, refs);
        return end == npos ? 0 : end - pos;
    }
    const std::size_t open = c == '!' ? pos + 1 : pos;
    if (open >= body.size() || body[open] != '[') return 0;
    const std::size_t close = closing_bracket(body, open, '[', ']', to);
    return link_end(body, open, close, to, refs) == npos ? 0 : open + 1 - pos;
}

constexpr char32_t kSpaceRun = 0x110000;  // a run of white space in the query

// Where a match of the pattern that begins at `pos` ends, or npos. A space
// run of the query takes any run of white space (line breaks too); emphasis
// markers and a link's syntax between the matched characters are passed
// over, so a phrase runs into and out of a link's text.
std::size_t match_at(VisibleText& text, References& refs, std::string_view body, std::size_t pos,
                     const std::vector<char32_t>& pattern) {
    std::size_t at = pos;
    for (std::size_t k = 0; k < pattern.size();) {
        if (at >= body.size()) return npos;
        const auto [c, next] = text.at(at);
        if (pattern[k] == kSpaceRun && core::is_white_space(c)) {
            at = next;
            while (at < body.size()) {
                const auto [d, after] = text.at(at);
                if (core::is_white_space(d)) at = after;
                else if (const std::size_t run = markup_between(body, at, refs)) at += run;
                else break;
            }
            ++k;
            continue;
        }
        if (pattern[k] != kSpaceRun && fold(c) == pattern[k]) {
            at = next;
            ++k;
            continue;
        }
        const std::size_t run = k > 0 ? markup_between(body, at, refs) : 0;
        if (run == 0) return npos;
        at += run;
    }
    return at;
}

// What a byte of a Markdown line is to a reader.
enum class Role : std::uint8_t { text, marker, hidden };

// The roles of the bytes from..to (whole lines): block markers, emphasis,
// brackets, code ticks, an autolink's angle brackets and escapes are
// markers; link and picture destinations, reference definitions, HTML tags
// and comments are hidden. Anything else in angle brackets, and whatever a
// code span holds, is text.
std::vector<Role> markup_roles(std::string_view body, std::size_t from, std::size_t to, References& refs) {
    std::vector<Role> roles(to - from, Role::text);
    auto mark = [&](std::size_t a, std::size_t b, Role role) {
        for (std::size_t i = a; i < b && i < to; ++i) roles[i - from] = role;
    };
    bool line_begins = true;
    for (std::size_t i = from; i < to;) {
        const char c = body[i];
        if (c == '\n') {
            line_begins = true;
            ++i;
            continue;
        }
        // A destination or label marked ahead is never read as markup.
        if (roles[i - from] == Role::hidden) {
            ++i;
            continue;
        }
        if (line_begins) {
            line_begins = false;
            std::size_t first = i;
            while (first < to && (body[first] == ' ' || body[first] == '\t')) ++first;
            const std::size_t k = block_content_start(body, i, to);
            mark(first, k, Role::marker);
            // A table row reads as its cells; its delimiter row not at all.
            if (k < to && body[k] == '|') {
                const std::size_t end = std::min(to, line_end(body, k));
                const bool delimiter =
                    body.substr(k, end - k).find_first_not_of("|-: \t\r") == std::string_view::npos;
                for (std::size_t p = k; p < end; ++p)
                    if (delimiter || (body[p] == '|' && (p == 0 || body[p - 1] != '\\'))) roles[p - from] = Role::marker;
            }
            // "[label]: destination" defines a link; none of it is read.
            // "[^label]: text" is a footnote: only its label is hidden.
            if (const std::size_t close = definition_label_end(body, k, to); close != npos) {
                if (body[k + 1] == '^') {
                    mark(k, close + 2, Role::hidden);
                    i = close + 2;
                    continue;
                }
                const std::size_t end = std::min(to, line_end(body, k));
                mark(k, end, Role::hidden);
                i = end;
                continue;
            }
            i = k;
            continue;
        }
        if (c == '\\' && i + 1 < to && std::ispunct(static_cast<unsigned char>(body[i + 1]))) {
            mark(i, i + 1, Role::marker);
            i += 2;
            continue;
        }
        if (c == '`') {
            std::size_t run = i;
            while (run < to && body[run] == '`') ++run;
            const std::string_view ticks = body.substr(i, run - i);
            // The same run of ticks closes the span on this line; between them all is text.
            const std::size_t end = std::min(to, line_end(body, run));
            std::size_t close = run;
            for (;;) {
                close = body.substr(0, end).find(ticks, close);
                if (close == npos || close + ticks.size() >= end || body[close + ticks.size()] != '`') break;
                while (close < end && body[close] == '`') ++close;
            }
            mark(i, run, Role::marker);
            if (close != npos) {
                mark(close, close + ticks.size(), Role::marker);
                i = close + ticks.size();
            } else {
                i = run;
            }
            continue;
        }
        if (c == '<') {
            const std::string_view rest = body.substr(i, std::min(to, line_end(body, i)) - i);
            if (const std::size_t link = autolink_length(rest)) {
                mark(i, i + 1, Role::marker);
                mark(i + link - 1, i + link, Role::marker);
                i += link;
                continue;
            }
            if (const std::size_t tag = core::hidden_html_length(rest)) {
                mark(i, i + tag, Role::hidden);
                i += tag;
                continue;
            }
        }
        // A wiki-style embed ("![[pictures/map.png]]") is a path, not text.
        if (c == '!' && body.substr(i, 3) == "![[") {
            const std::size_t close = body.substr(0, to).find("]]", i + 3);
            if (close != npos && body.substr(i, close - i).find('\n') == npos) {
                mark(i, close + 2, Role::hidden);
                i = close + 2;
                continue;
            }
        }
        if (c == '[') {
            const std::size_t close = closing_bracket(body, i, '[', ']', to);
            // A footnote's reference shows as its number, never as its label.
            if (close != npos && i + 1 < to && body[i + 1] == '^' &&
                refs.defines_footnote(body.substr(i + 1, close - i - 1))) {
                mark(i, close + 1, Role::hidden);
                i = close + 1;
                continue;
            }
            const std::size_t end = link_end(body, i, close, to, refs);
            if (end != npos) {
                if (i > from && body[i - 1] == '!') mark(i - 1, i, Role::marker);
                mark(i, i + 1, Role::marker);
                mark(close, close + 1, Role::marker);
                mark(close + 1, end, Role::hidden);
                // The link text is read on as text, up to its marked end.
                ++i;
                continue;
            }
        }
        if (const std::size_t run = marker_run(body, i)) {
            mark(i, i + run, Role::marker);
            i += run;
            continue;
        }
        ++i;
    }
    return roles;
}

// The roles last worked out in one body, kept for the next question on
// the same lines: the hits of a common word crowd into a few paragraphs.
struct KeptRoles {
    std::size_t from = npos;
    std::size_t to = npos;
    std::vector<Role> roles;
    // The whole line last asked about, and whether it holds nothing that
    // can hide text (no "[", no "<"): most lines of prose.
    std::size_t line_from = npos;
    std::size_t line_to = npos;
    bool line_plain = false;

    const std::vector<Role>& of(std::string_view body, std::size_t lines_from, std::size_t lines_to, References& refs) {
        if (lines_from != from || lines_to != to) {
            roles = markup_roles(body, lines_from, lines_to, refs);
            from = lines_from;
            to = lines_to;
        }
        return roles;
    }
};

// Whether the byte at `pos` is in a destination, a definition or a tag.
bool is_hidden(std::string_view body, std::size_t pos, References& refs, KeptRoles& kept) {
    if (kept.line_from == npos || pos < kept.line_from || pos >= kept.line_to) {
        const std::size_t from = line_start(body, pos);
        const std::size_t to = line_end(body, pos);
        const std::string_view line = body.substr(from, to - from);
        const bool plain = line.find('[') == npos && line.find('<') == npos;
        const bool whole = (from == 0 || body[from - 1] == '\n') && (to == body.size() || body[to] == '\n');
        if (!whole) return !plain && kept.of(body, from, to, refs)[pos - from] == Role::hidden;
        kept.line_from = from;
        kept.line_to = to;
        kept.line_plain = plain;
    }
    if (kept.line_plain) return false;
    return kept.of(body, kept.line_from, kept.line_to, refs)[pos - kept.line_from] == Role::hidden;
}

// The reader's text of body[from, to): markers and hidden parts dropped,
// entities read, white-space runs as one space. `marks` are byte positions
// of the body; they come back as byte offsets of the text.
std::string readable_text(VisibleText& text, References& refs, KeptRoles& kept, std::string_view body, std::size_t from,
                          std::size_t to, std::vector<std::size_t>& marks) {
    const std::size_t lines_from = line_start(body, from);
    const std::size_t lines_to = std::max(to, line_end(body, to));
    const auto& roles = kept.of(body, lines_from, lines_to, refs);
    std::string out;
    bool pending_space = false;
    std::vector<std::size_t> places(marks.size(), std::string::npos);
    auto place = [&](std::size_t pos) {
        for (std::size_t m = 0; m < marks.size(); ++m)
            if (places[m] == std::string::npos && marks[m] <= pos) places[m] = out.size() + (pending_space ? 1 : 0);
    };
    for (std::size_t i = from; i < to;) {
        place(i);
        if (roles[i - lines_from] != Role::text) {
            ++i;
            continue;
        }
        const auto [c, next] = text.at(i);
        if (core::is_white_space(c) && c != 0xA0) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            core::append_utf8(out, c);
        }
        i = next;
    }
    for (std::size_t m = 0; m < marks.size(); ++m)
        marks[m] = places[m] == std::string::npos ? out.size() : std::min(places[m], out.size());
    return out;
}

// The window of fifty whole words either side of the match, worked out on
// the body's bytes where it stands; the snippet is its text as a reader
// sees it.
DocumentSearchResult build_hit(VisibleText& text, References& refs, KeptRoles& kept, std::string_view body,
                               const Match& match, std::uint64_t units_before_body) {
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
    std::vector<std::size_t> marks{match.start, match.end};
    const std::string shown = readable_text(text, refs, kept, body, start, end, marks);
    const std::string_view view(shown);
    hit.snippet = std::string(prefix) + shown + std::string(suffix);
    hit.snippetMatchStart = prefix.size() + utf16_length(view.substr(0, marks[0]));
    hit.snippetMatchEnd = prefix.size() + utf16_length(view.substr(0, std::max(marks[0], marks[1])));
    hit.matchStart = units_before_body + match.units_before;
    hit.matchEnd = hit.matchStart + utf16_units_between(body, match.start, match.end);
    return hit;
}

// The bytes that can read as something other than themselves inside a
// match: emphasis and link markup, an entity's "&", and every byte of a
// character beyond ASCII (a capital such as "İ" folds to an ASCII letter).
constexpr bool is_special_byte(unsigned char c) {
    return c >= 0x80 || c == '&' || c == '*' || c == '_' || c == '~' || c == '[' || c == ']' || c == '!';
}

// The longest leading run of the pattern's characters that are plain ASCII
// bytes (no space run, nothing special), folded: every match of the pattern
// begins with a match of it.
std::string plain_lead(const std::vector<char32_t>& pattern) {
    std::string lead;
    for (const char32_t cp : pattern) {
        if (cp >= 0x80 || is_special_byte(static_cast<unsigned char>(cp))) break;
        lead += static_cast<char>(cp);
    }
    return lead;
}

constexpr unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The first pass: the places where a match may begin, found on the bytes 16
// at a time. A match of `lead` either is its bytes in either case, or holds
// a special byte; before the first one, it is a piece of `lead` as bytes.
// So a place is tried where `lead` stands whole, or where a piece of it
// stands just before a special byte. Places come in increasing order.
class Candidates {
public:
    Candidates(std::string_view body, std::string_view lead) : body_(body), lead_(lead) {
        const auto first = static_cast<unsigned char>(lead_.front());
        const auto last = static_cast<unsigned char>(lead_.back());
        first_lower_ = splat(first);
        first_upper_ = splat(upper(first));
        last_lower_ = splat(last);
        last_upper_ = splat(upper(last));
    }

    // The first place at or after `pos`, or the body's size.
    std::size_t next(std::size_t pos) const {
        const std::size_t n = body_.size();
        const std::size_t reach = lead_.size() - 1;  // the last byte of `lead` from its first
        std::size_t at = pos;
        for (; at + kBlock + reach <= n; at += kBlock) {
            const Block bytes = load(at);
            const Block ends = load(at + reach);
            const auto whole = ((bytes == first_lower_) | (bytes == first_upper_)) &
                               ((ends == last_lower_) | (ends == last_upper_));
            // The special bytes and a few others: with 0x20 set, "[", "]", "_"
            // and "~" are at 0x7B or above, as every byte beyond ASCII is.
            const auto special = ((bytes | splat(0x20)) >= splat(0x7B)) | (bytes == splat('&')) |
                                 (bytes == splat('*')) | (bytes == splat('!'));
            const auto either = whole | special;
#if defined(__SSE2__)
            // One bit a byte, straight from the register: no trip through memory.
            for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(either))); bits != 0;
                 bits &= bits - 1) {
                const std::size_t q = at + static_cast<std::size_t>(__builtin_ctz(bits));
                if (const std::size_t place = try_at(pos, q); place != npos) return place;
            }
#else
            std::uint64_t lanes[2];
            static_assert(sizeof either == sizeof lanes);
            std::memcpy(lanes, &either, sizeof lanes);
            for (std::size_t half = 0; half < 2; ++half) {
                // A comparison's lane is all ones or all zeros.
                for (std::uint64_t bits = lanes[half]; bits != 0;) {
                    const int bit = __builtin_ctzll(bits);
                    bits &= ~(std::uint64_t{0xFF} << bit);
                    const std::size_t q = at + half * 8 + static_cast<std::size_t>(bit / 8);
                    if (const std::size_t place = try_at(pos, q); place != npos) return place;
                }
            }
#endif
        }
        for (; at < n; ++at)
            if (const std::size_t place = try_at(pos, at); place != npos) return place;
        return n;
    }

    // Whether body[at, at + count) is the first `count` bytes of `lead` in either case.
    bool piece_at(std::size_t at, std::size_t count) const {
        for (std::size_t t = 0; t < count; ++t)
            if (ascii_lower(static_cast<unsigned char>(body_[at + t])) != static_cast<unsigned char>(lead_[t]))
                return false;
        return true;
    }

private:
    static constexpr std::size_t kBlock = 16;
    using Block = unsigned char __attribute__((vector_size(kBlock)));

    static Block splat(unsigned char c) {
        Block b;
        for (std::size_t i = 0; i < kBlock; ++i) b[i] = c;
        return b;
    }
    static unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
    Block load(std::size_t at) const {
        Block b;
        std::memcpy(&b, body_.data() + at, kBlock);
        return b;
    }

    // The first place at or after `pos` that the byte at `q` gives, or npos:
    // `lead` whole at `q`, or a piece of it before a special byte.
    std::size_t try_at(std::size_t pos, std::size_t q) const {
        const auto c = static_cast<unsigned char>(body_[q]);
        if (!is_special_byte(c)) return q + lead_.size() <= body_.size() && piece_at(q, lead_.size()) ? q : npos;
        // `lead` holds no special byte, so its piece before `q` holds none either.
        for (std::size_t j = std::min(lead_.size() - 1, q - pos); j > 0; --j)
            if (piece_at(q - j, j)) return q - j;
        // A match may begin at the special byte itself only as an entity or a character beyond ASCII.
        return c == '&' || c >= 0xC0 ? q : npos;
    }

    std::string_view body_;
    std::string_view lead_;
    Block first_lower_, first_upper_, last_lower_, last_upper_;
};

// The matches of the folded pattern in reading order, each starting after
// the one before ends, up to `limit`: kept in `out`, or only counted where
// it is null. A pattern that begins with a plain ASCII character is looked
// for with the first pass on the bytes; any other may be the fold of many
// characters, so every character is tried.
std::size_t find_matches(VisibleText& text, References& refs, KeptRoles& kept, std::string_view body,
                         const std::vector<char32_t>& pattern, std::string_view lead, bool body_ascii,
                         std::size_t limit, std::vector<Match>* out) {
    std::size_t found = 0;
    std::uint64_t units = 0;
    std::size_t counted = 0;
    std::optional<Candidates> scan;
    if (!lead.empty()) scan.emplace(body, lead);
    // The next position worth trying from `pos`, or the body's end.
    auto candidate = [&](std::size_t pos) -> std::size_t {
        if (scan) return scan->next(pos);
        while (pos < body.size() && (static_cast<unsigned char>(body[pos]) & 0xC0) == 0x80) ++pos;
        return pos;
    };
    // A pattern that is all its plain lead matches wherever the lead stands as bytes.
    const bool lead_only = scan && lead.size() == pattern.size();
    for (std::size_t pos = candidate(0); pos < body.size() && found < limit; pos = candidate(pos)) {
        const std::size_t end = lead_only && pos + lead.size() <= body.size() && scan->piece_at(pos, lead.size())
                                    ? pos + lead.size()
                                    : match_at(text, refs, body, pos, pattern);
        if (end == std::string_view::npos || is_hidden(body, pos, refs, kept)) {
            ++pos;
            continue;
        }
        ++found;
        if (out) {
            units += body_ascii ? pos - counted : utf16_units_between(body, counted, pos);
            counted = pos;
            out->push_back({pos, end, units});
        }
        pos = end;
    }
    return found;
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
// file: no size asked for, nothing zeroed first. Only a read that brings
// nothing ends it: a network disk may bring less than asked before the end.
// Links are not followed, as in the project walk.
std::expected<void, std::string> read_file_into(const fs::path& path, std::string& bytes) {
    constexpr std::size_t kLeastRoom = 64 * 1024;
    auto opened = core::open_regular_file(path, false);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    int error = 0;
    bytes.clear();
    for (bool more = true; more;) {
        const std::size_t have = bytes.size();
        const std::size_t room = std::max(bytes.capacity() - have, kLeastRoom);
        bytes.resize_and_overwrite(have + room, [&](char* data, std::size_t) {
            const auto n = core::read_some_bytes(fd, data + have, room);
            if (!n) error = n.error();
            more = n && *n > 0;
            return have + (n ? *n : 0);
        });
    }
    ::close(fd);
    if (error != 0) return std::unexpected(core::io_error_text(std::error_code(error, std::system_category())));
    return {};
}

constexpr unsigned kReaders = 4;

// What every chapter of one search shares, and the search of one chapter.
struct ChapterSearch {
    const fs::path& root;
    const std::string& project_text;
    const std::vector<char32_t>& pattern;
    std::string_view lead;

    // The matches of the chapter at `path` in reading order, at most `limit`,
    // with the body they stand in (a view of `bytes`, the caller's buffer,
    // kept from chapter to chapter): none when it cannot be read or is no
    // longer an included chapter.
    struct Found {
        std::size_t count = 0;
        std::vector<Match> matches;  // kept only when asked for
        std::size_t body_start = 0;
        project::FrontMatterEntries entries;
    };
    Found matches(const std::string& path, std::size_t limit, std::string& bytes, ReferenceLabels& labels,
                  KeptRoles& kept, bool keep = true) const {
        Found found;
        if (auto read = read_file_into(project::join_relative(root, path), bytes); !read) return found;
        const bool ascii = is_ascii(bytes);
        // Invalid bytes never stop the search: they read as U+FFFD.
        if (!ascii && !core::is_valid_utf8(bytes)) bytes = core::utf8_lossy(bytes);
        found.body_start = project::front_matter_body_start(bytes);
        const std::string_view body = std::string_view(bytes).substr(found.body_start);
        {
            VisibleText text(body);
            References refs(body, labels);
            found.count = find_matches(text, refs, kept, body, pattern, lead, ascii, limit, keep ? &found.matches : nullptr);
        }
        if (found.count == 0 || !keep) return found;
        // The front matter is read only for a chapter with matches.
        found.entries = project::front_matter_entries(bytes);
        if (!is_searchable_unit(path, found.entries)) {  // changed since the walk
            found.matches.clear();
            found.count = 0;
        }
        return found;
    }

    // How many matches the chapter at `path` holds. Its facts said it is an
    // included chapter; a chapter listed is checked again when its hits are
    // taken.
    std::size_t count(const std::string& path, std::string& bytes) const {
        ReferenceLabels labels;
        KeptRoles kept;
        return matches(path, std::numeric_limits<std::size_t>::max(), bytes, labels, kept, false).count;
    }

    // The hits of the chapter `number` in reading order, at most `limit`.
    std::vector<DocumentSearchResult> chapter(const std::string& path, std::size_t number, std::size_t limit,
                                              std::string& bytes) const {
        std::vector<DocumentSearchResult> hits;
        ReferenceLabels labels;
        KeptRoles kept;
        const Found found = matches(path, limit, bytes, labels, kept);
        if (found.matches.empty()) return hits;
        const std::string_view body = std::string_view(bytes).substr(found.body_start);
        const std::string title = manuscript::numbered_chapter_title(
            manuscript::chapter_own_title(found.entries, body), static_cast<std::int64_t>(number));
        const std::uint64_t units = utf16_length(std::string_view(bytes).substr(0, found.body_start));
        VisibleText visible(body);
        References refs(body, labels);
        for (const Match& match : found.matches) {
            auto hit = build_hit(visible, refs, kept, body, match, units);
            hit.projectPath = project_text;
            hit.relativePath = path;
            hit.title = title;
            hits.push_back(std::move(hit));
        }
        return hits;
    }
};

// Runs `work(i, buffer)` for every i below `n` on a few threads, each with
// its own buffer; the first failure is thrown once all have stopped.
template <typename Work>
void share_among_readers(std::size_t n, std::string& own_buffer, Work work) {
    std::atomic<std::size_t> cursor{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto reader = [&](std::string& buffer) {
        try {
            while (!failed.load()) {
                const std::size_t i = cursor.fetch_add(1);
                if (i >= n) break;
                work(i, buffer);
            }
        } catch (...) {
            const std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
            failed.store(true);
        }
    };
    {
        const unsigned readers =
            static_cast<unsigned>(std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kReaders),
                                                        std::max<std::size_t>(n, 1)));
        std::vector<std::string> buffers(readers - 1);
        std::vector<std::jthread> others;
        for (auto& buffer : buffers) others.emplace_back(reader, std::ref(buffer));
        reader(own_buffer);
    }
    if (failure) std::rethrow_exception(failure);
}

// How many hits each chapter gives the answer: the first match of every
// chapter in reading order, then the second of each, and so on until
// `limit`; so no chapter that holds a match is hidden behind another's.
std::vector<std::size_t> hits_taken(const std::vector<std::size_t>& counts, std::size_t limit) {
    std::vector<std::size_t> taken(counts.size(), 0);
    std::vector<std::size_t> open;  // the chapters with matches left, in reading order
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] > 0) open.push_back(i);
    for (std::size_t left = limit; left > 0 && !open.empty();) {
        std::vector<std::size_t> still;
        for (const std::size_t i : open) {
            if (left == 0) break;
            ++taken[i];
            --left;
            if (taken[i] < counts[i]) still.push_back(i);
        }
        open = std::move(still);
    }
    return taken;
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
    // A run of white space in the query stands for any run in the text.
    std::vector<char32_t> pattern;
    for (std::size_t pos = 0; pos < query.size();) {
        const char32_t cp = fold(core::decode_utf8(query, pos));
        if (!core::is_white_space(cp)) pattern.push_back(cp);
        else if (pattern.back() != kSpaceRun) pattern.push_back(kSpaceRun);
    }
    const std::string lead = plain_lead(pattern);

    // The index's facts tell which files are chapters and where each reads
    // without opening them: the chapters are searched in reading order, and
    // only the hits answered are held.
    const fs::path& root = *resolved;
    // The kept facts are read while the folders are walked: neither waits
    // for the other. Only what the front matter tells is asked of them.
    std::optional<manuscript::UnitFactsReader> kept;
    std::exception_ptr opening_failed;
    std::expected<std::vector<project::StampedPath>, std::string> files;
    {
        const std::jthread opening([&] {
            try {
                kept.emplace(root, false);
            } catch (...) {
                opening_failed = std::current_exception();
            }
        });
        files = project::collect_markdown_stamps(root, is_searchable_path);
    }
    if (opening_failed) std::rethrow_exception(opening_failed);
    if (!files) return std::unexpected(files.error());
    manuscript::UnitFactsReader& facts = *kept;
    // Every chapter searched takes its number, as the tree and the header
    // give it: the acts' places count for that too.
    std::vector<manuscript::UnitPlace> places;
    for (const auto& file : *files) {
        const auto unit = facts.facts(file.relative_path, file.stamp, false);
        if (!manuscript::is_manuscript_unit_kind(unit.kind)) continue;
        // A chapter that cannot be read holds no hit anyone could open.
        const bool numbered =
            unit.readable && manuscript::is_numbered_chapter(file.relative_path, unit.kind, unit.included);
        places.push_back({file.relative_path, unit.order, numbered, true});
    }
    std::vector<std::string> reading;
    for (std::size_t i : manuscript::book_order(places))
        if (places[i].numbered) reading.push_back(places[i].path);

    const std::string project_text = core::path_text(*resolved);
    const ChapterSearch search{root, project_text, pattern, lead};
    // Every chapter is counted, so the answer can say what it leaves out;
    // then only the chapters it lists are read again for their hits.
    std::string bytes;  // its capacity carries over from chapter to chapter
    std::vector<std::size_t> counts(reading.size(), 0);
    share_among_readers(reading.size(), bytes,
                        [&](std::size_t i, std::string& buffer) { counts[i] = search.count(reading[i], buffer); });
    const std::vector<std::size_t> taken = hits_taken(counts, limit);
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (taken[i] > 0) listed.push_back(i);
        else if (counts[i] > 0) ++response.unlistedChapters;
        response.unlistedMatches += counts[i] - taken[i];
    }
    std::vector<std::vector<DocumentSearchResult>> found(listed.size());
    share_among_readers(listed.size(), bytes, [&](std::size_t k, std::string& buffer) {
        const std::size_t i = listed[k];
        found[k] = search.chapter(reading[i], i + 1, taken[i], buffer);
    });
    for (auto& hits : found)
        for (auto& hit : hits) response.results.push_back(std::move(hit));
    return response;
}

}  // namespace folionest::search
