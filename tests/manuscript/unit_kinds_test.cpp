/*
 * Fixes the rules by which a Markdown file's path and front matter decide its unit type, its
 * status, whether it is a note or another non-unit file, and which number its name carries. Most
 * tests are tables of literal inputs and answers. The non-unit test instead holds the library
 * against plain_note_path and plain_non_unit, which lower-case copies of the names, over a grid of
 * generated paths. A change to those rules therefore has to be made in both places.
 */
#include "manuscript/unit_kinds.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "project/folders.hpp"

using namespace folionest::manuscript;
using folionest::project::FrontMatterEntries;

TEST(FrontMatterUnitType, Table) {
    // The front matter is asked before the path. An empty unit_type falls through to unitType, but
    // a filled unknown one ("bogus") passes over unitType and takes type, so "person" gives
    // "character". "Chapter" with a capital matches nothing and leaves the answer to the path.
    // "notes/factory.md" is an act because "factory" contains "act".
    const std::vector<std::tuple<std::string, FrontMatterEntries, std::string>> cases = {
        {"x.md", {{"unit_type", "manuscript_unit"}}, "manuscript_unit"},
        {"x.md", {{"unit_type", "note"}}, "note"},
        {"x.md", {{"unit_type", "bogus"}, {"unitType", "scene"}, {"type", "person"}}, "character"},
        {"x.md", {{"unit_type", ""}, {"unitType", "scene"}}, "scene"},
        {"x.md", {{"type", "style"}}, "world"},
        {"x.md", {{"type", "place"}}, "location"},
        {"x.md", {{"type", "beat_sheet"}}, "beat_sheet"},
        {"manuscript/act-1.md", {{"type", "Chapter"}}, "act"},
        {"manuscript/part-1.md", {}, "note"},
        {"codex/characters/ada.md", {}, "character"},
        {"book.md", {}, "book"},
        {"Book.md", {}, "book"},
        {"research/places/a.md", {}, "location"},
        {"sources/a.md", {}, "research"},
        {"codex/items/a.md", {}, "world"},
        {"manuscript/act-1/chapter-2/scene-1.md", {}, "scene"},
        {"manuscript/act-1/chapter-2.md", {}, "chapter"},
        {"notes/factory.md", {}, "act"},
        {"notes/idea.md", {}, "note"},
    };
    for (const auto& [path, entries, type] : cases) EXPECT_EQ(front_matter_unit_type(path, entries), type) << path;
}

TEST(NormalizeDocumentStatus, Table) {
    EXPECT_EQ(normalize_document_status("archived"), "archived");
    EXPECT_EQ(normalize_document_status("revised"), "revised");
    EXPECT_EQ(normalize_document_status("final"), "final");
    // Matching is exact: a capital is enough to turn a known status into "draft", the same answer
    // as for empty or absent input.
    EXPECT_EQ(normalize_document_status("Final"), "draft");
    EXPECT_EQ(normalize_document_status(""), "draft");
    EXPECT_EQ(normalize_document_status(std::nullopt), "draft");
}

TEST(ManuscriptNotePath, Table) {
    EXPECT_TRUE(is_manuscript_note_path("manuscript/act-1/notes/idea.md"));
    // A folder counts when it is named notes or ends in ".notes", in either letter case, but just
    // below a manuscript root, as the next line shows.
    EXPECT_TRUE(is_manuscript_note_path("Manuscript/Act.Notes/x.md"));
    EXPECT_FALSE(is_manuscript_note_path("notes/idea.md"));
    EXPECT_FALSE(is_manuscript_note_path("manuscript/act-1/chapter-1.md"));
    EXPECT_TRUE(is_manuscript_unit_kind("copyright_page"));
    EXPECT_FALSE(is_manuscript_unit_kind("Chapter"));
    EXPECT_FALSE(is_manuscript_unit_kind("note"));
}

namespace {

// The rules as first written, on lower-cased copies of the names.
bool plain_note_path(std::string_view path) {
    if (!folionest::project::is_manuscript_path(path)) return false;
    // The split includes the file name, so "manuscript/ch.Notes" is a note path, while
    // "manuscript/x.notes.md" is not, since its last part ends in ".md".
    for (std::string_view part : folionest::core::split_on(path, '/')) {
        const std::string lower = folionest::core::ascii_lower(part);
        if (lower == "notes" || lower.ends_with(".notes")) return true;
    }
    return false;
}

bool plain_non_unit(std::string_view path) {
    if (folionest::project::is_beat_sheet_path(path) || folionest::project::is_chapter_notes_path(path) ||
        plain_note_path(path))
        return true;
    const auto slash = path.rfind('/');
    // Without a slash the whole path is the name; otherwise the name starts one past the last
    // slash, so folder names cannot trigger the suffix rules.
    const std::string name =
        folionest::core::ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
    return name.ends_with("-prose-compilation.md") || name.ends_with("-compiled.md") || name == "back-cover.md" ||
           name == "thoughts.md";
}

}  // namespace

TEST(NonUnitManuscriptFile, AnswersAsOnTheLowerCasedPath) {
    // The empty folder yields leading and doubled slashes, "é" yields bytes that ASCII lowering
    // must leave alone, and "x.notesy" is a near miss for the ".notes" suffix.
    const std::vector<std::string> folders = {"manuscript", "Books", "SCENES", "notes", "Act.NOTES", "x.notesy",
                                              "é", "", "drafts"};
    const std::vector<std::string> files = {"Thoughts.md", "back-cover.MD", "a-Prose-Compilation.md", "b-compiled.md",
                                            "notes.md", "Notes", "ch.Notes", "café-compiled.md", "chapter-1.md",
                                            "x.notes.md", "Beat-Sheet.md"};
    for (const auto& file : files)
        for (const auto& a : folders)
            for (const auto& b : folders)
                for (const std::string& path : {file, a + "/" + file, a + "/" + b + "/" + file}) {
                    EXPECT_EQ(is_manuscript_note_path(path), plain_note_path(path)) << path;
                    EXPECT_EQ(is_non_unit_manuscript_file(path), plain_non_unit(path)) << path;
                }
}

TEST(PathHasUnitPrefix, Table) {
    // The outermost number wins here: act 2, not chapter 3 or scene 1.
    EXPECT_EQ(path_has_unit_prefix("manuscript/act-2/chapter-3/scene-1.md"), 2);
    EXPECT_EQ(path_has_unit_prefix("manuscript/chapter-07.md"), 7);
    EXPECT_EQ(path_has_unit_prefix("manuscript/act-x/scene-4.md"), 4);
    // Twenty nines do not fit in 64 bits, so that part is passed over like "act-x" and the scene's
    // 4 is used.
    EXPECT_EQ(path_has_unit_prefix("manuscript/act-99999999999999999999/scene-4.md"), 4);
    EXPECT_FALSE(path_has_unit_prefix("manuscript/Chapter-3.md"));
    EXPECT_FALSE(path_has_unit_prefix("manuscript/intro.md"));
}
