/*
 * Calls note and annotation commands through their wrappers, giving the request as JSON and
 * checking the shape of what comes back. An annotation is created and deleted, then a project note
 * is created and its file compared with its capture record; the remaining commands are merely
 * looked up by name.
 */
#include <gtest/gtest.h>

#include "../manuscript/book_fixture.hpp"
#include "support/wrapper_calls.hpp"

using namespace folionest;
using folionest::testing::BookFixture;
using folionest::testing::call_wrapper;

TEST(NotesWrappers, AnnotationsThroughTheCommandLayer) {
    BookFixture book;
    book.put("manuscript/c.md", "Some fog here.\n");
    // The request is given by position instead of by key. In "Some fog here." the word "fog"
    // covers the offsets 5 to 8, end excluded, and the last two strings are the text on either
    // side of it.
    auto created = call_wrapper("create_prose_annotation",
                        Json{{"request", Json::array({book.path(), "manuscript/c.md", "pov", nullptr, "", "fog", 5,
                                                      8, "Some ", " here"})}});
    ASSERT_TRUE(created) << created.error();
    std::vector<std::string> keys;
    for (auto it = created->begin(); it != created->end(); ++it) keys.push_back(it.key());
    // Order matters in this comparison: the keys are collected as the answer iterates them.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "documentPath", "mark", "label", "comment",
                                              "selectedTextSnapshot", "anchorStart", "anchorEnd", "prefixText",
                                              "suffixText", "status", "createdAt", "updatedAt"}));
    auto deleted = call_wrapper("delete_prose_annotation",
                        Json{{"request", Json{{"projectPath", book.path()}, {"annotationId", (*created)["id"]}}}});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(deleted->is_null());
    auto note = call_wrapper("create_project_note", Json{{"request", Json{{"projectPath", book.path()}, {"section", "Notes"}}}});
    ASSERT_TRUE(note) << note.error();
    // The command table's TreeEntryResult: the row under "entry", nothing else.
    ASSERT_EQ(note->size(), 1u);
    EXPECT_EQ((*note)["entry"]["relativePath"], "notes/note-1.md");
    EXPECT_EQ((*note)["entry"]["kind"], "note");
    EXPECT_TRUE((*note)["entry"]["orderIndex"].is_null());
    EXPECT_FALSE((*note)["entry"].contains("linkedChapter"));
    auto compared = call_wrapper("compare_captured_ai_chapter_note_hash",
                         Json{{"request", Json::array({book.path(), "notes/note-1.md"})}});
    ASSERT_TRUE(compared) << compared.error();
    EXPECT_EQ(compared->size(), 6u);
    EXPECT_EQ((*compared)["isCapturedAiNote"], false);
    // Refused because the request has no notePath.
    EXPECT_FALSE(call_wrapper("list_note_source_links", Json{{"request", Json{{"projectPath", book.path()}}}}));
    // These have no call here, so a missing registration is the one thing this loop can detect.
    for (auto name : {"update_prose_annotation", "list_prose_annotations", "list_prose_annotation_summaries",
                      "resolve_note_source_link", "open_or_create_chapter_notes_for_manuscript_unit",
                      "create_captured_ai_chapter_note", "update_captured_ai_note_title"})
        EXPECT_NE(commands::find_wrapper(name), nullptr) << name;
}
