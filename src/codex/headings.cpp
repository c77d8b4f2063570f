/*
 * Provides the text rules by which codex names and headings are read, cleaned, compared and cut.
 * Section extraction combines them: it parses each line as a heading, compares cleaned match keys
 * and returns the lines found as an excerpt. The functions keep no state.
 */
#include "codex/headings.hpp"

#include <vector>

#include "core/text.hpp"

namespace folionest::codex {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::optional<MarkdownHeading> parse_markdown_heading_line(std::string_view line) {
    std::string_view t = core::trim_start(line);
    std::size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    // Seven or more '#' make an ordinary line, not a heading of level 6.
    if (hashes == 0 || hashes > 6) return std::nullopt;
    std::string_view rest = core::trim_start(t.substr(hashes));
    if (rest.empty()) return std::nullopt;
    return MarkdownHeading{static_cast<int>(hashes), std::string(rest)};
}

std::string strip_markdown_emphasis(std::string_view text) {
    std::string out = core::replace_all(text, "**", "");
    // Underscores inside words go too: "old_mill" becomes "oldmill".
    std::erase_if(out, [](char c) { return c == '*' || c == '_' || c == '`'; });
    std::string_view v = out;
    while (!v.empty() && is_quote(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_quote(v.back())) v.remove_suffix(1);
    return std::string(core::trim(v));
}

// Text without ASCII letters or digits gives an empty key. Callers have to test for that before a
// substring search, since an empty key is found everywhere.
std::string normalize_match_key(std::string_view text) {
    std::string_view t = core::trim(text);
    while (t.ends_with(".md")) t.remove_suffix(3);
    while (t.ends_with(".mdx")) t.remove_suffix(4);
    std::string out;
    out.reserve(t.size());
    // A gap is only remembered and written when another letter or digit follows, so the key has no
    // blank at either end and single ones within.
    bool gap = false;
    for (char c : t) {
        if (!is_ascii_alnum(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::string excerpt_text(std::string_view text) {
    if (core::utf8_length(text) <= kExcerptLimit) return std::string(core::trim(text));
    std::string out(core::trim_end(core::utf8_prefix(text, kExcerptLimit)));
    // The marker comes on top of the limit, so a cut excerpt can exceed 1800 characters.
    out += kExcerptMarker;
    return out;
}

SectionExcerpt extract_markdown_section(std::string_view markdown, std::string_view heading) {
    const std::string target = normalize_match_key(heading);
    if (target.empty()) return {excerpt_text(markdown), false};
    const std::vector<std::string_view> lines = core::split_lines(markdown);
    std::size_t start = lines.size();
    int level = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto h = parse_markdown_heading_line(lines[i]);
        if (!h) continue;
        if (normalize_match_key(strip_markdown_emphasis(h->text)).find(target) != std::string::npos) {
            start = i;
            level = h->level;
            break;
        }
    }
    // start still at lines.size() means no heading matched.
    if (start == lines.size()) return {excerpt_text(markdown), false};
    std::size_t end = start + 1;
    for (; end < lines.size(); ++end) {
        auto h = parse_markdown_heading_line(lines[end]);
        // Deeper headings belong to the section: one opened by "##" runs through "###" and ends at
        // the next "##" or "#".
        if (h && h->level <= level) break;
    }
    std::string joined;
    for (std::size_t i = start; i < end; ++i) {
        if (i > start) joined += '\n';
        joined += lines[i];
    }
    return {excerpt_text(joined), true};
}

std::string title_case_words(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    bool at_word_start = true;
    while (i < text.size()) {
        const std::size_t begin = i;
        // Advances i past one whole character, so the bytes from begin to i are that character and
        // the loop needs no increment of its own.
        const char32_t cp = core::decode_utf8(text, i);
        if (core::is_white_space(cp)) {
            at_word_start = true;
            continue;
        }
        if (at_word_start) {
            if (!out.empty()) out += ' ';
            out += core::unicode_upper(text.substr(begin, i - begin));
            at_word_start = false;
        } else {
            out.append(text.substr(begin, i - begin));
        }
    }
    return out;
}

}  // namespace folionest::codex
