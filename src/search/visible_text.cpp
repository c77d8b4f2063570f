// What a reader sees of a Markdown body: its characters with entities read,
// the roles of its bytes (text, markers, hidden parts) and its readable text.
#include "search/reading.hpp"

namespace folionest::search::reading {

// One rule for the query and the text: each character becomes the first
// character of its lower-case mapping, so every word finds itself.
char32_t fold(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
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



namespace {

// The roles of a footnote reference or of a link's brackets and destination
// at the "[" at `i`: where reading goes on, or npos when it opens neither.
template <class Mark>
std::size_t bracket_roles(std::string_view body, std::size_t i, std::size_t from, std::size_t to, References& refs,
                          const Mark& mark) {
    const std::size_t close = closing_bracket(body, i, '[', ']', to);
    // A footnote's reference shows as its number, never as its label.
    if (close != npos && i + 1 < to && body[i + 1] == '^' && refs.defines_footnote(body.substr(i + 1, close - i - 1))) {
        mark(i, close + 1, Role::hidden);
        return close + 1;
    }
    const std::size_t end = link_end(body, i, close, to, refs);
    if (end == npos) return npos;
    if (i > from && body[i - 1] == '!') mark(i - 1, i, Role::marker);
    mark(i, i + 1, Role::marker);
    mark(close, close + 1, Role::marker);
    mark(close + 1, end, Role::hidden);
    // The link text is read on as text, up to its marked end.
    return i + 1;
}

}  // namespace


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
            if (const std::size_t next = bracket_roles(body, i, from, to, refs, mark); next != npos) {
                i = next;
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

}  // namespace folionest::search::reading
