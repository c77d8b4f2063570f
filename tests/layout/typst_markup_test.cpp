#include <gtest/gtest.h>

#include "layout/typst_markup.hpp"
#include "layout_support.hpp"

namespace folionest::layout {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::string par(const std::string& literal) { return "#par[#folionest-text(" + literal + ")]\n\n"; }
std::string missing(const std::string& name) {
    return "#block(stroke: 0.8pt + rgb(\"#B85C5C\"), fill: rgb(\"#F8E7E4\"), inset: 8pt, radius: 2pt)[#text(fill: "
           "rgb(\"#8D2F2F\"), weight: \"bold\")[Missing image asset: #folionest-text(\"" + name +
           "\")]#linebreak()#text(fill: rgb(\"#8D2F2F\"), size: 8pt)[Expected in project assets: #folionest-text(\"" +
           name + "\")]]";
}

TEST(TypstMarkupTest, StringLiteralEscapesAsTypstReadsThem) {
    EXPECT_EQ(typst_string_literal("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(typst_string_literal("l\nr\rt\t"), R"("l\nr\rt\t")");
    EXPECT_EQ(typst_string_literal(std::string("\b\f\x01\x1f", 4)), R"("\u{8}\u{c}\u{1}\u{1f}")");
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
        write_file(dir / "images/dragon.png", "png");
        write_file(dir / "assets/images/creatures/wyrm.png", "png");
        write_file(dir / "assets/images/dragon.png", "png");
        write_file(outside / "secret.png", "png");
        fs::create_symlink(outside / "secret.png", dir / "images/linked.png");
    }
    std::string markup(std::string_view text, bool drop_cap = false, const std::vector<ImageLayout>& rows = {}) {
        return typst_body_markup(dir.path(), "manuscript/chapter-1.md", text, drop_cap, rows);
    }
    TempDir dir;
    TempDir outside;
};

TEST_F(TypstMarkupBook, BlocksHeadingsListsAndImages) {
    const std::string fig_dragon = "image(\"../../../images/dragon.png\", width: 300pt)";
    const MarkupCase cases[] = {
        {"empty", "", false, ""},
        {"blank lines", "\n  \n\n", false, ""},
        {"heading 1", "# Title\n", false, "#heading(level: 1, outlined: false)[#folionest-text(\"Title\")]\n\n"},
        {"closed heading", "## Title ##", false, "#heading(level: 2, outlined: false)[#folionest-text(\"Title\")]\n\n"},
        {"level five", "##### Notes", false, "#heading(level: 4, outlined: false)[#folionest-text(\"Notes\")]\n\n"},
        {"seven hashes", "####### Seven", false, par("\"####### Seven\"")},
        {"no space", "#Tag", false, par("\"#Tag\"")},
        {"trailing hash", "# Learning C#", false,
         "#heading(level: 1, outlined: false)[#folionest-text(\"Learning C\")]\n\n"},
        {"heading with text", "# Title\nText", false, par("\"# Title Text\"")},
        {"list", "- one\n- two", false, par("\"• one • two\"")},
        {"quote and crlf", "> quoted\r\nmore\r\n\r\nnext", false, par("\"quoted more\"") + par("\"next\"")},
        {"asterisks", "* * *", false, par("\"• * *\"")},
        {"emphasis", "a *b* `c`", false, par("\"a *b* `c`\"")},
        {"drop cap once", "# H\n\nFirst\n\nSecond", true,
         "#heading(level: 1, outlined: false)[#folionest-text(\"H\")]\n\n"
         "#dropcap(height: 3, gap: 2pt)[#folionest-text(\"First\")]\n\n" + par("\"Second\"")},
        {"image splits block", "before\n![x](nowhere.png) after\nthird", false,
         par("\"before\"") + missing("nowhere.png") + "\n\n" + par("\"after third\"")},
        {"sized image", "![A dragon|300](images/dragon.png)", false,
         "#figure(" + fig_dragon + ", caption: [#folionest-text(\"A dragon\")])\n\n"},
        {"two sizes", "![|50%x2in](images/dragon.png)", false,
         "#figure(image(\"../../../images/dragon.png\", width: 50%, height: 2in, fit: \"contain\"))\n\n"},
        {"px pair", "![d|300x200](images/dragon.png)", false,
         "#figure(image(\"../../../images/dragon.png\", width: 300pt, height: 200pt, fit: \"contain\"), caption: "
         "[#folionest-text(\"d\")])\n\n"},
        {"capital X is no size", "![d|300X200](images/dragon.png)", false,
         "#figure(image(\"../../../images/dragon.png\"), caption: [#folionest-text(\"d|300X200\")])\n\n"},
        {"embed in assets", "![[wyrm.png]]", false,
         "#figure(image(\"../../../assets/images/creatures/wyrm.png\"), caption: [#folionest-text(\"wyrm.png\")])\n\n"},
        {"embed sized", "![[wyrm.png|300]]", false,
         "#figure(image(\"../../../assets/images/creatures/wyrm.png\", width: 300pt), caption: "
         "[#folionest-text(\"wyrm.png\")])\n\n"},
        {"embed caption", "![[wyrm.png|A red dragon]]", false,
         "#figure(image(\"../../../assets/images/creatures/wyrm.png\"), caption: "
         "[#folionest-text(\"A red dragon\")])\n\n"},
        {"empty embed", "![[]]", false, par("\"![[]]\"")},
        {"external", "![x](https://example.com/a.png)", false, missing("https://example.com/a.png") + "\n\n"},
        {"out of the book", "![x](../secret.png)", false, missing("../secret.png") + "\n\n"},
        {"link leading out", "![x](images/linked.png)", false, missing("images/linked.png") + "\n\n"},
        {"empty image", "![]()", false, missing("unknown image asset") + "\n\n"},
        {"two images on a line", "![a](images/dragon.png) ![b](gone.png)", false,
         "#figure(image(\"../../../images/dragon.png\"), caption: [#folionest-text(\"a\")])\n\n" +
             par("\"![b](gone.png)\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markup(c.text, c.drop_cap), c.expected);
    }
}

TEST_F(TypstMarkupBook, LayoutRowsPlaceAndCaptionImages) {
    ImageLayout row;
    row.imageSrc = "assets/images/dragon.png";
    row.widthPercent = 60;
    row.alignment = "right";
    row.caption = "The dragon";
    EXPECT_EQ(markup("![Dragon|300](assets/images/dragon.png)", false, {row}),
              "#block(width: 100%)[#align(right)[#block(width: 60%)[#image(\"../../../assets/images/dragon.png\", "
              "width: 100%)\n#v(0.25em)\n#align(center)[#folionest-text(\"The dragon\")]]]]\n\n");
    row.caption.reset();
    row.widthPercent = 50;
    row.alignment = "middle";
    EXPECT_EQ(markup("![Dragon](assets/images/dragon.png)", false, {row}),
              "#block(width: 100%)[#align(center)[#block(width: 100%)[#image(\"../../../assets/images/dragon.png\", "
              "width: 100%)\n]]]\n\n");
    row.imageSrc = "gone.png";
    row.alignment = "left";
    EXPECT_EQ(markup("![Gone](gone.png)", false, {row}), "#align(left)[" + missing("gone.png") + "]\n\n");
}

TEST(TypstMarkupSizeTest, SizeSpecsAndLengths) {
    EXPECT_EQ(parse_image_size_spec("300")->width, "300px");
    EXPECT_EQ(parse_image_size_spec(" 2.5in ")->width, "2.5in");
    EXPECT_EQ(parse_image_size_spec("300x200")->height, "200px");
    EXPECT_EQ(parse_image_size_spec("50%x2in")->height, "2in");
    for (const char* bad : {"", "0", "-5", "wide", "300X200", "1.2.3", "300xfoo", "3em"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_image_size_spec(bad));
    }
    EXPECT_EQ(typst_image_length("300px"), "300pt");
    EXPECT_EQ(typst_image_length("2cm"), "2cm");
    EXPECT_FALSE(typst_image_length("3em"));
    EXPECT_EQ(last_path_segment("a/b/ c.png "), "c.png");
    EXPECT_EQ(last_path_segment("a/b/ /"), "b");
    EXPECT_EQ(last_path_segment(" / "), " / ");
}

}  // namespace
}  // namespace folionest::layout
