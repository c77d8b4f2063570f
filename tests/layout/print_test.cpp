// The printed page as a reader sees it: a small book typeset by the real
// Typst and read back with poppler (pdftotext's line boxes, pdfinfo).
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <regex>
#include <sstream>
#include <tuple>

#include "core/text.hpp"
#include "layout/preview.hpp"
#include "layout/settings.hpp"
#include "layout_support.hpp"
#include "manuscript/book_fixture.hpp"
#include "support/pictures.hpp"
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

struct TextLine {
    double x0, y0, x1, y1;
    std::string text;
};

struct PrintedPage {
    double height = 0;
    std::vector<TextLine> lines;
};

// Every page's text lines with their boxes, from `pdftotext -bbox-layout`.
std::vector<PrintedPage> read_pages(const std::string& pdf) {
    const auto run = run_program({"pdftotext", "-bbox-layout", pdf, "-"}, {}, true);
    std::vector<PrintedPage> pages;
    if (!run.ok()) return pages;
    const std::regex page_re(R"re(<page width="[0-9.]+" height="([0-9.]+)">)re");
    const std::regex line_re(R"re(<line xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">)re");
    const std::regex word_re(R"re(<word [^>]*>([^<]*)</word>)re");
    std::istringstream in(run.out);
    std::smatch m;
    for (std::string row; std::getline(in, row);) {
        if (std::regex_search(row, m, page_re)) {
            pages.push_back({std::stod(m[1]), {}});
        } else if (std::regex_search(row, m, line_re) && !pages.empty()) {
            pages.back().lines.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), ""});
        } else if (std::regex_search(row, m, word_re) && !pages.empty() && !pages.back().lines.empty()) {
            std::string& text = pages.back().lines.back().text;
            std::string word = m[1].str();
            for (const auto& [entity, plain] : {std::pair{"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
                word = std::regex_replace(word, std::regex(entity), plain);
            text += (text.empty() ? "" : " ") + word;
        }
    }
    return pages;
}

bool is_number(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The page numbers printed in the top or bottom margin (0.75in = 54pt).
std::vector<int> margin_numbers(const PrintedPage& page) {
    std::vector<int> numbers;
    for (const TextLine& line : page.lines)
        if ((line.y1 < 54 || line.y0 > page.height - 54) && is_number(line.text)) numbers.push_back(std::stoi(line.text));
    return numbers;
}

bool has_body_text(const PrintedPage& page) {
    for (const TextLine& line : page.lines)
        if (line.y0 >= 54 && line.y1 <= page.height - 54) return true;
    return false;
}

// Two lines collide when their boxes cross by more than a tenth of the
// smaller one's height: lines of one paragraph touch by a fraction of a
// point (the font's ascent and descent are taller than its leading).
std::string collisions(const std::vector<PrintedPage>& pages) {
    std::string found;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& lines = pages[p].lines;
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                const TextLine& a = lines[i];
                const TextLine& b = lines[j];
                const double across = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
                const double down = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
                const double tolerance = 0.1 * std::min(a.y1 - a.y0, b.y1 - b.y0);
                if (across > 0 && down > tolerance)
                    found += "page " + std::to_string(p + 1) + ": \"" + a.text + "\" / \"" + b.text + "\"\n";
            }
    }
    return found;
}

const std::string kWords =
    "The rain came down over the hills and the river rose against the old stone bridge while the village slept. ";

struct PrintBook : BookFixture {
    PrintBook() {
        put("book.md", "---\ntitle: \"Small Book\"\nauthor: Ann Writer\n---\n\n# Small Book\n");
        std::string first;
        for (int i = 1; i <= 6; ++i) first += "Once " + std::to_string(i) + ", " + kWords + kWords + kWords + "\n\n";
        first += "![A red square that stands for the whole valley|120](square.png)\n\n" + kWords + kWords + "\n\n";
        put("manuscript/chapter-1.md",
            layout_unit("chapter", "The Long Night Before the Great Storm Came Down Over the Hills", 1, first));
        put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, kWords + "\n"));
        put("manuscript/chapter-3.md", layout_unit("chapter", "Noon", 3, kWords + "\n"));
        fs::create_directories(root() / "assets/images");
        EXPECT_TRUE(run_program({"convert", "-size", "60x40", "xc:red", (root() / "assets/images/square.png").string()}).ok());
    }
};

class PrintedBook : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(testing::real_typst_folder() / "node_modules")) GTEST_SKIP() << "tools/typst is not installed";
        if (!run_program({"pdftotext", "-v"}, {}, true).ok()) GTEST_SKIP() << "poppler-utils are not installed";
    }
    std::expected<BookPreviewResult, std::string> run(const BookFixture& book, const std::string& settings) {
        ScopedPathFirst path(testing::real_typst_folder());
        // The page always sends whole settings; changes go over the defaults.
        Json whole = default_book_layout_settings();
        whole.merge_patch(Json::parse(settings));
        auto result = generate_book_preview_pdf({book.path(), whole, false});
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result;
    }
    std::vector<PrintedPage> typeset(const BookFixture& book, const std::string& settings) {
        auto result = run(book, settings);
        return result ? read_pages(result->pdfPath) : std::vector<PrintedPage>{};
    }
};

TEST_F(PrintedBook, LinesNeverCollide) {
    PrintBook book;
    for (const char* settings : {"{}", R"({"typography":{"paragraphSpacingPt":6}})"}) {
        SCOPED_TRACE(settings);
        const auto pages = typeset(book, settings);
        ASSERT_GE(pages.size(), 4u);
        EXPECT_EQ(collisions(pages), "");
        // The title's two lines, the label above them and the caption are all there.
        std::string all;
        for (const auto& page : pages)
            for (const auto& line : page.lines) all += line.text + "\n";
        const std::size_t title = all.find("Chapter 1\nThe Long Night Before");
        ASSERT_NE(title, std::string::npos) << all;
        const std::size_t end = all.find("Over the Hills\n", title);
        ASSERT_NE(end, std::string::npos) << all;
        EXPECT_EQ(std::count(all.begin() + title, all.begin() + end, '\n'), 2) << "a two-line title";
        EXPECT_NE(all.find("Figure 1: A red square that stands for the whole valley"), std::string::npos) << all;
    }
}

TEST_F(PrintedBook, SpacingBetweenParagraphsAddsWhatItSays) {
    PrintBook book;
    // From one baseline to the next: inside a paragraph, and from a
    // paragraph's last line to the next one's first ("Once ...").
    const auto steps = [&](const char* settings) {
        double inside = 0, across = 0;
        for (const auto& page : typeset(book, settings))
            for (std::size_t i = 1; i < page.lines.size(); ++i) {
                const TextLine& a = page.lines[i - 1];
                const TextLine& b = page.lines[i];
                if (a.text.starts_with("Once 1,")) inside = b.y1 - a.y1;
                if (b.text.starts_with("Once 2,")) across = b.y1 - a.y1;
            }
        return std::pair{inside, across};
    };
    const auto [inside, plain] = steps("{}");
    const auto [same, spaced] = steps(R"({"typography":{"paragraphSpacingPt":6}})");
    ASSERT_GT(inside, 10);
    EXPECT_NEAR(same, inside, 0.1);
    EXPECT_NEAR(plain, inside, 0.1);
    EXPECT_NEAR(spaced, inside + 6, 0.1);
}

// A quarter inch (18pt) by default, as books set dialogue; a stored indent
// stays as stored.
TEST_F(PrintedBook, FirstLinesIndentAQuarterInchByDefault) {
    PrintBook book;
    for (const auto& [settings, indent] : {std::pair{"{}", 18.0}, {R"({"typography":{"paragraphIndentIn":1.25}})", 90.0}}) {
        SCOPED_TRACE(settings);
        double measured = -1;
        for (const auto& page : typeset(book, settings))
            for (std::size_t i = 1; i < page.lines.size(); ++i)
                if (page.lines[i - 1].text.starts_with("Once 2,")) measured = page.lines[i - 1].x0 - page.lines[i].x0;
        EXPECT_NEAR(measured, indent, 0.5);
    }
}

TEST_F(PrintedBook, OddNumbersStandOnRightHandPagesAndBlanksHaveNone) {
    PrintBook book;
    for (const char* settings :
         {R"({"chapters":{"startBehavior":"right-page"}})",
          R"({"chapters":{"startBehavior":"right-page"},"pageNumbers":{"style":"top-outside"}})",
          R"({"chapters":{"startBehavior":"right-page"},"pageNumbers":{"style":"bottom-outside"},
              "tableOfContents":{"enabled":false}})",
          R"({"tableOfContents":{"enabled":false}})"}) {
        SCOPED_TRACE(settings);
        const auto pages = typeset(book, settings);
        ASSERT_GE(pages.size(), 5u);
        bool right_page = std::string(settings).find("right-page") != std::string::npos;
        int first_main = 0, blanks = 0;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            const auto numbers = margin_numbers(pages[p]);
            if (!has_body_text(pages[p])) {
                ++blanks;
                EXPECT_EQ(numbers, std::vector<int>{});  // an inserted blank
                continue;
            }
            ASSERT_LE(numbers.size(), 1u);
            if (numbers.empty()) {
                EXPECT_EQ(first_main, 0) << "front matter only before the main matter";
                continue;
            }
            if (!first_main) first_main = static_cast<int>(p + 1);
            EXPECT_EQ(numbers[0] % 2, static_cast<int>(p + 1) % 2);
            EXPECT_EQ(numbers[0], static_cast<int>(p + 1) - first_main + 1);
            // Right-page chapters open on odd numbers.
            if (right_page && pages[p].lines.front().text.starts_with("Chapter")) {
                EXPECT_EQ(numbers[0] % 2, 1) << pages[p].lines.front().text;
            }
        }
        EXPECT_EQ(first_main % 2, 1);
        EXPECT_GE(blanks, 1);
    }
}

// The drop cap is set by the source's own helper: no package to download,
// so it works offline. Its letter stands three lines high beside the rest of
// the word.
TEST_F(PrintedBook, DropCapsAreSetWithoutAPackage) {
    PrintBook book;
    auto result = run(book, R"({"chapters":{"dropCapFirstParagraph":true}})");
    ASSERT_TRUE(result);
    const auto pages = read_pages(result->pdfPath);
    ASSERT_GE(pages.size(), 4u);
    const auto& lines = pages[2].lines;
    // The text keeps the first word whole; the letter is drawn beside it.
    const TextLine* beside = nullptr;
    for (const auto& line : lines)
        if (!beside && line.text.starts_with("Once 1, The rain")) beside = &line;
    ASSERT_TRUE(beside);
    const InkBox letter = ink_within(result->pdfPath, 3, 40, beside->y0 - 6, beside->x0 + 1, beside->y0 + 80);
    ASSERT_TRUE(letter.found());
    EXPECT_GT(letter.y1 - letter.y0, 2.5 * (beside->y1 - beside->y0));
    EXPECT_NEAR(letter.x0, 54, 1.5);
    EXPECT_GT(beside->x0, letter.x0 + 20);
    // Later paragraphs of the chapter are plain.
    for (const auto& line : lines)
        if (line.text.starts_with("Once ") && &line != beside) {
            EXPECT_LT(line.x0, 80) << line.text;
        }
}

// Pictures Typst cannot load each become a box with the reason; the book
// still prints.
TEST_F(PrintedBook, PicturesTypstCannotLoadLeaveTheBookPrintable) {
    PrintBook book;
    const std::string png = testing::png_bytes(8, 8);
    book.put("assets/images/notes.png", "a text file");
    book.put("assets/images/cut.png", png.substr(0, png.size() - 30));
    book.put("assets/images/photo.png", testing::jpeg_bytes(8, 8, "\x10\x20\x30", testing::JpegKind::rgb));
    book.put("assets/images/plan.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"><image href="gone.png"/></svg>)");
    book.put("assets/images/huge.png", testing::png_claiming(100000, 100000));
    book.put("assets/images/cover.jpg", testing::jpeg_bytes(8, 8, "\xff\x00\x00\xff", testing::JpegKind::adobe_cmyk));
    std::string body;
    for (const char* name : {"notes.png", "cut.png", "photo.png", "plan.svg", "huge.png", "cover.jpg"})
        body += std::string("![") + name + "](" + name + ")\n\n";
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, body));

    // The huge picture would take Typst down: make sure it is boxed first.
    auto source = compile_book_preview({book.path(), default_book_layout_settings()});
    ASSERT_TRUE(source) << source.error();
    const std::string typ = book.get(".folionest/build/book-preview/book.typ");
    ASSERT_EQ(typ.find("image(\"../../../assets/images/huge.png\""), std::string::npos);
    ASSERT_NE(typ.find("Unusable image asset: #folionest-text(\"huge.png\")"), std::string::npos);

    const auto pages = typeset(book, "{}");
    ASSERT_FALSE(pages.empty());
    std::string all;
    for (const auto& page : pages)
        for (const auto& line : page.lines) all += line.text + "\n";
    for (const char* name : {"notes.png", "cut.png", "photo.png", "plan.svg", "huge.png"})
        EXPECT_NE(all.find(std::string("Unusable image asset: ") + name), std::string::npos) << name;
    EXPECT_NE(all.find("The PNG picture is cut short."), std::string::npos) << all;
    // A CMYK cover is a picture Typst prints.
    EXPECT_NE(all.find("Figure 2: cover.jpg"), std::string::npos) << all;
    EXPECT_EQ(all.find("Unusable image asset: cover.jpg"), std::string::npos);
}

std::string all_text(const std::vector<PrintedPage>& pages) {
    std::string all;
    for (const auto& page : pages)
        for (const auto& line : page.lines) all += line.text + "\n";
    return all;
}

const TextLine* line_starting(const std::vector<PrintedPage>& pages, std::string_view start, const TextLine** next = nullptr) {
    for (const auto& page : pages)
        for (std::size_t i = 0; i < page.lines.size(); ++i)
            if (page.lines[i].text.starts_with(start)) {
                if (next) *next = i + 1 < page.lines.size() ? &page.lines[i + 1] : nullptr;
                return &page.lines[i];
            }
    return nullptr;
}

using PrintedWord = testing::PdfWord;

std::vector<PrintedWord> read_words(const std::string& pdf) { return testing::pdf_words(pdf); }

// Markdown is typeset: no syntax on the page, the faces it asks for, notes
// at the foot of the page, lists, quotes, tables and code as such.
TEST_F(PrintedBook, MarkdownPrintsAsTypesetText) {
    PrintBook book;
    const std::string body =
        "## Notes {.unnumbered}\n\n"
        "Intro with **Strong words** and _leaning words_ and `mono_code` and [a link](https://example.com), "
        "&eacute;t&eacute; \\*kept\\*. Foo\tbaz here.[^chapter-01-1]\n\n"
        "- apple\n- pear\n  - seed\n\n"
        "> A quoted line that stands apart from the body text.\n\n"
        "<div class=\"dedication\">\n\n::: {.note}\nAfter the fences.\n:::\n\n</div>\n\n"
        "<!-- not for print -->\n\n"
        "| Name | Age |\n|------|----:|\n| Ann | 33 |\n\n"
        "```\nlet x = 1\n```\n\n"
        "![A square\nover two lines](../assets/images/square.png)\n\n" +
        kWords + kWords + kWords + "\n\n[^chapter-01-1]: The own text of the note.\n";
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, body));
    // A title taken from the chapter's heading, which then stands only once.
    book.put("manuscript/chapter-3.md", layout_unit("chapter", "", 3, "# *Preface* {.unnumbered}\n\nWords.\n"));
    const auto pages = typeset(book, "{}");
    ASSERT_GE(pages.size(), 4u);
    const std::string all = all_text(pages);
    // Pandoc's "{.unnumbered}" takes the label away, and the number.
    EXPECT_NE(all.find("\nPreface\nWords."), std::string::npos) << all;
    EXPECT_EQ(all.find("Chapter 3"), std::string::npos) << all;
    for (const char* syntax : {"**", "_leaning", "`", "[^", "{.", ":::", "<div", "<!--", "](", "&eacute;", "|"})
        EXPECT_EQ(all.find(syntax), std::string::npos) << syntax << "\n" << all;
    for (const char* text : {"Strong words", "leaning words", "mono_code", "a link,", "été *kept*", "Foo baz here.",
                             "Notes\n", "After the fences.", "let x = 1", "Figure 2: A square over two lines"})
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
    EXPECT_NE(all.find("• apple\n• pear\n"), std::string::npos) << all;

    const TextLine* intro = line_starting(pages, "Intro with");
    const TextLine* quote = line_starting(pages, "A quoted line");
    const TextLine* note = line_starting(pages, "The own text of the note.");
    const TextLine* table = line_starting(pages, "Name");
    ASSERT_TRUE(intro && quote && note && table) << all;
    EXPECT_GT(quote->x0, intro->x0 + 5) << "a quote stands indented";
    EXPECT_GT(note->y0, quote->y1) << "the note stands at the foot of the page";
    EXPECT_EQ(table->text, "Name Age");

    const auto fonts = run_program({"pdffonts", book.path() + "/.folionest/build/book-preview/book-preview.pdf"}, {}, true);
    ASSERT_TRUE(fonts.ok());
    for (const char* face : {"Italic", "Bold", "Mono"}) EXPECT_NE(fonts.out.find(face), std::string::npos) << face;
}

// The paragraph after a drop cap and after a picture keeps its first-line
// indent; the drop cap's own is the only one without.
TEST_F(PrintedBook, ParagraphsAfterDropCapsAndPicturesKeepTheirIndent) {
    PrintBook book;
    const auto pages = typeset(book, R"({"chapters":{"dropCapFirstParagraph":true}})");
    const TextLine* next = nullptr;
    const TextLine* second = line_starting(pages, "Once 2,", &next);
    ASSERT_TRUE(second && next) << all_text(pages);
    EXPECT_GT(second->x0, next->x0 + 5);
    const TextLine* after = nullptr;
    ASSERT_TRUE(line_starting(pages, "Figure 1:", &after) && after) << all_text(pages);
    ASSERT_TRUE(line_starting(pages, after->text, &next) && next);
    EXPECT_TRUE(after->text.starts_with("The rain came")) << after->text;
    EXPECT_GT(after->x0, next->x0 + 5) << "after the figure";
}

// Odd and nested constructs still give a book Typst prints, each with its text.
TEST_F(PrintedBook, OddMarkdownStillPrints) {
    PrintBook book;
    const std::string body =
        "# {.unnumbered}\n\n"
        "> > Deep *quote* with a note[^a]\n> > - and a list\n\n"
        "- [ ] a task\n- \n- [![Linked square](square.png)](https://example.com)\n\n"
        "| a \\| b | `c\\|d` |\n|---|---|\n| note[^a] | ![Cell square](square.png) |\n\n"
        "**unclosed *emphasis** and ``code with ` tick`` and \"quotes\" #set $x$ @label <tag> \\\n"
        "after a hard break\n\n"
        "Setext heading\n---\n\n"
        "[^a]: A note with `code` and a [link](x) and \"quotes\".\n\n"
        "<table><tr><td>Cell one</td><td>Cell two</td></tr></table>\n\n"
        "~~~ python\nprint(\"}\\\\\")\n~~~\n\n"
        "Last *line*\n\n";
    // Typst refuses elements nested more than 64 deep.
    std::string deep;
    for (int i = 0; i < 150; ++i) deep += "> - ";
    deep += "*a **b ~~c [deepest *e **f***~~**";
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, body + deep));
    const auto pages = typeset(book, R"({"chapters":{"dropCapFirstParagraph":true}})");
    ASSERT_GE(pages.size(), 4u);
    const std::string all = all_text(pages);
    for (const char* text : {"Deep quote with a note", "• and a list", "Figure 2: Linked square", "Figure 3: Cell square",
                             "a | b", "c|d", "emphasis and code with ` tick and", "#set", "$x$ @label",
                             "after a hard break", "Setext heading", "A note with code and a link and \u201Cquotes\u201D.",
                             "Cell one Cell two", "print(\"}\\\\\")", "Last line", "deepest e f"})
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
}

// Words in angle brackets that name no HTML element print as written, in
// the text and in a title taken from the heading; real tags do not print.
TEST_F(PrintedBook, BracketedWordsPrintAsWritten) {
    PrintBook book;
    book.put("manuscript/chapter-2.md",
             layout_unit("chapter", "", 2, "# The <sigh> Night\n\nShe typed <Enter> and waited. <sigh> Nothing. A <b>bold</b> end.\n"));
    const std::string all = all_text(typeset(book, "{}"));
    for (const char* text : {"The <sigh> Night", "She typed <Enter> and waited. <sigh> Nothing. A bold end."})
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
    EXPECT_EQ(all.find("<b>"), std::string::npos) << all;
}

// The base font names `pdffonts` lists for pages `first` to `last` (all
// pages when `last` is 0), without the subset prefix.
std::vector<std::string> fonts_on_pages(const std::string& pdf, int first = 1, int last = 0) {
    std::vector<std::string> args = {"pdffonts", "-f", std::to_string(first)};
    if (last > 0) args.insert(args.end(), {"-l", std::to_string(last)});
    args.push_back(pdf);
    const auto listing = run_program(args, {}, true);
    std::vector<std::string> names;
    std::istringstream in(listing.out);
    std::string row;
    for (int skip = 0; skip < 2 && std::getline(in, row); ++skip) {}
    while (std::getline(in, row)) {
        std::string name = row.substr(0, row.find(' '));
        if (const auto plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
        if (name.ends_with("-Identity-H")) name.resize(name.size() - 11);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// The title page of a 5 x 8 book: a long title breaks between words, its
// lines centred rather than stretched; the author from the Summary form's
// `author_name` stands below it and in the PDF's Author field.
TEST_F(PrintedBook, TitlePageKeepsWholeWordsAndPrintsTheAuthor) {
    BookFixture book;
    book.put("book.md", "---\ntitle: \"The Unexpected Consequences of Migration\"\nauthor_name: Ann Writer\n---\n");
    book.put("manuscript/chapter-1.md", layout_unit("chapter", "One", 1, kWords + "\n"));
    auto result = run(book, R"({"trimSizePreset":"5x8"})");
    ASSERT_TRUE(result);
    const auto pages = read_pages(result->pdfPath);
    ASSERT_FALSE(pages.empty());
    const auto& lines = pages[0].lines;
    ASSERT_GE(lines.size(), 3u);
    std::string words;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].text);
        EXPECT_FALSE(lines[i].text.ends_with("-"));
        // 0.75in margins on a 5in page: a stretched line would touch both.
        EXPECT_GT(lines[i].x0, 54 + 2);
        EXPECT_LT(lines[i].x1, 360 - 54 - 2);
        words += (words.empty() ? "" : " ") + lines[i].text;
    }
    EXPECT_EQ(words, "The Unexpected Consequences of Migration");
    EXPECT_EQ(lines.back().text, "Ann Writer");
    const auto info = run_program({"pdfinfo", result->pdfPath}, {}, true);
    EXPECT_TRUE(std::regex_search(info.out, std::regex("\nAuthor: +Ann Writer\n"))) << info.out;
}


bool has_font(const std::vector<std::string>& fonts, std::string_view start) {
    return std::ranges::any_of(fonts, [&](const std::string& f) { return f.starts_with(start); });
}

// The page (1-based) whose text holds `text`, or 0.
int page_with(const std::vector<PrintedPage>& pages, std::string_view text) {
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (const auto& line : pages[p].lines)
            if (line.text.find(text) != std::string::npos) return static_cast<int>(p + 1);
    return 0;
}

// Chinese, Japanese, Korean and emoji print through the faces every list
// ends with; a character no installed face has is named in the warnings
// rather than left blank without a word.
TEST_F(PrintedBook, EveryScriptPrintsOrIsNamed) {
    PrintBook book;
    book.put("manuscript/chapter-2.md",
             layout_unit("chapter", "Morning", 2,
                         "Chinese: 道可道，非常道。\n\nJapanese: いろはにほへと. Korean: 한국어.\n\n"
                         "Emoji: 😀 here.\n\nHieroglyph: 𓀀 here.\n\nNag Mundari: \U0001E4D0 here.\n"));
    for (const char* face : {"Georgia", "Helvetica", "Minion Pro"}) {
        SCOPED_TRACE(face);
        auto result = run(book, std::string(R"({"typography":{"bodyFontFamily":")") + face + R"("}})");
        ASSERT_TRUE(result);
        const std::string all = all_text(read_pages(result->pdfPath));
        for (const char* text : {"Chinese: 道可道，非常道。", "いろはにほへと", "한국어"})
            EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
        const auto fonts = fonts_on_pages(result->pdfPath);
        EXPECT_TRUE(has_font(fonts, std::string(face) == "Helvetica" ? "NotoSansCJK" : "NotoSerifCJK")) << face;
        // The colour emoji prints as a picture font.
        const auto listing = run_program({"pdffonts", result->pdfPath}, {}, true);
        EXPECT_NE(listing.out.find("Type 3"), std::string::npos) << listing.out;
        // A face outside the book's list prints what none of its faces has.
        std::vector<std::string> expected{
            "No installed font can print these characters, so they print as blanks: \U0001E4D0 (U+1E4D0).",
            "𓀀 (U+13000) prints in a face outside the book's fonts, since none of them has it."};
        if (std::string(face) == "Minion Pro") expected = {"unknown font family: minion pro", expected.front()};
        EXPECT_EQ(result->warnings, expected);
    }
}

// Each face the form offers prints in a real face of its kind, the named
// one where installed, else its stand-in from the packages `make deps`
// installs: italic, bold and bold italic each in a style of their own;
// where no free face of its kind has one, the warnings say which.
TEST_F(PrintedBook, EveryOfferedFacePrintsItsFourStyles) {
    PrintBook book;
    book.put("manuscript/chapter-2.md",
             layout_unit("chapter", "Morning", 2, "Plain *leaning* and **heavy** and ***both at once*** end.\n"));
    struct Face {
        const char* family;
        std::vector<std::string> styles;  // regular, italic, bold, bold italic
        std::vector<std::string> warnings;
    };
    const Face faces[] = {
        {"Georgia", {"TeXGyreSchola-Regular", "TeXGyreSchola-Italic", "TeXGyreSchola-Bold", "TeXGyreSchola-BoldItalic"}, {}},
        {"Times New Roman",
         {"LiberationSerif", "LiberationSerif-Italic", "LiberationSerif-Bold", "LiberationSerif-BoldItalic"}, {}},
        {"Palatino",
         {"TeXGyrePagella-Regular", "TeXGyrePagella-Italic", "TeXGyrePagella-Bold", "TeXGyrePagella-BoldItalic"}, {}},
        {"Hoefler Text", {"LinLibertineO", "LinLibertineOI", "LinLibertineOB", "LinLibertineOBI"}, {}},
        {"Baskerville",
         {"BaskervaldADFStd", "BaskervaldADFStd-Italic", "BaskervaldADFStd-Bold", "BaskervaldADFStd-BoldItalic"}, {}},
        {"Garamond",
         {"EBGaramond12-Regular", "EBGaramond12-Italic", "EBGaramond12-Bold"},
         {"The body font Garamond prints in EB Garamond, which has no bold italic: such text prints in another of "
          "its styles."}},
        {"Helvetica", {"TeXGyreHeros-Regular", "TeXGyreHeros-Italic", "TeXGyreHeros-Bold", "TeXGyreHeros-BoldItalic"}, {}},
        {"Arial", {"LiberationSans", "LiberationSans-Italic", "LiberationSans-Bold", "LiberationSans-BoldItalic"}, {}},
        {"Courier New", {"LiberationMono", "LiberationMono-Italic", "LiberationMono-Bold", "LiberationMono-BoldItalic"}, {}},
    };
    for (const Face& face : faces) {
        SCOPED_TRACE(face.family);
        auto result = run(book, std::string(R"({"typography":{"bodyFontFamily":")") + face.family +
                                    R"(","headingFontFamily":")" + face.family + R"("}})");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->warnings, face.warnings) << result->stderr_;
        std::vector<std::string> fonts = fonts_on_pages(result->pdfPath);
        std::ranges::sort(fonts);
        fonts.erase(std::unique(fonts.begin(), fonts.end()), fonts.end());
        std::vector<std::string> expected = face.styles;
        std::ranges::sort(expected);
        EXPECT_EQ(fonts, expected);
    }
    // A face no package stands in for is set in Typst's own, and said so.
    auto missing = run(book, R"({"typography":{"bodyFontFamily":"Minion Pro"}})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->warnings, std::vector<std::string>{"unknown font family: minion pro"});
    EXPECT_TRUE(has_font(fonts_on_pages(missing->pdfPath), "LibertinusSerif"));
}

// A chapter title of two lines in a narrow justified book: centred lines,
// whole words, neither stretched to the measure.
TEST_F(PrintedBook, ChapterTitlesAreCentredAndUnbroken) {
    PrintBook book;
    book.put("manuscript/chapter-2.md",
             layout_unit("chapter", "Colonization as a Remedy for Migration", 2, kWords + "\n"));
    const auto pages = typeset(book, R"({"trimSizePreset":"5x8","typography":{"textAlign":"justify",
        "bodyFontFamily":"Times New Roman","headingFontFamily":"Times New Roman"}})");
    const TextLine* next = nullptr;
    const TextLine* first = line_starting(pages, "Colonization", &next);
    ASSERT_TRUE(first && next) << all_text(pages);
    EXPECT_EQ(first->text + " " + next->text, "Colonization as a Remedy for Migration");
    for (const TextLine* line : {first, next}) {
        SCOPED_TRACE(line->text);
        EXPECT_FALSE(line->text.ends_with("-"));
        // 0.75in margins on a 5in page: the text area's middle is at 180pt.
        EXPECT_NEAR((line->x0 + line->x1) / 2, 180, 1.5);
        EXPECT_GT(line->x0, 54 + 10);
    }
}

// The heading face sets the title page, the chapter titles and labels and the
// headings; the body face the text.
TEST_F(PrintedBook, TheHeadingFaceSetsTitlesAndHeadings) {
    PrintBook book;
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, "## Inner Heading\n\n" + kWords + "\n"));
    for (const char* settings :
         {R"({"typography":{"bodyFontFamily":"Garamond","headingFontFamily":"Helvetica"},"tableOfContents":{"enabled":false}})",
          R"({"typography":{"bodyFontFamily":"Garamond","headingFontFamily":"Helvetica"},"tableOfContents":{"enabled":false},
              "chapters":{"showChapterNumber":false}})"}) {
        SCOPED_TRACE(settings);
        auto result = run(book, settings);
        ASSERT_TRUE(result);
        const auto pages = read_pages(result->pdfPath);
        const int morning = page_with(pages, "Inner Heading");
        ASSERT_GT(morning, 1) << all_text(pages);
        const auto title_page = fonts_on_pages(result->pdfPath, 1, 1);
        EXPECT_TRUE(has_font(title_page, "TeXGyreHeros-Bold")) << "the book's title";
        EXPECT_TRUE(has_font(title_page, "TeXGyreHeros-Regular")) << "the author";
        EXPECT_FALSE(has_font(title_page, "EBGaramond"));
        const auto chapter = fonts_on_pages(result->pdfPath, morning, morning);
        EXPECT_TRUE(has_font(chapter, "TeXGyreHeros-Bold")) << "the title, the label and the heading";
        EXPECT_TRUE(has_font(chapter, "EBGaramond12-Regular")) << "the text";
        EXPECT_EQ(std::ranges::count_if(chapter, [](const std::string& f) { return f.starts_with("TeXGyreHeros"); }), 1);
    }
}

// A picture and its caption fit the text area together: a tall picture's
// caption stands above the page number, not on it, and a picture asked to
// be wider than the text is set to its width.
TEST_F(PrintedBook, PicturesAndTheirCaptionsFitTheTextArea) {
    BookFixture book;
    book.put("book.md", "---\ntitle: \"Tall\"\n---\n");
    fs::create_directories(book.root() / "assets/images");
    for (const auto& [size, name] : {std::pair{"200x900", "tower.png"}, {"600x400", "wide.png"}}) {
        ASSERT_TRUE(run_program({"convert", "-size", size, "xc:navy", (book.root() / "assets/images" / name).string()}).ok());
    }
    book.put("manuscript/chapter-1.md",
             layout_unit("chapter", "One", 1,
                         kWords + "\n\n![The tower of the old town seen from the river at dawn](tower.png)\n\n" + kWords +
                             "\n\n![The wide valley|600](wide.png)\n"));
    auto result = run(book, R"({"trimSizePreset":"5x8","tableOfContents":{"enabled":false}})");
    ASSERT_TRUE(result);
    const auto pages = read_pages(result->pdfPath);
    const int at = page_with(pages, "Figure 1: The tower");
    ASSERT_GT(at, 0) << all_text(pages);
    const PrintedPage& page = pages[at - 1];
    const TextLine* caption = nullptr;
    const TextLine* folio = nullptr;
    for (const TextLine& line : page.lines) {
        if (line.text.find("Figure 1") != std::string::npos) caption = &line;
        if (is_number(line.text) && line.y0 > page.height - 54) folio = &line;
    }
    ASSERT_TRUE(caption && folio) << all_text(pages);
    // The text area ends 0.75in (54pt) above the foot; a glyph's descent may
    // reach a little below the last baseline.
    EXPECT_LT(caption->y1, page.height - 54 + 4);
    EXPECT_LT(caption->y1, folio->y0);
    EXPECT_EQ(collisions(pages), "");
    // The printed width from `pdfimages`: pixels over pixels per inch.
    const auto images = run_program({"pdfimages", "-list", result->pdfPath}, {}, true);
    const std::regex wide_row(R"re(\n +\d+ +\d+ +image +600 +400 +\S+ +\d+ +\d+ +\S+ +\S+ +\d+ +\d+ +(\d+))re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(images.out, m, wide_row)) << images.out;
    EXPECT_LE(600.0 / std::stod(m[1]) * 72, 360 - 2 * 54 + 1);
}

// A note referred to twice prints once; the second reference prints its
// number again.
TEST_F(PrintedBook, ANoteReferredToTwicePrintsOnce) {
    PrintBook book;
    book.put("manuscript/chapter-2.md",
             layout_unit("chapter", "Morning", 2,
                         "First[^a] then second[^b] and first again[^a] end.\n\n[^a]: The note of the first.\n\n"
                         "[^b]: The note of the second.\n"));
    const auto pages = typeset(book, "{}");
    const std::string all = all_text(pages);
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("The note of the first."), 1u) << all;
    EXPECT_EQ(count("The note of the second."), 1u) << all;
    EXPECT_NE(all.find("First 1 then second 2 and first again 1 end."), std::string::npos) << all;
}

// Typewriter quotes, dashes and ellipses print as a typesetter sets them, in
// the book's language; code keeps what was typed, and so does the file.
TEST_F(PrintedBook, QuotesAndDashesPrintAsTypeset) {
    const std::string chapter =
        "\"Well,\" he said -- 'it's over...' --- and left (\"soon\").\n\n"
        "The dogs' bones and `\"raw\" -- ...` stay.\n\n"
        "Rock 'n' roll in the '90s--\"Maybe.\"\n\nAntichrist--I said ; 1914--1918.\n";
    struct Case {
        const char* front;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {"\u201CWell,\u201D he said \u2013 \u2018it\u2019s over\u2026\u2019 \u2014 and left (\u201Csoon\u201D).",
              "The dogs\u2019 bones and \"raw\" -- ... stay.",
              "Rock \u2019n\u2019 roll in the \u201990s\u2013\u201CMaybe.\u201D", "Antichrist\u2060\u2014I said ; 1914\u2060\u2013\u20601918."}},
        {"lang: ru\n", {"\u00ABWell,\u00BB he said \u2014 \u201Eit\u2019s over\u2026\u201C \u2014 and left (\u00ABsoon\u00BB).",
                        "1914\u2060\u2014\u20601918."}},
        {"lang: fr\n", {"Antichrist\u2060\u2014I said ; 1914\u2060\u2013\u20601918."}},
        {"lang: de-DE\n",
         {"\u201EWell,\u201C he said \u2013 \u201Ait\u2019s over\u2026\u2018 \u2014 and left (\u201Esoon\u201C)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.front);
        PrintBook book;
        book.put("book.md", std::string("---\ntitle: \"'Small' Book\"\n") + c.front + "---\n");
        book.put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, chapter));
        const auto pages = typeset(book, "{}");
        const std::string all = all_text(pages);
        for (const std::string& line : c.lines) EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
        if (c.front == std::string_view("lang: de-DE\n")) {
            EXPECT_TRUE(all.starts_with("\u201ASmall\u2018 Book\n")) << all;
        } else if (!c.front[0]) {
            EXPECT_TRUE(all.starts_with("\u2018Small\u2019 Book\n")) << all;
        }
        EXPECT_EQ(book.get("manuscript/chapter-2.md"), layout_unit("chapter", "Morning", 2, chapter));
        if (c.front == std::string_view("lang: fr\n")) {
            // French sets a narrow no-break space before ";", narrower than
            // the word space before "said".
            const auto words = read_words(book.path() + "/.folionest/build/book-preview/book-preview.pdf");
            const auto mark = std::ranges::find_if(words, [](const PrintedWord& w) { return w.text == ";"; });
            ASSERT_NE(mark, words.end());
            ASSERT_GE(mark - words.begin(), 2);
            const auto said = mark - 1;
            EXPECT_EQ(said->text, "said");
            EXPECT_LT(mark->x0 - said->x1, 0.75 * (said->x0 - (said - 1)->x1));
        }
    }
}

// The first paragraph of a chapter and the first after a scene break are
// set flush left; the others keep their indent.
TEST_F(PrintedBook, ChaptersAndScenesOpenFlushLeft) {
    PrintBook book;
    book.put("manuscript/chapter-2.md",
             layout_unit("chapter", "Morning", 2,
                         "Opening " + kWords + kWords + "\n\nSecond " + kWords + kWords + "\n\n* * *\n\nAfter " +
                             kWords + kWords + "\n"));
    book.put("manuscript/scene-3.md", layout_unit("scene", "", 3, "Scene " + kWords + kWords + "\n"));
    const auto pages = typeset(book, "{}");
    for (const auto& [start, indent] : {std::pair{"Opening ", 0.0}, {"Second ", 18.0}, {"After ", 0.0}, {"Scene ", 0.0}}) {
        SCOPED_TRACE(start);
        const TextLine* next = nullptr;
        const TextLine* line = line_starting(pages, start, &next);
        ASSERT_TRUE(line && next) << all_text(pages);
        EXPECT_NEAR(line->x0 - next->x0, indent, 0.5);
    }
}

// A drop cap takes the first letter; an opening quote before it stays at
// the text's size, set beside the letter's top.
TEST_F(PrintedBook, ADropCapLeavesTheOpeningQuoteAtTextSize) {
    PrintBook book;
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, "\"Well, Prince, " + kWords + kWords + "\n"));
    auto result = run(book, R"({"chapters":{"dropCapFirstParagraph":true}})");
    ASSERT_TRUE(result);
    const auto pages = read_pages(result->pdfPath);
    const int at = page_with(pages, "\u201CWell, Prince");
    ASSERT_GT(at, 0) << all_text(pages);
    const TextLine* beside = line_starting(pages, "\u201CWell, Prince");
    ASSERT_TRUE(beside) << all_text(pages);
    // The quote hangs in the margin, the letter stands from it.
    const InkBox quote = ink_within(result->pdfPath, at, 30, beside->y0 - 6, 54, beside->y0 + 80);
    const InkBox letter = ink_within(result->pdfPath, at, 54, beside->y0 - 6, beside->x0 + 1, beside->y0 + 80);
    ASSERT_TRUE(letter.found() && quote.found()) << all_text(pages);
    const double line_height = beside->y1 - beside->y0;
    EXPECT_GT(letter.y1 - letter.y0, 2.5 * line_height);
    EXPECT_LT(quote.y1 - quote.y0, 1.2 * line_height);
    EXPECT_LE(quote.x1, letter.x0 + 0.5);
    EXPECT_LT(quote.y0, beside->y1) << "beside the first line";
}

// A drop cap whose letter has a tail below the line (Garamond's Q) pushes
// the next paragraph down by that tail; a letter without one does not.
TEST_F(PrintedBook, ADropCapsTailKeepsClearOfTheNextParagraph) {
    const auto gap_below = [&](const std::string& opening) {
        PrintBook book;
        book.put("manuscript/chapter-2.md",
                 layout_unit("chapter", "Morning", 2, opening + "uiet, said the ferryman.\n\nNext came the boats.\n"));
        const auto pages = typeset(
            book, R"({"chapters":{"dropCapFirstParagraph":true},"typography":{"bodyFontFamily":"Garamond"}})");
        const TextLine* beside = line_starting(pages, opening + "uiet, said");
        const TextLine* next = line_starting(pages, "Next came");
        return beside && next ? next->y0 - beside->y0 : -1.0;
    };
    const double plain = gap_below("O");
    const double tailed = gap_below("Q");
    ASSERT_GT(plain, 0);
    EXPECT_GT(tailed, plain + 3) << "the Q's tail runs into the next line";
}

// Pandoc's bracketed span prints its text; a table's caption line prints as
// its caption, above it; neither shows its attributes.
TEST_F(PrintedBook, SpansAndTableCaptionsPrintTheirText) {
    // With a blank line before the caption, and without one, where the
    // parser reads the caption line as one more row.
    for (const char* gap : {"\n\n", "\n"}) {
        SCOPED_TRACE(gap);
        PrintBook book;
        book.put("manuscript/chapter-2.md",
                 layout_unit("chapter", "Morning", 2,
                             "As [Patrick Henry]{#hp-natural-rights} said, [a *bold* claim]{.claim lang=en} [kept] "
                             "here.\n\n| State | Number |\n|---|---:|\n| Ohio | 25,279 |" + std::string(gap) +
                                 ": Statistics of the Free Colored Population {#tbl-stats}\n\nAfter the table.\n"));
        const auto pages = typeset(book, "{}");
        const std::string all = all_text(pages);
        EXPECT_NE(all.find("As Patrick Henry said, a bold claim [kept] here."), std::string::npos) << all;
        for (const char* syntax : {"{#", "{.", "\n: Statistics"}) EXPECT_EQ(all.find(syntax), std::string::npos) << syntax;
        const TextLine* caption = line_starting(pages, "Table 1: Statistics of the Free Colored Population");
        const TextLine* header = line_starting(pages, "State Number");
        const TextLine* last = line_starting(pages, "Ohio");
        ASSERT_TRUE(caption && header && last) << all;
        EXPECT_LT(caption->y1, header->y0);
        EXPECT_TRUE(line_starting(pages, "After the table."));
    }
}


std::string pdf_fonts(const BookFixture& book) {
    const auto fonts = run_program({"pdffonts", book.path() + "/.folionest/build/book-preview/book-preview.pdf"}, {}, true);
    return fonts.ok() ? fonts.out : std::string();
}

// The drop cap takes only the first letter: the rest of the first word
// keeps its emphasis and its note, and the paragraph its line breaks.
TEST_F(PrintedBook, ADropCapKeepsTheFirstWordsMarksNotesAndLineBreaks) {
    PrintBook book;
    book.put("manuscript/chapter-1.md",
             layout_unit("chapter", "One", 1, "Winter[^w] came early that year. " + kWords + "\n\n[^w]: The winter of 1812.\n"));
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Two", 2, "*Never* again. " + kWords + "\n"));
    book.put("manuscript/chapter-3.md", layout_unit("chapter", "Three", 3, "**Nobody** came. " + kWords + "\n"));
    book.put("manuscript/chapter-4.md",
             layout_unit("chapter", "Four", 4, "Dear Brother,\\\nThe oil is low,\\\nThe nights are long.\n"));
    // Bold and italic print nowhere else in the body's face.
    const auto pages = typeset(book, R"({"chapters":{"dropCapFirstParagraph":true},
        "typography":{"bodyFontFamily":"Palatino","headingFontFamily":"Helvetica"}})");
    const std::string all = all_text(pages);
    const TextLine* winter = line_starting(pages, "Winter");
    ASSERT_TRUE(winter) << all;
    EXPECT_TRUE(winter->text.starts_with("Winter 1 came early")) << winter->text;
    EXPECT_NE(all.find("The winter of 1812."), std::string::npos) << all;
    EXPECT_TRUE(line_starting(pages, "Never again."));
    EXPECT_TRUE(line_starting(pages, "Nobody came."));
    const std::string fonts = pdf_fonts(book);
    EXPECT_NE(fonts.find("TeXGyrePagella-Italic"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("TeXGyrePagella-Bold-"), std::string::npos) << fonts;
    for (const char* line : {"Dear Brother,", "The oil is low,", "The nights are long."}) {
        const TextLine* found = line_starting(pages, line);
        ASSERT_TRUE(found) << line << "\n" << all;
        EXPECT_EQ(found->text, line);
    }
}

// A paragraph wholly in Hebrew reads right to left in an English book: its
// full stop at the left end of its last line, that line against the right
// margin; with a drop cap, the letter stands at the right.
TEST_F(PrintedBook, AHebrewParagraphRunsRightToLeft) {
    PrintBook book;
    const std::string hebrew = "בראשית ברא אלהים את השמים ואת הארץ והארץ היתה תהו ובהו וחשך על פני תהום ורוח אלהים "
                               "מרחפת על פני המים ויאמר אלהים יהי אור ויהי אור סוף.";
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, kWords + "\n\n" + hebrew + "\n"));
    book.put("manuscript/chapter-3.md", layout_unit("chapter", "Noon", 3, hebrew + "\n"));
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        auto result = run(book, drop ? R"({"chapters":{"dropCapFirstParagraph":true}})" : "{}");
        ASSERT_TRUE(result);
        const auto words = read_words(result->pdfPath);
        // The text area runs from 54pt to 378pt on a 6in page.
        const PrintedWord* stop = nullptr;
        for (const auto& word : words)
            if (!stop && (word.text.find("ףוס") != std::string::npos || word.text.find("סוף") != std::string::npos)) stop = &word;
        ASSERT_TRUE(stop);
        EXPECT_TRUE(stop->text.starts_with(".")) << stop->text;
        double right = 0, left = 1000;
        for (const auto& word : words)
            if (word.page == stop->page && std::abs(word.y1 - stop->y1) < 1) {
                right = std::max(right, word.x1);
                left = std::min(left, word.x0);
            }
        EXPECT_NEAR(right, 378, 1.5) << "the last line stands against the right margin";
        EXPECT_NEAR(left, stop->x0, 0.1) << "the full stop ends the line at its left";
        if (drop) {
            // The letter ב of chapter 3 stands right of the words beside
            // it, drawn; the text keeps its word whole.
            const PrintedWord* first = nullptr;
            for (const auto& word : words)
                if (word.text.find("תישארב") != std::string::npos || word.text.find("בראשית") != std::string::npos) first = &word;
            ASSERT_TRUE(first);
            const InkBox letter = ink_within(result->pdfPath, first->page, first->x1 - 1, first->y0 - 6, 382, first->y0 + 80);
            ASSERT_TRUE(letter.found());
            // Taller than a line of text (a Hebrew letter stands lower than a Latin capital).
            EXPECT_GT(letter.y1 - letter.y0, first->y1 - first->y0);
            EXPECT_GT(letter.x0, 340);
            EXPECT_NEAR(letter.x1, 378, 2);
        }
    }
}

// The contents lists the chapters' titles, with their numbers when numbers
// show; a contents with nothing to list is left out.
TEST_F(PrintedBook, TheContentsListsChapterTitles) {
    PrintBook book;
    const auto contents_of = [&](const char* settings) {
        const auto pages = typeset(book, settings);
        std::string text;
        for (const auto& page : pages)
            if (!page.lines.empty() && page.lines.front().text == "Contents")
                for (const auto& line : page.lines) text += line.text + "\n";
        return text;
    };
    const std::string numbered = contents_of("{}");
    EXPECT_NE(numbered.find("Chapter 2: Morning"), std::string::npos) << numbered;
    EXPECT_NE(numbered.find("Chapter 3: Noon"), std::string::npos) << numbered;
    const std::string titles = contents_of(R"({"chapters":{"showChapterNumber":false}})");
    EXPECT_NE(titles.find("Morning"), std::string::npos) << titles;
    EXPECT_NE(titles.find("Noon"), std::string::npos) << titles;
    EXPECT_EQ(titles.find("Chapter"), std::string::npos) << titles;
    for (int i = 1; i <= 3; ++i) book.put("manuscript/chapter-" + std::to_string(i) + ".md", layout_unit("chapter", "", i, kWords + "\n"));
    const auto pages = typeset(book, R"({"chapters":{"showChapterNumber":false}})");
    EXPECT_EQ(all_text(pages).find("Contents"), std::string::npos) << all_text(pages);
}

// A picture missing from the book prints as a box, and the preview and the
// export name it and its chapter.
TEST_F(PrintedBook, MissingPicturesAreNamedInTheWarnings) {
    PrintBook book;
    book.put("manuscript/chapter-2.md",
             layout_unit("chapter", "Morning", 2, "![The map](images/map.png)\n\n" + kWords + "\n\n![Again](images/map.png)\n"));
    for (const bool exported : {false, true}) {
        ScopedPathFirst path(testing::real_typst_folder());
        Json settings = default_book_layout_settings();
        auto result = generate_book_preview_pdf({book.path(), settings, exported});
        ASSERT_TRUE(result) << result.error();
        // Named once, though used twice.
        EXPECT_EQ(std::ranges::count(result->warnings,
                                     "The picture images/map.png in \u201CMorning\u201D is missing from the book, so it prints as a box."),
                  1)
            << core::join(result->warnings, "\n");
        EXPECT_NE(all_text(read_pages(result->pdfPath)).find("Missing image asset: images/map.png"), std::string::npos);
    }
}

// The chapter label and the contents' title follow the book's language;
// English where the language has no words here.
TEST_F(PrintedBook, ChapterLabelsFollowTheBooksLanguage) {
    for (const auto& [lang, label, contents] : {std::tuple{"de", "Kapitel 2", "Inhalt"}, {"ru", "Глава 2", "Содержание"},
                                                {"sw", "Chapter 2", "Contents"}}) {
        SCOPED_TRACE(lang);
        PrintBook book;
        book.put("book.md", std::string("---\ntitle: Small Book\nlang: ") + lang + "\n---\n");
        const std::string all = all_text(typeset(book, "{}"));
        EXPECT_NE(all.find(std::string(label) + "\nMorning"), std::string::npos) << all;
        EXPECT_NE(all.find(std::string(contents) + "\n"), std::string::npos) << all;
    }
}

// Table cells are set ragged and unhyphenated; a table of many columns is
// set smaller rather than let its words run over the next cell.
TEST_F(PrintedBook, TableCellsNeverOverprint) {
    PrintBook book;
    std::string table = "| State | Population in 1850 | Massachusetts | Connecticut | Pennsylvania | Mississippi |\n|---|---|---|---|---|---|\n";
    for (int r = 0; r < 3; ++r)
        table += "| Massachusetts | Population of the free colored | Representatives | Commonwealth | Philadelphia | Independence |\n";
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, table + "\nAfter.\n"));
    for (const char* trim : {"6x9", "5x8"}) {
        SCOPED_TRACE(trim);
        auto result = run(book, std::string(R"({"trimSizePreset":")") + trim + "\"}");
        ASSERT_TRUE(result);
        const auto words = read_words(result->pdfPath);
        std::vector<const PrintedWord*> cells;
        for (const auto& word : words)
            if (word.page > 2) cells.push_back(&word);  // past the title page and the contents
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Typst marks a hyphenated break with a soft hyphen.
            EXPECT_FALSE(cells[i]->text.ends_with("-") || cells[i]->text.ends_with("\u00AD")) << cells[i]->text;
            for (std::size_t j = i + 1; j < cells.size(); ++j) {
                const PrintedWord& a = *cells[i];
                const PrintedWord& b = *cells[j];
                if (a.page != b.page) continue;
                const double across = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
                const double down = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
                EXPECT_FALSE(across > 0.5 && down > 1) << a.text << " / " << b.text;
            }
        }
        double right = 0;
        for (const PrintedWord* word : cells) right = std::max(right, word->x1);
        EXPECT_LT(right, std::string(trim) == "6x9" ? 379 : 307) << "within the measure";
    }
}

// Letters a face lacks print in a face of the same kind that has them, not
// in the Chinese face, and the warnings say which.
TEST_F(PrintedBook, LettersAFaceLacksPrintInALatinFaceAndAreNamed) {
    PrintBook book;
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "The Keeper's Log", 2, "Он сказал: \"Да.\" " + kWords + "\n"));
    auto result = run(book, R"({"typography":{"bodyFontFamily":"Garamond","headingFontFamily":"Garamond"}})");
    ASSERT_TRUE(result);
    const std::string all = all_text(read_pages(result->pdfPath));
    EXPECT_NE(all.find("The Keeper\u2019s Log"), std::string::npos) << all;
    const std::string fonts = pdf_fonts(book);
    EXPECT_EQ(fonts.find("CJK"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("LinLibertine"), std::string::npos) << fonts;
    const std::string warnings = core::join(result->warnings, "\n");
    EXPECT_NE(warnings.find("\u2019 (U+2019) prints in Linux Libertine O, since Garamond prints as EB Garamond, which has no bold for it."),
              std::string::npos)
        << warnings;
}

// Part titles stand centred like chapter titles.
TEST_F(PrintedBook, PartTitlesAreCentred) {
    PrintBook book;
    book.put("manuscript/act-0.md", layout_unit("act", "Part One", 0, ""));
    const auto pages = typeset(book, "{}");
    const TextLine* part = nullptr;
    for (const auto& page : pages)
        for (const auto& line : page.lines)
            if (line.text == "Part One") part = &line;
    ASSERT_TRUE(part) << all_text(pages);
    EXPECT_NEAR((part->x0 + part->x1) / 2, 216, 1.5);
}

// A blank line between scenes that falls at a page turn would not show:
// the ornament stands there instead, and only there.
TEST_F(PrintedBook, ABlankSceneBreakAtAPageTurnSetsTheOrnament) {
    PrintBook book;
    std::string body;
    for (int i = 1; i <= 24; ++i) body += "Scene " + std::to_string(i) + ". " + kWords + "\n\n* * *\n\n";
    book.put("manuscript/chapter-2.md", layout_unit("chapter", "Morning", 2, body + "The end.\n"));
    const auto pages = typeset(book, R"({"sceneBreak":{"style":"blank-line"}})");
    int ornaments = 0;
    for (const auto& page : pages) {
        std::vector<const TextLine*> body_lines;
        for (const auto& line : page.lines)
            if (line.y0 >= 54 && line.y1 <= page.height - 54) body_lines.push_back(&line);
        for (std::size_t i = 0; i < body_lines.size(); ++i) {
            if (body_lines[i]->text != "* * *") continue;
            ++ornaments;
            EXPECT_TRUE(i == 0 || i + 1 == body_lines.size()) << "an ornament in the middle of a page";
        }
    }
    EXPECT_GE(ornaments, 1);
}

}  // namespace
}  // namespace folionest::layout
