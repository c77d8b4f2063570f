// The titles new units take from the tree's menus: a new act's number counts
// the book's acts and is never one an act has; no two notes of one gallery
// share a title.
#include <gtest/gtest.h>

#include "book_fixture.hpp"
#include "manuscript/units.hpp"
#include "notes/note_files.hpp"
#include "project/manuscript_wastebasket.hpp"

namespace folionest::manuscript {
namespace {

using folionest::testing::BookFixture;

std::string added(const BookFixture& book, const std::string& type, const std::string& parent = "manuscript") {
    auto made = create_manuscript_unit({book.path(), parent, type, std::nullopt});
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? made->entry.title + " " + made->entry.relativePath : "";
}

std::string note(const BookFixture& book, const std::string& section, const std::optional<std::string>& parent) {
    auto made = notes::create_project_note({book.path(), section, parent});
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? made->entry.title + " " + made->entry.relativePath : "";
}

TEST(ManuscriptNewUnitTitles, AnActAfterATrashTakesANumberNoActHas) {
    BookFixture book;
    std::vector<std::string> acts;
    for (int i = 0; i < 4; ++i) acts.push_back(added(book, "act"));
    ASSERT_TRUE(acts[1].starts_with("Act 2 "));
    ASSERT_TRUE(project::trash_manuscript_entry({book.path(), acts[1].substr(6)}));
    // Three acts stay (1, 3, 4): the fourth number is taken, so the new one is Act 5.
    EXPECT_TRUE(added(book, "act").starts_with("Act 5 "));
    // Four acts then (1, 3, 4, 5): the fifth number is taken too.
    EXPECT_TRUE(added(book, "act").starts_with("Act 6 "));
}

TEST(ManuscriptNewUnitTitles, NotesOfOneGalleryNeverShareATitle) {
    BookFixture book;
    const std::string made = added(book, "chapter");
    const std::string chapter = made.substr(made.find(' ', made.find("manuscript/") - 1) + 1);
    // The book's own notes: one in the notes folder, one written into the manuscript.
    EXPECT_EQ(note(book, "Notes", std::nullopt), "Note 1 notes/note-1.md");
    EXPECT_EQ(added(book, "note"), "Note 2 manuscript/note-2.md");
    EXPECT_EQ(note(book, "Notes", std::nullopt), "Note 3 notes/note-3.md");
    // A chapter's notes are a gallery of their own.
    const std::string notes_folder = chapter.substr(0, chapter.size() - 3) + ".notes/";
    EXPECT_EQ(note(book, "Manuscript", chapter), "Note 1 " + notes_folder + "note-1.md");
    EXPECT_EQ(note(book, "Manuscript", chapter), "Note 2 " + notes_folder + "note-2.md");
}

}  // namespace
}  // namespace folionest::manuscript
