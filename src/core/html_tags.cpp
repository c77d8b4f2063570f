/*
 * Measures how much markup a text starts with, by matching it against one raw HTML form after
 * another and returning the length of the match or 0. The first characters choose the form:
 * comment, CDATA section, declaration, processing instruction or tag. A tag must also carry a name
 * from the sorted element table before its attributes are scanned. Inner scanners pass positions
 * in the same text along and report failure as npos, an unmoved position or 0, which the entry
 * point turns into 0.
 */
#include "core/html_tags.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace folionest::core {

namespace {

// Sorted, lower case. The page's word count keeps a copy of this list
// (ui/src/lib/document/htmlTags.ts); its tests check that the two agree.
constexpr std::string_view kElementNames[] = {
    "a",        "abbr",     "acronym",    "address",  "applet",   "area",     "article",  "aside",    "audio",
    "b",        "base",     "basefont",   "bdi",      "bdo",      "bgsound",  "big",      "blink",    "blockquote",
    "body",     "br",       "button",     "canvas",   "caption",  "center",   "cite",     "code",     "col",
    "colgroup", "data",     "datalist",   "dd",       "del",      "details",  "dfn",      "dialog",   "dir",
    "div",      "dl",       "dt",         "em",       "embed",    "fieldset", "figcaption", "figure", "font",
    "footer",   "form",     "frame",      "frameset", "h1",       "h2",       "h3",       "h4",       "h5",
    "h6",       "head",     "header",     "hgroup",   "hr",       "html",     "i",        "iframe",   "img",
    "input",    "ins",      "isindex",    "kbd",      "keygen",   "label",    "legend",   "li",       "link",
    "listing",  "main",     "map",        "mark",     "marquee",  "math",     "menu",     "menuitem", "meta",
    "meter",    "multicol", "nav",        "nextid",   "nobr",     "noembed",  "noframes", "noscript", "object",
    "ol",       "optgroup", "option",     "output",   "p",        "param",    "picture",  "plaintext", "pre",
    "progress", "q",        "rb",         "rp",       "rt",       "rtc",      "ruby",     "s",        "samp",
    "script",   "search",   "section",    "select",   "slot",     "small",    "source",   "spacer",   "span",
    "strike",   "strong",   "style",      "sub",      "summary",  "sup",      "svg",      "table",    "tbody",
    "td",       "template", "textarea",   "tfoot",    "th",       "thead",    "time",     "title",    "tr",
    "track",    "tt",       "u",          "ul",       "var",      "video",    "wbr",      "xmp",
};
// The name lookup is a binary search, which could miss entries in an unsorted table; a name added
// out of order stops the build here.
static_assert(std::is_sorted(std::begin(kElementNames), std::end(kElementNames)));

// Plain ASCII comparisons, independent of the locale; a byte of a multi-byte UTF-8 character is
// neither letter, digit nor space.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::size_t skip_spaces(std::string_view t, std::size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

// A tag name from `i`: a letter, then letters, digits and hyphens.
std::size_t tag_name_end(std::string_view t, std::size_t i) {
    // Returning `i` unmoved is how the caller learns that no name starts here, as in "<3".
    if (i >= t.size() || !is_letter(t[i])) return i;
    ++i;
    while (i < t.size() && (is_letter(t[i]) || is_digit(t[i]) || t[i] == '-')) ++i;
    return i;
}

constexpr std::size_t npos = std::string_view::npos;

// Past the attributes of an open tag and its ">" (or "/>"), or npos.
std::size_t open_tag_end(std::string_view t, std::size_t i) {
    // One turn reads one attribute, or finds the end of the tag. For `<a href="x">` the scan
    // starts at 2, reads the name from 3 to 7 and the quoted value from 8 to 10, goes on at 11,
    // finds ">" there and returns 12.
    for (;;) {
        const std::size_t after_space = skip_spaces(t, i);
        if (after_space < t.size() && t[after_space] == '>') return after_space + 1;
        if (after_space + 1 < t.size() && t[after_space] == '/' && t[after_space + 1] == '>') return after_space + 2;
        if (after_space == i) return npos;  // an attribute needs white space before it
        i = after_space;
        const char c = t[i];
        if (!is_letter(c) && c != '_' && c != ':') return npos;
        while (i < t.size() && (is_letter(t[i]) || is_digit(t[i]) || t[i] == '_' || t[i] == '.' || t[i] == ':' ||
                                t[i] == '-'))
            ++i;
        const std::size_t before_value = skip_spaces(t, i);
        // An attribute without a value. `i` stays at the end of its name, not past the spaces, so
        // that the next turn still sees the white space that must precede another attribute.
        if (before_value >= t.size() || t[before_value] != '=') continue;
        std::size_t v = skip_spaces(t, before_value + 1);
        if (v >= t.size()) return npos;
        if (t[v] == '"' || t[v] == '\'') {
            // The value runs to the same kind of quote that opened it, so it may hold ">" or the
            // other quote.
            const std::size_t close = t.find(t[v], v + 1);
            if (close == npos) return npos;
            i = close + 1;
        } else {
            const std::size_t start = v;
            while (v < t.size() && !is_space(t[v]) && t[v] != '"' && t[v] != '\'' && t[v] != '=' && t[v] != '<' &&
                   t[v] != '>' && t[v] != '`')
                ++v;
            // An unquoted value needs at least one character: `<a href=>` is not a tag.
            if (v == start) return npos;
            i = v;
        }
    }
}

std::size_t comment_length(std::string_view t) {
    // The empty comment is taken first, since the search below would find its four dashes as "--"
    // followed by "-" and refuse it.
    if (t.starts_with("<!---->")) return 7;
    // The text may not start with ">" or "->", nor hold "--", nor end with "-".
    if (t.size() > 4 && (t[4] == '>' || t.substr(4).starts_with("->"))) return 0;
    // The first "--" after the opening must be the closing one. "<!--a-->" has it at 5 and gives
    // 8, while "<!--a--b-->" gives 0.
    const std::size_t dashes = t.find("--", 4);
    if (dashes == npos || dashes + 2 >= t.size() || t[dashes + 2] != '>') return 0;
    return dashes + 3;
}

}  // namespace

bool is_html_element_name(std::string_view name) {
    // The longest names in the table, such as "blockquote", have 10 letters; a longer table entry
    // would need this bound raised.
    if (name.empty() || name.size() > 10) return false;
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return std::binary_search(std::begin(kElementNames), std::end(kElementNames), std::string_view(lower));
}

std::size_t hidden_html_length(std::string_view t) {
    if (t.size() < 3 || t[0] != '<') return 0;
    // Comments and CDATA sections also start with "<!", so they are matched before the declaration
    // branch, which would refuse them for lack of a letter.
    if (t.starts_with("<!--")) return comment_length(t);
    if (t.starts_with("<![CDATA[")) {
        const std::size_t end = t.find("]]>", 9);
        return end == npos ? 0 : end + 3;
    }
    if (t[1] == '!') {
        std::size_t i = 2;
        while (i < t.size() && t[i] >= 'A' && t[i] <= 'Z') ++i;
        // A declaration needs upper-case letters and then white space: "<!DOCTYPE html>" gives 15,
        // "<!doctype html>" gives 0.
        if (i == 2 || i >= t.size() || !is_space(t[i])) return 0;
        const std::size_t end = t.find('>', i);
        return end == npos ? 0 : end + 1;
    }
    if (t[1] == '?') {
        // Searching from 2 keeps the opening "?" from serving as the closing one, so "<?>" alone
        // does not match.
        const std::size_t end = t.find("?>", 2);
        return end == npos ? 0 : end + 2;
    }
    const bool closing = t[1] == '/';
    const std::size_t name = closing ? 2 : 1;
    const std::size_t name_end = tag_name_end(t, name);
    if (name_end == name || !is_html_element_name(t.substr(name, name_end - name))) return 0;
    if (closing) {
        // A closing tag may hold white space after its name but no attributes: "</p >" gives 5.
        const std::size_t end = skip_spaces(t, name_end);
        return end < t.size() && t[end] == '>' ? end + 1 : 0;
    }
    const std::size_t end = open_tag_end(t, name_end);
    return end == npos ? 0 : end;
}

}  // namespace folionest::core
