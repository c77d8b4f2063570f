// Tables, notes and scripts on the printed page: a small book typeset by the
// real Typst and read back with poppler (pdftotext's word boxes, pdffonts).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "layout/preview.hpp"
#include "layout/settings.hpp"
#include "layout_support.hpp"
#include "manuscript/book_fixture.hpp"
#include "support/run_program.hpp"

namespace folionest::layout {
namespace {

namespace fs = std::filesystem;
using testing::BookFixture;
using testing::layout_unit;
using testing::run_program;
using testing::ink_within;
using testing::InkBox;
using testing::ScopedPathFirst;

using Word = testing::PdfWord;

std::vector<Word> words_of(const std::string& pdf) { return testing::pdf_words(pdf); }

std::string text_of_page(const std::string& pdf, int page) {
    return run_program({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), pdf, "-"}, {}, true).out;
}

std::string text_of_book(const std::string& pdf) { return run_program({"pdftotext", pdf, "-"}, {}, true).out; }

// The faces a page range prints in, as pdffonts names them.
std::string fonts_of(const std::string& pdf, int first = 1, int last = 9999) {
    return run_program({"pdffonts", "-f", std::to_string(first), "-l", std::to_string(last), pdf}, {}, true).out;
}

// The pages that hold a word.
std::vector<int> pages_with(const std::vector<Word>& words, const std::string& text) {
    std::vector<int> pages;
    for (const Word& w : words)
        if (w.text == text && std::ranges::find(pages, w.page) == pages.end()) pages.push_back(w.page);
    return pages;
}

const std::string kLine =
    "The rain came down over the hills and the river rose against the old stone bridge while the village slept. ";

class PrintedPages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(testing::real_typst_folder() / "node_modules")) GTEST_SKIP() << "tools/typst is not installed";
        if (!run_program({"pdftotext", "-v"}, {}, true).ok()) GTEST_SKIP() << "poppler-utils are not installed";
    }
    // A book of one chapter (and the lines of its `book.md` front matter).
    BookFixture& book(const std::string& body, const std::string& front = "", const std::string& title = "Morning") {
        book_.emplace();
        book_->put("book.md", "---\ntitle: \"Small Book\"\n" + front + "---\n");
        book_->put("manuscript/chapter-1.md", layout_unit("chapter", title, 1, body));
        return *book_;
    }
    std::expected<BookPreviewResult, std::string> run(const std::string& settings = "{}") {
        ScopedPathFirst path(testing::real_typst_folder());
        Json whole = default_book_layout_settings();
        whole.merge_patch(Json::parse(settings));
        auto result = generate_book_preview_pdf({book_->path(), whole, false});
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result;
    }
    std::optional<BookFixture> book_;
};

// A caption and a table that fits on a page stand on one page, wherever
// the text before them ends; a longer table breaks between rows and
// repeats its header; a table of long words far too wide for the measure
// breaks them inside their cells rather than print them over each other.
TEST_F(PrintedPages, TablesKeepTheirCaptionsAndNeverOverprint) {
    const std::string small = "| Harbour | Ships |\n|---|---|\n| Leith | 12 |\n| Dundee | 9 |\n| Aberdeen | 4 |\n\n"
                              ": Ships in harbour\n\n";
    // Text that ends ever nearer the foot of the first page of the chapter.
    for (int lines = 22; lines <= 34; lines += 2) {
        SCOPED_TRACE(lines);
        std::string body;
        for (int i = 0; i < lines; ++i) body += "Line " + std::to_string(i) + " of the log.\\\n";
        book(body + "\n\n" + small + "After the table.\n");
        auto result = run(R"({"typography":{"textAlign":"left"}})");
        ASSERT_TRUE(result);
        const auto words = words_of(result->pdfPath);
        const auto caption = pages_with(words, "harbour");
        const auto cells = pages_with(words, "Aberdeen");
        ASSERT_EQ(caption.size(), 1u);
        EXPECT_EQ(cells, caption) << "the caption and its table on one page";
        EXPECT_EQ(pages_with(words, "Leith"), caption);
    }

    std::string rows = "| Day | Entry |\n|---|---|\n";
    for (int i = 1; i <= 90; ++i) rows += "| Day" + std::to_string(i) + " | Calm sea |\n";
    book("Before.\n\n" + rows + "\n: The whole log\n\nAfter.\n");
    auto result = run();
    ASSERT_TRUE(result);
    const auto words = words_of(result->pdfPath);
    const auto spread = pages_with(words, "Entry");
    EXPECT_GE(spread.size(), 2u) << "the header on every page of the table";
    ASSERT_FALSE(spread.empty());
    EXPECT_EQ(spread.front(), pages_with(words, "Day1").front());
    EXPECT_EQ(spread.back(), pages_with(words, "Day90").front());
    EXPECT_EQ(spread.size(), static_cast<std::size_t>(spread.back() - spread.front() + 1));

    std::string wide = "|";
    for (int c = 0; c < 10; ++c) wide += " Head" + std::to_string(c) + " |";
    wide += "\n";
    for (int c = 0; c < 10; ++c) wide += "|---";
    wide += "|\n";
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 10; ++c) wide += "| Constitutionality Representatives ";
        wide += "|\n";
    }
    book("Before.\n\n" + wide + "\nAfter.\n");
    for (const char* trim : {"6x9", "5x8"}) {
        SCOPED_TRACE(trim);
        auto printed = run(std::string(R"({"trimSizePreset":")") + trim + "\"}");
        ASSERT_TRUE(printed);
        std::vector<Word> cells;
        for (const Word& w : words_of(printed->pdfPath))
            if (w.page > 2 && w.text != "Before." && w.text != "After.") cells.push_back(w);
        ASSERT_GE(cells.size(), 60u);
        for (std::size_t i = 0; i < cells.size(); ++i)
            for (std::size_t j = i + 1; j < cells.size(); ++j) {
                const Word& a = cells[i];
                const Word& b = cells[j];
                if (a.page != b.page) continue;
                const double across = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
                const double down = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
                ASSERT_FALSE(across > 0.3 && down > 0.5) << a.text << " / " << b.text;
            }
        double right = 0;
        for (const Word& w : cells) right = std::max(right, w.x1);
        EXPECT_LT(right, std::string(trim) == "6x9" ? 379 : 307) << "within the measure";
        // Every letter still prints, in order within its cell.
        std::string letters;
        for (const Word& w : cells) letters += w.text;
        EXPECT_GE(std::ranges::count(letters, 'C'), 30);
    }
}

// A note's mark stands after its word, a little apart, in every face.
TEST_F(PrintedPages, NoteMarksFollowTheirWordInEveryFace) {
    book("Look here[^a] at nature.[^b] Then on.\n\n[^a]: The first note.\n[^b]: The second note.\n");
    for (const char* face : {"Baskerville", "Georgia", "Garamond", "Hoefler Text", "Times New Roman", "Palatino"}) {
        SCOPED_TRACE(face);
        auto result = run(std::string(R"({"typography":{"bodyFontFamily":")") + face + "\"}}");
        ASSERT_TRUE(result);
        const auto words = words_of(result->pdfPath);
        int marks = 0;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const Word& mark = words[i];
            const Word& word = words[i - 1];
            if ((mark.text != "1" && mark.text != "2") || (word.text != "here" && word.text != "nature.")) continue;
            ++marks;
            EXPECT_GE(mark.x0 - word.x1, 0.5) << word.text << " " << mark.text;
            EXPECT_LT(mark.x0 - word.x1, 2.5) << word.text << " " << mark.text;
        }
        EXPECT_EQ(marks, 2);
    }
}

// A drop cap never tears a word of a joining script: a short Arabic word
// drops whole, a long one opens the chapter without a cap. Arabic,
// Armenian and Georgian print in serif faces of their own.
TEST_F(PrintedPages, ArabicOpensWholeAndScriptsPrintInSerifFaces) {
    const std::string rest = "البيت الكبير كان هادئا في الليل والقمر فوق البحر. ";
    // pdftotext gives a line's words in the order they stand, left to right.
    for (const auto& [opening, seen, dropped] :
         {std::tuple{"في", "يف", true}, {"والمستشفيات", "تايفشتسملاو", false}}) {
        SCOPED_TRACE(opening);
        book(std::string(opening) + " " + rest + rest + rest + "\n", "lang: ar\n", "الفصل");
        auto result = run(R"({"chapters":{"dropCapFirstParagraph":true}})");
        ASSERT_TRUE(result);
        const std::string text = text_of_book(result->pdfPath);
        // The word prints whole: its letters joined, with no break inside it.
        EXPECT_NE(text.find(opening), std::string::npos) << text;
        // The cap is drawn, no text of its own: it is the ink right of the
        // first lines' words (all but the word's unseen copy over the cap).
        const auto words = words_of(result->pdfPath);
        const auto first = std::ranges::find(words, std::string(seen), &Word::text);
        ASSERT_NE(first, words.end());
        double edge = 0;
        for (const Word& w : words)
            if (w.page == first->page && w.text != seen && w.y0 > first->y0 - 2 && w.y0 < first->y0 + 30)
                edge = std::max(edge, w.x1);
        ASSERT_GT(edge, 0);
        const InkBox cap = ink_within(result->pdfPath, first->page, edge + 1, first->y0 - 6, 382, first->y0 + 80);
        if (dropped) {
            ASSERT_TRUE(cap.found()) << "dropped";
            EXPECT_GT(cap.y1 - cap.y0, 25) << "dropped three lines high";
            EXPECT_NEAR(cap.x1, 378, 3) << "standing against the right margin";
            // Three lines start beside it, all at its edge (an Arabic line is taller
            // than a Latin one, and the unseen word takes no more room than its own).
            std::vector<int> beside;
            for (const Word& w : words)
                if (w.page == first->page && w.text != seen && std::abs(w.x1 - edge) < 0.5 && w.y0 > first->y0 - 2 &&
                    w.y0 < cap.y1 && std::ranges::find(beside, static_cast<int>(w.y0)) == beside.end())
                    beside.push_back(static_cast<int>(w.y0));
            EXPECT_EQ(beside.size(), 3u);
        } else {
            EXPECT_FALSE(cap.found()) << "no cap for a long word: the lines run to the margin";
            EXPECT_LT(first->y1 - first->y0, 22);
        }
        const std::string fonts = fonts_of(result->pdfPath);
        EXPECT_NE(fonts.find("NotoNaskhArabic"), std::string::npos) << fonts;
        EXPECT_EQ(fonts.find("DejaVu"), std::string::npos) << fonts;
    }

    book("Armenian: Հայերեն գիրք. Georgian: ქართული წიგნი. " + kLine + "\n");
    auto result = run();
    ASSERT_TRUE(result);
    const std::string fonts = fonts_of(result->pdfPath);
    EXPECT_NE(fonts.find("NotoSerifArmenian"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("NotoSerifGeorgian"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find("DejaVu"), std::string::npos) << fonts;
    EXPECT_EQ(result->warnings, std::vector<std::string>{});
}

// In a Japanese or Chinese book, and in a run of Chinese in an English one,
// the ellipsis, the dashes and the quotes print in the CJK face; the
// contents joins each label and title in the language's own way.
TEST_F(PrintedPages, CjkPunctuationPrintsInTheCjkFace) {
    const std::string latin = "Well\u2026\u2026 then \u2015\u2015 and \u201Cso\u201D it went. " + kLine;
    for (const char* lang : {"ja", "zh"}) {
        SCOPED_TRACE(lang);
        book("Opening words.\n\n---\n\n" + latin + "\n", std::string("lang: ") + lang + "\n");
        auto result = run(R"({"chapters":{"showChapterTitle":false}})");
        ASSERT_TRUE(result);
        // The page holds only Latin letters and the punctuation.
        int page = 0;
        for (const Word& w : words_of(result->pdfPath))
            if (w.text == "then") page = w.page;
        ASSERT_GT(page, 0);
        const std::string fonts = fonts_of(result->pdfPath, page, page);
        EXPECT_NE(fonts.find("NotoSerifCJK"), std::string::npos) << fonts;
        EXPECT_EQ(result->warnings, std::vector<std::string>{});
    }

    // In an English book a run of Chinese sets its quotes and dashes full
    // width: eight ems, against less than seven in the Latin face.
    book("He wrote \u4F60\u201C\u597D\u201D\u2015\u2015\u4E16\u754C there.\n");
    auto result = run();
    ASSERT_TRUE(result);
    double run_width = 0;
    for (const Word& w : words_of(result->pdfPath))
        if (w.text.starts_with("\u4F60")) run_width = w.x1 - w.x0;
    EXPECT_NEAR(run_width, 8 * 11, 1.5);

    // The contents: a full-width space in Japanese and Chinese, a narrow
    // space before the colon in French.
    for (const auto& [lang, label, title] : {std::tuple{"ja", "\u7AE0", "ランプの部屋"}, {"zh", "\u7AE0", "灯的房间"}}) {
        SCOPED_TRACE(lang);
        book(kLine + "\n", std::string("lang: ") + lang + "\n", title);
        auto printed = run();
        ASSERT_TRUE(printed);
        const Word* end = nullptr;
        const Word* start = nullptr;
        const auto words = words_of(printed->pdfPath);
        for (const Word& w : words)
            if (w.page == 2 && !start) {
                if (w.text == label) end = &w;
                if (w.text == title) start = &w;
            }
        ASSERT_TRUE(end && start) << text_of_page(printed->pdfPath, 2);
        EXPECT_NEAR(start->x0 - end->x1, 10.5, 0.5) << "one em of the contents' size";
        EXPECT_EQ(text_of_page(printed->pdfPath, 2).find(':'), std::string::npos);
    }
    book(kLine + "\n", "lang: fr\n", "La salle");
    auto french = run();
    ASSERT_TRUE(french);
    const std::string contents = text_of_page(french->pdfPath, 2);
    EXPECT_EQ(contents.find("Chapitre 1:"), std::string::npos) << contents;
    EXPECT_NE(contents.find(": La salle"), std::string::npos) << contents;
    const auto source = core::read_file_bytes(fs::path(french->pdfPath).parent_path() / "book.typ");
    ASSERT_TRUE(source);
    EXPECT_NE(source->find("Chapitre 1\u202F: La salle"), std::string::npos);
}

// A drawn drop cap prints in the book's own face, as the text does: not in
// the face Typst falls back to when no font is set.
TEST_F(PrintedPages, ADropCapPrintsInTheBooksFace) {
    book("\u201CWell, Prince, so Genoa and Lucca are now just family estates. " + kLine + kLine + "\n");
    const auto faces = [](const std::string& pdf) {
        std::vector<std::string> names;
        std::istringstream in(fonts_of(pdf));
        for (std::string row; std::getline(in, row);)
            if (row.find('+') == 6) names.push_back(row.substr(7, row.find(' ') - 7));
        std::ranges::sort(names);
        return names;
    };
    auto plain = run();
    ASSERT_TRUE(plain);
    const auto plain_faces = faces(plain->pdfPath);
    EXPECT_FALSE(plain_faces.empty());
    auto dropped = run(R"({"chapters":{"dropCapFirstParagraph":true}})");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(faces(dropped->pdfPath), plain_faces) << fonts_of(dropped->pdfPath);
    EXPECT_NE(text_of_book(dropped->pdfPath).find("\u201CWell, Prince"), std::string::npos);
}

}  // namespace
}  // namespace folionest::layout
