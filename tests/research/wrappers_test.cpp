/*
 * Calls the research commands by name with JSON arguments, as the wrapper layer receives them, and
 * checks how requests are decoded and answers encoded. One item saved early on supplies the id for
 * later calls, so the order of the steps matters. A request may be an object with named fields or
 * an array of values in field order.
 */
#include <gtest/gtest.h>

#include "research_fixture.hpp"
#include "support/wrapper_calls.hpp"

using namespace folionest;
using folionest::testing::ResearchBook;
using folionest::testing::call_wrapper;

TEST(ResearchWrappers, ElevenCommandsDecodeTheirRequests) {
    ResearchBook book;
    for (const char* name : {"list_research_items", "get_research_item", "save_research_item",
                             "archive_research_item", "add_research_note", "delete_research_note",
                             "add_research_link", "delete_research_link", "import_research_attachment",
                             "import_research_sources", "resolve_research_citation"}) {
        auto missing = call_wrapper(name, Json::object());
        ASSERT_FALSE(missing) << name;
        // The shared decoder's sentence, a missing request included.
        EXPECT_EQ(missing.error(), std::string("invalid args `request` for command `") + name + "`: command " + name +
                                       " missing required key request");
    }
    // A null tags field counts as not given, and the unknown debug field is ignored.
    auto saved = call_wrapper("save_research_item",
                      Json{{"request", {{"projectPath", book.path()}, {"scopeType", "global"}, {"title", "T"},
                                        {"kind", "idea"}, {"tags", nullptr}, {"debug", true}}}});
    ASSERT_TRUE(saved) << saved.error();
    const std::string id = (*saved)["item"]["id"];
    // Here id comes first inside item, so the fields are not sorted by name as they are in the
    // tool answers.
    EXPECT_TRUE(saved->dump().starts_with("{\"item\":{\"id\":"));

    // Requests that must fail while decoding: a required field absent or null, an array that is
    // too short, a list with a wrong element, and a limit written as a fraction. Even 20.0 is
    // refused, though its value is whole.
    const std::pair<const char*, Json> refused[] = {
        {"get_research_item", Json{{"request", {{"projectPath", book.path()}}}}},
        {"get_research_item", Json{{"request", Json::array({book.path()})}}},
        {"list_research_items", Json{{"request", {{"projectPath", book.path()}, {"limit", 2.5}}}}},
        {"list_research_items", Json{{"request", {{"projectPath", book.path()}, {"limit", 20.0}}}}},
        {"save_research_item", Json{{"request", {{"projectPath", book.path()}, {"scopeType", "global"},
                                                 {"title", "T"}, {"kind", "idea"}, {"tags", {"a", 1}}}}}},
        {"add_research_note", Json{{"request", {{"projectPath", book.path()}, {"researchItemId", id}}}}},
        {"resolve_research_citation", Json{{"request", {{"projectPath", book.path()}, {"citationKey", nullptr}}}}},
        {"add_research_link", Json{{"request", Json::array({book.path(), id, "scene", "s", nullptr, nullptr})}}},
    };
    for (const auto& [name, args] : refused) {
        auto answer = call_wrapper(name, args);
        ASSERT_FALSE(answer) << name << " " << args.dump();
        // Compares just the shared beginning, since the rest of the sentence differs with the
        // cause.
        EXPECT_TRUE(answer.error().starts_with(std::string("invalid args `request` for command `") + name + "`: "))
            << answer.error();
    }

    auto got = call_wrapper("get_research_item", Json{{"request", Json::array({book.path(), id})}});
    ASSERT_TRUE(got) << got.error();
    auto listed = call_wrapper("list_research_items", Json{{"request", {{"projectPath", book.path()}, {"limit", -3}}}});
    ASSERT_TRUE(listed);
    // A negative limit decodes and still returns the saved item. The count of one also shows that
    // the refused save stored nothing.
    EXPECT_EQ(listed->size(), 1u);
    // The array needs all seven places, with null for an optional value; the same link with six
    // was refused above. A null relationship type becomes related.
    auto link = call_wrapper("add_research_link",
                     Json{{"request", Json::array({book.path(), id, "scene", "s", nullptr, nullptr, nullptr})}});
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ((*link)["relationshipType"], "related");
    // An empty key is a valid string, unlike null, and finding no source answers null instead of
    // an error.
    auto none = call_wrapper("resolve_research_citation", Json{{"request", {{"projectPath", book.path()}, {"citationKey", ""}}}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
    // Deleting a link that does not exist succeeds, so repeating a delete does no harm.
    auto deleted = call_wrapper("delete_research_link", Json{{"request", {{"projectPath", book.path()}, {"id", "x"}}}});
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->is_null());
}
