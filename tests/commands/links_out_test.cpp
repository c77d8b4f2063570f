// A folder inside the book that is a link to a folder elsewhere: no command
// writes, renames, moves or deletes anything out there through it, and none
// records such a file in the manifest.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/json.hpp"
#include "preferences/personas.hpp"
#include "project/library_fixture.hpp"

namespace folionest::commands {
namespace {

namespace fs = std::filesystem;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::write_file;

// Runs a table of writing commands against a book in which one folder is a symbolic link to a
// folder elsewhere. Each case gets a fresh Book, makes its link, and sends one request whose path
// or destination leads through it. The call has to fail with a sentence about staying inside the
// project, and the outside folder and the manifest must be the same before and after. A last test
// points a link at another folder of the same book and expects the commands to work.
const std::string kChapter =
    "---\nid: manuscript.chapter-9\ntype: manuscript_unit\nunit_type: chapter\ntitle: \"Outside\"\norder: 9\n---\n\n"
    "Words kept elsewhere.\n";
// Carries the captured-note marks, so update_captured_ai_note_title is aimed at a note of the kind
// it edits and the refusal can be put down to its location.
const std::string kCapturedNote = "---\ntitle: \"Old\"\ncaptured_ai_note: true\nboard_member_id: coach\n---\n\nText.\n";

// Every entry below `folder` (links not followed) with its bytes, or "/" for a folder.
std::map<std::string, std::string> listing(const fs::path& folder) {
    // Keyed by relative path with the contents as value, so comparing two listings shows added,
    // removed, renamed and rewritten entries alike.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string key = it->path().lexically_relative(folder).generic_string();
        // Tested before is_directory, which follows links and would record a link to a folder as a
        // plain folder.
        if (it->is_symlink()) out[key] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[key] = "/";
        else out[key] = read_file(it->path());
    }
    return out;
}

struct Book {
    LibraryHome home;
    fs::path root, outside;
    Book() {
        // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(home.create_book("book", "Book").ok);
        root = home.library() / "book";
        // A real, writable folder next to the book, so a command that followed the link would
        // succeed and leave a trace.
        outside = home.home.path() / "elsewhere";
        write_file(outside / "x.md", kChapter);
        write_file(outside / "note.md", kCapturedNote);
        write_file(outside / "x.png", "png bytes");
        // An ordinary chapter inside the book, for requests that pair a good path with one that
        // leads out.
        write_file(root / "manuscript/chapter-1.md", kChapter);
        write_file(home.home.path() / "picture.png", "picture");
    }
    // Replaces (or makes) the book's folder `relative` by a link to the outside folder.
    void link_out(const std::string& relative) const {
        // The link cannot be made while something has its name. remove_all deletes a link itself
        // and not what it points to, and a missing path is no error.
        fs::remove_all(root / relative);
        // Some links sit several levels down, such as assets/images/characters/ann, and their
        // parent folders may not exist yet.
        fs::create_directories((root / relative).parent_path());
        fs::create_directory_symlink(outside, root / relative);
    }
    std::string project() const { return root.string(); }
    std::string picture() const { return (home.home.path() / "picture.png").string(); }
};

// prepare runs before request, so a request may use what prepare left in the book. A null refusal
// means that only the end of the error sentence is checked.
struct Case {
    const char* command;
    std::function<void(Book&)> prepare;  // makes the link (and what the call needs)
    std::function<Json(const Book&)> request;
    const char* refusal;
};

// With this link, manuscript/out-link/x.md looks like a path in the book but ends at
// elsewhere/x.md.
const auto kManuscriptLink = [](Book& b) { b.link_out("manuscript/out-link"); };
const auto kNotesLink = [](Book& b) { b.link_out("notes/out-link"); };

TEST(LinksOut, NoCommandActsOutsideTheBookThroughALinkedFolder) {
    const std::vector<Case> cases = {
        {"rename_manuscript_entry", kManuscriptLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"relativePath", "manuscript/out-link/x.md"}, {"title", "Other"}};
         },
         "Manuscript path must stay inside the project."},
        {"rename_manuscript_entry", kManuscriptLink,
         [](const Book& b) -> Json {
             // Names the link itself and not a file behind it; renaming that is refused with the
             // same sentence.
             return {{"projectPath", b.project()}, {"relativePath", "manuscript/out-link"}, {"title", "Other"}};
         },
         "Manuscript path must stay inside the project."},
        {"create_project_note", kNotesLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"section", "Notes"}, {"parentPath", "notes/out-link"}};
         },
         "Parent path must stay inside the project."},
        {"create_project_note", kManuscriptLink,
         [](const Book& b) -> Json {
             // The parent may also be given as a file. This one exists, but only behind the link,
             // so it is refused like a folder.
             return {{"projectPath", b.project()}, {"section", "Notes"}, {"parentPath", "manuscript/out-link/x.md"}};
         },
         "Parent path must stay inside the project."},
        {"create_section_item", kNotesLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"section", "Notes"}, {"parentPath", "notes/out-link"}};
         },
         "Parent path must stay inside the project."},
        {"create_captured_ai_chapter_note", kManuscriptLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"chapterPath", "manuscript/out-link/x.md"}, {"title", "Idea"},
                     {"boardMemberId", "coach"}, {"boardMemberName", "Coach"}, {"assistantContent", "Try this."}};
         },
         "Chapter path must stay inside the project."},
        {"create_captured_ai_chapter_note", [](Book& b) { b.link_out("notes"); },  // the notes folder leads out
         [](const Book& b) -> Json {
             // No chapter path is given, so the request itself names nothing outside; the place
             // where the note would be written is what leads out.
             return {{"projectPath", b.project()}, {"title", "Idea"}, {"boardMemberId", "coach"},
                     {"boardMemberName", "Coach"}, {"assistantContent", "Try this."}};
         },
         nullptr},
        {"open_or_create_chapter_notes_for_manuscript_unit", kManuscriptLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"relativePath", "manuscript/out-link/x.md"}};
         },
         "Manuscript path must stay inside the project."},
        {"open_or_create_beat_sheet_for_manuscript_unit", kManuscriptLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"relativePath", "manuscript/out-link/x.md"}};
         },
         "Manuscript path must stay inside the project."},
        {"move_manuscript_entry", kManuscriptLink,
         [](const Book& b) -> Json {
             // The target is a proper folder of the book. The source alone has to stop the move,
             // which would otherwise take x.md away from the outside folder.
             return {{"projectPath", b.project()}, {"sourcePath", "manuscript/out-link/x.md"},
                     {"targetParentPath", "manuscript"}};
         },
         "Source path must stay inside the project."},
        {"reorder_manuscript_unit", kManuscriptLink,
         [](const Book& b) -> Json {
             // Here the target is a chapter of the book and only the unit being moved lies
             // outside.
             return {{"projectPath", b.project()}, {"sourcePath", "manuscript/out-link/x.md"},
                     {"targetPath", "manuscript/chapter-1.md"}, {"position", "after"}};
         },
         "Manuscript unit path must stay inside the project."},
        {"trash_manuscript_entry", kManuscriptLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"relativePath", "manuscript/out-link/x.md"}};
         },
         "Item path must stay inside the project."},
        {"move_to_project_trash", kManuscriptLink,
         [](const Book& b) -> Json {
             // The good file comes first and the bad one second. The call must fail as a whole,
             // with no manifest entry left behind for the first.
             return {{"projectPath", b.project()}, {"files", {"manuscript/chapter-1.md", "manuscript/out-link/x.md"}}};
         },
         "Trash file path must stay inside the project."},
        {"restore_project_trash",
         [](Book& b) {
             // A chapter trashed from a folder that is now a link out.
             write_file(b.root / "manuscript/gone/x.md", kChapter);
             auto trashed = call_command("move_to_project_trash",
                                         {{"request", {{"projectPath", b.project()}, {"files", {"manuscript/gone/x.md"}}}}});
             // A failed ASSERT leaves this lambda only; the loop below would still go on to send
             // the request.
             ASSERT_TRUE(trashed.ok) << trashed.text;
             // prepare and request share nothing but the Book, so the trash id is handed over in a
             // file.
             write_file(b.root / "trash-id", trashed.json()["trashId"].get<std::string>());
             b.link_out("manuscript/gone");
         },
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"trashId", read_file(b.root / "trash-id")}};
         },
         "Restore file path must stay inside the project."},
        {"update_captured_ai_note_title", kNotesLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"notePath", "notes/out-link/note.md"}, {"title", "New"}};
         },
         "Note path must stay inside the project."},
        {"save_markdown_document", kManuscriptLink,
         [](const Book& b) -> Json {
             // Saving would replace the outside chapter's text with "Gone", which the listing
             // would show.
             return {{"projectPath", b.project()}, {"relativePath", "manuscript/out-link/x.md"}, {"markdown", "Gone"}};
         },
         "Document path must stay inside the project."},
        {"create_manuscript_unit", kManuscriptLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"parentPath", "manuscript/out-link"}, {"unitType", "note"}};
         },
         "Parent path must stay inside the project."},
        {"delete_project_asset", kManuscriptLink,
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"assetRef", "manuscript/out-link/x.png"}};
         },
         "Asset path must stay inside the project."},
        // Folders the app makes itself, found to be links out.
        {"import_character_asset", [](Book& b) { b.link_out("assets/images/characters/ann"); },
         [](const Book& b) -> Json {
             // The images for codex/characters/ann.md go to assets/images/characters/ann, the
             // folder that was linked. The picture also lies outside the book, but it is only
             // read, so the refusal concerns the destination.
             return {{"projectPath", b.project()}, {"characterPath", "codex/characters/ann.md"},
                     {"sourcePath", b.picture()}};
         },
         "Image folder must stay inside the project."},
        {"import_codex_asset", [](Book& b) { b.link_out("assets/images/items"); },
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"entryType", "items"}, {"entryName", "Lamp"},
                     {"sourcePath", b.picture()}};
         },
         "Image folder must stay inside the project."},
        {"import_book_cover_asset", [](Book& b) { b.link_out("assets/images/book-covers"); },
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"bookPath", "book.md"}, {"coverIndex", 0},
                     {"coverPart", "front"}, {"sourcePath", b.picture()}};
         },
         "Image folder must stay inside the project."},
        {"create_codex_entry", [](Book& b) { b.link_out("codex/characters"); },
         [](const Book& b) -> Json {
             // The singular type character is stored under codex/characters, which is why the link
             // was put there.
             return {{"projectPath", b.project()}, {"entryType", "character"}, {"name", "Ann"}};
         },
         "Codex folder must stay inside the project."},
        {"import_research_attachment", [](Book& b) { b.link_out("research/attachments"); },
         [](const Book& b) -> Json {
             return {{"projectPath", b.project()}, {"researchItemId", "item-1"}, {"sourcePath", b.picture()}};
         },
         "Attachment folder must stay inside the project."},
        {"save_persona_config", [](Book& b) { b.link_out("editorial-board"); },
         [](const Book& b) -> Json {
             // The record is written to text and parsed again because the request is a Json, while
             // the record converts to an OrderedJson.
             auto config = preferences::default_persona_config("writing-coach");
             config.extraInstructions = "Be brief.";
             return {{"projectPath", b.project()},
                     {"config", Json::parse(core::to_compact_json(OrderedJson(config)))}};
         },
         "Persona file must stay inside the project."},
    };
    for (const auto& c : cases) {
        // A new book for each case, so a link or a trashed file from one cannot affect the next.
        Book book;
        c.prepare(book);
        // Taken after prepare, which may itself run a command on the book, as the restore case
        // does. Only changes made by the call under test should count.
        const std::string manifest = read_file(book.root / "folionest.project.json");
        const auto before = listing(book.outside);
        auto answer = call_command(c.command, {{"request", c.request(book)}});
        EXPECT_FALSE(answer.ok) << c.command << " answered " << answer.text;
        if (c.refusal) EXPECT_EQ(answer.error(), c.refusal) << c.command;
        else EXPECT_TRUE(answer.error().ends_with("must stay inside the project.")) << c.command << ": " << answer.text;
        // Checked even though the call failed, since a command could write first and refuse
        // afterwards.
        EXPECT_EQ(listing(book.outside), before) << c.command;
        EXPECT_EQ(read_file(book.root / "folionest.project.json"), manifest) << c.command;
    }
}

// A link to a file inside the book is still followed: the rule is where the
// path ends, not that it is a link.
TEST(LinksOut, ALinkThatStaysInsideStillWorks) {
    Book book;
    fs::create_directories(book.root / "drafts");
    // The link and its target are both below the book's root, so the resolved path stays inside.
    fs::create_directory_symlink(book.root / "drafts", book.root / "manuscript/drafts");
    write_file(book.root / "drafts/x.md", kChapter);
    auto renamed = call_command("rename_manuscript_entry",
                                {{"request", {{"projectPath", book.project()},
                                              {"relativePath", "manuscript/drafts/x.md"}, {"title", "Inside"}}}});
    ASSERT_TRUE(renamed.ok) << renamed.text;
    // Read through the real folder, which shows that the new title reached the linked file and not
    // a copy put in place of the link.
    EXPECT_NE(read_file(book.root / "drafts/x.md").find("title: \"Inside\""), std::string::npos);
    auto note = call_command("create_project_note", {{"request", {{"projectPath", book.project()}, {"section", "Notes"},
                                                                  {"parentPath", "manuscript/drafts"}}}});
    ASSERT_TRUE(note.ok) << note.text;
    // The parent was given as manuscript/drafts, yet the note has to appear in the real drafts
    // folder.
    EXPECT_TRUE(fs::is_regular_file(book.root / "drafts/note-1.md"));
}

}  // namespace
}  // namespace folionest::commands
