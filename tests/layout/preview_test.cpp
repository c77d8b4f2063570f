/*
 * Follows a book from its folder to a PDF: Typst source and settings are written to disk, Typst
 * turns the source into a PDF, and the PDF is exported or read back as Base64. Most tests that run
 * Typst put a small shell script first on PATH, so they check paths, messages and file handling
 * without typesetting; the last test uses the real program. Export builds on the source that an
 * earlier compile or generate call left in the build folder, so that order matters. A
 * ScopedPathFirst has to stay in scope for as long as its typst should be found.
 */
#include <gtest/gtest.h>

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
using testing::ScopedPathFirst;
using testing::TempDir;
using testing::write_file;
using testing::write_stand_in_typst;

// Relative to the book's root; both book.typ and the preview PDF go here.
const char* kBuild = ".folionest/build/book-preview";

// A stand-in that writes its output argument ($5) and reports on stderr.
constexpr const char* kWritingTypst = "printf '%%PDF-fake' > \"$5\"\nprintf '\\n  warning: small\\n\\n' >&2\n";

// The chapter names an image that is not on disk, and the scene has no title because layout_unit
// leaves out an empty one. Tests rely on both units being counted and on the missing image.
struct PreviewBook : BookFixture {
    PreviewBook() {
        put("book.md", "---\ntitle: \"Small Book\"\nauthor: Ann Writer\n---\n\n# Small Book\n");
        put("manuscript/chapter-1.md", layout_unit("chapter", "The Storm", 1, "It was dark.\n\n![d](dragon.png)\n"));
        put("manuscript/scene-2.md", layout_unit("scene", "", 2, "They came.\n"));
    }
};

TEST(BookPreviewTest, CompileWritesSourceAndSettings) {
    PreviewBook book;
    // Settings sent with the request take effect at once, a5 giving a page 148mm wide, and are
    // saved for the book as well.
    auto result = compile_book_preview({book.path(), Json::parse(R"({"trimSizePreset":"a5"})")});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->typstPath, (book.root() / kBuild / "book.typ").string());
    EXPECT_EQ(result->manuscriptCount, 2u);
    EXPECT_EQ(result->title, "Small Book");
    const std::string source = book.get(std::string(kBuild) + "/book.typ");
    EXPECT_NE(source.find("author: \"Ann Writer\""), std::string::npos);
    EXPECT_NE(source.find("width: 148mm"), std::string::npos);
    // A missing image does not stop the compile; a note naming it is set in its place.
    EXPECT_NE(source.find("Missing image asset: #folionest-text(\"dragon.png\")"), std::string::npos);
    auto saved = get_book_layout_settings(book.path());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->settings["trimSizePreset"], "a5");
}

TEST(BookPreviewTest, EmptyBooksFailWithTheirSentencesAndWriteNothing) {
    BookFixture book;
    EXPECT_EQ(compile_book_preview({book.path(), nullptr}).error(),
              "No manuscript content found. Add chapters or scenes before previewing the book.");
    EXPECT_EQ(generate_book_preview_pdf({book.path(), nullptr, false}).error(),
              "No manuscript content found. Add chapters or scenes before generating a book preview.");
    // The check for content comes before any writing, so an empty book gets no source file.
    EXPECT_FALSE(book.has(std::string(kBuild) + "/book.typ"));
}

TEST(BookPreviewTest, TitleAndAuthorFallBack) {
    TempDir dir;
    const fs::path folder = dir / "my-quiet-book";
    fs::create_directories(folder);
    auto none = read_book_title_and_author(folder);
    ASSERT_TRUE(none);
    // Without a book.md the title is made from the folder name, with hyphens turned into spaces
    // and each word capitalised.
    EXPECT_EQ(none->first, "My Quiet Book");
    EXPECT_EQ(none->second, "");
    write_file(folder / "book.md", "---\ntitle: Named\nauthor: \"\"\n---\n");
    EXPECT_EQ(read_book_title_and_author(folder)->first, "Named");
    EXPECT_EQ(read_book_title_and_author(folder)->second, "");

    // The Summary form writes `author_name`; `author` wins when both are set.
    const std::pair<const char*, const char*> authors[] = {
        {"author_name: Ann Writer\n", "Ann Writer"},
        {"author: \"\"\nauthor_name: Ann Writer\n", "Ann Writer"},
        {"author_name: Ann Writer\nauthor: Pen Name\n", "Pen Name"},
        {"author_name: \"\"\n", ""},
    };
    for (const auto& [front, expected] : authors) {
        write_file(folder / "book.md", std::string("---\ntitle: Named\n") + front + "---\n");
        EXPECT_EQ(read_book_title_and_author(folder)->second, expected) << front;
    }
}

TEST(BookPreviewTest, GenerateWithStandInTypstKeepsExportsApartAndTrimsOutput) {
    PreviewBook book;
    TempDir bin;
    // The script writes to its fifth argument, so this also fixes the order in which the runner
    // passes its arguments: if the output path moved, no PDF would appear at the expected place.
    write_stand_in_typst(bin.path(), kWritingTypst);
    ScopedPathFirst path(bin.path());

    auto plain = generate_book_preview_pdf({book.path(), nullptr, false});
    ASSERT_TRUE(plain) << plain.error();
    const fs::path preview = book.root() / kBuild / "book-preview.pdf";
    EXPECT_EQ(plain->pdfPath, preview.string());
    // The script prints a blank line, two spaces and trailing newlines round the warning; they are
    // trimmed off both ends.
    EXPECT_EQ(plain->stderr_, "warning: small");
    EXPECT_EQ(plain->exitCode, 0);
    EXPECT_EQ(plain->message, "Book preview generated successfully. PDF written to " + preview.string() + ".");

    // A file from an earlier export is in the way, so the new one must take the next free name,
    // book-preview-2.pdf, and leave this one as it was.
    book.put("exports/book-preview.pdf", "kept");
    // Removed so that the last check can tell whether an export also writes into the build folder.
    // It does not: the PDF goes straight to exports.
    fs::remove(preview);
    auto exported = generate_book_preview_pdf({book.path(), nullptr, true});
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(exported->pdfPath, (book.root() / "exports/book-preview-2.pdf").string());
    EXPECT_EQ(book.get("exports/book-preview.pdf"), "kept");
    EXPECT_FALSE(fs::exists(preview));
}

TEST(BookPreviewTest, TypstFailuresAreWordedAndLeaveSourceAndSettings) {
    PreviewBook book;
    TempDir bin;
    write_stand_in_typst(bin.path(), "echo 'error: nope' >&2\nexit 1\n");
    ScopedPathFirst path(bin.path());
    const fs::path typ = book.root() / kBuild / "book.typ";
    auto failed = generate_book_preview_pdf({book.path(), nullptr, false});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Typst CLI failed.\nExit code: 1\nGenerated Typst: " + typ.string() + "\nTarget PDF: " +
                                  (book.root() / kBuild / "book-preview.pdf").string() + "\n\nstderr:\nerror: nope");
    // Source and settings are written before Typst runs, so they are still there for a look after
    // it fails.
    EXPECT_TRUE(fs::exists(typ));
    EXPECT_TRUE(book.has(".folionest/layout-settings.json"));

    // The failed run above left no PDF, yet this call gets as far as running Typst: export needs
    // the source, not a finished preview. Its error is one line, without the paths that generate
    // reports.
    auto export_failed = export_book_preview_pdf({book.path(), std::nullopt});
    ASSERT_FALSE(export_failed);
    EXPECT_EQ(export_failed.error(), "PDF export failed. error: nope");
}

TEST(BookPreviewTest, ExportTargetsInteriorOrAPathInsideTheBook) {
    PreviewBook book;
    EXPECT_EQ(export_book_preview_pdf({book.path(), std::nullopt}).error(),
              "Book preview has not been generated yet. Generate the preview PDF before exporting.");
    // Writes the source without producing a preview PDF, which is enough for the exports below to
    // be accepted.
    ASSERT_TRUE(compile_book_preview({book.path(), nullptr}));
    TempDir bin;
    write_stand_in_typst(bin.path(), kWritingTypst);
    ScopedPathFirst path(bin.path());

    // No path and a blank path mean the same. The second round finds interior.pdf already there
    // and uses that name again, with no number added as there is for a generated export.
    for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        auto result = export_book_preview_pdf({book.path(), blank});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->pdfPath, (book.root() / "exports/interior.pdf").string());
    }
    // A relative path lands below the book folder, once: folder and PDF together.
    auto relative = export_book_preview_pdf({book.path(), std::string("print/final.pdf ")});
    // The path is used as given, so the space at its end remains part of the file name, and the
    // print folder is created on the way.
    ASSERT_TRUE(relative) << relative.error();
    EXPECT_EQ(relative->pdfPath, (book.root() / "print/final.pdf ").string());
    EXPECT_EQ(book.get("print/final.pdf "), "%PDF-fake");
}

TEST(BookPreviewTest, ReadPdfFileChecksAndEncodes) {
    TempDir dir;
    // The length is given because the bytes include a null. The seven bytes encode in threes: 25
    // 50 44 gives JVBE, 46 00 FF gives RgD/, and the single 10 left over gives EA==. The
    // upper-case extension is accepted too.
    write_file(dir / "a.PDF", std::string("%PDF\x00\xff\x10", 7));
    write_file(dir / "empty.pdf", "");
    write_file(dir / "notes.txt", "x");
    // A folder whose name ends in .pdf is reported as not found, just like a missing file.
    fs::create_directories(dir / "folder.pdf");
    EXPECT_EQ(read_pdf_file({(dir / "a.PDF").string()}).value(), "JVBERgD/EA==");
    EXPECT_EQ(read_pdf_file({(dir / "empty.pdf").string()}).value(), "");
    EXPECT_EQ(read_pdf_file({"a.pdf"}).error(), "PDF path must be absolute.");
    EXPECT_EQ(read_pdf_file({(dir / "notes.txt").string()}).error(), "Not a PDF file: " + (dir / "notes.txt").string());
    EXPECT_EQ(read_pdf_file({(dir / "folder.pdf").string()}).error(),
              "PDF file not found: " + (dir / "folder.pdf").string());
    EXPECT_EQ(read_pdf_file({(dir / "gone.pdf").string()}).error(), "PDF file not found: " + (dir / "gone.pdf").string());
}

TEST(BookPreviewTest, WarningsLeaveOutFontsWhoseFacePrinted) {
    const auto settings = [](const char* body, const char* heading) {
        return Json{{"typography", {{"bodyFontFamily", body}, {"headingFontFamily", heading}}}};
    };
    // Typst warns once for each place that asks for the font, so the same name comes twice; a list
    // that fails altogether must still give one warning.
    const std::string georgia =
        "warning: unknown font family: georgia\n  ┌─ book.typ:4:17\n\nwarning: unknown font family: georgia\n"
        "  ┌─ book.typ:6:30\n\n";
    struct Case {
        const char* name;
        std::string err;
        Json settings;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"the stand-in printed", georgia, settings("Georgia", "Georgia"), {}},
        {"the whole list missing: the chosen face, once",
         georgia + "warning: unknown font family: tex gyre schola\n  ┌─ book.typ:4:17\n",
         settings("Georgia", "Georgia"), {"unknown font family: georgia"}},
        {"a face of no list", "warning: unknown font family: minion pro\n  ┌─ book.typ:6:30\n",
         settings("Georgia", "Minion Pro"), {"unknown font family: minion pro"}},
        {"other warnings stay, in order",
         "warning: unknown font family: garamond\nwarning: unknown font family: eb garamond\n"
         "warning: block may not occur inside of a paragraph\n  ┌─ book.typ:90:1\n  │\n90 │ #x\n",
         settings("Garamond", "Georgia"), {"block may not occur inside of a paragraph"}},
        {"the faces for other scripts", "warning: unknown font family: noto serif cjk sc\nwarning: unknown font family: "
                                        "noto color emoji\nwarning: unknown font family: libertinus serif\n",
         settings("Minion Pro", "Georgia"), {}},
        {"no warnings", "", nullptr, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(preview_warnings(c.err, c.settings), c.warnings) << c.name;
}

// The real Typst on a few pages, with an image, a laid-out contents page and
// Georgia missing; the first page is rendered to check the PDF is one.
TEST(BookPreviewTest, RealTypstCompilesAPreviewThatRenders) {
    if (!fs::exists(testing::real_typst_folder() / "node_modules")) GTEST_SKIP() << "tools/typst is not installed";
    PreviewBook book;
    fs::create_directories(book.root() / "assets/images");
    // Puts a real image where the chapter's bare dragon.png is looked up, so this run sets a
    // picture and not the note about a missing one.
    ASSERT_TRUE(run_program({"convert", "-size", "8x8", "xc:red", (book.root() / "assets/images/dragon.png").string()}).ok());
    ScopedPathFirst path(testing::real_typst_folder());
    auto result = generate_book_preview_pdf(
        {book.path(), Json::parse(R"({"pageNumbers":{"style":"bottom-outside"},"chapters":{"startBehavior":"right-page"}})"),
         false});
    ASSERT_TRUE(result) << result.error();
    // Typst names Georgia, which this machine lacks; its stand-in printed,
    // so there is nothing to show the writer.
    EXPECT_NE(result->stderr_.find("unknown font family: georgia"), std::string::npos);
    EXPECT_EQ(result->warnings, std::vector<std::string>{}) << result->stderr_;
    ASSERT_TRUE(fs::exists(result->pdfPath));

    TempDir out;
    // One page at 20 dpi is enough to show that the PDF opens and renders.
    const auto rendered = run_program({"pdftoppm", "-f", "1", "-l", "1", "-r", "20", "-png", result->pdfPath, (out / "page").string()});
    // A status of -1 means the program could not be started, so the test is skipped; any other
    // failure counts against the PDF.
    if (rendered.status == -1) GTEST_SKIP() << "pdftoppm is not installed";
    ASSERT_TRUE(rendered.ok());
    // The page number is padded to the width of the page count: page-1 below ten pages, page-01
    // from ten on.
    EXPECT_TRUE(fs::exists(out / "page-1.png") || fs::exists(out / "page-01.png"));

    auto exported = export_book_preview_pdf({book.path(), std::nullopt});
    ASSERT_TRUE(exported) << exported.error();
    auto encoded = read_pdf_file({exported->pdfPath});
    ASSERT_TRUE(encoded);
    // Five bytes are 40 bits, six full Base64 characters and four bits of a seventh. The version
    // digit that follows begins with the bits 00, which makes that seventh character 0.
    EXPECT_TRUE(encoded->starts_with("JVBERi0"));  // "%PDF-"
}

}  // namespace
}  // namespace folionest::layout
