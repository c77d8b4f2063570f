/*
 * Compares the Typst markup made from a unit's Markdown with the exact text expected. The helpers
 * below build the pieces that recur: paragraphs, figures and the boxes that stand in for pictures.
 * The TypstMarkupBook fixture lays out a small book on disk, since picture links are looked up
 * among real files, and its markup() runs one unit through typst_body_markup. Some tests add files
 * of their own before calling it, and one passes a PreviewPictures so that two units share a
 * single walk of the picture folder. String literals and size specs are tested apart, without a
 * book.
 */
#include <gtest/gtest.h>

#include "layout/typst_markup.hpp"
#include "layout_support.hpp"
#include "support/pictures.hpp"

namespace folionest::layout {
namespace {

namespace fs = std::filesystem;
using testing::png_bytes;
using testing::TempDir;
using testing::write_file;

// The literal is a Typst string that brings its own quotes. This is the plain form, for a
// paragraph that follows another one.
std::string par(const std::string& literal) { return "#par[#folionest-text(" + literal + ")]\n\n"; }
// The first paragraph of a unit, or of a scene after a break, is set flush left.
std::string first(const std::string& literal) {
    return "#par(first-line-indent: 0pt)[#folionest-text(" + literal + ")]\n\n";
}
// A picture in a figure, measured with its caption so that both fit the page.
std::string figure(const std::string& path, const std::string& caption, const std::string& args = "") {
    // The link climbs three folders before it enters the book, so "art/map.png" is written as
    // "../../../art/map.png".
    const std::string image = "\"../../../" + path + "\"";
    // Without a caption there is nothing to measure beside the picture and no caption argument at
    // all. args starts with its own comma, as in ", width: 300pt", because it follows another
    // argument in both forms.
    if (caption.empty()) return "#figure(folionest-picture(" + image + args + "))\n\n";
    const std::string text = "#folionest-text(\"" + caption + "\")";
    // The caption is written twice: once for measuring, behind a "Figure 99: " that takes up room
    // for the label Typst puts in front, and once as the figure's real caption.
    return "#figure(folionest-picture(" + image + ", caption: [Figure 99: " + text + "]" + args + "), caption: [" + text +
           "])\n\n";
}
// A paragraph after a picture or a drop cap keeps its first-line indent.
std::string indented(const std::string& literal) {
    // Typst by itself indents only a paragraph that follows another paragraph; all: true lifts
    // that rule. The context call is needed to read the amount in force at that place, so that it
    // is kept.
    return "#context par(first-line-indent: (amount: par.first-line-indent.amount, all: true))[#folionest-text(" +
           literal + ")]\n\n";
}
// Ends without the blank line, because an aligned box has to be closed with a bracket first; the
// other callers add the line breaks themselves.
std::string missing(const std::string& name) {
    return "#block(stroke: 0.8pt + rgb(\"#B85C5C\"), fill: rgb(\"#F8E7E4\"), inset: 8pt, radius: 2pt)[#text(fill: "
           "rgb(\"#8D2F2F\"), weight: \"bold\")[Missing image asset: #folionest-text(\"" + name +
           "\")]#linebreak()#text(fill: rgb(\"#8D2F2F\"), size: 8pt)[Expected in project assets: #folionest-text(\"" +
           name + "\")]]";
}
std::string unusable(const std::string& name, const std::string& why) {
    return "#block(stroke: 0.8pt + rgb(\"#B85C5C\"), fill: rgb(\"#F8E7E4\"), inset: 8pt, radius: 2pt)[#text(fill: "
           "rgb(\"#8D2F2F\"), weight: \"bold\")[Unusable image asset: #folionest-text(\"" + name +
           "\")]#linebreak()#text(fill: rgb(\"#8D2F2F\"), size: 8pt)[#folionest-text(\"" + why + "\")]]";
}

TEST(TypstMarkupTest, StringLiteralEscapesAsTypstReadsThem) {
    EXPECT_EQ(typst_string_literal("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(typst_string_literal("l\nr\rt\t"), R"("l\nr\rt\t")");
    EXPECT_EQ(typst_string_literal(std::string("\b\f\x01\x1f", 4)), R"("\u{8}\u{c}\u{1}\u{1f}")");
    // Inside a string, #, $ and * mean nothing to Typst, so they stay bare, as does the accented
    // letter.
    EXPECT_EQ(typst_string_literal("#set $x$ *é*"), "\"#set $x$ *é*\"");
}

struct MarkupCase {
    const char* name;
    const char* text;
    bool drop_cap;
    std::string expected;
};

class TypstMarkupBook : public ::testing::Test {
protected:
    void SetUp() override {
        // dragon.png exists in two folders, so a case shows by its path which of them was found;
        // wyrm.png lies one folder further down, where an embed finds it by name alone.
        write_file(dir / "images/dragon.png", png_bytes());
        write_file(dir / "assets/images/creatures/wyrm.png", png_bytes());
        write_file(dir / "assets/images/dragon.png", png_bytes());
        write_file(outside / "secret.png", png_bytes());
        // The link's target is a picture like the others, so the case that uses it is refused for
        // leading out of the book and not for its contents.
        fs::create_symlink(outside / "secret.png", dir / "images/linked.png");
    }
    std::string markup(std::string_view text, bool drop_cap = false, const std::vector<ImageLayout>& rows = {}) {
        return typst_body_markup(dir.path(), "manuscript/chapter-1.md", text, drop_cap, rows);
    }
    TempDir dir;
    TempDir outside;
};

TEST_F(TypstMarkupBook, BlocksHeadingsListsAndImages) {
    // Level five is set as four, while seven hashes are no heading in Markdown and stay text. A
    // size after the bar must be read whole: 300 gives a width of 300pt, 300x200 gives both sides
    // with fit "contain", and 300X200 remains part of the caption. A picture inside a block splits
    // it, so the text behind the picture becomes a paragraph of its own, joined to the line after
    // it and indented: "after third".
    const MarkupCase cases[] = {
        {"empty", "", false, ""},
        {"blank lines", "\n  \n\n", false, ""},
        {"heading 1", "# Title\n", false, "#heading(level: 1, outlined: false)[#folionest-text(\"Title\")]\n\n"},
        {"closed heading", "## Title ##", false, "#heading(level: 2, outlined: false)[#folionest-text(\"Title\")]\n\n"},
        {"level five", "##### Notes", false, "#heading(level: 4, outlined: false)[#folionest-text(\"Notes\")]\n\n"},
        {"seven hashes", "####### Seven", false, first("\"####### Seven\"")},
        {"no space", "#Tag", false, first("\"#Tag\"")},
        {"trailing hash", "# Learning C#", false,
         "#heading(level: 1, outlined: false)[#folionest-text(\"Learning C#\")]\n\n"},
        {"heading with text", "# Title\nText", false,
         "#heading(level: 1, outlined: false)[#folionest-text(\"Title\")]\n\n" + first("\"Text\"")},
        {"list", "- one\n- two", false, "#list(tight: true, [#folionest-text(\"one\")], [#folionest-text(\"two\")])\n\n"},
        {"quote and crlf", "> quoted\r\nmore\r\n\r\nnext", false,
         "#quote(block: true)[#set par(first-line-indent: 0pt)\n#folionest-text(\"quoted more\")]\n\n" + first("\"next\"")},
        {"asterisks", "* * *", false, "#folionest-scene-break(\"* * *\")\n\n"},
        {"emphasis", "a *b* `c`", false, "#par(first-line-indent: 0pt)[#folionest-text(\"a \")#emph[#folionest-text(\"b\")]#folionest-text(\" \")#raw(\"c\")]\n\n"},
        {"drop cap once", "# H\n\nFirst\n\nSecond", true,
         "#heading(level: 1, outlined: false)[#folionest-text(\"H\")]\n\n"
         "#folionest-drop-cap(\"\", \"F\", (([#folionest-text(\"irst\")], \"\"), ))\n\n" + indented("\"Second\"")},
        {"image splits block", "before\n![x](nowhere.png) after\nthird", false,
         first("\"before\"") + missing("nowhere.png") + "\n\n" + indented("\"after third\"")},
        {"sized image", "![A dragon|300](images/dragon.png)", false,
         figure("images/dragon.png", "A dragon", ", width: 300pt")},
        {"two sizes", "![|50%x2in](images/dragon.png)", false,
         figure("images/dragon.png", "", ", width: 50%, height: 2in, fit: \"contain\"")},
        {"px pair", "![d|300x200](images/dragon.png)", false,
         figure("images/dragon.png", "d", ", width: 300pt, height: 200pt, fit: \"contain\"")},
        {"capital X is no size", "![d|300X200](images/dragon.png)", false, figure("images/dragon.png", "d|300X200")},
        {"embed in assets", "![[wyrm.png]]", false, figure("assets/images/creatures/wyrm.png", "wyrm.png")},
        {"embed sized", "![[wyrm.png|300]]", false,
         figure("assets/images/creatures/wyrm.png", "wyrm.png", ", width: 300pt")},
        {"embed caption", "![[wyrm.png|A red dragon]]", false,
         figure("assets/images/creatures/wyrm.png", "A red dragon")},
        {"empty embed", "![[]]", false, first("\"![[]]\"")},
        {"external", "![x](https://example.com/a.png)", false, missing("https://example.com/a.png") + "\n\n"},
        {"out of the book", "![x](../secret.png)", false, missing("../secret.png") + "\n\n"},
        {"link leading out", "![x](images/linked.png)", false, missing("images/linked.png") + "\n\n"},
        {"empty image", "![]()", false, missing("unknown image asset") + "\n\n"},
        {"two images on a line", "![a](images/dragon.png) ![b](gone.png)", false,
         figure("images/dragon.png", "a") + missing("gone.png") + "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markup(c.text, c.drop_cap), c.expected);
    }
}

// What the Markdown parser reads is typeset, not printed as syntax.
TEST_F(TypstMarkupBook, MarkdownIsTypesetNotPrinted) {
    const std::string t = "#folionest-text(";
    const std::string p = "#par(first-line-indent: 0pt)[";
    // Notes are labelled by their unit and number.
    const std::string note = "<folionest-note-manuscript_2fchapter_2d1_2emd-";
    // In the label, the "/", "-" and "." of the unit's path become _2f, _2d and _2e, their codes
    // in hexadecimal. The first reference carries the note's text and the label, a later one only
    // points to that label, and a note that refers to itself drops the inner reference. A drop cap
    // gets the opening quote, if there is one, then the letter, then pairs of a word and what
    // follows it: "Winter came," and "late." on a new line give "W", "inter" with a space, "came,"
    // with a line break and "late." with nothing.
    const MarkupCase cases[] = {
        {"strong, emphasis, link", "**Pani** _Translated by A._ [the text](https://example.com)", false,
         p + "#strong[" + t + "\"Pani\")]" + t + "\" \")#emph[" + t + "\"Translated by A.\")]" + t +
             "\" the text\")]\n\n"},
        {"escapes and entities", "\\*not\\* &amp; &eacute; &#42;", false, first("\"*not* & é *\"")},
        {"tab and spaces", "foo\tbaz  qux\nnext", false, first("\"foo baz qux next\"")},
        {"hard break", "one\\\ntwo", false, p + t + "\"one\")#linebreak()" + t + "\"two\")]\n\n"},
        {"footnote", "Text[^chapter-01-1] more.\n\n[^chapter-01-1]: The *note*.\n", false,
         p + t + "\"Text\")#footnote[" + t + "\"The \")#emph[" + t + "\"note\")]" + t + "\".\")]" + note + "1>" + t +
             "\" more.\")]\n\n"},
        {"note refers to itself", "A[^x]\n\n[^x]: B[^x]\n", false,
         p + t + "\"A\")#footnote[" + t + "\"B\")]" + note + "1>]\n\n"},
        {"note referred to twice", "A[^x] B[^y] C[^x]\n\n[^x]: X\n\n[^y]: Y\n", false,
         p + t + "\"A\")#footnote[" + t + "\"X\")]" + note + "1>" + t + "\" B\")#footnote[" + t + "\"Y\")]" + note +
             "2>" + t + "\" C\")#footnote(" + note + "1>)]\n\n"},
        {"nested and numbered lists", "- a\n  1. b\n  2. c\n\n3. d\n4. e", false,
         "#list(tight: true, [" + t + "\"a\")\n#enum(tight: true, [" + t + "\"b\")], [" + t + "\"c\")])])\n\n"
         "#enum(tight: true, start: 3, [" + t + "\"d\")], [" + t + "\"e\")])\n\n"},
        {"heading attributes", "# Preface {.unnumbered}\n\n## Notes {#n .x}", false,
         "#heading(level: 1, outlined: false)[" + t + "\"Preface\")]\n\n#heading(level: 2, outlined: false)[" + t +
             "\"Notes\")]\n\n"},
        {"fenced div", "::: {.dedication}\nFor Ann.\n:::\n\n::::: note\nKept\n:::::", false,
         first("\"For Ann.\"") + par("\"Kept\"")},
        {"code keeps fence-like lines", "```\n::: x\n```", false, "#raw(block: true, \"::: x\")\n\n"},
        {"html blocks", "<div class=\"dedication\">\n\nFor Ann.\n\n</div>\n\n<p style=\"text-align:center\">The "
                        "&amp; End</p>\n\n<!-- a note to self -->",
         false, first("\"For Ann.\"") + par("\"The & End\"")},
        {"inline html", "a <span class=\"x\">b</span><br>c", false,
         p + t + "\"a b\")#linebreak()" + t + "\"c\")]\n\n"},
        {"names no HTML element has are text", "She typed <Enter> and waited. <sigh> <bring>", false,
         first("\"She typed <Enter> and waited. <sigh> <bring>\"")},
        {"drop cap on a name in brackets", "<sigh> Nothing.", true, "#folionest-drop-cap(\"\", \"<\", (([" + t +
         "\"sigh>\")], \" \"), ([" + t + "\"Nothing.\")], \"\"), ))\n\n"},
        {"multi-line alt text", "![Counties of\nthe realm](images/dragon.png)", false,
         figure("images/dragon.png", "Counties of the realm")},
        {"picture attributes", "![d](images/dragon.png){width=50%} After.", false,
         figure("images/dragon.png", "d") + first("\"After.\"")},
        {"title", "![](images/dragon.png \"The dragon\")", false, figure("images/dragon.png", "The dragon")},
        {"embed with spaces", "![[red dragon.png]]", false, figure("assets/images/red dragon.png", "red dragon.png")},
        {"table", "| Name | Age |\n|:--|--:|\n| Ann | 3 |\n| Bo |", false,
         "#folionest-table-keep(folionest-table(((\"Name\", \"Ann\"), (\"Age\", \"3\"), ), table(columns: 2, align: (left, right), "
         "table.header([#strong[" + t + "\"Name\")]], [#strong[" + t + "\"Age\")]]), [" + t + "\"Ann\")], [" + t +
             "\"3\")], [" + t + "\"Bo\")], [])))\n\n"},
        {"indented code", "Text\n\n    x = 1\n    y = 2\n", false,
         first("\"Text\"") + "#raw(block: true, \"x = 1\\ny = 2\")\n\n"},
        {"drop cap with markup", "*Eh bien*, mon prince[^a]\n\n[^a]: N\n", true,
         "#folionest-drop-cap(\"\", \"E\", (([#emph[" + t + "\"h\")]], \" \"), ([#emph[" + t + "\"bien\")]" + t +
             "\",\")], \" \"), ([" + t + "\"mon\")], \" \"), ([" + t + "\"prince\")#footnote[" + t + "\"N\")]" + note +
             "1>], \"\"), ))\n\n"},
        // The drop cap keeps the first word's note and the paragraph's line
        // breaks; Chinese breaks between characters, never before "。".
        {"drop cap with a note and line breaks", "Winter[^w] came,\\\nlate.\n\n[^w]: N\n", true,
         "#folionest-drop-cap(\"\", \"W\", (([" + t + "\"inter\")#footnote[" + t + "\"N\")]" + note + "1>], \" \"), ([" + t +
             "\"came,\")], \"\\n\"), ([" + t + "\"late.\")], \"\"), ))\n\n"},
        {"drop cap of Chinese", "天地玄黄。宇", true,
         "#folionest-drop-cap(\"\", \"天\", (([" + t + "\"地\")], \"\"), ([" + t + "\"玄\")], \"\"), ([" + t +
             "\"黄。\")], \"\"), ([" + t + "\"宇\")], \"\"), ))\n\n"},
        {"Hebrew reads right to left", "שלום.\n\nHello.", false,
         "#text(dir: rtl)[" + first("\"שלום.\"").substr(0, first("\"שלום.\"").size() - 2) + "]\n\n" + par("\"Hello.\"")},
        {"drop cap after a quote", "> Q\n\nFirst word", true,
         "#quote(block: true)[#set par(first-line-indent: 0pt)\n" + t + "\"Q\")]\n\n#folionest-drop-cap(\"\", \"F\", (([" + t +
             "\"irst\")], \" \"), ([" + t + "\"word\")], \"\"), ))\n\n"},
        {"no letter for a drop cap", "[^a] starts here[^a]\n\n[^a]: N\n\nNext", true,
         p + "#footnote[" + t + "\"N\")]" + note + "1>" + t + "\" starts here\")#footnote(" + note + "1>)]\n\n" +
             par("\"Next\"")},
        {"drop cap of an HTML block", "<p>\"First\" word</p>", true, "#folionest-drop-cap(\"\u201C\", \"F\", (([" + t +
             "\"irst\u201D\")], \" \"), ([" + t + "\"word\")], \"\"), ))\n\n"},
        {"quotes, not in code", "\"A\" `\"b\" --` c--d", false,
         p + t + "\"\u201CA\u201D \")#raw(\"\\\"b\\\" --\")" + t + "\" c\u2060\u2014d\")]\n\n"},
        {"quotes across emphasis", "*\"Go*,\" he said.", false,
         p + "#emph[" + t + "\"\u201CGo\")]" + t + "\",\u201D he said.\")]\n\n"},
        {"scene break", "One\n\nTwo\n\n---\n\nThree\n\nFour", false,
         first("\"One\"") + par("\"Two\"") + "#folionest-scene-break(\"* * *\")\n\n" + first("\"Three\"") +
             par("\"Four\"")},
        {"spans", "[Patrick *Henry*]{#hp .x} said [so] [it]{lang=en}.", false,
         p + t + "\"Patrick \")#emph[" + t + "\"Henry\")]" + t + "\" said [so] it.\")]\n\n"},
        {"link attributes", "[a](https://x.org){.ext} b", false, first("\"a b\"")},
        {"table caption", "| A |\n|---|\n| 1 |\n\n: The *caption* {#tbl-a}\n\nAfter", false,
         "#folionest-table-keep(figure(kind: table, caption: [" + t + "\"The \")#emph[" + t + "\"caption\")]], folionest-table(((\"A\", \"1\"), ), "
         "table(columns: 1, align: (left,), table.header([#strong[" + t + "\"A\")]]), [" + t + "\"1\")]))))\n\n" +
             first("\"After\"")},
        {"caption line read as a row", "| A | B |\n|---|---|\n| 1 | 2 |\nTable: Cap\n", false,
         "#folionest-table-keep(figure(kind: table, caption: [" + t + "\"Cap\")], folionest-table(((\"A\", \"1\"), (\"B\", \"2\"), ), "
         "table(columns: 2, align: (left, left), table.header([#strong[" + t + "\"A\")]], [#strong[" + t + "\"B\")]]), [" +
             t + "\"1\")], [" + t + "\"2\")]))))\n\n"},
    };
    // Needed by the "embed with spaces" case alone; it has to be there before the loop runs.
    write_file(dir / "assets/images/red dragon.png", png_bytes());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markup(c.text, c.drop_cap), c.expected);
    }
}

// A picture linked from the chapter's own folder, as editors write it; the
// book's root comes first, and nothing outside the book is read.
TEST_F(TypstMarkupBook, PicturesRelativeToTheirChapter) {
    write_file(dir / "art/map.png", png_bytes());
    write_file(dir / "manuscript/part/plate.png", png_bytes());
    // A rival beside the chapter for images/dragon.png, which SetUp also put below the book's
    // root. The root is tried first, so this copy must lose.
    write_file(dir / "manuscript/part/images/dragon.png", png_bytes());
    // From manuscript/part, ../../art/map.png comes out at art/map.png, and the figure shows that
    // shorter path. One more ../ leaves the book, and /etc/hostname lies outside it as well; both
    // boxes repeat the link as it was typed.
    const std::pair<std::string, std::string> cases[] = {
        {"../../art/map.png", figure("art/map.png", "x")},
        {"plate.png", figure("manuscript/part/plate.png", "x")},
        {"images/dragon.png", figure("images/dragon.png", "x")},
        {"../../../secret.png", missing("../../../secret.png") + "\n\n"},
        {"/etc/hostname", missing("/etc/hostname") + "\n\n"},
    };
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target);
        // Called directly because markup() fixes the unit at manuscript/chapter-1.md, and the
        // folder of the unit is what is tested here.
        EXPECT_EQ(typst_body_markup(dir.path(), "manuscript/part/chapter.md", "![x](" + target + ")", false, {}),
                  expected);
    }
}

// Each of these fails the whole book in Typst (the last one after
// allocating 40 GB), so each becomes a box that says why.
TEST_F(TypstMarkupBook, PicturesTypstCannotLoadBecomeBoxes) {
    const std::string png = png_bytes();
    const std::string jpeg = testing::jpeg_bytes(4, 4, "\x10\x20\x30", testing::JpegKind::rgb);
    write_file(dir / "art/square.png", png);
    write_file(dir / "art/notes.png", "a text file, not a picture");
    // A PNG ends with a 12-byte IEND chunk, so taking off 20 bytes also cuts into the chunk before
    // it.
    write_file(dir / "art/cut.png", png.substr(0, png.size() - 20));
    // The same JPEG bytes go under two names: .png contradicts the contents and is refused, while
    // .JPG passes, capitals and all.
    write_file(dir / "art/photo.png", jpeg);
    write_file(dir / "art/photo.JPG", jpeg);
    // At four bytes a pixel, 100000 by 100000 comes to 40 GB, far over the limit of 512 MiB, so
    // the picture must be refused before it is decoded.
    write_file(dir / "art/huge.png", testing::png_claiming(100000, 100000));
    write_file(dir / "art/scan.bmp", "BM");
    const std::string svg_head = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)";
    // The links are looked up from the SVG's own folder, so square.png means art/square.png. Both
    // spellings, xlink:href and href, are followed, and the linked file must itself be a usable
    // picture: notes.png is there, but holds text.
    write_file(dir / "art/links-missing.svg", svg_head + R"(<image xlink:href="gone.png"/></svg>)");
    write_file(dir / "art/links-out.svg", svg_head + R"(<image href="/etc/hostname"/></svg>)");
    write_file(dir / "art/links-square.svg", svg_head + R"(<image href="square.png"/></svg>)");
    write_file(dir / "art/links-text.svg", svg_head + R"(<image href="notes.png"/></svg>)");

    const std::string links = ", which is not a usable picture inside the book.";
    const std::pair<std::string, std::string> cases[] = {
        {"square.png", figure("art/square.png", "x")},
        {"photo.JPG", figure("art/photo.JPG", "x")},
        {"links-square.svg", figure("art/links-square.svg", "x")},
        {"notes.png", unusable("art/notes.png", "The picture format is not recognised.") + "\n\n"},
        {"cut.png", unusable("art/cut.png", "The PNG picture is cut short.") + "\n\n"},
        {"photo.png", unusable("art/photo.png", "The file holds a JPEG picture, but its name says PNG.") + "\n\n"},
        {"huge.png", unusable("art/huge.png", "The decoded picture would need more than 512 MiB.") + "\n\n"},
        {"scan.bmp", unusable("art/scan.bmp", "Pictures in print must be PNG, JPEG, GIF, WebP, SVG or PDF files.") + "\n\n"},
        {"links-missing.svg", unusable("art/links-missing.svg", "The SVG picture links to gone.png" + links) + "\n\n"},
        {"links-out.svg", unusable("art/links-out.svg", "The SVG picture links to /etc/hostname" + links) + "\n\n"},
        {"links-text.svg", unusable("art/links-text.svg", "The SVG picture links to notes.png" + links) + "\n\n"},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(markup("![x](art/" + file + ")"), expected);
    }
    // A row for the picture moves the box as well: the alignment goes around it, and the blank
    // line comes after the closing bracket.
    ImageLayout row;
    row.imageSrc = "art/cut.png";
    row.alignment = "right";
    EXPECT_EQ(markup("![x](art/cut.png)", false, {row}),
              "#align(right)[" + unusable("art/cut.png", "The PNG picture is cut short.") + "]\n\n");
}

// One walk of assets/images serves every picture line, in the same order of
// candidates: the first path of that name below the folder.
TEST_F(TypstMarkupBook, OneWalkOfThePictureFolderServesEveryLine) {
    // b is written before a, so the result cannot rest on the order of creation; sorted by path, a
    // comes first.
    write_file(dir / "assets/images/b/same.png", png_bytes());
    write_file(dir / "assets/images/a/same.png", png_bytes());
    write_file(dir / "assets/images/.hidden/other.png", png_bytes());
    // Holds what the walk found and is passed to both calls below, which is what lets the second
    // call answer from the first one's walk.
    PreviewPictures pictures(dir.path());
    const std::string one = typst_body_markup(dir.path(), "manuscript/one.md", "![[same.png]]", false, {}, pictures);
    EXPECT_EQ(one, figure("assets/images/a/same.png", "same.png"));
    // Walked already: a picture added now is not seen by this preview.
    write_file(dir / "assets/images/late.png", png_bytes());
    // The file is on disk by now, so the missing box proves that the folder was not walked again.
    EXPECT_EQ(typst_body_markup(dir.path(), "manuscript/two.md", "![[late.png]]", false, {}, pictures),
              missing("late.png") + "\n\n");
    EXPECT_EQ(pictures.named("same.png").size(), 2u);
    EXPECT_TRUE(pictures.named("other.png").empty());
}

TEST_F(TypstMarkupBook, LayoutRowsPlaceAndCaptionImages) {
    ImageLayout row;
    row.imageSrc = "assets/images/dragon.png";
    row.widthPercent = 60;
    row.alignment = "right";
    row.caption = "The dragon";
    // The row overrules the Markdown: its 60 percent replaces the 300 after the bar, and its
    // caption replaces the alt text. The picture sits in an inner block of that width, so width:
    // 100% there means all of those 60 percent. The caption is set by hand below the picture, and
    // the same 0.25em between them is passed as the gap.
    EXPECT_EQ(markup("![Dragon|300](assets/images/dragon.png)", false, {row}),
              "#block(width: 100%)[#align(right)[#block(width: 60%)[#folionest-picture(\"../../../assets/images/"
              "dragon.png\", caption: [#folionest-text(\"The dragon\")], gap: 0.25em, width: 100%)\n#v(0.25em)\n"
              "#align(center)[#folionest-text(\"The dragon\")]]]]\n\n");
    // Without a caption in the row none is printed, not even the alt text. A width of 50 comes out
    // as 100% and the alignment "middle" as center, so neither value reaches Typst as given.
    row.caption.reset();
    row.widthPercent = 50;
    row.alignment = "middle";
    EXPECT_EQ(markup("![Dragon](assets/images/dragon.png)", false, {row}),
              "#block(width: 100%)[#align(center)[#block(width: 100%)[#folionest-picture(\"../../../assets/images/"
              "dragon.png\", width: 100%)\n]]]\n\n");
    // A missing picture keeps the row's alignment, but no block of the row's width is put around
    // the box.
    row.imageSrc = "gone.png";
    row.alignment = "left";
    EXPECT_EQ(markup("![Gone](gone.png)", false, {row}), "#align(left)[" + missing("gone.png") + "]\n\n");
}

TEST(TypstMarkupSizeTest, SizeSpecsAndLengths) {
    // A bare number is taken as pixels, and a pair is split at a small x into width and height.
    EXPECT_EQ(parse_image_size_spec("300")->width, "300px");
    EXPECT_EQ(parse_image_size_spec(" 2.5in ")->width, "2.5in");
    EXPECT_EQ(parse_image_size_spec("300x200")->height, "200px");
    EXPECT_EQ(parse_image_size_spec("50%x2in")->height, "2in");
    // One bad half spoils the whole pair, as in 300xfoo, and a unit that Typst knows may still be
    // refused: 3em is not among those taken here.
    for (const char* bad : {"", "0", "-5", "wide", "300X200", "1.2.3", "300xfoo", "3em"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_image_size_spec(bad));
    }
    // Typst has no px unit, so pixels become points one for one, while 2cm passes unchanged.
    EXPECT_EQ(typst_image_length("300px"), "300pt");
    EXPECT_EQ(typst_image_length("2cm"), "2cm");
    EXPECT_FALSE(typst_image_length("3em"));
    // Blank segments at the end are skipped, so "a/b/ /" goes back to b. When there are only blank
    // segments, the input comes back whole, spaces included.
    EXPECT_EQ(last_path_segment("a/b/ c.png "), "c.png");
    EXPECT_EQ(last_path_segment("a/b/ /"), "b");
    EXPECT_EQ(last_path_segment(" / "), " / ");
}

}  // namespace
}  // namespace folionest::layout
