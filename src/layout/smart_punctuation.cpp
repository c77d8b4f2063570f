/*
 * Rewrites typed quotes, hyphen runs and dots as printed marks in one left-to-right pass over
 * UTF-8 text. A language tag is parsed into its parts, these pick one of the constant mark tables,
 * and the pass keeps a pointer to that table. What stood last is remembered between calls, so a
 * quote at the start of one piece is judged by the end of the piece before; looking ahead stops at
 * the end of the piece in hand. Callers therefore feed a paragraph in print order, report text and
 * spaces they print themselves, and restart for the next paragraph.
 */
#include "layout/smart_punctuation.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace folionest::layout {

namespace {

bool is_tag_letters(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

constexpr QuoteMarks kEnglishQuotes{"\u201C", "\u201D", "\u2018", "\u2019"};
constexpr QuoteMarks kLowHighQuotes{"\u201E", "\u201C", "\u201A", "\u2018"};          // German
constexpr QuoteMarks kSwissGermanQuotes{"\u00AB", "\u00BB", "\u2039", "\u203A"};
// The narrow no-break space is part of the mark, so a word quoted without spaces still prints with
// its gaps and cannot break there.
constexpr QuoteMarks kFrenchQuotes{"\u00AB\u202F", "\u202F\u00BB", "\u2039\u202F", "\u202F\u203A", false, true};
constexpr QuoteMarks kGuillemetsCurlyQuotes{"\u00AB", "\u00BB", "\u201C", "\u201D"};  // Spanish, Italian
constexpr QuoteMarks kGuillemetsLowQuotes{"\u00AB", "\u00BB", "\u201E", "\u201C"};    // Norwegian
constexpr QuoteMarks kRussianQuotes{"\u00AB", "\u00BB", "\u201E", "\u201C", true};      // Russian, Ukrainian
constexpr QuoteMarks kGreekQuotes{"\u00AB", "\u00BB", "\u2018", "\u2019"};
constexpr QuoteMarks kLowCurlyQuotes{"\u201E", "\u201D", "\u00AB", "\u00BB"};         // Polish, Hungarian
constexpr QuoteMarks kCroatianQuotes{"\u201E", "\u201D", "\u2018", "\u2019"};
constexpr QuoteMarks kDanishQuotes{"\u00BB", "\u00AB", "\u203A", "\u2039"};
constexpr QuoteMarks kSwedishQuotes{"\u201D", "\u201D", "\u2019", "\u2019"};
constexpr QuoteMarks kCornerQuotes{"\u300C", "\u300D", "\u300E", "\u300F"};           // Japanese, traditional Chinese

bool is_one_of_languages(std::string_view language, std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, language) != names.end();
}

bool opens_quotation(char32_t c) {
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    return type == U_START_PUNCTUATION || type == U_INITIAL_PUNCTUATION;
}

bool is_letter_or_digit(char32_t c) { return c && (core::is_unicode_alphabetic(c) || core::is_unicode_numeric(c)); }

// The character at `pos`, or 0 at the end.
char32_t char_at(std::string_view text, std::size_t pos) {
    // decode_utf8 moves the position it is given past the character; here that is the parameter's
    // own copy, so the caller's position stays.
    return pos < text.size() ? core::decode_utf8(text, pos) : 0;
}

// A single quote that opens a word with letters left out: 'tis, 'n', '90s.
bool starts_elision(std::string_view rest) {
    if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') return true;
    for (std::string_view word : {"n", "em", "tis", "twas", "til", "cause", "round", "bout", "nuff"}) {
        if (rest.size() < word.size() || core::ascii_lower(rest.substr(0, word.size())) != word) continue;
        const char32_t after = char_at(rest, word.size());
        // The word must end here: 'em qualifies, 'emperor does not. At the end of the text `after`
        // is 0, which is no letter.
        if (!core::is_unicode_alphabetic(after)) return true;
    }
    return false;
}

bool is_decimal_digit(char32_t c) { return c && u_isdigit(static_cast<UChar32>(c)); }

// A line may break before a dash set close against a word ("war—and"),
// or around a range's dash ("1880–1890"): word joiners keep a closed-up
// dash at the end of its line and a range whole.
std::string joined_dash(std::string_view dashes, char32_t before, char32_t after) {
    static constexpr std::string_view kJoiner = "\u2060";
    const bool range = is_decimal_digit(before) && is_decimal_digit(after);
    // Only an em dash counts, and only with something before it: one that opens a paragraph or
    // follows a space gets no joiner.
    const bool closed_up = before && !core::is_white_space(before) && dashes.starts_with("\u2014");
    std::string out;
    if (range || closed_up) out += kJoiner;
    out += dashes;
    if (range) out += kJoiner;
    return out;
}

}  // namespace

std::optional<BookLanguage> parse_book_language(std::string_view tag) {
    tag = core::trim(tag);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the last part is stored too. An empty tag
    // gives one empty part, which the length check below turns away.
    for (std::size_t i = 0; i <= tag.size(); ++i) {
        if (i == tag.size() || tag[i] == '-' || tag[i] == '_') {
            parts.push_back(tag.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.empty() || parts[0].size() < 2 || parts[0].size() > 3 || !is_tag_letters(parts[0])) return std::nullopt;
    BookLanguage language{core::ascii_lower(parts[0]), "", false};
    // zh_Hant_TW gives the language zh, the traditional flag from Hant and the region TW. Only the
    // first two-letter part becomes the region; a part such as 419 is passed over.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string part = core::ascii_lower(parts[i]);
        if (part.size() == 4 && is_tag_letters(part)) {
            if (part == "hant") language.traditional = true;
        } else if (part.size() == 2 && is_tag_letters(part) && language.region.empty()) {
            language.region = {static_cast<char>(part[0] - 'a' + 'A'), static_cast<char>(part[1] - 'a' + 'A')};
        }
    }
    if (language.language == "zh" && is_one_of_languages(language.region, {"TW", "HK", "MO"})) language.traditional = true;
    return language;
}

// The result refers to a constant that lasts as long as the program, so it can be kept by pointer.
const QuoteMarks& quote_marks(const std::optional<BookLanguage>& book) {
    if (!book) return kEnglishQuotes;
    const std::string_view l = book->language;
    const std::string_view region = book->region;
    // Stands before the next test, which would take "de" whatever its region.
    if (l == "de" && is_one_of_languages(region, {"CH", "LI"})) return kSwissGermanQuotes;
    if (is_one_of_languages(l, {"de", "cs", "sk", "sl", "et", "lt", "lv", "is", "bg"})) return kLowHighQuotes;
    if (l == "fr") return kFrenchQuotes;
    if (is_one_of_languages(l, {"es", "it", "ca"}) || (l == "pt" && region == "PT")) return kGuillemetsCurlyQuotes;
    if (is_one_of_languages(l, {"ru", "uk", "be"})) return kRussianQuotes;
    if (is_one_of_languages(l, {"no", "nb", "nn"})) return kGuillemetsLowQuotes;
    if (l == "el") return kGreekQuotes;
    if (is_one_of_languages(l, {"pl", "hu", "ro"})) return kLowCurlyQuotes;
    if (is_one_of_languages(l, {"hr", "bs", "sr"})) return kCroatianQuotes;
    if (l == "da") return kDanishQuotes;
    if (is_one_of_languages(l, {"sv", "fi"})) return kSwedishQuotes;
    if (l == "ja" || (l == "zh" && book->traditional)) return kCornerQuotes;
    return kEnglishQuotes;
}

void SmartPunctuation::restart() {
    after_dash_ = false;
    before_ = Before::start;
    previous_ = 0;
    single_open_ = false;
}

void SmartPunctuation::space() {
    after_dash_ = false;
    before_ = Before::space;
    previous_ = ' ';
}

// Decodes the whole text just to leave its last character in previous_. An empty text changes
// nothing, so what stood before it still decides the next quote.
void SmartPunctuation::pass(std::string_view text) {
    if (text.empty()) return;
    after_dash_ = false;
    before_ = Before::other;
    std::size_t pos = 0;
    while (pos < text.size()) previous_ = core::decode_utf8(text, pos);
}

// With the English marks, in "It's 'fine'" the first double quote opens at the start, the mark in
// It's stands between letters and is an apostrophe, the one before fine follows a space and opens,
// the one after it finds single_open_ set and closes, and the last double quote closes.
std::string SmartPunctuation::apply(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '-' || c == '.') {
            std::size_t run = 0;
            while (pos + run < text.size() && text[pos + run] == c) ++run;
            pos += run;
            if (c == '-') {
                // Only a run of exactly two can be the typewriter's em dash. `pos` is already past
                // the run, so char_at reads the character after it.
                const bool between_letters =
                    run == 2 && core::is_unicode_alphabetic(previous_) && core::is_unicode_alphabetic(char_at(text, pos));
                std::string dashes;
                // Every three hyphens make an em dash and the rest follows: four give an em dash
                // and a hyphen, five an em dash and an en dash, or two em dashes when the marks
                // ask for them.
                for (; run >= 3; run -= 3) dashes += "\u2014";
                dashes += run == 2 ? (marks_->em_dash || between_letters ? "\u2014" : "\u2013") : run == 1 ? "-" : "";
                if (dashes == "-") out += dashes;
                else out += joined_dash(dashes, previous_, char_at(text, pos));
                after_dash_ = true;
                before_ = Before::other;
                previous_ = static_cast<unsigned char>(c);
                continue;
            } else {
                // Four dots print as an ellipsis and a full stop; one or two stay dots.
                for (; run >= 3; run -= 3) out += "\u2026";
                out.append(run, '.');
            }
            before_ = Before::other;
            previous_ = static_cast<unsigned char>(c);
            continue;
        }
        if (c == '"' || c == '\'') {
            ++pos;
            // After a dash, a quote before a word opens it: --"Maybe."
            const bool opening = before_ != Before::other || (after_dash_ && is_letter_or_digit(char_at(text, pos)));
            after_dash_ = false;
            if (c == '"') {
                out += opening ? marks_->open_double : marks_->close_double;
            } else {
                std::size_t peek = pos;
                const char32_t next = peek < text.size() ? core::decode_utf8(text, peek) : 0;
                const bool inside_word = is_letter_or_digit(previous_) && next && core::is_unicode_alphabetic(next);
                // An elided word's mark opens no quotation, so single_open_ stays as it is;
                // otherwise the next apostrophe after a word would count as its closing quote.
                if (!inside_word && opening && starts_elision(text.substr(pos))) {
                    out += "\u2019";
                } else if (!inside_word && opening) {
                    out += marks_->open_single;
                    single_open_ = true;
                } else if (!inside_word && single_open_) {
                    out += marks_->close_single;
                    single_open_ = false;
                } else {
                    out += "\u2019";
                }
            }
            // After an opening mark the next quote opens too, so a double and a single quote typed
            // together at a start both open.
            before_ = opening ? Before::opening : Before::other;
            previous_ = static_cast<unsigned char>(c);
            continue;
        }
        const std::size_t at = pos;
        const char32_t cp = core::decode_utf8(text, pos);
        after_dash_ = false;
        const char32_t next = char_at(text, pos);
        if (cp == 0x2013 || cp == 0x2014) {
            out += joined_dash(text.substr(at, pos - at), previous_, next);
            before_ = Before::other;
            previous_ = cp;
            continue;
        }
        // Replaces a typed space and never adds one: "Quoi ?" gets the narrow space, "Quoi?" stays
        // as typed.
        if (marks_->thin_space_before_marks && core::is_white_space(cp) && (next == '?' || next == '!' || next == ';')) {
            out += "\u202F";
            before_ = Before::other;
            previous_ = cp;
            continue;
        }
        out.append(text.substr(at, pos - at));
        before_ = core::is_white_space(cp) ? Before::space : opens_quotation(cp) ? Before::opening : Before::other;
        previous_ = cp;
    }
    return out;
}

// A fresh object for each call, so an unclosed quote in one title cannot affect the next.
std::string smart_punctuation(std::string_view text, const QuoteMarks& marks) {
    SmartPunctuation smart(marks);
    return smart.apply(text);
}

}  // namespace folionest::layout
