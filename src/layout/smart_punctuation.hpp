#pragma once
// Typewriter punctuation as a typesetter sets it, in print only: straight
// quotes as the opening and closing quotes of the book's language, "--" and
// "---" as en and em dashes, "..." as an ellipsis. The writer's files keep
// what they typed; code never goes through here.
#include <optional>
#include <string>
#include <string_view>

namespace folionest::layout {

// A language tag as print reads it: "de-CH" is the language "de" and the
// region "CH"; "zh-Hant" and "zh-TW" are Chinese in traditional characters.
struct BookLanguage {
    std::string language;  // two or three lower-case letters
    std::string region;    // two upper-case letters, or empty
    bool traditional = false;
};
// None for an empty tag or one whose language is not two or three letters.
std::optional<BookLanguage> parse_book_language(std::string_view tag);

struct QuoteMarks {
    std::string_view open_double;
    std::string_view close_double;
    std::string_view open_single;
    std::string_view close_single;
    // "--" sets an em dash wherever it stands (Russian), not an en dash.
    bool em_dash = false;
    // A space typed before "?", "!" or ";" prints as a narrow no-break
    // space (French).
    bool thin_space_before_marks = false;
};

// The marks of a language; English ones for none or one without marks of
// its own here.
const QuoteMarks& quote_marks(const std::optional<BookLanguage>& language);

// Reads the text of one paragraph piece by piece, in print order. A quote is
// an opening one at the paragraph's start, after white space, an opening
// bracket or an opening quote, or after a dash when a letter follows it, and
// a closing one anywhere else; a single quote between a letter or digit and
// a letter is an apostrophe, and so is one after a word while no single
// quote is open, and one that starts an elided word ('90s, 'n', 'em, 'tis).
// "--" between two letters is the typewriter's em dash; elsewhere an en
// dash.
class SmartPunctuation {
public:
    explicit SmartPunctuation(const QuoteMarks& marks) : marks_(&marks) {}
    // A new paragraph.
    void restart();
    // The piece as it prints.
    std::string apply(std::string_view text);
    // Text that prints as written (code, a note's number) still stands
    // before the next quote.
    void pass(std::string_view text);
    // White space printed between two pieces.
    void space();

private:
    enum class Before { start, space, opening, other };
    const QuoteMarks* marks_;
    Before before_ = Before::start;
    char32_t previous_ = 0;
    bool single_open_ = false;
    bool after_dash_ = false;
};

// One piece on its own, such as a title: a paragraph of its own.
std::string smart_punctuation(std::string_view text, const QuoteMarks& marks);

}  // namespace folionest::layout
