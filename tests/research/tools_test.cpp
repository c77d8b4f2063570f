/*
 * Tests the research tools through their single entry point, which takes a book folder, a tool
 * name and JSON arguments and answers with JSON or an error sentence. Items are first saved
 * through the fixture, then a tool is run and its answer compared, in places as dumped text so
 * that key order and null fields are pinned too. Bad arguments give an error, whereas a lookup
 * that finds nothing is a normal answer marked as missing.
 */
#include <gtest/gtest.h>

#include "research/tools.hpp"
#include "research_fixture.hpp"

using namespace folionest;
using folionest::testing::ResearchBook;

namespace {

// Saves one item and returns its summary, mainly for the id. An empty body is left unset, so the
// stored item has no body instead of an empty one. If the save fails, the fixture records the
// failure and the id here is empty.
research::ResearchItemSummary saved(const ResearchBook& book, const std::string& title, const std::string& kind,
                                    const std::string& status = "active", const std::string& body = "") {
    auto r = book.item(title, kind);
    r.status = status;
    if (!body.empty()) r.body = body;
    return book.save(r).item;
}

}  // namespace

// Covers refusals, the result limit, the order by update time, the exact answer layout and the
// kind filter.
TEST(ResearchTools, SearchResearch) {
    ResearchBook book;
    // The null entry stands for a call without the query key; it must be refused with the same
    // sentence as a blank query.
    for (const char* query : std::initializer_list<const char*>{"   ", nullptr}) {
        Json args = Json::object();
        if (query) args["query"] = query;
        auto answer = research::run_research_desk_tool(book.dir.path(), "search_research", args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "search_research was called without a non-empty query.");
    }
    EXPECT_FALSE(research::run_research_desk_tool(book.dir.path(), "search_research", Json{{"query", 5}}));
    // Refused calls must not create a store as a side effect, so this has to be checked before the
    // first save.
    EXPECT_FALSE(std::filesystem::exists(book.store_file()));

    // Eleven active items match fog, plus one archived and one draft. That is more than the eight
    // a search returns, so the limit is really reached.
    for (int i = 0; i < 10; ++i) saved(book, "Fog " + std::to_string(i), "idea");
    saved(book, "Fog archived", "idea", "archived");
    saved(book, "Fog draft", "canon_note", "draft");
    const auto canon = saved(book, "Fog canon", "canon_note");
    // Saves made in quick succession may carry equal or close times, so the times are set by hand.
    // They compare as text, and 9 sorts after 1, which puts Fog 9 first although Fog canon was
    // saved last.
    book.sql("UPDATE research_items SET updated_at = '9' WHERE title = 'Fog 9'");
    book.sql("UPDATE research_items SET updated_at = '1' WHERE title <> 'Fog 9'");

    // The query is trimmed and matches whatever its case, and an empty kind counts as no filter.
    auto answer = research::run_research_desk_tool(book.dir.path(), "search_research",
                                                   Json{{"query", "  fog "}, {"kind", ""}});
    ASSERT_TRUE(answer) << answer.error();
    const Json& out = *answer;
    EXPECT_EQ(out["items"].size(), 8u);
    EXPECT_EQ(out["items"][0]["title"], "Fog 9");
    EXPECT_EQ(out["summary"], "Returned research search results for \"fog\".");
    // Compares the start and the end of the dumped text to fix the alphabetical key order and the
    // null body; looking up single keys would not notice a change in either.
    EXPECT_TRUE(out.dump().starts_with(R"({"entryType":"research","items":[{"attachmentCount":0,"body":null,)"));
    EXPECT_TRUE(out.dump().ends_with(R"(],"missing":false,"name":"Research search results","query":"fog",)"
                                     R"("summary":"Returned research search results for \"fog\"."})"));
    // The project id is kept out of the answer. The count of fields catches a new one that slips
    // in unnoticed.
    EXPECT_FALSE(out["items"][0].contains("projectId"));
    EXPECT_EQ(out["items"][0].size(), 15u);

    // The hyphenated canon-note is read as canon_note. Two items have that kind, but the draft is
    // left out, so the active one is the sole result.
    auto kind = research::run_research_desk_tool(book.dir.path(), "search_research",
                                                 Json{{"query", "fog"}, {"kind", "canon-note"}});
    ASSERT_TRUE(kind);
    ASSERT_EQ((*kind)["items"].size(), 1u);
    EXPECT_EQ((*kind)["items"][0]["id"], canon.id);

    // Tool names are matched exactly; one capital letter makes the name unknown.
    EXPECT_EQ(research::run_research_desk_tool(book.dir.path(), "search_Research", Json::object()).error(),
              "Unsupported Research Desk tool: search_Research");
}

// Both tools choose items by their links. The first matches the path of a link's target, the
// second its type and id, and both accept more than one spelling of their argument names.
TEST(ResearchTools, ContextAndContinuity) {
    ResearchBook book;
    const auto linked = saved(book, "Linked", "idea");
    const auto loose = saved(book, "Loose", "idea");
    const auto plain_note = saved(book, "Weather", "canon_note", "active", "It rains.");
    const auto other_note = saved(book, "Names", "canon_note");
    const std::string p = book.path();
    // The first link has a target path and the other two have none, so a search by path can reach
    // Linked alone.
    ASSERT_TRUE(research::add_research_link({p, linked.id, "chapter", "c1", "manuscript/ch1.md", {}, {}}));
    ASSERT_TRUE(research::add_research_link({p, plain_note.id, "scene", "s1", {}, {}, {}}));
    ASSERT_TRUE(research::add_research_link({p, other_note.id, "scene", "s1", {}, {}, {}}));

    auto context = research::run_research_desk_tool(book.dir.path(), "get_research_for_context",
                                                    Json{{"targetPath", "  manuscript/ch1.md "}});
    ASSERT_TRUE(context);
    EXPECT_EQ((*context)["path"], "manuscript/ch1.md");
    ASSERT_EQ((*context)["items"].size(), 1u);
    EXPECT_EQ((*context)["items"][0]["id"], linked.id);
    // A path that is not a string hides targetPath: no filter, path null.
    auto unfiltered = research::run_research_desk_tool(book.dir.path(), "get_research_for_context",
                                                       Json{{"path", 5}, {"targetPath", "manuscript/ch1.md"}});
    ASSERT_TRUE(unfiltered);
    EXPECT_TRUE((*unfiltered)["path"].is_null());
    // All four saved items come back, Loose included, which has no link at all.
    EXPECT_EQ((*unfiltered)["items"].size(), 4u);
    (void)loose;

    // Runs the continuity tool and returns the titles sorted, so the checks do not depend on the
    // answer's order. It uses EXPECT because ASSERT returns without a value, which does not
    // compile in a lambda that returns a list.
    auto continuity = [&](const Json& args) {
        auto answer = research::run_research_desk_tool(book.dir.path(), "get_research_continuity_notes", args);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        std::vector<std::string> titles;
        if (answer)
            for (const auto& item : (*answer)["items"]) titles.push_back(item["title"]);
        std::sort(titles.begin(), titles.end());
        return titles;
    };
    using V = std::vector<std::string>;
    // With a target id, both notes linked to the scene come back, whatever their text says. The
    // parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(continuity(Json{{"target_type", "scene"}, {"targetId", "s1"}}), (V{"Names", "Weather"}));
    // Setting the id makes this save replace the Weather note instead of adding a second one. Its
    // body now speaks of continuity, and without a target id that decides: Names is linked to a
    // scene as well but drops out.
    auto rewrite = book.item("Weather", "canon_note");
    rewrite.id = plain_note.id;
    rewrite.body = "Continuity: it rains.";
    book.save(rewrite);
    EXPECT_EQ(continuity(Json{{"target_type", "scene"}}), V{"Weather"});
    auto answer = research::run_research_desk_tool(book.dir.path(), "get_research_continuity_notes",
                                                   Json{{"targetType", " scene "}});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["entryType"], "researchContinuity");
    EXPECT_EQ((*answer)["targetType"], "scene");
    // An argument that was not given is answered as null, not left out.
    EXPECT_TRUE((*answer)["targetId"].is_null());
}

TEST(ResearchTools, SourceByCitationKey) {
    ResearchBook book;
    EXPECT_EQ(research::run_research_desk_tool(book.dir.path(), "get_source_by_citation_key", Json{{"citationKey", 1}})
                  .error(),
              "get_source_by_citation_key was called without a non-empty citationKey.");
    auto source = book.item("Smith on fog", "source");
    research::ResearchSourceMetadataInput meta;
    meta.citationKey = "smith2020";
    meta.issuedDate = "2020";
    source.sourceMetadata = meta;
    const auto detail = book.save(source);

    // The blanks and both @ signs in front are dropped before the lookup, and the answer carries
    // the key as stored.
    auto found = research::run_research_desk_tool(book.dir.path(), "get_source_by_citation_key",
                                                  Json{{"citation_key", " @@smith2020 "}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["citationKey"], "smith2020");
    EXPECT_EQ((*found)["name"], "Smith on fog");
    EXPECT_EQ((*found)["item"]["id"], detail.item.id);
    // Unset text fields appear as null and unset lists as empty arrays, so a reader of the answer
    // finds the same keys for each source.
    const std::string source_text = (*found)["source"].dump();
    EXPECT_TRUE(source_text.starts_with(R"({"accessedDate":null,"authors":[],"citationKey":"smith2020",)"
                                        R"("containerTitle":null,"doi":null,"editors":[],"id":")"));
    EXPECT_EQ((*found)["summary"], "Returned one Research Desk source by citation key.");

    auto missing = research::run_research_desk_tool(book.dir.path(), "get_source_by_citation_key",
                                                    Json{{"citationKey", " @@nobody "}});
    ASSERT_TRUE(missing);
    // An unknown key is no error. The echoed key is trimmed but keeps its @ signs, and the whole
    // text is compared to show that neither item nor source is present.
    EXPECT_EQ(missing->dump(), R"({"citationKey":"@@nobody","entryType":"researchSource","missing":true,)"
                               R"("name":"@@nobody","summary":"No Research Desk source found for citation key @@nobody."})");
}
