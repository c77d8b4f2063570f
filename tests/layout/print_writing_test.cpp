// What the writer wrote, as the printed book keeps it: a title's emphasis
// and note, each paragraph's direction, acts, pictures addressed as
// CommonMark writes them, dashes at line ends, HTML-looking words. Typeset by
// the real Typst and read back with poppler.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/text.hpp"
#include "layout/preview.hpp"
#include "layout/settings.hpp"
#include "layout_support.hpp"
#include "manuscript/book_fixture.hpp"
#include "support/run_program.hpp"

namespace folionest::layout::print_writing {
namespace {

namespace fs = std::filesystem;
using testing::BookFixture;
using testing::layout_unit;
using testing::run_program;
using testing::ScopedPathFirst;

using Word = testing::PdfWord;

// Every word with its box, its text with poppler's escapes undone.
std::vector<Word> words_of(const std::string& pdf) {
    std::vector<Word> words = testing::pdf_words(pdf);
    for (Word& word : words)
        for (const auto& [entity, plain] : {std::pair{"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
            word.text = std::regex_replace(word.text, std::regex(entity), plain);
    return words;
}

// The PDF's text, page by page as pdftotext lays it out.
std::string text_of(const std::string& pdf) {
    return run_program({"pdftotext", "-layout", pdf, "-"}, {}, true).out;
}

// Each printed line's text, in reading order (pdftotext's raw order).
std::vector<std::string> lines_of(const std::string& pdf) {
    const auto run = run_program({"pdftotext", pdf, "-"}, {}, true);
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string row; std::getline(in, row);) lines.push_back(row);
    return lines;
}

std::vector<std::string> fonts_of(const std::string& pdf) {
    const auto listing = run_program({"pdffonts", pdf}, {}, true);
    std::vector<std::string> names;
    std::istringstream in(listing.out);
    std::string row;
    for (int skip = 0; skip < 2 && std::getline(in, row); ++skip) {}
    while (std::getline(in, row)) {
        std::string name = row.substr(0, row.find(' '));
        if (const auto plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

bool has_font(const std::vector<std::string>& fonts, std::string_view part) {
    return std::ranges::any_of(fonts, [&](const std::string& f) { return f.find(part) != std::string::npos; });
}

const std::string kWords =
    "The rain came down over the hills and the river rose against the old stone bridge while the village slept. ";

class PrintedWriting : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(testing::real_typst_folder() / "node_modules")) GTEST_SKIP() << "tools/typst is not installed";
        if (!run_program({"pdftotext", "-v"}, {}, true).ok()) GTEST_SKIP() << "poppler-utils are not installed";
    }
    std::expected<BookPreviewResult, std::string> run(const BookFixture& book, const std::string& settings = "{}") {
        ScopedPathFirst path(testing::real_typst_folder());
        Json whole = default_book_layout_settings();
        whole.merge_patch(Json::parse(settings));
        auto result = generate_book_preview_pdf({book.path(), whole, false});
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result;
    }
};

struct SmallBook : BookFixture {
    explicit SmallBook(const std::string& lang = "") {
        put("book.md", "---\ntitle: \"Small Book\"\n" + (lang.empty() ? std::string() : "lang: " + lang + "\n") + "---\n");
    }
};

// The words of the line that holds `word` on its page, left to right.
std::vector<Word> line_with(const std::vector<Word>& words, std::string_view word) {
    const auto it = std::ranges::find_if(words, [&](const Word& w) { return w.text == word; });
    std::vector<Word> line;
    if (it == words.end()) return line;
    for (const Word& w : words)
        if (w.page == it->page && std::abs(w.y1 - it->y1) < 1) line.push_back(w);
    std::ranges::sort(line, [](const Word& a, const Word& b) { return a.x0 < b.x0; });
    return line;
}

// A chapter's title keeps its emphasis in the title and the contents; its
// note prints once, at the foot of the chapter's opening page, its mark on
// the title only.
TEST_F(PrintedWriting, AChapterTitleKeepsItsEmphasisAndItsNote) {
    SmallBook book;
    book.put("manuscript/chapter-1.md", layout_unit("chapter", "", 1,
                                                    "# A Title with a Note[^t]\n\n" + kWords + "Then more.[^b]\n\n"
                                                    "[^t]: The note on the title.\n\n[^b]: A note in the body.\n"));
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "", 2, "# The *Mary Celeste*\n\n" + kWords + "\n"));
    auto result = run(book, R"({"typography":{"bodyFontFamily":"Palatino","headingFontFamily":"Helvetica"}})");
    ASSERT_TRUE(result);
    const std::string all = text_of(result->pdfPath);
    EXPECT_EQ(all.find("[^t]"), std::string::npos) << all;
    const auto lines = lines_of(result->pdfPath);
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find("The note on the title.") != std::string::npos; }), 1)
        << all;
    // The title carries mark 1 and its note stands on the opening page; the
    // body's note is 2; the contents entry has no mark.
    EXPECT_NE(all.find("A Title with a Note 1\n"), std::string::npos) << all;
    EXPECT_NE(all.find("village slept. Then more. 2"), std::string::npos) << all;
    const auto words = words_of(result->pdfPath);
    const auto page_of = [&](std::string_view text) {
        const auto it = std::ranges::find_if(words, [&](const Word& w) { return w.text == text; });
        return it == words.end() ? -1 : it->page;
    };
    EXPECT_EQ(page_of("title."), page_of("Then"));
    std::string contents;
    for (const std::string& line : lines)
        if (line.starts_with("Chapter 1: ") || line.starts_with("Chapter 2: ")) contents += line + "\n";
    EXPECT_NE(contents.find("Chapter 1: A Title with a Note"), std::string::npos) << all;
    EXPECT_EQ(contents.find("Note1"), std::string::npos) << contents;
    EXPECT_NE(contents.find("Chapter 2: The Mary Celeste"), std::string::npos) << contents;
    EXPECT_NE(all.find("A note in the body."), std::string::npos) << all;
    // Emphasis: Helvetica's bold italic in the title, Palatino's italic in
    // the contents, and nothing else of the body is italic.
    const auto fonts = fonts_of(result->pdfPath);
    EXPECT_TRUE(has_font(fonts, "TeXGyreHeros-BoldItalic")) << core::join(fonts, "\n");
    EXPECT_TRUE(has_font(fonts, "TeXGyrePagella-Italic")) << core::join(fonts, "\n");
}

// The book's language sets each paragraph's direction; a paragraph turns
// only when most of its letters read the other way.
TEST_F(PrintedWriting, AParagraphKeepsTheBooksDirectionUnlessMostOfItReadsTheOtherWay) {
    {
        SmallBook book;
        book.put("manuscript/chapter-1.md",
                 layout_unit("chapter", "One", 1,
                             "\"שלום,\" he said at last, and then he went on in English about the weather and the road "
                             "and the long walk back to the village over the hills before nightfall came.\n\n"
                             "\"مرحبا\" she answered, and she too spoke English after that for the rest of the evening "
                             "by the fire in the low room of the inn.\n"));
        auto result = run(book);
        ASSERT_TRUE(result);
        const auto words = words_of(result->pdfPath);
        for (const char* first : {"he", "she"}) {
            SCOPED_TRACE(first);
            const auto line = line_with(words, first == std::string("he") ? "said" : "answered,");
            ASSERT_GE(line.size(), 4u);
            // Left to right: the quoted word stands at the left margin (54pt).
            // Left to right: the quoted word opens the line at the left
            // margin (54pt, the first-line indent after it).
            EXPECT_LE(line.front().x0, 72.5) << line.front().text;
            EXPECT_GT(static_cast<unsigned char>(line.front().text.back()), 0x7F) << line.front().text;
            EXPECT_EQ(line[1].text, first);
        }
        const auto last = line_with(words, "nightfall");
        ASSERT_FALSE(last.empty());
        EXPECT_NEAR(last.front().x0, 54, 1.5) << "the last line starts at the left margin";
    }
    {
        SmallBook book("he");
        const std::string hebrew = "הספר הזה מספר על ציד הלוויתן הלבן בים הגדול ועל הקברניט אחאב שרדף אחריו כל ימי "
                                   "חייו עד הסוף המר.";
        // The second paragraph opens in English, the third is English but
        // for one Hebrew word.
        book.put("manuscript/chapter-1.md",
                 layout_unit("chapter", "אחת", 1,
                             hebrew + "\n\nMoby Dick " + hebrew + "\n\n" + hebrew +
                                 "\n\nCall me Ishmael, he wrote, and the whole of the long story follows from "
                                 "that one line about the sea and the whale, שלום.\n"));
        auto result = run(book);
        ASSERT_TRUE(result);
        const auto words = words_of(result->pdfPath);
        const auto line = line_with(words, "Moby");
        ASSERT_FALSE(line.empty());
        // Right to left: "Moby Dick" opens the line at the right margin
        // (378pt, less the first-line indent).
        EXPECT_GE(line.back().x1, 359.5) << line.back().text;
        EXPECT_EQ(line.back().text, "Dick");
        const auto english = line_with(words, "Ishmael,");
        ASSERT_FALSE(english.empty());
        EXPECT_EQ(english.front().text, "Call");
        EXPECT_LE(english.front().x0, 72.5);
    }
}

// An act prints when any of its units does, and the contents lists it with
// "Include acts"; an act none of whose units print stays out.
TEST_F(PrintedWriting, ActsPrintWhenTheirUnitsDo) {
    SmallBook book;
    book.put("manuscript/act-1.md", "---\nunit_type: act\ntitle: \"The Voyage Out\"\norder: 1\n---\n");
    book.put("manuscript/act-1/chapter-1.md", layout_unit("chapter", "Harbour", 1, kWords + "\n"));
    book.put("manuscript/act-2.md", "---\nunit_type: act\ntitle: \"The Voyage Home\"\norder: 2\n---\n");
    book.put("manuscript/act-2/chapter-2.md",
             "---\nunit_type: chapter\ntitle: \"Left Out\"\norder: 1\ninclude_in_manuscript: false\n---\n\n" + kWords);
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed);
        auto result = run(book, listed ? R"({"tableOfContents":{"includeActs":true}})" : R"({"tableOfContents":{"includeActs":false}})");
        ASSERT_TRUE(result);
        const auto lines = lines_of(result->pdfPath);
        const auto count = [&](std::string_view start) {
            return std::ranges::count_if(lines, [&](const std::string& l) { return core::trim(l).starts_with(start); });
        };
        EXPECT_EQ(count("The Voyage Out"), listed ? 2 : 1) << text_of(result->pdfPath);
        EXPECT_EQ(count("The Voyage Home"), 0);
        EXPECT_EQ(count("Left Out"), 0);
    }
}

// A picture addressed as CommonMark spells a space is found; a missing one
// is named as typed.
TEST_F(PrintedWriting, PictureAddressesArePercentDecoded) {
    SmallBook book;
    fs::create_directories(book.root() / "assets/images");
    ASSERT_TRUE(run_program({"convert", "-size", "60x40", "xc:red", (book.root() / "assets/images/harbour view.png").string()}).ok());
    book.put("manuscript/chapter-1.md",
             layout_unit("chapter", "One", 1, "![The harbour](harbour%20view.png)\n\n![Gone](ship%20gone.png)\n\n" + kWords + "\n"));
    ScopedPathFirst path(testing::real_typst_folder());
    auto result = generate_book_preview_pdf({book.path(), default_book_layout_settings(), false});
    ASSERT_TRUE(result) << result.error();
    const std::string all = text_of(result->pdfPath);
    EXPECT_EQ(all.find("Missing image asset: harbour"), std::string::npos) << all;
    EXPECT_NE(all.find("Figure 1: The harbour"), std::string::npos) << all;
    EXPECT_NE(all.find("Missing image asset: ship%20gone.png"), std::string::npos) << all;
    EXPECT_EQ(result->warnings,
              std::vector<std::string>{
                  "The picture ship%20gone.png in \u201COne\u201D is missing from the book, so it prints as a box."});
    const auto images = run_program({"pdfimages", "-list", result->pdfPath}, {}, true);
    EXPECT_NE(images.out.find(" 60    40 "), std::string::npos) << images.out;
}

// A line holding only "<sigh>" is text to the parser's reader: it prints.
TEST_F(PrintedWriting, AWordInAngleBracketsOnItsOwnLinePrints) {
    SmallBook book;
    book.put("manuscript/chapter-1.md",
             layout_unit("chapter", "One", 1, kWords + "\n\n<sigh>\n\n<Enter your name>\n\n<div>Kept words</div>\n\n" + kWords + "\n"));
    auto result = run(book);
    ASSERT_TRUE(result);
    const auto lines = lines_of(result->pdfPath);
    for (const char* line : {"<sigh>", "<Enter your name>", "Kept words"})
        EXPECT_EQ(std::ranges::count(lines, line), 1) << line << "\n" << text_of(result->pdfPath);
}

// A dash set close against its words stays at the end of its line, and a
// range between two years never breaks, in English (en-dash ranges) and
// Russian (em-dash ranges alike).
TEST_F(PrintedWriting, DashesNeverBeginALineAndRangesStayWhole) {
    const std::vector<std::string> words = {"the", "rain", "came", "down", "over", "hills", "and", "river",
                                            "rose", "against", "old", "stone", "bridge", "while", "village", "slept"};
    std::string body;
    for (std::size_t p = 0; p < 12; ++p) {
        for (std::size_t i = 0; i < 90; ++i) {
            const std::string& word = words[(i * 7 + p * 3) % words.size()];
            if (i % 4 == 1) body += word + "--" + words[(i * 7 + p * 3 + 1) % words.size()];
            else if (i % 4 == 3) body += (i + p) % 2 ? "1880--1890" : "1914\u20131918";
            else body += (i + p) % 2 ? word + word : word;
            body += i + 1 < 90 ? " " : ".\n\n";
        }
    }
    for (const char* lang : {"", "ru"}) {
        SCOPED_TRACE(lang);
        SmallBook book(lang);
        book.put("manuscript/chapter-1.md", layout_unit("chapter", "One", 1, body));
        auto result = run(book);
        ASSERT_TRUE(result);
        std::size_t ranges = 0;
        for (std::string line : lines_of(result->pdfPath)) {
            line = core::replace_all(line, "\u2060", "");
            SCOPED_TRACE(line);
            EXPECT_FALSE(line.starts_with("\u2014") || line.starts_with("\u2013"));
            EXPECT_FALSE(line.starts_with("1890") || line.starts_with("1918"));
            EXPECT_FALSE(line.ends_with("1880\u2013") || line.ends_with("1880\u2014") || line.ends_with("1914\u2013"));
            for (std::size_t at = line.find("1880"); at != std::string::npos; at = line.find("1880", at + 1)) ++ranges;
        }
        EXPECT_EQ(ranges, 132u) << "every range printed";
    }
}

// Pandoc's "{.unnumbered}" chapter prints no label and takes no number.
TEST_F(PrintedWriting, AnUnnumberedChapterPrintsNoLabel) {
    SmallBook book;
    book.put("manuscript/chapter-1.md", layout_unit("chapter", "", 1, "# One\n\n" + kWords + "\n"));
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "", 2, "# Afterword {.unnumbered}\n\n" + kWords + "\n"));
    book.put("manuscript/chapter-3.md", layout_unit("chapter", "", 3, "# Three {-}\n\n" + kWords + "\n"));
    book.put("manuscript/chapter-4.md", layout_unit("chapter", "", 4, "# Four\n\n" + kWords + "\n"));
    auto result = run(book);
    ASSERT_TRUE(result);
    const std::string all = text_of(result->pdfPath);
    const auto lines = lines_of(result->pdfPath);
    const auto has = [&](std::string_view line) {
        return std::ranges::any_of(lines, [&](const std::string& l) { return core::trim(l).starts_with(line); });
    };
    EXPECT_TRUE(has("Chapter 1: One")) << all;
    EXPECT_TRUE(has("Afterword .")) << all;
    EXPECT_TRUE(has("Three .")) << all;
    EXPECT_TRUE(has("Chapter 2: Four")) << all;
    EXPECT_FALSE(has("Chapter 3")) << all;
    EXPECT_FALSE(has("Chapter 4")) << all;
    EXPECT_EQ(all.find("{"), std::string::npos) << all;
}

// The contents indents its entries on the side they read from, and a wrapped
// entry's later lines hang further in.
TEST_F(PrintedWriting, ContentsEntriesIndentOnTheirReadingSideAndHang) {
    const std::string long_title = "A Title Long Enough to Wrap Onto a Second Line of the Contents Page";
    const std::string hebrew_title = "הפרק הארוך מאוד על הים הגדול והלוויתן הלבן והקברניט אחאב ואנשיו הרבים";
    for (const bool hebrew : {false, true}) {
        SCOPED_TRACE(hebrew);
        SmallBook book(hebrew ? "he" : "");
        book.put("manuscript/chapter-1.md", layout_unit("chapter", hebrew ? hebrew_title : long_title, 1, kWords + "\n"));
        auto result = run(book, R"({"tableOfContents":{"indentPt":18,"fontSizePt":12}})");
        ASSERT_TRUE(result);
        const auto words = words_of(result->pdfPath);
        // The contents is page 2; its entry's two lines sit below its title.
        std::vector<Word> entry;
        double below_title = 0;
        for (const Word& w : words)
            if (w.page == 2 && below_title == 0) below_title = w.y1;
        for (const Word& w : words)
            if (w.page == 2 && w.y0 > below_title) entry.push_back(w);
        ASSERT_FALSE(entry.empty());
        std::vector<double> tops;
        for (const Word& w : entry)
            if (std::ranges::none_of(tops, [&](double t) { return std::abs(t - w.y0) < 2; })) tops.push_back(w.y0);
        ASSERT_EQ(tops.size(), 2u) << "the entry wraps once";
        std::ranges::sort(tops);
        const auto edge = [&](double top) {
            double left = 1000, right = 0;
            for (const Word& w : entry)
                if (std::abs(w.y0 - top) < 2) {
                    left = std::min(left, w.x0);
                    right = std::max(right, w.x1);
                }
            return hebrew ? right : left;
        };
        // A 6in page with 0.75in margins: the text runs from 54pt to 378pt.
        if (hebrew) {
            EXPECT_NEAR(edge(tops[0]), 378 - 18, 1.5);
            EXPECT_NEAR(edge(tops[1]), 378 - 18 - 18, 1.5);
        } else {
            EXPECT_NEAR(edge(tops[0]), 54 + 18, 1.5);
            EXPECT_NEAR(edge(tops[1]), 54 + 18 + 18, 1.5);
        }
    }
}

// The chapter title grows with the body: above the label at a 14pt body.
TEST_F(PrintedWriting, TheChapterTitleFollowsTheBodySize) {
    SmallBook book;
    book.put("manuscript/chapter-1.md", layout_unit("chapter", "Harbour", 1, kWords + "\n"));
    for (const int size : {9, 14}) {
        SCOPED_TRACE(size);
        auto result = run(book, R"({"typography":{"fontSizePt":)" + std::to_string(size) + "}}");
        ASSERT_TRUE(result);
        const auto words = words_of(result->pdfPath);
        const auto height = [&](std::string_view text) {
            double h = 0;
            for (const Word& w : words)
                if (w.text == text && w.page > 2) h = w.y1 - w.y0;
            return h;
        };
        const double title = height("Harbour");
        EXPECT_GT(title, height("Chapter"));
        EXPECT_NEAR(title / height("rain"), 1.45, 0.05);
    }
}

// With a drop cap the PDF's text keeps the chapter's first word whole, an
// opening quote with it, and a letter that is a word of its own apart.
TEST_F(PrintedWriting, ADropCapLeavesTheFirstWordWholeInThePdfsText) {
    SmallBook book;
    book.put("manuscript/chapter-1.md", layout_unit("chapter", "One", 1, "\"Well, Prince, so Genoa and Lucca. " + kWords + "\n"));
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Two", 2, "A man came. " + kWords + "\n"));
    SmallBook hebrew_book("he");
    hebrew_book.put("manuscript/chapter-1.md",
                    layout_unit("chapter", "אחת", 1, "הספר הזה מספר על ציד הלוויתן הלבן בים הגדול ועל הקברניט אחאב.\n"));
    for (const BookFixture* fixture : {static_cast<const BookFixture*>(&book), static_cast<const BookFixture*>(&hebrew_book)}) {
        auto result = run(*fixture, R"({"chapters":{"dropCapFirstParagraph":true}})");
        ASSERT_TRUE(result);
        const std::string all = run_program({"pdftotext", result->pdfPath, "-"}, {}, true).out;
        const auto lines = lines_of(result->pdfPath);
        if (fixture == &book) {
            EXPECT_NE(all.find("\u201CWell, Prince, so Genoa"), std::string::npos) << all;
            EXPECT_NE(all.find("A man came."), std::string::npos) << all;
            for (const char* alone : {"W", "A", "\u201C"}) EXPECT_EQ(std::ranges::count(lines, alone), 0) << alone << "\n" << all;
        } else {
            EXPECT_NE(all.find("הספר"), std::string::npos) << all;
            EXPECT_EQ(std::ranges::count(lines, "ה"), 0) << all;
        }
    }
}

// A face the system lacks is named with the face that prints for it.
TEST_F(PrintedWriting, FaceWarningsSayWhichFaceStandsIn) {
    SmallBook book;
    book.put("manuscript/chapter-1.md", layout_unit("chapter", "One", 1, kWords + " Then שלום he said.\n"));
    auto result = run(book, R"({"typography":{"bodyFontFamily":"Georgia"}})");
    ASSERT_TRUE(result);
    const std::string warnings = core::join(result->warnings, "\n");
    if (warnings.find("since TeX Gyre Schola") != std::string::npos || warnings.find("Schola, which") != std::string::npos) {
        EXPECT_NE(warnings.find("since Georgia prints as TeX Gyre Schola, which has no regular for"), std::string::npos) << warnings;
    }
    EXPECT_EQ(warnings.find("since TeX Gyre Schola has"), std::string::npos) << warnings;
}

}  // namespace
}  // namespace folionest::layout::print_writing
