/*
 * Checks how titles are worked out from front matter, headings and file names, and how a free name
 * is picked in a folder. Most functions here take plain text, so their cases are short tables or
 * single calls. Reading a project title and picking unique names depend on the disk, and those
 * tests build up a temporary folder step by step, each check relying on the files made before it.
 */
#include "project/titles.hpp"

#include <gtest/gtest.h>

#include "project/front_matter.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::project;
using folionest::testing::TempDir;
using folionest::testing::write_file;

TEST(DeriveDocumentTitle, Table) {
    // Each row is path, text, expected title. `name` wins over `title` in either order, and an
    // empty title gives way to the heading. A bare "#" gives an empty title, not the file name.
    // Extensions are stripped repeatedly but only in lower case, so "a.md.md" gives "a" and "c.MD"
    // stays. Indented, second-level and unspaced headings do not count here.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"a.md", "---\nname: N\ntitle: T\n---\n", "N"},
        {"codex/characters/ann.md", "---\ntitle: T\nname: Ann\n---\n", "Ann"},
        {"a.md", "---\ntitle:\n---\n# Intro\n", "Intro"},
        {"a.md", "#   \nText", ""},
        {"notes/ideas.md", "Just text", "ideas"},
        {"a.md.md", "", "a"},
        {"b.mdx", "", "b"},
        {"c.MD", "", "c.MD"},
        {"dir/", "", ""},
        {"a.md", "  # Indented\n## Two\n#NoSpace\n", "a"},
    };
    for (const auto& [path, text, title] : cases) EXPECT_EQ(derive_document_title(path, text), title) << path << text;
}

TEST(ReadProjectTitle, FallsBackToTheFolderNameForPathLikeTitles) {
    TempDir dir;
    write_file(dir / "Winter/book.md", "---\ntitle: The Winter\n---\n");
    EXPECT_EQ(read_project_title(dir / "Winter", "book.md", "Untitled Book").value(), "The Winter");
    // Drive letters with either slash, a root path, a home path and a long-path prefix all count
    // as paths, so the folder name is used instead.
    for (const char* bad : {"C:\\Users\\x", "/home/x", "~/x", "\\\\?\\C:\\x", "d:/x"}) {
        write_file(dir / "Winter/book.md", "---\ntitle: " + quote_front_matter_value(bad) + "\n---\n");
        EXPECT_EQ(read_project_title(dir / "Winter", "book.md", "Untitled Book").value(), "Winter") << bad;
    }
    // A missing file is an error, not a reason to use the folder name; so is one that is not
    // UTF-8, in which the byte 0xFF cannot occur.
    EXPECT_EQ(read_project_title(dir / "Winter", "series.md", "Untitled Series").error(),
              "No such file or directory (os error 2)");
    write_file(dir / "Winter/book.md", "\xFF");
    EXPECT_EQ(read_project_title(dir / "Winter", "book.md", "Untitled Book").error(),
              "The file " + (dir / "Winter/book.md").string() + " is not UTF-8 text.");
}

TEST(FirstHeadingText, OnlyTheFirstNonBlankLine) {
    // Offsets are in bytes. The blank lines take 0 to 4, so "#" is at 5; the ten bytes of the
    // heading and its "\r\n" end at 17, so line_end lies past the line break.
    auto h = first_heading_text("\n  \r\n# Title ##\r\nText");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->text, "Title");
    EXPECT_EQ(h->line_start, 5u);
    EXPECT_EQ(h->line_end, 17u);
    EXPECT_EQ(first_heading_text("  ## Two").value().text, "Two");
    // With no line break, line_end is the length of the text.
    EXPECT_EQ(first_heading_text("# Last").value().line_end, 6u);
    EXPECT_FALSE(first_heading_text("Paragraph\n# Later"));
    EXPECT_FALSE(first_heading_text("### Three"));
    EXPECT_FALSE(first_heading_text("#\tTab"));
    EXPECT_FALSE(first_heading_text(""));
}

TEST(ChapterTitles, Table) {
    // "chapter-" with eight hex digits, or a plain number, carries no title and gives an empty
    // string. Seven digits do not match, so that name is kept.
    EXPECT_EQ(clean_chapter_title("chapter-c0a1b2c3"), "");
    EXPECT_EQ(clean_chapter_title("chapter-c0a1b2c"), "chapter-c0a1b2c");
    EXPECT_EQ(clean_chapter_title("Chapter 7"), "");
    EXPECT_EQ(clean_chapter_title(" Chapter Seven "), "Chapter Seven");
    EXPECT_EQ(strip_chapter_label("Chapter 12: The Storm"), "The Storm");
    EXPECT_EQ(strip_chapter_label("CHAPTER 3\u2014Dawn"), "Dawn");
    EXPECT_EQ(strip_chapter_label("chapter\t7. Title"), "Title");
    // Only one separator is removed, so the colon after the dash stays.
    EXPECT_EQ(strip_chapter_label("Chapter 3 - : x"), ": x");
    // A no-break space counts as a space, and an en dash as a separator.
    EXPECT_EQ(strip_chapter_label("Chapter\u00a05 \u2013 End"), "End");
    EXPECT_FALSE(strip_chapter_label("Chapter3"));
    EXPECT_FALSE(strip_chapter_label("Chapters 3"));
    EXPECT_FALSE(strip_chapter_label("Chapter One"));
    // Nine bytes in three characters: a cut at the seven bytes of "chapter" would fall inside the
    // third.
    EXPECT_FALSE(strip_chapter_label("\u65e5\u672c\u8a9e"));
    EXPECT_FALSE(strip_chapter_label("chapter"));
}

TEST(NameTitles, Table) {
    // title_from_name splits at hyphens only and keeps underscores and extension;
    // title_from_file_name below also splits at underscores and drops the extension.
    EXPECT_EQ(title_from_name("act-1"), "Act 1");
    EXPECT_EQ(title_from_name("a_b.md"), "A_b.md");
    EXPECT_EQ(title_from_name("books/myBook"), "MyBook");
    EXPECT_EQ(title_from_name("  -x--y- "), "X Y");
    EXPECT_EQ(title_from_file_name("manuscript/chapter-one_final.md"), "Chapter One Final");
    // Upper-casing can lengthen the text: one letter becomes two here.
    EXPECT_EQ(capitalize_first("\u00dfe"), "SSe");
    EXPECT_EQ(capitalize_first("\u00e9t\u00e9"), "\u00c9t\u00e9");
    EXPECT_EQ(capitalize_first(""), "");
    EXPECT_EQ(strip_markdown_extension("a.markdown"), "a");
    EXPECT_EQ(strip_markdown_extension("a.mdx"), "a");
    // An empty stem is still a match, unlike the next case, which gives no value at all.
    EXPECT_EQ(strip_markdown_extension(".md"), "");
    EXPECT_FALSE(strip_markdown_extension("notes.MD"));
}

TEST(UniqueNames, FirstFreeSuffix) {
    TempDir dir;
    // Asking for a name does not create it, so the folders are made by hand before the next call.
    EXPECT_EQ(unique_path(dir.path(), "my-book"), dir / "my-book");
    fs::create_directories(dir / "my-book");
    fs::create_directories(dir / "my-book-2");
    EXPECT_EQ(unique_path(dir.path(), "my-book"), dir / "my-book-3");
    write_file(dir / "chapter-1.md", "");
    // unique_path adds the suffix after the whole name; the document and asset forms put it before
    // the extension.
    EXPECT_EQ(unique_path(dir.path(), "chapter-1.md"), dir / "chapter-1.md-2");
    EXPECT_EQ(unique_document_path(dir.path(), "chapter-1.md"), dir / "chapter-1-2.md");
    write_file(dir / "cover.png", "");
    write_file(dir / ".hidden", "");
    write_file(dir / "README", "");
    EXPECT_EQ(unique_asset_path(dir.path(), "cover.png"), dir / "cover-2.png");
    // A leading dot does not start an extension, so the suffix goes at the end.
    EXPECT_EQ(unique_asset_path(dir.path(), ".hidden"), dir / ".hidden-2");
    EXPECT_EQ(unique_asset_path(dir.path(), "README"), dir / "README-2");
    EXPECT_EQ(unique_asset_path(dir.path(), "new.png"), dir / "new.png");
}
