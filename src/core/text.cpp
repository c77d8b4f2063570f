/*
 * Decodes, checks, trims, folds, splits and parses UTF-8 text. The character loops rest on one
 * decoder that moves a position forward by at least one byte and answers U+FFFD for a broken one,
 * so they end even on malformed input. ASCII is mostly handled by hand, while other characters go
 * to ICU, by way of UTF-16 for case mapping and folding. Functions that return views point into
 * the caller's text, which must outlive them; those that return strings give a copy.
 */
#include "core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <limits>

namespace folionest::core {

// Needs pos < s.size(). Moves past one whole character, or past one byte with U+FFFD when the
// sequence is broken, cut short, overlong, a surrogate or above U+10FFFF.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    // The bound is tested here, so `at` may read without a check once `cont` has accepted the same
    // index.
    auto cont = [&](std::size_t i) {
        return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    };
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // C0 and C1 could only start overlong forms of ASCII, so the range begins at C2. C3 A9 gives
    // (3 << 6) | 0x29 = U+00E9.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(pos + 1)) {
        char32_t cp = ((b0 & 0x1Fu) << 6) | (at(pos + 1) & 0x3Fu);
        pos += 2;
        return cp;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(pos + 1) && cont(pos + 2)) {
        char32_t cp = ((b0 & 0x0Fu) << 12) | ((at(pos + 1) & 0x3Fu) << 6) | (at(pos + 2) & 0x3Fu);
        // The bit patterns alone are not enough: E0 80 80 would give 0, an overlong form, and ED
        // A0 80 would give the surrogate D800.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            pos += 3;
            return cp;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(pos + 1) && cont(pos + 2) && cont(pos + 3)) {
        char32_t cp = ((b0 & 0x07u) << 18) | ((at(pos + 1) & 0x3Fu) << 12) |
                      ((at(pos + 2) & 0x3Fu) << 6) | (at(pos + 3) & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            pos += 4;
            return cp;
        }
    }
    // Giving up only the first byte lets the next call find a valid character inside the broken
    // run: E2 41 gives U+FFFD and then "A".
    ++pos;
    return 0xFFFD;
}

// `seen` is indexed by code point and kept by the caller, so several texts can be passed in turn
// and each character enters `out` once, in order of first appearance. Broken bytes count as
// U+FFFD.
void add_new_non_ascii_characters(std::string_view text, std::vector<bool>& seen, std::vector<char32_t>& out) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const char32_t c = decode_utf8(text, pos);
        // The 1024 spare entries save a resize for each slightly higher character; a decoded value
        // is at most 0x10FFFF, which bounds the size.
        if (seen.size() <= c) seen.resize(c + 1024);
        if (seen[c]) continue;
        seen[c] = true;
        out.push_back(c);
    }
}

namespace {
// Length of the valid sequence at pos, or 0.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return 1;
    std::size_t p = pos;
    char32_t cp = decode_utf8(s, p);
    // The decoder also answers U+FFFD for a broken byte, but then moves one byte and not three;
    // the distance tells the two apart.
    if (cp == 0xFFFD) {
        // A real U+FFFD is EF BF BD.
        if (p - pos == 3) return 3;
        return 0;
    }
    return p - pos;
}
}  // namespace

// Makes no range check: cp must be at most 0x10FFFF, and a surrogate would come out as three bytes
// that decode_utf8 refuses. U+20AC takes the third branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = valid_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out.push_back(s[i++]);
            continue;
        }
        std::size_t n = valid_sequence_length(s, i);
        if (n == 0) {
            // One replacement for each broken byte, in step with decode_utf8, so the copy has as
            // many characters as utf8_length counts in the original.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<std::string> utf8_str(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Decoding moves a copy of the position, so the character that ends the trim is not cut
        // off.
        std::size_t p = i;
        char32_t cp = decode_utf8(text, p);
        if (!is_white_space(cp)) break;
        i = p;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back over at most three continuation bytes to a lead byte, then decodes forward.
        // For "a" followed by E3 80 80, an ideographic space, start goes from 3 to 1 and the
        // decode ends at 4, so the space is removed.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t p = start;
        char32_t cp = decode_utf8(text, p);
        // A broken sequence or a character that is not white space ends the trim.
        if (p != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Bytes above 0x7F stay untouched, so valid UTF-8 remains valid and the length does not change.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

// Other letters must match byte for byte: "É" and "é" differ here.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    // The size test must come first, because the subtraction would wrap around for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && equals_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

namespace {
bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = decode_utf8(text, i);
        // A character beyond U+FFFF needs two units: U+1F600 less 0x10000 is 0xF600, whose upper
        // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string from_utf16(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // Undoes the split made by to_utf16. The bound test on i + 1 keeps a leading surrogate in
        // the last place from reading past the end.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, cp);
    }
    return out;
}

// Runs an ICU case function over the text by way of UTF-16. Broken bytes have become U+FFFD by
// then, so a successful result holds them as such.
template <class Fn>
std::string map_case(std::string_view text, Fn fn) {
    std::u16string src = to_utf16(text);
    // Case mapping can lengthen text, as "ß" becomes "SS" in upper case, so the first try has room
    // for three units per unit. If that is too small, ICU returns the length it needs and a second
    // call uses it.
    std::u16string dst(src.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                   reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "",
                   &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<std::size_t>(n) + 1, u'\0');
        // ICU functions return at once when the status already holds a failure, so it must be
        // cleared before the second call.
        status = U_ZERO_ERROR;
        n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
               reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &status);
    }
    // There is no error to the caller: text that ICU cannot map comes back as it was.
    if (U_FAILURE(status)) return std::string(text);
    dst.resize(static_cast<std::size_t>(n));
    return from_utf16(dst);
}
}  // namespace

std::string unicode_lower(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    return map_case(text, u_strToLower);
}

std::string unicode_upper(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return map_case(text, u_strToUpper);
}

// Makes a key in which case and accents no longer matter: fold the case, decompose, then drop the
// marks, so "Été" becomes "ete". The text searched and the words sought must both pass through
// here to match. The key's length can differ from the text's, so positions in one do not fit the
// other.
std::string fold_for_search(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    const std::u16string src = to_utf16(text);
    // Both ICU calls write at most three units for one (a folded "ß" is
    // "ss"; a decomposed letter carries its marks), and say so when not.
    auto run = [](const std::u16string& in, auto call) -> std::optional<std::u16string> {
        std::u16string out(in.size() * 3 + 4, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = call(in, out, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n) + 1, u'\0');
            status = U_ZERO_ERROR;
            n = call(in, out, &status);
        }
        if (U_FAILURE(status)) return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        return out;
    };
    auto folded = run(src, [](const std::u16string& in, std::u16string& out, UErrorCode* status) {
        return u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                             reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                             U_FOLD_CASE_DEFAULT, status);
    });
    // Lower case still matches without regard to case, though accents then count.
    if (!folded) return unicode_lower(text);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    std::optional<std::u16string> decomposed;
    if (U_SUCCESS(status))
        decomposed = run(*folded, [nfd](const std::u16string& in, std::u16string& out, UErrorCode* st) {
            return unorm2_normalize(nfd, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                                    reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), st);
        });
    // When decomposition is not available the folded text is used, and letters with built-in
    // accents keep them.
    const std::string spelled = from_utf16(decomposed ? *decomposed : *folded);
    std::string out;
    out.reserve(spelled.size());
    for (std::size_t pos = 0; pos < spelled.size();) {
        const char32_t cp = decode_utf8(spelled, pos);
        // Marks that take up space of their own, as many Indic vowel signs do, are letters' parts
        // and stay.
        if (u_charType(static_cast<UChar32>(cp)) == U_NON_SPACING_MARK) continue;
        // Letters whose stroke or missing dot no decomposition takes off.
        switch (cp) {
            case U'\u00F8': out += 'o'; break;  // ø
            case U'\u0142': out += 'l'; break;  // ł
            case U'\u0111': out += 'd'; break;  // đ
            case U'\u0127': out += 'h'; break;  // ħ
            case U'\u0167': out += 't'; break;  // ŧ
            case U'\u0131': out += 'i'; break;  // ı
            default: append_utf8(out, cp);
        }
    }
    return out;
}

bool is_word_char(char32_t cp) { return cp == U'_' || is_unicode_alphabetic(cp) || is_unicode_numeric(cp); }

bool is_unicode_alphabetic(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_unicode_numeric(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    const auto type = u_charType(static_cast<UChar32>(cp));
    // Wider than decimal digits: "Ⅷ" and "½" count too, so a character accepted here need not be
    // one that parse_u64_digits can read.
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Counts code points, with each broken byte as one; a letter followed by a separate combining
// accent counts as two.
std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0, i = 0;
    while (i < text.size()) {
        decode_utf8(text, i);
        ++n;
    }
    return n;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0, n = 0;
    while (i < text.size() && n < max_chars) {
        decode_utf8(text, i);
        ++n;
    }
    return text.substr(0, i);
}

// Walks from the start so that the cut falls between characters: "aé" limited to 2 bytes gives
// "a", because "é" ends at byte 3.
std::string_view utf8_cut_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t p = i;
        decode_utf8(text, p);
        if (p > max_bytes) break;
        i = p;
    }
    return text.substr(0, i);
}

// A final line feed adds no empty line: "a\n" gives one line and an empty text none. A carriage
// return is dropped only before a line feed, so an unterminated last line keeps its own.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

// Gives one part more than there are separators: "a,,b" gives "a", an empty part and "b", and an
// empty text gives one empty part.
std::vector<std::string_view> split_on(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t p = text.find(sep, start);
        if (p == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, p - start));
        start = p + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern would be found at every position without moving start, and the loop would
    // not end.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t p = text.find(from, start);
        if (p == std::string_view::npos) break;
        out.append(text.substr(start, p - start));
        out.append(to);
        // The search goes on after the match in the source text, so a replacement that contains
        // the pattern is not replaced again.
        start = p + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::optional<std::uint64_t> parse_u64_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. The largest
        // value is 18446744073709551615: with v at 1844674407370955161 a next digit of 5 passes
        // and 6 is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Takes one sign at most; a second sign, a sign alone, or white space fails in parse_u64_digits.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    auto magnitude = parse_u64_digits(text);
    if (!magnitude) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (*magnitude > max + 1) return std::nullopt;
        // The smallest value has a magnitude one above the largest, 9223372036854775808, which
        // does not fit a signed integer before negation, so it is answered directly.
        if (*magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(*magnitude);
    }
    if (*magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

// Unifies line ends, trims the end of each line and then the whole text: "  a \r\n\r\n b \n" gives
// "a\n\n b". Blank lines and indents inside the text stay.
std::string normalize_newlines(std::string_view text) {
    std::string unified = replace_all(text, "\r\n", "\n");
    std::string out;
    out.reserve(unified.size());
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t nl = unified.find('\n', start);
        std::string_view line = std::string_view(unified).substr(
            start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!first) out.push_back('\n');
        first = false;
        out.append(trim_end(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return std::string(trim(out));
}

// The limit is measured before trimming. Text within it is trimmed; longer text is cut without
// trimming, and the marker comes on top of max_chars.
std::string truncate_text(std::string_view text, std::size_t max_chars) {
    if (utf8_length(text) > max_chars) return std::string(utf8_prefix(text, max_chars)) + "\n[truncated]";
    return std::string(trim(text));
}

// Works on bytes, so letters outside ASCII act as separators: "Ünder the Sea!" gives
// "nder-the-sea". A text without ASCII letters or digits gives an empty result, which callers must
// expect.
std::string slugify(std::string_view text) {
    const std::string lower = unicode_lower(text);
    std::string out;
    out.reserve(lower.size());
    bool pending_hyphen = false;
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            // The hyphen is written only once another kept character follows, so a run of
            // separators gives one hyphen and none stands at either end.
            if (pending_hyphen && !out.empty()) out.push_back('-');
            pending_hyphen = false;
            out.push_back(c);
        } else {
            pending_hyphen = true;
        }
    }
    return out;
}

bool is_identifier(std::string_view text) {
    // Testing the length first also guarantees that text[0] exists.
    if (text.size() < 2 || text.size() > 24) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0])) return false;
    for (char c : text.substr(1))
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
    return true;
}

}  // namespace folionest::core
