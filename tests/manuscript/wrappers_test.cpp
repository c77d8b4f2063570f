/*
 * Checks the layer that takes commands by name with JSON arguments and answers in JSON. A request
 * may be an object with named fields or an array with the values in a fixed order, and both forms
 * are used. The second test runs on one book from start to end, so its later steps depend on the
 * page saved in the first call.
 */
#include <gtest/gtest.h>

#include "book_fixture.hpp"
#include "manuscript/documents.hpp"
#include "support/wrapper_calls.hpp"

using namespace folionest;
using folionest::testing::BookFixture;
using folionest::testing::call_wrapper;

TEST(ManuscriptWrappers, EveryCommandIsWired) {
    // Just the lookup is tested: a name that was never registered comes back as a null pointer.
    // Arguments are the business of the next test.
    for (auto name : {"list_tree_entries", "find_section_document", "read_tree_entry", "read_markdown_document",
                      "save_markdown_document", "get_document_position", "save_document_position", "resolve_asset",
                      "create_manuscript_unit", "create_section_item", "rename_manuscript_entry",
                      "move_manuscript_entry", "reorder_manuscript_unit", "normalize_manuscript_sequence",
                      "open_or_create_beat_sheet_for_manuscript_unit"})
        EXPECT_NE(commands::find_wrapper(name), nullptr) << name;
}

TEST(ManuscriptWrappers, ArgumentsAndAnswers) {
    BookFixture book;
    // The array form gives project path, document path and text by position. The backslash is
    // turned into a slash in the answer, and the title is taken from the heading.
    auto saved = call_wrapper("save_markdown_document",
                      Json{{"request", Json::array({book.path(), "manuscript\\page.md", "# Hello\n"})}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["document"]["relativePath"], "manuscript/page.md");
    EXPECT_EQ((*saved)["document"]["title"], "Hello");

    // Without the markdown field the request fails while it is being read, so no a.md appears
    // among the rows listed further down.
    auto missing = call_wrapper("save_markdown_document", Json{{"request", Json{{"projectPath", book.path()}, {"relativePath", "a.md"}}}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing field"), std::string::npos) << missing.error();

    // Finding nothing is a success with a JSON null, as it is for the unset position below; a
    // caller has to test for null apart from errors.
    auto none = call_wrapper("find_section_document", Json{{"projectPath", book.path()}, {"section", "Exports"}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());

    auto unset = call_wrapper("get_document_position", Json{{"request", Json{{"projectPath", book.path()}, {"documentPath", "x.md"}}}});
    ASSERT_TRUE(unset) << unset.error();
    EXPECT_TRUE(unset->is_null());

    // A fraction in a whole-number slot is refused, not rounded.
    auto fractional = call_wrapper("save_document_position",
                           Json{{"request", Json::array({book.path(), "x.md", "preview", 12.5, 0, 0, 0, 0})}});
    ASSERT_FALSE(fractional);

    // Variant names are matched with their case. Neither a.md nor b.md exists, and the error still
    // concerns the variant, so the request is parsed before the files are looked up.
    auto position = call_wrapper("reorder_manuscript_unit",
                         Json{{"request", Json{{"projectPath", book.path()}, {"sourcePath", "a.md"},
                                               {"targetPath", "b.md"}, {"position", "After"}}}});
    ASSERT_FALSE(position);
    EXPECT_NE(position.error().find("unknown variant"), std::string::npos) << position.error();

    auto rows = call_wrapper("list_tree_entries", Json{{"projectPath", book.path()}, {"section", "Manuscript"}});
    ASSERT_TRUE(rows);
    // The one row is the page saved at the top; none of the refused calls added another. An absent
    // short description leaves out its key instead of sending null.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_FALSE((*rows)[0].contains("shortDescription"));

    auto normalized = call_wrapper("normalize_manuscript_sequence", Json{{"request", Json::array({book.path()})}});
    ASSERT_TRUE(normalized) << normalized.error();
    // With nothing to rename the answer is still an array, so a caller can loop over it without a
    // check.
    EXPECT_EQ((*normalized)["pathMappings"], OrderedJson::array());
    // The text's hash and the copy flag are optional in both forms.
    auto refused = call_wrapper("save_markdown_document",
                                Json{{"request", Json::array({book.path(), "manuscript/page.md", "# Bye\n", "0"})}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), manuscript::kDocumentChangedOnDisk);
    auto copied = call_wrapper("save_markdown_document",
                               Json{{"request", Json{{"projectPath", book.path()}, {"relativePath", "manuscript/page.md"},
                                                     {"markdown", "# Bye\n"}, {"expectedHash", nullptr},
                                                     {"keepAsCopy", true}}}});
    ASSERT_TRUE(copied) << copied.error();
    // A unit's copy is named to follow its source in the tree.
    EXPECT_EQ((*copied)["document"]["relativePath"], "manuscript/page.my-copy.md");
}
