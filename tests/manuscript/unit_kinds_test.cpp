#include "manuscript/unit_kinds.hpp"

#include <gtest/gtest.h>

using namespace folionest::manuscript;
using folionest::project::FrontMatterEntries;

TEST(FrontMatterUnitType, Table) {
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
    EXPECT_EQ(normalize_document_status("Final"), "draft");
    EXPECT_EQ(normalize_document_status(""), "draft");
    EXPECT_EQ(normalize_document_status(std::nullopt), "draft");
}

TEST(ManuscriptNotePath, Table) {
    EXPECT_TRUE(is_manuscript_note_path("manuscript/act-1/notes/idea.md"));
    EXPECT_TRUE(is_manuscript_note_path("Manuscript/Act.Notes/x.md"));
    EXPECT_FALSE(is_manuscript_note_path("notes/idea.md"));
    EXPECT_FALSE(is_manuscript_note_path("manuscript/act-1/chapter-1.md"));
    EXPECT_TRUE(is_manuscript_unit_kind("copyright_page"));
    EXPECT_FALSE(is_manuscript_unit_kind("Chapter"));
    EXPECT_FALSE(is_manuscript_unit_kind("note"));
}

TEST(PathHasUnitPrefix, Table) {
    EXPECT_EQ(path_has_unit_prefix("manuscript/act-2/chapter-3/scene-1.md"), 2);
    EXPECT_EQ(path_has_unit_prefix("manuscript/chapter-07.md"), 7);
    EXPECT_EQ(path_has_unit_prefix("manuscript/act-x/scene-4.md"), 4);
    EXPECT_EQ(path_has_unit_prefix("manuscript/act-99999999999999999999/scene-4.md"), 4);
    EXPECT_FALSE(path_has_unit_prefix("manuscript/Chapter-3.md"));
    EXPECT_FALSE(path_has_unit_prefix("manuscript/intro.md"));
}
