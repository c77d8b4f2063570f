/*
 * Codex commands are called by name with JSON arguments, as a caller outside the program would,
 * and the JSON answer or error text is checked. The steps share one book and build on each other:
 * the entry created first is later found by the listing and then receives an image.
 */
#include <gtest/gtest.h>

#include "manuscript/book_fixture.hpp"
#include "support/wrapper_calls.hpp"

using namespace folionest;
using folionest::testing::BookFixture;
using folionest::testing::call_wrapper;

TEST(CodexWrappers, CommandsAnswerThroughTheTable) {
    BookFixture book;
    // The text is sent as description but comes back as shortDescription, so the record accepts
    // either key.
    auto made = call_wrapper("create_codex_entry", Json{{"request", Json{{"projectPath", book.path()},
                                                                 {"entryType", "location"},
                                                                 {"name", "Old Pier"},
                                                                 {"description", "Salt and rope"}}}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->dump(), R"({"entry":{"title":"Old Pier","relativePath":"codex/locations/old-pier.md",)"
                            R"("kind":"location","depth":2,"isDocument":true,"orderIndex":null,"wordCount":null,)"
                            R"("shortDescription":"Salt and rope"}})");

    // Sending both keys counts as the same field given twice, even though their names differ.
    auto both = call_wrapper("create_codex_entry",
                     Json{{"request", Json{{"projectPath", book.path()}, {"entryType", "location"}, {"name", "X"},
                                           {"description", "a"}, {"shortDescription", "b"}}}});
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().find("duplicate field"), std::string::npos) << both.error();

    // The array form fills the fields by position, and the two nulls leave type and global
    // unfiltered.
    auto listed = call_wrapper("list_codex_entries", Json{{"request", Json::array({book.path(), "pier", nullptr, nullptr})}});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["shortDescription"], "Salt and rope");

    book.put("pic.png", "x");
    auto imported = call_wrapper("import_codex_asset",
                         Json{{"request", Json{{"projectPath", book.path()}, {"entryType", "locations"},
                                               {"entryPath", "codex/locations/old-pier.md"},
                                               {"sourcePath", (book.root() / "pic.png").string()}}}});
    ASSERT_TRUE(imported) << imported.error();
    // The target path is made from the type's folder, the file stem of the entry and the name of
    // the source file.
    EXPECT_EQ((*imported)["relativePath"], "assets/images/locations/old-pier/pic.png");

    auto short_array = call_wrapper("import_character_asset", Json{{"request", Json::array({book.path(), "a.md"})}});
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().find("struct ImportCharacterAssetRequest with 3 elements"), std::string::npos)
        << short_array.error();
}
