#include <gtest/gtest.h>

#include "layout/smart_punctuation.hpp"

namespace folionest::layout {
namespace {

TEST(SmartPunctuationTest, QuotesByTheirPlaceDashesAndEllipses) {
    struct Case {
        const char* language;
        const char* typed;
        const char* printed;
    };
    const Case cases[] = {
        {"", "\"Well,\" he said.", "\u201CWell,\u201D he said."},
        {"", "'Tis the dogs' bones, isn't it? 'No,' she said.",
         "\u2019Tis the dogs\u2019 bones, isn\u2019t it? \u2018No,\u2019 she said."},
        // Letters left out at a word's start are apostrophes, not quotes.
        {"", "Rock 'n' roll in the '90s, 'em all, 'Emma,' she said",
         "Rock \u2019n\u2019 roll in the \u201990s, \u2019em all, \u2018Emma,\u2019 she said"},
        // A quote after a dash opens the word that follows it.
        {"", "\"Stop--\"Maybe.\" 'Go--'now'", "\u201CStop\u2013\u201CMaybe.\u201D \u2018Go\u2013\u2018now\u2019"},
        // Unspaced between words, "--" is the typewriter's em dash; between
        // figures and spaced it stays an en dash.
        {"", "Antichrist--I said; 1914--1918; a -- b", "Antichrist\u2060\u2014I said; 1914\u2060\u2013\u20601918; a \u2013 b"},
        {"ru", "\u0414\u0430 -- \u043D\u0435\u0442, 1914--1918", "\u0414\u0430 \u2014 \u043D\u0435\u0442, 1914\u2060\u2014\u20601918"},
        {"fr", "Quoi ? Non ! Oui ; \"mot\" : fin", "Quoi\u202F? Non\u202F! Oui\u202F; \u00AB\u202Fmot\u202F\u00BB : fin"},
        {"", "(\"a\") [\"b\"] \"'nested'\"", "(\u201Ca\u201D) [\u201Cb\u201D] \u201C\u2018nested\u2019\u201D"},
        {"", "'I'm here,' he said; the '90s; 1990's", "\u2018I\u2019m here,\u2019 he said; the \u201990s; 1990\u2019s"},
        {"", "\"Stop--\" a -- b --- c ---- d - e", "\u201CStop\u2013\u201D a \u2013 b \u2014 c \u2014- d - e"},
        {"", "Wait... and.... or .. no", "Wait\u2026 and\u2026. or .. no"},
        {"de-DE", "\"Ja,\" sagte er, 'bin's.'", "\u201EJa,\u201C sagte er, \u201Abin\u2019s.\u2018"},
        {"de-CH", "\"Ja\"", "\u00ABJa\u00BB"},
        {"ja", "\"はい\"", "\u300C\u306F\u3044\u300D"},
        {"zh-Hant", "\"是\"", "\u300C\u662F\u300D"},
        {"zh", "\"是\"", "\u201C\u662F\u201D"},
        {"en-GB", "\"Yes\"", "\u201CYes\u201D"},
        {"x", "\"Yes\"", "\u201CYes\u201D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.typed);
        EXPECT_EQ(smart_punctuation(c.typed, quote_marks(parse_book_language(c.language))), c.printed);
    }
}

// A paragraph comes in pieces (emphasis, code, notes): each quote reads
// what printed before it, and a new paragraph starts afresh.
TEST(SmartPunctuationTest, PiecesOfOneParagraphReadWhatCameBefore) {
    SmartPunctuation smart(quote_marks(std::nullopt));
    EXPECT_EQ(smart.apply("He said "), "He said ");
    EXPECT_EQ(smart.apply("\"Go"), "\u201CGo");
    smart.pass("code");
    EXPECT_EQ(smart.apply("\" and"), "\u201D and");
    smart.space();
    EXPECT_EQ(smart.apply("'s"), "\u2018s");
    smart.restart();
    EXPECT_EQ(smart.apply("\"New"), "\u201CNew");
}

TEST(SmartPunctuationTest, LanguageTags) {
    const auto de = parse_book_language(" de_ch ");
    ASSERT_TRUE(de);
    EXPECT_EQ(de->language, "de");
    EXPECT_EQ(de->region, "CH");
    EXPECT_TRUE(parse_book_language("zh-TW")->traditional);
    EXPECT_EQ(parse_book_language("sr-Latn-RS")->region, "RS");
    for (const char* bad : {"", "e", "english", "1a", "de!"}) EXPECT_FALSE(parse_book_language(bad)) << bad;
}

}  // namespace
}  // namespace folionest::layout

namespace folionest::layout {

// A closed-up em dash is joined to the word before it, so no line begins
// with it; a range's dash is joined on both sides. Spaced dashes break as before.
TEST(SmartPunctuationTest, DashesKeepToTheirWords) {
    const QuoteMarks& english = quote_marks(std::nullopt);
    const QuoteMarks& russian = quote_marks(parse_book_language("ru"));
    for (const auto& [marks, typed, printed] : {
             std::tuple<const QuoteMarks*, const char*, const char*>{&english, "war\u2014and peace", "war\u2060\u2014and peace"},
             {&english, "war---and", "war\u2060\u2014and"},
             {&english, "pages 12\u201314", "pages 12\u2060\u2013\u206014"},
             {&english, "pages 12--14", "pages 12\u2060\u2013\u206014"},
             {&english, "a \u2014 b and \u2014 c", "a \u2014 b and \u2014 c"},
             {&english, "\u2014Said he", "\u2014Said he"},
             {&russian, "1880--1890", "1880\u2060\u2014\u20601890"},
             {&russian, "\u0414\u0430 -- \u043D\u0435\u0442", "\u0414\u0430 \u2014 \u043D\u0435\u0442"},
         }) {
        EXPECT_EQ(smart_punctuation(typed, *marks), printed) << typed;
    }
}

}  // namespace folionest::layout
