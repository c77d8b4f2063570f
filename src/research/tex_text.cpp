#include "research/tex_text.hpp"

#include <unicode/unorm2.h>

#include <algorithm>
#include <cctype>
#include <span>

#include "core/text.hpp"

namespace folionest::research {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Accent {
    std::string_view name;
    char32_t mark;  // the combining character
};
constexpr Accent kAccents[] = {
    {"`", 0x300}, {"'", 0x301}, {"^", 0x302}, {"~", 0x303}, {"=", 0x304}, {"u", 0x306}, {".", 0x307}, {"\"", 0x308},
    {"r", 0x30A}, {"H", 0x30B}, {"v", 0x30C}, {"d", 0x323}, {"c", 0x327}, {"k", 0x328}, {"b", 0x331},
};

struct Symbol {
    std::string_view name;
    std::string_view text;
};
constexpr Symbol kSymbols[] = {
    {"o", "ø"}, {"O", "Ø"}, {"aa", "å"}, {"AA", "Å"}, {"ss", "ß"}, {"SS", "SS"}, {"ae", "æ"}, {"AE", "Æ"},
    {"oe", "œ"}, {"OE", "Œ"}, {"l", "ł"}, {"L", "Ł"}, {"i", "ı"}, {"j", "ȷ"}, {"dh", "ð"}, {"DH", "Ð"},
    {"th", "þ"}, {"TH", "Þ"}, {"ng", "ŋ"}, {"NG", "Ŋ"}, {"dj", "đ"}, {"DJ", "Đ"},
    {"textendash", "–"}, {"textemdash", "—"}, {"ldots", "…"}, {"dots", "…"}, {"textellipsis", "…"},
    {"textquoteleft", "‘"}, {"textquoteright", "’"}, {"textquotedblleft", "“"}, {"textquotedblright", "”"},
    {"guillemotleft", "«"}, {"guillemotright", "»"}, {"S", "§"}, {"P", "¶"}, {"copyright", "©"},
    {"textregistered", "®"}, {"texttrademark", "™"}, {"pounds", "£"}, {"euro", "€"}, {"textdegree", "°"},
    {"textasciitilde", "~"}, {"textbackslash", "\\"}, {"textbar", "|"}, {"textunderscore", "_"},
    {"TeX", "TeX"}, {"LaTeX", "LaTeX"}, {"BibTeX", "BibTeX"},
};

// Control symbols that stand for one character (or for nothing: a
// hyphenation point, an italic correction, a space factor).
constexpr Symbol kControlSymbols[] = {
    {"&", "&"}, {"%", "%"}, {"$", "$"}, {"_", "_"}, {"#", "#"}, {"{", "{"}, {"}", "}"},
    {" ", " "}, {"\n", " "}, {"-", ""}, {"/", ""}, {"@", ""}, {",", "\u202F"},
};

// Commands whose one argument is the text itself, in another face.
constexpr std::string_view kTextCommands[] = {
    "emph", "textit", "textbf", "textsc", "textsl", "textup", "textrm", "textsf", "texttt", "textnormal",
    "textmd", "mkbibemph", "mkbibitalic", "mkbibbold", "mbox", "hbox",
};
// Face switches ({\em ...}): the text they govern stays, the switch goes.
constexpr std::string_view kSwitches[] = {
    "em", "it", "bf", "sc", "sl", "rm", "sf", "tt", "itshape", "bfseries", "scshape", "upshape",
    "normalfont", "mdseries", "slshape", "sffamily", "rmfamily", "ttfamily",
};
constexpr std::string_view kQuoteCommands[] = {"mkbibquote", "enquote"};

template <class Table>
const auto* find_in(const Table& table, std::string_view name) {
    for (const auto& entry : table)
        if (entry.name == name) return &entry;
    return static_cast<decltype(&table[0])>(nullptr);
}

bool listed(std::span<const std::string_view> names, std::string_view name) {
    for (const auto n : names)
        if (n == name) return true;
    return false;
}

// Where the group opened at `open` closes, or npos. An escaped brace does
// not count.
std::size_t group_end(std::string_view s, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '{') {
            ++depth;
        } else if (s[i] == '}' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size() && is_space(s[i])) ++i;
    return i;
}

std::string compose(std::string_view base, char32_t mark) {
    if (base == "ı") base = "i";
    else if (base == "ȷ") base = "j";
    std::size_t pos = 0;
    const char32_t first = core::decode_utf8(base, pos);
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
    std::string out;
    const UChar32 composed = U_SUCCESS(error) ? unorm2_composePair(nfc, static_cast<UChar32>(first),
                                                                   static_cast<UChar32>(mark))
                                              : -1;
    if (composed >= 0) {
        core::append_utf8(out, static_cast<char32_t>(composed));
    } else {
        core::append_utf8(out, first);
        core::append_utf8(out, mark);
    }
    out.append(base.substr(pos));
    return out;
}

std::string decode_raw(std::string_view s);

// Decodes the command whose backslash is at `i`; returns where it ends.
std::size_t decode_command(std::string_view s, std::size_t i, std::string& out) {
    std::size_t k = i + 1;
    if (k >= s.size()) {
        out += '\\';
        return k;
    }
    const bool letters = is_letter(s[k]);
    if (letters) {
        while (k < s.size() && is_letter(s[k])) ++k;
    } else {
        ++k;
    }
    const std::string_view name = s.substr(i + 1, k - i - 1);
    const std::string_view as_written = s.substr(i, k - i);

    if (const auto* accent = find_in(kAccents, name)) {
        std::size_t p = letters ? skip_spaces(s, k) : k;
        std::string base;
        if (p < s.size() && s[p] == '{') {
            const std::size_t close = group_end(s, p);
            if (close == std::string_view::npos) {
                out.append(as_written);
                return k;
            }
            base = decode_raw(s.substr(p + 1, close - p - 1));
            p = close + 1;
            if (base.empty()) {
                out.append(s.substr(i, p - i));
                return p;
            }
        } else if (p + 1 < s.size() && s[p] == '\\' && (s[p + 1] == 'i' || s[p + 1] == 'j') &&
                   (p + 2 >= s.size() || !is_letter(s[p + 2]))) {
            base = std::string(1, s[p + 1]);
            p = skip_spaces(s, p + 2);
        } else if (p < s.size() && !is_space(s[p]) && s[p] != '}' && s[p] != '\\') {
            std::size_t q = p;
            core::decode_utf8(s, q);
            base = std::string(s.substr(p, q - p));
            p = q;
        }
        if (base.empty()) {
            out.append(as_written);
            return k;
        }
        out += compose(base, accent->mark);
        return p;
    }
    if (!letters) {
        if (const auto* symbol = find_in(kControlSymbols, name)) {
            out.append(symbol->text);
            return k;
        }
        out.append(as_written);
        return k;
    }
    if (const auto* symbol = find_in(kSymbols, name)) {
        out.append(symbol->text);
        std::size_t p = skip_spaces(s, k);
        if (s.substr(p, 2) == "{}") p += 2;
        return p;
    }
    if (listed(kSwitches, name)) return skip_spaces(s, k);
    const bool quote = listed(kQuoteCommands, name);
    if (quote || listed(kTextCommands, name)) {
        std::size_t p = skip_spaces(s, k);
        if (p < s.size() && s[p] == '*') p = skip_spaces(s, p + 1);  // \enquote*
        const std::size_t close = p < s.size() && s[p] == '{' ? group_end(s, p) : std::string_view::npos;
        if (close != std::string_view::npos) {
            const std::string inner = decode_raw(s.substr(p + 1, close - p - 1));
            out += quote ? "“" + inner + "”" : inner;
            return close + 1;
        }
    }
    // Unknown: the command and its braced arguments exactly as written.
    std::size_t end = k;
    while (end < s.size() && s[end] == '{') {
        const std::size_t close = group_end(s, end);
        if (close == std::string_view::npos) break;
        end = close + 1;
    }
    out.append(s.substr(i, end - i));
    return end;
}

// Google Scholar writes a group that protects capitals with its braces as
// math ("$\{$USENIX$\}$"): the group's text without them, when it closes
// before any other math.
bool decode_protected_group(std::string_view s, std::size_t at, std::string& out) {
    const std::size_t close = s.find("$\\}$", at + 4);
    if (close == std::string_view::npos) return false;
    const std::string_view inner = s.substr(at + 4, close - at - 4);
    if (inner.find('$') != std::string_view::npos) return false;
    out += decode_raw(inner);
    return true;
}

std::string decode_raw(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            i = decode_command(s, i, out);
        } else if (s.substr(i, 4) == "$\\{$" && decode_protected_group(s, i, out)) {
            i = s.find("$\\}$", i + 4) + 4;
        } else if (c == '$') {
            // Math stays as written, delimiters and all.
            const bool display = s.substr(i, 2) == "$$";
            const std::size_t from = i + (display ? 2 : 1);
            std::size_t close = from;
            while (close < s.size()) {
                if (s[close] == '\\') {
                    close += 2;
                    continue;
                }
                if (s[close] == '$') break;
                ++close;
            }
            const std::size_t end = std::min(s.size(), close + (display ? 2 : 1));
            out.append(s.substr(i, end - i));
            i = end;
        } else if (c == '{' || c == '}') {
            ++i;
        } else if (c == '~') {
            out += "\u00A0";
            ++i;
        } else if (s.substr(i, 3) == "---") {
            out += "—";
            i += 3;
        } else if (s.substr(i, 2) == "--") {
            out += "–";
            i += 2;
        } else if (s.substr(i, 2) == "``") {
            out += "“";
            i += 2;
        } else if (s.substr(i, 2) == "''") {
            out += "”";
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// A run of white space becomes one space; none at either end.
std::string collapse_white_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    for (const char c : s) {
        if (is_space(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

// The quote that closes the one at `open`: the next one outside braces.
std::size_t quote_end(std::string_view s, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '{') ++depth;
        else if (s[i] == '}') --depth;
        else if (s[i] == '"' && depth <= 0) return i;
    }
    return std::string_view::npos;
}

// Characters BibTeX allows in an abbreviation's name.
bool is_name_char(char c) {
    return !is_space(c) && c != '"' && c != '#' && c != '%' && c != '\'' && c != '(' && c != ')' && c != ',' &&
           c != '=' && c != '{' && c != '}';
}

}  // namespace

std::string decode_tex_text(std::string_view text) { return collapse_white_space(decode_raw(text)); }

std::vector<std::string> split_bibtex_names(std::string_view text) {
    std::vector<std::string> out;
    auto add = [&](std::string_view part) {
        std::string name = decode_tex_text(part);
        if (!name.empty()) out.push_back(std::move(name));
    };
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        } else if (depth == 0 && is_space(c)) {
            const std::size_t word = skip_spaces(text, i);
            if (text.substr(word, 3) == "and" && word + 3 < text.size() && is_space(text[word + 3])) {
                add(text.substr(start, i - start));
                start = word + 3;
                i = word + 2;
            }
        }
    }
    add(text.substr(start));
    return out;
}

std::optional<std::string> expand_bibtex_value(std::string_view raw, const BibtexMacros& macros) {
    std::string_view v = core::trim(raw);
    while (v.starts_with(',')) v.remove_prefix(1);
    while (v.ends_with(',')) v.remove_suffix(1);
    std::string out;
    std::size_t i = skip_spaces(v, 0);
    if (i >= v.size()) return std::nullopt;
    for (;;) {
        if (i >= v.size()) return std::nullopt;
        const char c = v[i];
        if (c == '{' || c == '"') {
            const std::size_t close = c == '{' ? group_end(v, i) : quote_end(v, i);
            if (close == std::string_view::npos) return std::nullopt;
            out.append(v.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (is_digit(c)) {
            const std::size_t from = i;
            while (i < v.size() && is_digit(v[i])) ++i;
            out.append(v.substr(from, i - from));
        } else if (is_name_char(c)) {
            const std::size_t from = i;
            while (i < v.size() && is_name_char(v[i])) ++i;
            const std::string_view name = v.substr(from, i - from);
            auto it = macros.find(core::ascii_lower(name));
            out.append(it == macros.end() ? std::string(name) : it->second);
        } else {
            return std::nullopt;
        }
        i = skip_spaces(v, i);
        if (i >= v.size()) return out;
        if (v[i] != '#') return std::nullopt;
        i = skip_spaces(v, i + 1);
    }
}

std::optional<std::string> biblatex_date_start(std::string_view date) {
    std::string_view start = core::trim(date.substr(0, date.find('/')));
    if (start.empty() || start == "..") return std::nullopt;
    while (!start.empty() && (start.back() == '?' || start.back() == '~' || start.back() == '%'))
        start.remove_suffix(1);
    // [-]YYYY, [-]YYYY-MM or [-]YYYY-MM-DD, perhaps with a time after "T".
    std::size_t i = start.starts_with('-') ? 1 : 0;
    auto digits = [&](std::size_t count) {
        for (std::size_t n = 0; n < count; ++n)
            if (i + n >= start.size() || !is_digit(start[i + n])) return false;
        i += count;
        return true;
    };
    bool iso = digits(4);
    for (int part = 0; iso && part < 2 && i < start.size() && start[i] == '-'; ++part) {
        ++i;
        iso = digits(2);
    }
    if (iso && (i == start.size() || start[i] == 'T')) return std::string(start.substr(0, i));
    std::string written = decode_tex_text(start);
    if (written.empty()) return std::nullopt;
    return written;
}

}  // namespace folionest::research
