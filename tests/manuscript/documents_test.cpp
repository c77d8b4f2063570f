/*
 * Runs the manuscript calls against small books written to disk and checks the returned value or
 * the exact error sentence, and often also the files left behind. Results are tested for success
 * first, with ASSERT where a later line dereferences them, because an error carries a message
 * instead of a value. Steps within a test build on the files that earlier steps left, so their
 * order is part of the test. Titles and word counts are compared across the single-document read,
 * the tree listing and the printed book, which have to agree. The last tests count the files
 * opened and change chapters behind a built index, to show that the index saves work without
 * hiding changes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include <chrono>
#include <fstream>
#include <thread>

#include "book_fixture.hpp"
#include "support/opened_files.hpp"
#include "health/index_store.hpp"
#include "core/hashing.hpp"
#include "layout/collection.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/tree.hpp"
#include "project/manifest.hpp"
#include "project/project_trash.hpp"
#include "support/child_process.hpp"

using namespace folionest;
using folionest::testing::BookFixture;
using folionest::testing::unit_text;
using folionest::testing::OpenedFiles;

// Numbers come from counting the included chapters in order, not from the order values or the file
// names. Chapter b is left out of the manuscript, so it shows a bare "Chapter" and uses up no
// number, which makes c the second chapter and d the third.
TEST(ManuscriptDocuments, ChapterTitlesAreNumberedInReadingOrder) {
    BookFixture book;
    book.put("manuscript/chapter-a.md", unit_text("chapter", "", 1000));
    book.put("manuscript/chapter-b.md", unit_text("chapter", "", 2000, false));
    book.put("manuscript/chapter-c.md", unit_text("chapter", "The Storm", 3000));
    // The heading carries a typed "Chapter 2:" on purpose. That prefix is dropped and the counted
    // number put in its place, so the title reads "3: Arrival" and not "3: Chapter 2: Arrival".
    book.put("manuscript/chapter-d.md",
             "---\nunit_type: chapter\norder: 4000\ninclude_in_manuscript: true\n---\n\n# Chapter 2: Arrival\n");
    struct Case {
        const char* path;
        const char* title;
    } cases[] = {{"manuscript/chapter-a.md", "Chapter 1"},
                 {"manuscript/chapter-b.md", "Chapter"},
                 {"manuscript/chapter-c.md", "2: The Storm"},
                 {"manuscript/chapter-d.md", "3: Arrival"},
                 {"book.md", "Test Book"}};
    for (const auto& c : cases) {
        auto doc = manuscript::read_markdown_document(book.path(), c.path);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(doc->title, c.title) << c.path;
    }
}

// A title heading shows as the reader sees it, in the tree and the header
// alike, and as the printed book's chapter title reads it.
TEST(ManuscriptDocuments, TitleHeadingsReadAsThePrintedBookReadsThem) {
    BookFixture book;
    // Emphasis, an entity and a link in one heading: the markers and the link target go, the
    // entity becomes its character, and the words stay.
    book.put("manuscript/chapter-a.md",
             "---\nunit_type: chapter\norder: 1000\ninclude_in_manuscript: true\n---\n\n"
             "# The *Long* Night &amp; the [Road](http://x.y)\n\nThree words here.\n");
    // A second-level heading serves as a title too. The known tag em is removed, the made-up tag
    // sigh stays as text, and the escaped asterisks stay as plain asterisks instead of turning
    // into emphasis.
    book.put("manuscript/chapter-b.md",
             "---\nunit_type: chapter\norder: 2000\ninclude_in_manuscript: true\n---\n\n"
             "## `Code` and <sigh> <em>then</em> \\*stars\\*\n\nTwo words.\n");
    auto rows = manuscript::list_tree_entries(book.path(), "Manuscript");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    auto printed = layout::collect_book_preview_units(book.root());
    ASSERT_TRUE(printed) << printed.error();
    ASSERT_EQ(printed->size(), 2u);
    const std::string expected[] = {"The Long Night & the Road", "Code and <sigh> then *stars*"};
    const std::uint64_t words[] = {3, 2};  // the heading is the title, not counted again
    for (std::size_t i = 0; i < 2; ++i) {
        // The tree and the document read put the chapter number in front, while the printed unit
        // keeps the bare title, so the same expected text is compared in two forms: "1: The Long
        // Night & the Road" and without the "1: ".
        const std::string numbered = std::to_string(i + 1) + ": " + expected[i];
        EXPECT_EQ((*rows)[i].title, numbered);
        EXPECT_EQ((*rows)[i].wordCount, words[i]);
        auto doc = manuscript::read_markdown_document(book.path(), (*rows)[i].relativePath);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(doc->title, numbered);
        EXPECT_EQ((*printed)[i].title, expected[i]);
    }
}

TEST(ManuscriptDocuments, ReadAndSaveErrors) {
    BookFixture book;
    book.put("notes/plain.txt", "x");
    // The byte E9 opens a three-byte sequence in UTF-8, and a newline cannot continue it, so the
    // file is not valid UTF-8 although it would read as an accented letter in Latin-1.
    book.put("manuscript/bad.md", "caf\xe9\n");
    struct Case {
        const char* path;
        // An owned string, because the last case builds its message from the book's path at run
        // time. A folder given as the document, as in the third case, is reported as a file not
        // found.
        std::string error;
    } reads[] = {{"../x.md", "Document path must stay inside the project."},
                 {"/etc/x.md", "Document path must stay inside the project."},
                 {"manuscript", "Markdown file not found: manuscript"},
                 {"notes/plain.txt", "Not a Markdown file: notes/plain.txt"},
                 {"manuscript/bad.md", "The file " + (book.root() / "manuscript/bad.md").string() + " is not UTF-8 text."}};
    for (const auto& c : reads) {
        auto doc = manuscript::read_markdown_document(book.path(), c.path);
        ASSERT_FALSE(doc) << c.path;
        EXPECT_EQ(doc.error(), c.error);
    }
    // The file does not exist yet, so the refusal rests on the name's extension alone and comes
    // before anything is created.
    auto txt = manuscript::save_markdown_document({book.path(), "notes/new.txt", "x"});
    ASSERT_FALSE(txt);
    EXPECT_EQ(txt.error(), "Not a Markdown file: notes/new.txt");
    // A file that is not text is never overwritten by a save.
    auto bad = manuscript::save_markdown_document({book.path(), "manuscript/bad.md", "replaced"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "The file " + (book.root() / "manuscript/bad.md").string() + " is not UTF-8 text.");
    EXPECT_EQ(book.get("manuscript/bad.md"), "caf\xe9\n");
}

// A pipe another program put where a chapter was never makes a save wait for
// a writer that never comes: the save is refused at once, and the book's lock
// is free for the next save and the trash.
TEST(ManuscriptDocuments, AChapterReplacedByAPipeIsRefusedWithoutWaiting) {
    // Opening a pipe for reading normally blocks until some program opens it for writing, so a
    // save that first reads the old text would hang here. The chapter has to be removed before
    // mkfifo, which fails on a path that exists.
    BookFixture book;
    book.put("manuscript/chapter-1.md", unit_text("chapter", "", 1000));
    book.put("manuscript/chapter-2.md", unit_text("chapter", "", 2000));
    const auto pipe = book.root() / "manuscript/chapter-2.md";
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The time limit turns a hang into a failure instead of a stuck test run. The outcomes are
    // gathered into one string, one line for each call, and compared after the lambda returns.
    const std::string answer = folionest::testing::run_with_time_limit(std::chrono::seconds(10), [&] {
        std::string out;
        // Both kinds of save are tried: the empty string leaves expectedHash unset, and "00" sets
        // one. The second must give the pipe message too, not the one for a file changed on disk,
        // so the kind of file has to be settled before any hash is compared.
        for (const char* hash : {"", "00"}) {
            manuscript::SaveMarkdownDocumentRequest request{book.path(), "manuscript/chapter-2.md", "New words.\n"};
            if (*hash) request.expectedHash = hash;
            auto saved = manuscript::save_markdown_document(request);
            out += (saved ? std::string("saved") : saved.error()) + "\n";
        }
        // Saving and then trashing the other chapter shows that neither refusal kept the book's
        // lock. The trash comes last because it takes away the file that the save needs.
        auto other = manuscript::save_markdown_document({book.path(), "manuscript/chapter-1.md", "Other words.\n"});
        out += (other ? std::string("saved") : other.error()) + "\n";
        auto trashed = project::move_to_project_trash({book.path(), {"manuscript/chapter-1.md"}});
        out += (trashed ? std::string("trashed") : trashed.error()) + "\n";
        return out;
    });
    const std::string refusal = pipe.string() +
                                " is not an ordinary file (another program put a pipe or a device there), so "
                                "Folionest will not open or replace it. Remove it or put the file back, and try "
                                "again.\n";
    EXPECT_EQ(answer, refusal + refusal + "saved\ntrashed\n");
    // symlink_status looks at the path itself without opening it, so this check cannot block, and
    // it proves that the refused saves did not put an ordinary file in the pipe's place.
    EXPECT_EQ(std::filesystem::symlink_status(pipe).type(), std::filesystem::file_type::fifo);
    EXPECT_FALSE(book.has("manuscript/chapter-1.md"));
}

// A save that cannot be written says what was not saved and why, in the
// app's words, and the chapter on disk keeps its last saved text.
TEST(ManuscriptDocuments, AFullOrReadOnlyDiskIsToldAsSuch) {
    const std::string chapter = unit_text("chapter", "", 2000);
    // Chapter 1 is there so that the chapter being saved counts as the second, which is how the
    // expected messages come to call it "Chapter 2".
    const auto put_book = [&](const std::filesystem::path& root) {
        folionest::testing::write_file(root / "book.md", "---\ntitle: \"Test Book\"\n---\n");
        folionest::testing::write_file(root / "manuscript/chapter-1.md", unit_text("chapter", "", 1000));
        folionest::testing::write_file(root / "manuscript/chapter-2.md", chapter);
    };
    // Tries the save and returns its message, with a note added if the chapter's text changed and
    // one for each dot-named file left in the folder. Comparing the result with the plain message
    // therefore checks three things at once: the wording, the untouched chapter and that no hidden
    // leftover remains.
    const auto save_and_look = [&](const std::filesystem::path& root, const std::string& text) {
        auto saved = manuscript::save_markdown_document({root.string(), "manuscript/chapter-2.md", chapter + text});
        std::string out = saved ? "saved" : saved.error();
        if (folionest::testing::read_file(root / "manuscript/chapter-2.md") != chapter) out += " (changed)";
        for (const auto& entry : std::filesystem::directory_iterator(root / "manuscript"))
            if (entry.path().filename().string().starts_with(".")) out += " (left " + entry.path().filename().string() + ")";
        return out;
    };

    folionest::testing::TempDir dir;
    std::filesystem::create_directories(dir / "small");
    // The book is written inside the callback so that it lies on the small disk. The two short
    // chapters fit in 256 KiB, but the 512 KiB of new text cannot, so it is the save that runs out
    // of room and not the setup.
    auto full = folionest::testing::run_on_small_tmpfs(dir / "small", 256 * 1024, [&] {
        put_book(dir / "small");
        return save_and_look(dir / "small", std::string(512 * 1024, 'w'));
    });
    // Skipping returns from the whole test, so the read-only half below does not run either. Once
    // the small disk has worked, the read-only folder is required to work as well, which is why
    // its result is asserted and not skipped.
    if (!full) GTEST_SKIP() << "no mount namespace for a small disk";
    EXPECT_EQ(*full, "The disk holding this book is full, so Chapter 2 was not saved. Free some space and try again.");

    BookFixture book;
    // Here the book has to be written before the callback starts, since nothing can be put in the
    // folder once it is read-only.
    put_book(book.root());
    auto read_only = folionest::testing::run_on_read_only_folder(book.root(), [&] {
        return save_and_look(book.root(), "More words.\n");
    });
    ASSERT_TRUE(read_only);
    EXPECT_EQ(*read_only, "This book's folder is read-only, so Chapter 2 was not saved. Make the folder writable (or "
                          "copy the book to one that is) and try again.");
}

TEST(ManuscriptDocuments, SaveCreatesFoldersAndCodexGoesToBook) {
    BookFixture book;
    // The act-9 folder is made by the save itself. The carriage return must come back unchanged,
    // so line endings are not normalised, and it must not end up in the title "Fresh" either.
    auto saved = manuscript::save_markdown_document({book.path(), "manuscript/act-9/new.md", "# Fresh\r\nText"});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(book.get("manuscript/act-9/new.md"), "# Fresh\r\nText");
    EXPECT_EQ(saved->document.title, "Fresh");
    // Empty text is a valid document and is saved as such, not treated as a missing value.
    auto empty = manuscript::save_markdown_document({book.path(), "manuscript/empty.md", ""});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->document.markdown, "");

    // The manuscript folder is given as the project, yet the codex file must land beside that
    // folder and not in it: the book is found from the folder inside it, and the reply names the
    // book's own path. Backslashes become slashes, and the capitals in the path are kept.
    auto codex = manuscript::save_markdown_document(
        {(book.root() / "manuscript").string(), "Codex\\Characters\\ada.md", "---\nname: Ada\n---\n"});
    ASSERT_TRUE(codex) << codex.error();
    EXPECT_EQ(codex->document.projectPath, book.path());
    EXPECT_EQ(codex->document.relativePath, "Codex/Characters/ada.md");
    EXPECT_TRUE(book.has("Codex/Characters/ada.md"));

    folionest::testing::TempDir loose;
    auto refused = manuscript::save_markdown_document({loose.path().string(), "codex/x.md", "x"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a book project: " + loose.path().string());
}

TEST(ManuscriptBeatSheets, CreatedOnFirstUseThenReopened) {
    BookFixture book;
    book.put("manuscript/act-1/chapter-1.md", unit_text("chapter", "", 1000));
    // The first call names the chapter with backslashes and the second with slashes. Both must
    // lead to the same sheet, and its "for" line holds the slash form.
    auto first = manuscript::open_or_create_beat_sheet_for_manuscript_unit({book.path(), "manuscript\\act-1\\chapter-1.md"});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->relativePath, "manuscript/act-1/chapter-1.beat-sheet.md");
    const std::string text = book.get("manuscript/act-1/chapter-1.beat-sheet.md");
    // Only the fixed start and end are compared; the rest of the id between them is left open.
    ASSERT_TRUE(text.starts_with("---\nid: beat_sheet."));
    EXPECT_TRUE(text.ends_with("\ntype: beat_sheet\nfor: manuscript/act-1/chapter-1.md\n---\n"));
    // Writing a beat into the sheet shows that the second call returns what is on disk and does
    // not lay a new blank sheet over the writer's text.
    book.put("manuscript/act-1/chapter-1.beat-sheet.md", text + "\nBeat one.\n");
    auto second = manuscript::open_or_create_beat_sheet_for_manuscript_unit({book.path(), "manuscript/act-1/chapter-1.md"});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->markdown, text + "\nBeat one.\n");

    struct Case {
        const char* path;
        std::string error;
    } cases[] = {{"codex/characters/ada.md", "Beat sheets can only be linked to manuscript files."},
                 {"manuscript/act-1/chapter-1.beat-sheet.md", "Select the chapter prose file before opening its beat sheet."},
                 {"manuscript/act-1/chapter-1.txt", "Not a Markdown source file: manuscript/act-1/chapter-1.txt"},
                 {"manuscript/missing.md", "Markdown file not found: manuscript/missing.md"},
                 {"../manuscript/x.md", "Manuscript path must stay inside the project."}};
    for (const auto& c : cases) {
        auto r = manuscript::open_or_create_beat_sheet_for_manuscript_unit({book.path(), c.path});
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(book.has("manuscript/missing.beat-sheet.md"));
}

TEST(ManuscriptPositions, SavedAndRestoredPerBook) {
    BookFixture book;
    // A position that was never saved is a success holding an empty optional, not an error, so
    // callers need to test both layers before using it.
    auto none = manuscript::get_document_position({book.path(), "manuscript/a.md"});
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    // Negative numbers are raised to zero: the cursor goes from -5 to 0 and the scroll from -3.5
    // to 0, while the anchor keeps its 40. The save goes in through the manuscript folder and a
    // backslash path, and the later calls use the book's path and slashes, yet all of them mean
    // the same document.
    auto saved = manuscript::save_document_position({(book.root() / "manuscript").string(), "manuscript\\a.md", "edit",
                                                     -5, 10, 12, 40, -3.5});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->documentPath, "manuscript/a.md");
    EXPECT_EQ(saved->cursorOffset, 0);
    EXPECT_EQ(saved->viewportAnchorOffset, 40);
    EXPECT_EQ(saved->scrollTop, 0.0);
    // A second save for the same document replaces the first, so the read below finds mode
    // "preview" and 240 and nothing of the earlier values.
    auto again = manuscript::save_document_position({book.path(), "manuscript/a.md", "preview", 7, 7, 7, 7, 240});
    ASSERT_TRUE(again);
    auto got = manuscript::get_document_position({book.path(), "manuscript/a.md"});
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->mode, "preview");
    EXPECT_EQ((*got)->cursorOffset, 7);
    EXPECT_EQ((*got)->scrollTop, 240.0);
    auto climbing = manuscript::get_document_position({book.path(), "../a.md"});
    ASSERT_FALSE(climbing);
    EXPECT_EQ(climbing.error(), "Document path must stay inside the project.");
    folionest::testing::TempDir series;
    auto outside = manuscript::save_document_position({series.path().string(), "a.md", "preview", 0, 0, 0, 0, 0});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "Not a book project: " + series.path().string());
}

TEST(ManuscriptAssets, CandidatesInOrder) {
    BookFixture book;
    book.put("map.png", "top");
    book.put("assets/images/b/pic.png", "b");
    book.put("assets/images/a/pic.png", "a");
    book.put("assets/images/a/pic.prompt.md",
             "---\nsize: \"1024x1024\"\nimage_look_id: \"ink\"\nreference_image_refs:\n  - \"x.png\"\n---\n\n```text\nA red door\n```\n");
    // The reference arrives as typed in the text: the outer spaces, the angle brackets and the
    // "|300" are stripped before the lookup, which leaves "map.png". With no such file beside the
    // chapter yet, the one at the top of the book is found.
    auto top = manuscript::resolve_asset(book.path(), "manuscript/act-1/ch.md", " <map.png|300> ");
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(top->assetRef, "map.png");
    EXPECT_EQ(top->resolvedPath, (book.root() / "map.png").string());
    // The same reference now has two candidates, and the one in the chapter's own folder wins over
    // the one at the top of the book.
    book.put("manuscript/act-1/map.png", "beside");
    auto beside = manuscript::resolve_asset(book.path(), "manuscript/act-1/ch.md", "map.png");
    EXPECT_EQ(beside->resolvedPath, (book.root() / "manuscript/act-1/map.png").string());
    // With nothing beside the chapter or at the top, the images folder is searched through its
    // subfolders. Both a and b hold a pic.png, and a wins although b was written first, so the
    // choice does not follow the order of creation.
    auto walked = manuscript::resolve_asset(book.path(), "manuscript/act-1/ch.md", "pic.png");
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->resolvedPath, (book.root() / "assets/images/a/pic.png").string());
    // The prompt comes from the fenced block of pic.prompt.md next to the image, and the size and
    // references from its front matter.
    EXPECT_EQ(walked->prompt, "A red door");
    EXPECT_EQ(walked->size, "1024x1024");
    EXPECT_EQ(walked->referenceImageRefs, std::vector<std::string>{"x.png"});
    // A web address is accepted in capitals and returned without a local path. It is recognised
    // before the document path is checked, since "../bad" would otherwise be refused.
    auto web = manuscript::resolve_asset(book.path(), "../bad", "HTTPS://x/y.png");
    ASSERT_TRUE(web);
    EXPECT_FALSE(web->resolvedPath);
    // Taken from the manuscript folder, this would lead to an image that exists inside the book.
    // It is refused all the same, so a climbing reference is turned down for its form and not for
    // where it ends.
    auto up = manuscript::resolve_asset(book.path(), "manuscript/ch.md", "../assets/images/a/pic.png");
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error(), "Asset path must stay inside the project.");
}

TEST(ManuscriptSections, OverviewsAndExportRows) {
    BookFixture book;
    book.put("characters/characters-compilation.md", "# Everyone\n");
    // The compilation is the fallback: it answers for the section only until
    // codex/characters/overview.md exists, which then takes its place.
    auto chars = manuscript::find_section_document(book.path(), "Characters");
    ASSERT_TRUE(chars && *chars);
    EXPECT_EQ((*chars)->relativePath, "characters/characters-compilation.md");
    book.put("codex/characters/overview.md", "# Overview\n");
    EXPECT_EQ((*manuscript::find_section_document(book.path(), "Characters"))->relativePath, "codex/characters/overview.md");
    EXPECT_EQ((*manuscript::find_section_document(book.path(), "Overview"))->relativePath, "book.md");
    // Section names are matched with their capitals, so "overview" finds nothing where "Overview"
    // gives book.md. Finding nothing is a success with an empty optional, as the inner value
    // checked here shows.
    EXPECT_FALSE(*manuscript::find_section_document(book.path(), "overview"));

    book.put("exports/final.PDF", "%PDF");
    book.put("reports/final.pdf", "%PDF");
    // The capital extension is recognised, and the entry has empty markdown because a PDF has no
    // text to edit; its title is the plain file name.
    auto pdf = manuscript::read_tree_entry(book.path(), "exports/final.PDF");
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_EQ(pdf->title, "final.PDF");
    EXPECT_EQ(pdf->markdown, "");
    struct Case {
        const char* path;
        // The first file does exist, so it is refused for its folder and not for being absent.
        const char* error;
    } cases[] = {{"reports/final.pdf", "Export path must stay inside the exports folder."},
                 {"../final.pdf", "Export path must stay inside the project."},
                 {"exports/none.pdf", "Export file not found: exports/none.pdf"}};
    for (const auto& c : cases) {
        auto r = manuscript::read_tree_entry(book.path(), c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error);
    }
    auto rows = manuscript::list_tree_entries(book.path(), "Exports");
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ((*rows)[0].kind, "pdf");
}

// The title shows that the converted path is also the one used for numbering, since a path that
// matched no counted chapter could not give "Chapter 1".
TEST(ManuscriptDocuments, BackslashPathsReadAsForwardSlashes) {
    BookFixture book;
    book.put("manuscript/act-1/chapter-1.md", "---\nunit_type: chapter\norder: 1000\ninclude_in_manuscript: true\n---\n\nText\n");
    auto doc = manuscript::read_markdown_document(book.path(), "manuscript\\act-1\\chapter-1.md");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->title, "Chapter 1");
    EXPECT_EQ(doc->relativePath, "manuscript/act-1/chapter-1.md");
}

TEST(ManuscriptDocuments, SaveNeverWritesThroughAFolderLink) {
    BookFixture book;
    folionest::testing::TempDir outside;
    std::filesystem::create_directory_symlink(outside.path(), book.root() / "linked");
    // The second path needs new folders beyond the link. The link has to be noticed before any
    // folder is made, or the outside folder would gain "new/deeper" even if the file itself were
    // refused; the emptiness check at the end covers that.
    for (const char* path : {"linked/x.md", "linked/new/deeper/x.md"}) {
        auto saved = manuscript::save_markdown_document({book.path(), path, "escaped"});
        ASSERT_FALSE(saved) << path;
        EXPECT_EQ(saved.error(), "Document path must stay inside the project.");
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

TEST(ManuscriptDocuments, FileLinksAreFollowedOnlyToFilesInsideTheBook) {
    namespace fs = std::filesystem;
    using folionest::testing::read_file;
    BookFixture book;
    folionest::testing::TempDir outside;
    folionest::testing::write_file(outside / "elsewhere.md", "old words");
    // Four ways out of the book: an absolute link, a relative one that climbs, one whose target
    // does not exist, and one that points to another link. The last looks harmless by its own
    // target, "link-chapter.md" in the same folder, so the chain has to be followed to its end.
    fs::create_symlink(outside / "elsewhere.md", book.root() / "manuscript/link-chapter.md");
    fs::create_symlink((outside / "elsewhere.md").lexically_relative(book.root() / "manuscript"),
                       book.root() / "manuscript/relative-link.md");
    fs::create_symlink(outside / "not-yet.md", book.root() / "manuscript/dangling.md");
    fs::create_symlink("link-chapter.md", book.root() / "manuscript/link-to-link.md");
    const std::string refusal = "Document path must stay inside the project.";
    for (const char* path : {"manuscript/link-chapter.md", "manuscript/relative-link.md", "manuscript/dangling.md",
                             "manuscript/link-to-link.md"}) {
        auto saved = manuscript::save_markdown_document({book.path(), path, "new words"});
        ASSERT_FALSE(saved) << path;
        EXPECT_EQ(saved.error(), refusal) << path;
        auto read = manuscript::read_markdown_document(book.path(), path);
        // For the dangling link only the save's answer is fixed, so its read result is not
        // compared. The save matters most there, since writing through the link would create the
        // outside file.
        if (std::string(path) != "manuscript/dangling.md") {
            ASSERT_FALSE(read) << path;
            EXPECT_EQ(read.error(), refusal) << path;
        }
    }
    EXPECT_EQ(read_file(outside / "elsewhere.md"), "old words");
    EXPECT_FALSE(fs::exists(outside / "not-yet.md"));

    // A link to another file of the book is saved through, as before.
    book.put("manuscript/real.md", "old");
    // Saving through the alias must change the target's text, which shows that the rule is about
    // where a link ends and not about links as such.
    fs::create_symlink("real.md", book.root() / "manuscript/alias.md");
    ASSERT_TRUE(manuscript::save_markdown_document({book.path(), "manuscript/alias.md", "new"}));
    EXPECT_EQ(book.get("manuscript/real.md"), "new");
    EXPECT_TRUE(manuscript::read_markdown_document(book.path(), "manuscript/alias.md"));
}

TEST(ManuscriptDocuments, SaveOverAFileChangedOnDiskIsRefused) {
    using folionest::core::fnv1a_hex;
    BookFixture book;
    const std::string loaded = unit_text("chapter", "Harbour", 1000);
    book.put("manuscript/chapter-1.md", loaded);
    const std::string path = "manuscript/chapter-1.md";
    // The text as typed on the page, one line longer than what was loaded, so each later step can
    // tell the two apart by text and by hash.
    const std::string typed = loaded + "The page's new line.\n";

    // The file still holds what the page read: saved.
    auto saved = manuscript::save_markdown_document({book.path(), path, typed, fnv1a_hex(loaded)});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(book.get(path), typed);
    EXPECT_EQ(saved->document.markdown, typed);
    EXPECT_EQ(saved->document.title, "1: Harbour");

    // Another program writes the file; the page's next save still names the text it saved.
    const std::string theirs = loaded + "A line from the other machine.\n";
    book.put(path, theirs);
    auto refused = manuscript::save_markdown_document({book.path(), path, typed + "More.\n", fnv1a_hex(typed)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), manuscript::kDocumentChangedOnDisk);
    EXPECT_EQ(book.get(path), theirs);

    // A save without a hash (older callers), and the very text that is on disk, go through.
    EXPECT_TRUE(manuscript::save_markdown_document({book.path(), path, theirs, fnv1a_hex(typed)}));
    EXPECT_TRUE(manuscript::save_markdown_document({book.path(), path, theirs + "x"}));
    EXPECT_EQ(book.get(path), theirs + "x");
    // A file deleted or moved away by another program is not made again
    // unasked: refused like a changed one. Saved again without the hash (the
    // writer's choice), it comes back.
    std::filesystem::rename(book.root() / path, book.root() / "moved.md");
    // The hash is that of the file's last content, so the refusal can only come from the file
    // being gone and not from a mismatch.
    auto gone = manuscript::save_markdown_document({book.path(), path, typed, fnv1a_hex(theirs + "x")});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), manuscript::kDocumentGoneFromDisk);
    EXPECT_FALSE(book.has(path));
    EXPECT_TRUE(manuscript::save_markdown_document({book.path(), path, typed}));
    EXPECT_EQ(book.get(path), typed);

    // Keeping the page's text as a copy: a free name beside the file, which
    // stays as it was. The copy is the writer's, out of the printed book,
    // and follows its source in the tree.
    book.put(path, theirs);
    book.put("manuscript/chapter-1.my-copy.md", "taken");
    book.put("manuscript/chapter-2.md", unit_text("chapter", "", 1000));
    // The final flag asks for a copy. The hash is out of date here, and that is no reason to
    // refuse, because the file on disk is not touched. The name "my-copy" is taken, so the copy
    // becomes "my-copy-2".
    auto copy = manuscript::save_markdown_document({book.path(), path, typed, fnv1a_hex(loaded), true});
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->document.relativePath, "manuscript/chapter-1.my-copy-2.md");
    EXPECT_EQ(copy->document.title, "Harbour (my copy)");
    const std::string kept = book.get("manuscript/chapter-1.my-copy-2.md");
    EXPECT_EQ(copy->document.markdown, kept);
    // The copy gets an id of its own, its title and its flag; the rest is the
    // page's text byte for byte.
    std::string expected = typed;
    // The lengths are those of the replaced pieces: 16 characters for the title line with its
    // quotes, and 27 for the include flag with its value. A change to the wording of either needs
    // a new count.
    expected.replace(expected.find("title: \"Harbour\""), 16, "title: \"Harbour (my copy)\"");
    expected.replace(expected.find("include_in_manuscript: true"), 27, "include_in_manuscript: false");
    const std::string id_line = "id: manuscript.chapter-1000\n";
    const auto id_at = kept.find("id: manuscript.");
    ASSERT_NE(id_at, std::string::npos);
    const auto id_end = kept.find('\n', id_at) + 1;
    EXPECT_NE(kept.substr(id_at, id_end - id_at), id_line);
    // The copy's id is new and not known in advance, so its line is swapped for the source's
    // before the comparison. Everything else then has to match exactly.
    EXPECT_EQ(kept.substr(0, id_at) + id_line + kept.substr(id_end), expected);
    EXPECT_EQ(book.get(path), theirs);
    EXPECT_EQ(book.get("manuscript/chapter-1.my-copy.md"), "taken");
    auto rows = manuscript::list_tree_entries(book.path(), "Manuscript");
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> titles;
    // The file holding "taken" is only there to occupy a name, so its row is left out. The source,
    // the copy and chapter 2 all have order 1000, so that value alone could not place the copy
    // directly after its source. The copy has no number, and chapter 2 still counts as the second.
    for (const auto& row : *rows)
        if (row.relativePath != "manuscript/chapter-1.my-copy.md") titles.push_back(row.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"1: Harbour", "Harbour (my copy)", "Chapter 2"}));
    auto printed = layout::collect_book_preview_units(book.root());
    ASSERT_TRUE(printed) << printed.error();
    ASSERT_EQ(printed->size(), 2u);
    EXPECT_EQ((*printed)[0].relativePath, path);
    // A chapter without a title of its own is named by its number.
    book.put("manuscript/chapter-2.md", unit_text("chapter", "", 1000) + "x\n");
    // With no title to add "(my copy)" to, the name is built the other way round from the
    // chapter's number, "My copy of Chapter 2". No hash is given, and the first copy name is free
    // this time.
    auto untitled = manuscript::save_markdown_document({book.path(), "manuscript/chapter-2.md", "---\nunit_type: chapter\norder: 1000\ninclude_in_manuscript: true\n---\n\nMine.\n", std::nullopt, true});
    ASSERT_TRUE(untitled) << untitled.error();
    EXPECT_EQ(untitled->document.title, "My copy of Chapter 2");
    EXPECT_EQ(untitled->document.relativePath, "manuscript/chapter-2.my-copy.md");
}

namespace {

std::string chapter_path(int i) { return "manuscript/chapter-" + std::to_string(i) + ".md"; }

// A book of `chapters` chapters last written a minute ago, its index built.
void write_settled_book(const BookFixture& book, int chapters) {
    const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    for (int i = 1; i <= chapters; ++i) {
        book.put(chapter_path(i), unit_text("chapter", "", i * 1000));
        std::filesystem::last_write_time(book.root() / chapter_path(i), then);
    }
    // Setting the write time back does not set back the file's change time, which moves to the
    // present. The pause puts a gap between that moment and the index build, so the chapters count
    // as settled when their stamps are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past the change time's tick
    auto index = health::rebuild_project_index(book.path());
    ASSERT_TRUE(index) << index.error();
}

// Numbers of files opened under the book's folder, one for each kind of call.
struct OneChapterCost {
    std::size_t save = 0, read = 0, listing = 0;
};

// Returns a value, so the ASSERT macros cannot be used here; failures are recorded with EXPECT,
// and an if guards each use of a result.
OneChapterCost one_chapter_cost(int chapters) {
    BookFixture book;
    write_settled_book(book, chapters);
    OneChapterCost cost;
    // Created only after the book and its index are built, so that their opens are not counted.
    OpenedFiles opened(book.root());
    auto saved = manuscript::save_markdown_document(
        {book.path(), chapter_path(5), unit_text("chapter", "", 5000) + "A few more words.\n"});
    EXPECT_TRUE(saved) << saved.error();
    if (saved) {
        EXPECT_EQ(saved->document.title, "Chapter 5");
    }
    cost.save = opened.take().size();
    auto read = manuscript::read_markdown_document(book.path(), chapter_path(7));
    EXPECT_TRUE(read) << read.error();
    if (read) {
        EXPECT_EQ(read->title, "Chapter 7");
    }
    cost.read = opened.take().size();
    auto rows = manuscript::list_tree_entries(book.path(), "Manuscript");
    EXPECT_TRUE(rows) << rows.error();
    if (rows) {
        EXPECT_EQ(rows->size(), static_cast<std::size_t>(chapters));
        // Row 4 is chapter 5, the one just saved: three words of "Some words here." and four of "A
        // few more words." make 7. The listing therefore has to show the new text while it opens
        // few files.
        EXPECT_EQ((*rows)[4].wordCount, 7u);
    }
    cost.listing = opened.take().size();
    return cost;
}

}  // namespace

// A save or a read of one chapter, and the tree listing, open the same files
// in a book of 20 chapters as in one of 400: the index's stamps answer for
// every chapter that did not change.
TEST(ManuscriptBookCost, OneChapterOpensAsManyFilesInALongBook) {
    const OneChapterCost small = one_chapter_cost(20);
    const OneChapterCost large = one_chapter_cost(400);
    EXPECT_EQ(small.save, large.save);
    EXPECT_EQ(small.read, large.read);
    EXPECT_EQ(small.listing, large.listing);
    // Equal counts could still both be high, so the save in the long book also gets an upper
    // bound.
    EXPECT_LT(large.save, 100u);  // far fewer than the 400 chapters
}

// Another program's change to a chapter the index knows, in place and to the
// same size, is seen by the numbering and the tree's word counts.
TEST(ManuscriptBookCost, ChangesBehindTheIndexAreSeen) {
    BookFixture book;
    write_settled_book(book, 6);
    auto listed = manuscript::list_tree_entries(book.path(), "Manuscript");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ((*listed)[1].wordCount, 3u);
    // Both texts must have the same length, and the file is opened for reading and writing so that
    // it is neither emptied nor replaced. Size and inode stay as the index knew them, which leaves
    // the file's times to show the change.
    auto rewrite = [&](int i, const std::string& from, const std::string& to) {
        std::string text = book.get(chapter_path(i));
        text.replace(text.find(from), from.size(), to);
        std::fstream file(book.root() / chapter_path(i), std::ios::in | std::ios::out | std::ios::binary);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));  // same inode, same size
    };
    // Order 9000 moves chapter 2 behind the five others, whose orders run up to 6000, so it
    // becomes "Chapter 6" and the last row, and chapter 3 moves up to the second.
    rewrite(2, "order: 2000", "order: 9000");
    // Both strings are 16 characters long, but the second has no spaces, so the count falls from 3
    // words to 1.
    rewrite(3, "Some words here.", "Somewordshere...");
    auto moved = manuscript::read_markdown_document(book.path(), chapter_path(2));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->title, "Chapter 6");
    auto rows = manuscript::list_tree_entries(book.path(), "Manuscript");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 6u);
    EXPECT_EQ((*rows)[1].relativePath, chapter_path(3));
    EXPECT_EQ((*rows)[1].wordCount, 1u);
    EXPECT_EQ((*rows)[5].relativePath, chapter_path(2));
}
