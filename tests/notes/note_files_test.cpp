/*
 * Checks how notes get into a book on disk: numbered scratch notes, a chapter's notes file, and
 * advisor replies saved as captured notes. Typically a test sets up a BookFixture, calls the note
 * functions with its path, and compares the returned entry and the written file with literal text,
 * after masked has replaced ids and times. A captured reply becomes a note file, an entry in the
 * chapter's notes file and source links; listing, comparing and retitling then find the note by
 * its relative path. Steps inside a test share one book, so their order decides which numbers and
 * names are free.
 */
#include <gtest/gtest.h>

#include <regex>

#include "../manuscript/book_fixture.hpp"
#include "notes/captured_notes.hpp"
#include "notes/note_files.hpp"
#include "notes/source_links.hpp"
#include "project/folders.hpp"
#include "project/manifest.hpp"

namespace folionest::notes {
namespace {

using testing::BookFixture;

// Ids, clock stamps and hashes replaced by fixed words.
std::string masked(const std::string& text) {
    // The pattern takes the leading dot too: eight hex digits, a hyphen, then 27 more hex digits
    // or hyphens, 36 characters after the dot. The replacement puts the dot back, so the prefix
    // stays visible, as in note.ID or chapter_notes.ID.
    std::string out = std::regex_replace(text, std::regex(R"(\.[0-9a-f]{8}-[0-9a-f-]{27})"), ".ID");
    out = std::regex_replace(out, std::regex(R"(unix:\d+)"), "unix:T");
    out = std::regex_replace(out, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "STAMP");
    return out;
}

// The chapter line is pasted in raw, so a caller passes quotes when the file should hold them, and
// an empty string leaves the key with one space after it. The number goes to the order key, while
// the title is passed separately.
std::string scratch_note(const std::string& title, int number, const std::string& chapter_line) {
    return "---\nid: note.ID\ntype: note\ntitle: \"" + title +
           "\"\naliases: []\nshort_description:\ncategories: []\ntags: []\nstatus: draft\ncreated_at: unix:T\n"
           "updated_at:\nnote_type: scratch\nsource:\nlinked_scene:\nlinked_chapter: " +
           chapter_line +
           "\nlinked_codex_entries: []\npinned: false\nfavorite: false\ninclude_in_ai_context: false\nai_context:\n"
           "order: " +
           std::to_string(number) + "\n---\n\n";
}

bool in_manifest(const BookFixture& book, const std::string& relative) {
    return book.get(std::string(project::kManifestFile)).find("\"" + relative + "\"") != std::string::npos;
}

TEST(NotesProjectNotes, NumberedFilesByteForByte) {
    BookFixture book;
    auto first = create_project_note({book.path(), "Notes", "   "});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->entry.relativePath, "notes/note-1.md");
    EXPECT_EQ(first->entry.title, "Note 1");
    EXPECT_EQ(first->entry.depth, 1u);
    EXPECT_FALSE(first->entry.linkedChapter);
    EXPECT_EQ(masked(book.get("notes/note-1.md")), scratch_note("Note 1", 1, ""));

    book.put("notes/note-3.md", "x");
    // Numbering goes on from the highest one found and leaves gaps alone. With note-1.md,
    // note-3.md and a directory called note-7-draft present, the next is 8, so directories and
    // names with a suffix count as well.
    std::filesystem::create_directories(book.root() / "notes" / "note-7-draft");
    EXPECT_EQ(create_project_note({book.path(), "Notes", std::nullopt})->entry.relativePath, "notes/note-8.md");

    auto none = create_project_note({book.path(), "Nowhere", std::nullopt});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No note folder is configured for Nowhere.");
    EXPECT_EQ(create_project_note({book.path(), "Notes", "../up"}).error(), "Parent path must stay inside the project.");
    // The tree files every note linked to no chapter among the book's notes:
    // "Note 1" is taken there.
    auto character = create_project_note({book.path(), "Characters", std::nullopt});
    EXPECT_EQ(character->entry.relativePath, "codex/characters/note-2.md");
}

TEST(NotesProjectNotes, AnUnreadableManifestFailsBeforeAnythingIsWritten) {
    BookFixture book;
    book.put(std::string(project::kManifestFile), "{ not json");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto failed = create_project_note({book.path(), "Notes", std::nullopt});
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("Could not parse folionest.project.json")) << failed.error();
    }
    EXPECT_FALSE(book.has("notes"));
    std::filesystem::remove(book.root() / std::string(project::kManifestFile));
    // With the broken manifest gone the call succeeds, and note-1 shows that the failed attempts
    // used up no number.
    EXPECT_EQ(create_project_note({book.path(), "Notes", std::nullopt})->entry.relativePath, "notes/note-1.md");
}

TEST(NotesProjectNotes, ChapterNotesLinkTheChapter) {
    BookFixture book;
    book.put("manuscript/act-1/chapter-1.md", "# One\n");
    book.put("manuscript/a#b.md", "# Odd\n");
    book.put("research/beats.md", "x");
    struct Case {
        std::string parent, path, chapter_line;
        std::optional<std::string> linked;
    };
    // The cases run in order against one book. The first writes note-1.md in the chapter's folder,
    // so the second, which names the chapter by its notes file, gets note-2.md there. A path with
    // # is quoted in the front matter but returned plain in the entry. The research file and the
    // plain folder give no linked chapter.
    const Case cases[] = {
        {"manuscript\\act-1\\chapter-1.md", "manuscript/act-1/chapter-1.notes/note-1.md",
         "manuscript/act-1/chapter-1.md", "manuscript/act-1/chapter-1.md"},
        {"manuscript/act-1/chapter-1.notes.md", "manuscript/act-1/chapter-1.notes/note-2.md",
         "manuscript/act-1/chapter-1.md", "manuscript/act-1/chapter-1.md"},
        {"manuscript/a#b.md", "manuscript/a#b.notes/note-1.md", "\"manuscript/a#b.md\"", "manuscript/a#b.md"},
        {"research/beats.md", "research/note-1.md", "", std::nullopt},
        // Among the book's notes "Note 1" is the research note's.
        {"manuscript/act-1", "manuscript/act-1/note-2.md", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto entry = create_project_note({book.path(), "Notes", c.parent});
        ASSERT_TRUE(entry) << c.parent << ": " << entry.error();
        EXPECT_EQ(entry->entry.relativePath, c.path);
        EXPECT_EQ(entry->entry.linkedChapter, c.linked);
        // Takes the single character after the last hyphen, so 2 from chapter-1.notes/note-2.md;
        // expected paths must keep to one-digit numbers.
        const auto number = c.path.substr(c.path.rfind('-') + 1, 1);
        EXPECT_EQ(masked(book.get(c.path)), scratch_note("Note " + number, std::stoi(number), c.chapter_line));
    }
}

TEST(NotesChapterNotes, OpensOrCreatesTheSidecar) {
    BookFixture book;
    book.put(std::string(project::kManifestFile), "");
    // The manifest is written before this test puts any chapter in the book, so finding the notes
    // file in it later means that opening the notes recorded them.
    ASSERT_TRUE(project::write_project_manifest(book.root(), *project::build_project_manifest(book.root())));
    book.put("manuscript/act-1/chapter-1.md", "# One\n");
    book.put("manuscript/act-1/ch-2/prose.md", "# Two\n");
    auto opened = open_or_create_chapter_notes_for_manuscript_unit({book.path(), "manuscript\\act-1\\chapter-1.md"});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->relativePath, "manuscript/act-1/chapter-1.notes.md");
    EXPECT_EQ(masked(opened->markdown),
              "---\nid: chapter_notes.ID\ntype: chapter_notes\nfor: manuscript/act-1/chapter-1.md\n---\n");
    EXPECT_TRUE(in_manifest(book, "manuscript/act-1/chapter-1.notes.md"));
    // An existing file comes back exactly as it stands, even without front matter, so the writer's
    // own text is not overwritten.
    book.put("manuscript/act-1/chapter-1.notes.md", "my own notes");
    EXPECT_EQ(open_or_create_chapter_notes_for_manuscript_unit({book.path(), "manuscript/act-1/chapter-1.md"})
                  ->markdown,
              "my own notes");
    EXPECT_EQ(open_or_create_chapter_notes_for_manuscript_unit({book.path(), "manuscript/act-1/ch-2/prose.md"})
                  ->relativePath,
              "manuscript/act-1/ch-2/notes.md");

    struct Case {
        std::string path, error;
    };
    const Case refusals[] = {
        {"", "Chapter notes can only be linked to manuscript files."},
        {"research/x.md", "Chapter notes can only be linked to manuscript files."},
        {"manuscript/act-1/chapter-1.notes.md", "Select the chapter prose file before opening its notes."},
        {"manuscript\\a.txt", "Not a Markdown source file: manuscript\\a.txt"},
        {"manuscript/missing.md", "Markdown file not found: manuscript/missing.md"},
        {"../x.md", "Manuscript path must stay inside the project."},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(open_or_create_chapter_notes_for_manuscript_unit({book.path(), c.path}).error(), c.error) << c.path;
}

// Advisor and provider are fixed, and the last two fields stay empty; the header expected below
// likewise has no ai_model or ai_provenance_id value.
CreateCapturedAIChapterNoteRequest capture(const BookFixture& book, std::optional<std::string> chapter,
                                           std::string title, std::string reply) {
    return {book.path(), std::move(chapter), std::move(title), "pace", "Pace Keeper", std::move(reply),
            "openai", std::nullopt, std::nullopt};
}

// One line ends in CR LF and the others in LF, so the stored hash depends on line endings being
// normalised. The front matter title becomes the note's linked_chapter_title.
const std::string kArrivalChapter = "---\ntitle: \"Arrival\"\n---\n\nThe fog rolled in at dawn.\r\nShe waited.\n";

TEST(NotesCapturedNotes, ChapterNoteWithSidecarEntryAndLinks) {
    BookFixture book;
    book.put("manuscript/act-1/chapter-1.md", kArrivalChapter);
    // The inputs are untidy where cleaning has to act: blanks round the path, quotes and a heading
    // mark on the title, white space round the reply. The file name then loses the colon and
    // brackets that the title keeps.
    auto saved = create_captured_ai_chapter_note(capture(
        book, " manuscript/act-1/chapter-1.md ", "\"## Pacing: too [slow]\"",
        "\n  [[locate:fog rolled in]]Tighten this.\n\nAnd [[locate-inferred:she waited]] here. [[locate:missing]]  \n"));
    ASSERT_TRUE(saved) << saved.error();
    const std::string note = "manuscript/act-1/chapter-1.notes/pacing-too-slow.md";
    EXPECT_EQ(saved->entry.relativePath, note);
    EXPECT_EQ(saved->entry.title, "Pacing: too [slow]");
    EXPECT_EQ(saved->entry.shortDescription, "Captured from Pace Keeper");
    EXPECT_EQ(saved->entry.linkedChapter, "manuscript/act-1/chapter-1.md");
    ASSERT_TRUE(saved->chapterBodySha256);
    // A literal digest, so changing what goes into the hash fails here even when saving and
    // comparing change together. Notes already saved hold such digests and would otherwise read as
    // changed.
    EXPECT_EQ(*saved->chapterBodySha256, "1250ced36d551b4f174bfff89e5ff71f9dc9d888e9012b9e779cf34214f7fb4d");
    // Without front matter, CR LF and LF hash alike; so does a block with either, or after a byte-order mark.
    EXPECT_EQ(chapter_body_sha256_hex("a\r\nb"), chapter_body_sha256_hex("a\nb"));
    EXPECT_EQ(chapter_body_sha256_hex("---\nx: 1\n---\n"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(chapter_body_sha256_hex("---\r\nx: 1\r\n---\r\nBody\r\n"), chapter_body_sha256_hex("Body\n"));
    EXPECT_EQ(chapter_body_sha256_hex("\xEF\xBB\xBF---\nx: 1\n---\nBody"), chapter_body_sha256_hex("Body"));

    const std::string header =
        "---\nid: note.ID\ntype: note\ntitle: \"Pacing: too [slow]\"\naliases: []\nshort_description:\n"
        "categories: []\ntags: []\nstatus: draft\ncreated_at: STAMP\nupdated_at:\nnote_type: ai-output\n"
        "source: editorial-board\ncaptured_scope: chapter\nlinked_scene:\n"
        "linked_chapter: manuscript/act-1/chapter-1.md\nlinked_chapter_title: Arrival\nlinked_codex_entries: []\n"
        "pinned: false\nfavorite: false\ninclude_in_ai_context: false\nai_context:\nboard_member_id: pace\n"
        "board_member_name: Pace Keeper\nai_provider: openai\nai_model: \nai_provenance_id: \n"
        "chapter_hash_algorithm: sha256\nchapter_hash_scope: body-after-frontmatter-normalized-lf\n"
        "chapter_body_sha256: " +
        *saved->chapterBodySha256 + "\ncaptured_at: STAMP\n---\n\n";
    // Markers vanish and the text round them stays as it was, hence two spaces after And; the
    // white space at both ends of the reply is trimmed.
    const std::string body = "Tighten this.\n\nAnd  here.";
    const std::string written = book.get(note);
    EXPECT_EQ(masked(written), header + body + "\n");

    // Brackets in the title are escaped so that they read as part of the link's label. Two spaces
    // before the line feed are a Markdown line break, which keeps From on its own line.
    EXPECT_EQ(masked(book.get("manuscript/act-1/chapter-1.notes.md")),
              "---\nid: chapter_notes.ID\ntype: chapter_notes\nfor: manuscript/act-1/chapter-1.md\n---\n"
              "\n## Captured Board Notes\n\n- [Pacing: too \\[slow\\]](" +
                  note + ")  \n  From: Pace Keeper. Captured: STAMP.\n");

    auto links = list_note_source_links({book.path(), note});
    ASSERT_TRUE(links) << links.error();
    ASSERT_EQ(links->size(), 3u);
    // Offsets count from the start of the file, front matter included. Taking off the body and the
    // final line feed, the 1 here, gives the place where the body starts.
    const std::int64_t before_body = static_cast<std::int64_t>(written.size() - body.size() - 1);
    EXPECT_EQ((*links)[0].noteAnchorOffset, before_body);  // marker at the reply's start
    EXPECT_EQ((*links)[0].targetSelectedText, "fog rolled in");
    EXPECT_EQ((*links)[0].status, "active");
    // Tighten this. has 13 characters, then come two line feeds and And with its space: 13 + 2 + 4
    // = 19, measured in the text without markers.
    EXPECT_EQ((*links)[1].noteAnchorOffset, before_body + 19);
    EXPECT_EQ((*links)[1].source, "inferred");
    EXPECT_EQ((*links)[1].status, "active");  // found ignoring case
    // The marker in the trailing white space is clamped to the end of the note's body.
    EXPECT_EQ((*links)[2].noteAnchorOffset, before_body + static_cast<std::int64_t>(body.size()));
    // A target not found in the chapter still yields a link, kept with this status instead of
    // failing the capture.
    EXPECT_EQ((*links)[2].status, "unresolved");

    // A second note with the same title: a free name and one more entry, no second heading.
    auto again = create_captured_ai_chapter_note(capture(book, "manuscript/act-1/chapter-1.md", "Pacing: too slow", "x"));
    ASSERT_TRUE(again) << again.error();
    // Without brackets the title still reduces to the same file name, so a suffix is added,
    // starting at 2.
    EXPECT_EQ(again->entry.relativePath, "manuscript/act-1/chapter-1.notes/pacing-too-slow-2.md");
    const std::string sidecar = book.get("manuscript/act-1/chapter-1.notes.md");
    EXPECT_EQ(sidecar.find("## Captured Board Notes"), sidecar.rfind("## Captured Board Notes"));
    EXPECT_NE(sidecar.find("pacing-too-slow-2.md)  \n"), std::string::npos);

    auto same = compare_captured_ai_chapter_note_hash({book.path(), note});
    ASSERT_TRUE(same) << same.error();
    EXPECT_TRUE(same->isCapturedAiNote);
    EXPECT_EQ(same->unchanged, true);
    EXPECT_EQ(same->message, "Linked chapter unchanged since this note was captured.");
    // Adds a front matter key and turns CR LF into LF; the prose is the same, so neither may count
    // as a change.
    book.put("manuscript/act-1/chapter-1.md", "---\ntitle: \"Arrival\"\nstatus: done\n---\n\nThe fog rolled in at dawn.\nShe waited.\n");
    EXPECT_EQ(compare_captured_ai_chapter_note_hash({book.path(), note})->unchanged, true);  // front matter only
    book.put("manuscript/act-1/chapter-1.md", "Rewritten.\n");
    auto changed = compare_captured_ai_chapter_note_hash({book.path(), note});
    EXPECT_EQ(changed->unchanged, false);
    EXPECT_EQ(changed->message, "Linked chapter has changed since this note was captured.");
    std::filesystem::remove(book.root() / "manuscript/act-1/chapter-1.md");
    EXPECT_TRUE(compare_captured_ai_chapter_note_hash({book.path(), note})
                    .error()
                    .starts_with("Could not read linked chapter: "));
}

TEST(NotesCapturedNotes, WholeBookNotesAndRefusals) {
    BookFixture book;
    book.put("manuscript/chapter-1.md", "# One\n");
    book.put("manuscript/chapter-1.beats.md", "beats");
    // A blank chapter means the whole book, so the note goes to notes. The title has no character
    // that the file name keeps, which gives untitled-entry.
    auto saved = create_captured_ai_chapter_note(capture(book, "  ", "\u00e9\u00e9!", "[[locate:One]] Fine book."));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->entry.relativePath, "notes/untitled-entry.md");
    EXPECT_FALSE(saved->chapterBodySha256);
    EXPECT_FALSE(saved->entry.linkedChapter);
    const std::string text = book.get("notes/untitled-entry.md");
    EXPECT_NE(text.find("\ncaptured_scope: book\nlinked_scene:\nlinked_chapter: \nlinked_chapter_title: \n"),
              std::string::npos);
    EXPECT_NE(text.find("\nchapter_body_sha256: \n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n---\n\nFine book.\n"));
    // The marker was removed from the text, but with no chapter to search, no link is stored.
    EXPECT_TRUE(list_note_source_links({book.path(), "notes/untitled-entry.md"})->empty());
    auto compared = compare_captured_ai_chapter_note_hash({book.path(), "notes/untitled-entry.md"});
    EXPECT_TRUE(compared->isCapturedAiNote);
    EXPECT_FALSE(compared->storedHash);
    EXPECT_FALSE(compared->message);

    const std::string not_chapter = "Captured AI notes must be linked to a manuscript chapter.";
    EXPECT_EQ(create_captured_ai_chapter_note(capture(book, "research/x.md", "t", "r")).error(), not_chapter);
    EXPECT_EQ(create_captured_ai_chapter_note(capture(book, "manuscript/chapter-1.notes.md", "t", "r")).error(),
              not_chapter);
    EXPECT_TRUE(create_captured_ai_chapter_note(capture(book, "manuscript/gone.md", "t", "r"))
                    .error()
                    .starts_with("Could not read linked chapter: "));
    EXPECT_EQ(create_captured_ai_chapter_note(capture(book, "../x.md", "t", "r")).error(),
              "Chapter path must stay inside the project.");
    EXPECT_FALSE(book.has("manuscript/gone.notes.md"));
}

TEST(NotesCapturedNotes, AFailedCaptureLeavesNothingBehind) {
    BookFixture book;
    book.put("manuscript/chapter-1.md", "# One\n\nThe fog.\n");
    // A store that cannot be opened makes the link step fail after the note was written.
    book.put(".folionest/affordances.sqlite", "this is not a database file, only plain words in a row");
    auto failed = create_captured_ai_chapter_note(capture(book, "manuscript/chapter-1.md", "Fog", "[[locate:fog]] ok"));
    ASSERT_FALSE(failed);
    // The failed link step has to take back the note, and the chapter's notes file must hold no
    // entry pointing to it.
    EXPECT_FALSE(book.has("manuscript/chapter-1.notes/fog.md"));
    EXPECT_EQ(book.get("manuscript/chapter-1.notes.md").find("Captured Board Notes"), std::string::npos);
    std::filesystem::remove(book.root() / ".folionest/affordances.sqlite");
    auto retried = create_captured_ai_chapter_note(capture(book, "manuscript/chapter-1.md", "Fog", "[[locate:fog]] ok"));
    ASSERT_TRUE(retried) << retried.error();
    // The plain name shows that the failed attempt does not hold on to it; a leftover file would
    // have led to fog-2.md.
    EXPECT_EQ(retried->entry.relativePath, "manuscript/chapter-1.notes/fog.md");
}

TEST(NotesCapturedNotes, TitlesAreCleanedAndRetitled) {
    struct Case {
        std::string in, out;
    };
    // Quotes and a heading mark come off even when a quote has no partner, a blank title becomes
    // the default, text after the first line is dropped, and 120 characters are cut to 90.
    const Case cases[] = {
        {"  \"## Slow start\"  ", "Slow start"},
        {"Ends in quote\"", "Ends in quote"},
        {"   ", "Captured editorial note"},
        {"First line\r\nSecond", "First line"},
        {std::string(120, 'a'), std::string(90, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_captured_note_title(c.in), c.out) << c.in;

    BookFixture book;
    book.put("manuscript/chapter-1.md", "# One\n");
    auto saved = create_captured_ai_chapter_note(capture(book, "manuscript/chapter-1.md", "Old", "Body line."));
    ASSERT_TRUE(saved) << saved.error();
    const std::string note = saved->entry.relativePath;
    auto retitled = update_captured_ai_note_title({book.path(), note, "New \"fine\" title"});
    ASSERT_TRUE(retitled) << retitled.error();
    EXPECT_NE(retitled->markdown.find("\ntitle: \"New \\\"fine\\\" title\"\n"), std::string::npos);
    // The title is escaped in the front matter but stands as typed in the heading, here inserted
    // above a body that had none.
    EXPECT_TRUE(retitled->markdown.ends_with("\n---\n\n# New \"fine\" title\n\nBody line.\n")) << retitled->markdown;
    // Retitling rewrites the note but must keep its stored hash; the chapter itself was not
    // touched.
    EXPECT_EQ(compare_captured_ai_chapter_note_hash({book.path(), note})->unchanged, true);

    book.put("notes/plain.md", "---\ntype: note\nnote_type: scratch\n---\n\n# Plain\n");
    EXPECT_EQ(update_captured_ai_note_title({book.path(), "notes/plain.md", "X"}).error(),
              "Only captured Editorial Board notes can be retitled here.");
    EXPECT_FALSE(compare_captured_ai_chapter_note_hash({book.path(), "notes/plain.md"})->isCapturedAiNote);
    EXPECT_EQ(update_captured_ai_note_title({book.path(), "notes/plain.txt", "X"}).error(),
              "Not a Markdown note: notes/plain.txt");
}

TEST(NotesCapturedNotes, RecognisesCapturedNotes) {
    // Later lines change entries by position: 1 is note_type, 5 captured_at and 6 captured_scope,
    // so the order here must hold.
    const project::FrontMatterEntries book_note = {
        {"type", "note"},          {"note_type", "ai-output"},  {"source", "editorial-board"},
        {"board_member_id", "a"},  {"board_member_name", "A"},  {"captured_at", "now"},
        {"captured_scope", "book"}};
    EXPECT_TRUE(is_captured_ai_note(book_note));
    auto chapter_note = book_note;
    // With chapter scope the link and hash keys become required; the keys of a whole-book note no
    // longer pass.
    chapter_note[6].second = "chapter";
    EXPECT_FALSE(is_captured_ai_note(chapter_note));
    chapter_note.insert(chapter_note.end(), {{"linked_chapter", "manuscript/c.md"},
                                             {"chapter_body_sha256", "ab"},
                                             {"chapter_hash_algorithm", "sha256"},
                                             {"chapter_hash_scope", "body-after-frontmatter-normalized-lf"}});
    EXPECT_TRUE(is_captured_ai_note(chapter_note));
    // The other keys are right; an unknown hash scope alone is enough to reject the note.
    chapter_note.back().second = "body";
    EXPECT_FALSE(is_captured_ai_note(chapter_note));
    auto shouting = book_note;
    shouting[1].second = "AI-output";
    EXPECT_FALSE(is_captured_ai_note(shouting));
    auto blank_capture = book_note;
    // White space counts as a missing value.
    blank_capture[5].second = "  ";
    EXPECT_FALSE(is_captured_ai_note(blank_capture));
}

}  // namespace
}  // namespace folionest::notes
