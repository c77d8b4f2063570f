// The codex tools on a small codex: context lookups, listing, ranked search,
// and both kinds of proposal.
#include <gtest/gtest.h>

#include <algorithm>

#include "ai/tools/codex_proposals.hpp"
#include "ai/tools/codex_tools.hpp"
#include "project/front_matter.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::tools {
namespace {

using namespace folionest::testing;

struct SmallCodex : ::testing::Test {
    TempDir book;
    void SetUp() override {
        put("book.md", "---\ntitle: B\n---\n");
        put("codex/characters/mara-vale.md",
            "---\nname: Mara Vale\naliases: [Mae]\nshort_description: A harbor pilot who reads storms\n---\n"
            "# Mara Vale\n\n## Identity & Admin\n- Role: ally\n\n## Goals and Motivations\nFind her brother.\n\n"
            "## Voice\nDry.\n");
        put("codex/characters/tom.md", "---\nname: Tom\n---\n# Tom\n\nA storm chaser.\n");
        put("codex/characters/compilation.md", "# Everyone\n\nMara Vale, Tom, storm.\n");
        put("codex/locations/harbor.md",
            "---\nname: Harbor District\nshort_description: Fog-bound docks\n---\n# Harbor District\n\nBoats and "
            "storm walls.\n");
        put("codex/events/storm-night.md", "# Storm Night\n\nThe great storm.\n");
        put("codex/concepts/bad.md", "# Tide \xff rule\n");
        put(".snapshots/codex/characters/mara-old.md", "# Mara Vale\n");
    }
    void put(const std::string& relative, const std::string& text) { write_file(book / relative, text); }
    ToolAnswer run(const std::string& name, const Json& arguments) { return run_text(name, arguments.dump()); }
    ToolAnswer run_text(const std::string& name, const std::string& arguments) {
        auto answer = run_codex_tool(book.path(), {"c1", name, arguments});
        if (!answer) return std::unexpected("passed on");
        return std::move(*answer);
    }
    std::vector<std::string> result_paths(const Json& value, const char* list) {
        std::vector<std::string> paths;
        for (const auto& item : value[list]) paths.push_back(item["path"]);
        return paths;
    }
};

TEST_F(SmallCodex, ContextToolsAnswerTheEntryOrTheMissingEntryObject) {
    auto found = run("get_character_context", Json{{"name", " mae "}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["path"], "codex/characters/mara-vale.md");
    EXPECT_EQ((*found)["name"], "Mara Vale");
    EXPECT_EQ((*found)["projectPath"], book.path().string());
    EXPECT_EQ(found->size(), 8u);
    EXPECT_TRUE(found->contains("sourceExcerpt"));

    auto missing = run("get_location_context", Json{{"name", " Nowhere "}});
    ASSERT_TRUE(missing) << missing.error();
    const std::string root = book.path().string();
    EXPECT_EQ(missing->dump(),
              R"({"entryType":"location","found":false,"guidance":"No dedicated location dossier exists for )"
              R"(\"Nowhere\". Answer using the manuscript evidence and any user-provided context already available. )"
              R"(Do not fail the chat. If the user asks for details not present in context, say that the project )"
              R"(does not have a dedicated location file yet and keep the answer limited.","message":"No location )"
              R"(entry found for \"Nowhere\" in )" + root + R"(","missing":true,"projectPath":")" + root +
                  R"(","requestedName":"Nowhere"})");

    EXPECT_EQ(run("get_item_context", Json{{"name", 3}}).error(), "get_item_context was called without a non-empty name.");
    EXPECT_EQ(run_text("get_style_context", "{\"name\":\"x\"} trailing").error(),
              "get_style_context was called without a non-empty name.");

    // A folder that cannot be walked stays an error: only the lookup's own not-found outcome is a value.
    auto walk = run_codex_tool(book / "gone", {"c", "get_character_context", R"({"name":"Mara"})"});
    ASSERT_TRUE(walk);
    ASSERT_FALSE(*walk);
    EXPECT_NE(walk->error().find("No such file or directory (os error 2)"), std::string::npos) << walk->error();
}

TEST_F(SmallCodex, ListingReadsOneFolderInPathOrder) {
    auto characters = run("list_codex_entries", Json{{"entry_type", "character"}});
    ASSERT_TRUE(characters) << characters.error();
    EXPECT_EQ((*characters)["entryType"], "character");
    EXPECT_EQ(result_paths(*characters, "entries"),
              (std::vector<std::string>{"codex/characters/mara-vale.md", "codex/characters/tom.md"}));
    EXPECT_EQ((*characters)["entries"][0].size(), 6u);

    auto events = run("list_codex_entries", Json{{"entryType", "Timeline_Event"}});
    EXPECT_EQ((*events)["entryType"], "event");
    auto concepts = run("list_codex_entries", Json{{"entryType", "spaceship"}});
    EXPECT_EQ((*concepts)["entryType"], "concept");
    ASSERT_EQ((*concepts)["entries"].size(), 1u);  // the undecodable file is listed, not fatal
    EXPECT_EQ((*concepts)["entries"][0]["title"], "Tide \xEF\xBF\xBD rule");
    EXPECT_EQ(run("list_codex_entries", Json{{"entryType", nullptr}, {"entry_type", "character"}}).error(),
              "list_codex_entries was called without a non-empty entryType.");
}

TEST_F(SmallCodex, SearchRanksHitsAndFiltersByFolder) {
    auto all = run("search_codex", Json{{"query", "  storm "}});
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ((*all)["query"], "storm");
    EXPECT_EQ((*all)["entryType"], nullptr);
    EXPECT_EQ(result_paths(*all, "results"),
              (std::vector<std::string>{"codex/events/storm-night.md", "codex/characters/mara-vale.md",
                                        "codex/characters/tom.md", "codex/locations/harbor.md"}));
    EXPECT_EQ((*all)["results"][0].size(), 6u);
    EXPECT_GT((*all)["results"][0]["score"].get<int>(), (*all)["results"][1]["score"].get<int>());

    auto characters = run("search_codex", Json{{"query", "storm"}, {"entryType", "person"}});
    EXPECT_EQ((*characters)["entryType"], "character");
    EXPECT_EQ(result_paths(*characters, "results"),
              (std::vector<std::string>{"codex/characters/mara-vale.md", "codex/characters/tom.md"}));
    EXPECT_EQ((*run("search_codex", Json{{"query", "storm"}, {"entryType", "  "}}))["results"].size(), 4u);
    auto planets = run("search_codex", Json{{"query", "storm"}, {"entryType", "planets"}});
    EXPECT_EQ((*planets)["entryType"], "concept");
    EXPECT_TRUE((*planets)["results"].empty());
    EXPECT_TRUE((*run("search_codex", Json{{"query", "?!"}}))["results"].empty());
    EXPECT_EQ(run_text("search_codex", "not json").error(), "search_codex was called without a non-empty query.");

    // A summary holding the whole query scores 20 more; twelve hits keep the eight first by path.
    TempDir many;
    for (int i = 12; i >= 1; --i)
        write_file(many / ("codex/items/key-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".md"),
                   i == 7 ? "---\nshort_description: brass key ring\n---\n# Key\n" : "# Key\n");
    auto keys = list_sorted_codex_entries(many.path(), "key", "items");
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->results.size(), 8u);
    EXPECT_EQ(keys->results[0].entry.path, "codex/items/key-07.md");
    EXPECT_EQ(keys->results[0].score, keys->results[1].score + 20);
    EXPECT_EQ(keys->results[1].entry.path, "codex/items/key-01.md");
    EXPECT_EQ(keys->results[7].entry.path, "codex/items/key-08.md");
}

TEST_F(SmallCodex, ResearchAndUnknownNamesGoOn) {
    EXPECT_EQ(run_text("search_research", "{}").error(), "search_research was called without a non-empty query.");
    for (const char* name : {"get_book", "get_manuscript_context", "Search_codex", "search_codex "})
        EXPECT_FALSE(run_codex_tool(book.path(), {"c", name, "{}"})) << name;
}

TEST_F(SmallCodex, CreateProposalsDescribeTheNewFile) {
    auto harbor = run("propose_codex_create",
                      Json{{"entryType", "place"},
                           {"name", " Harbor District "},
                           {"changeSummary", " Needed "},
                           {"fields", Json::array({{{"name", "short_description"}, {"value", "Fog-bound docks"}}})},
                           {"custom_fields", Json::array({{{"name", "climate"}, {"value", "cold"}}})}});
    ASSERT_TRUE(harbor) << harbor.error();
    EXPECT_EQ((*harbor)["type"], "codex_create_proposal");
    EXPECT_EQ((*harbor)["action"], "create");
    EXPECT_EQ((*harbor)["entryType"], "location");
    EXPECT_EQ((*harbor)["path"], "codex/locations/harbor-district.md");
    EXPECT_EQ((*harbor)["title"], "Harbor District");
    EXPECT_EQ((*harbor)["changeSummary"], "Needed");
    EXPECT_EQ((*harbor)["applied"], false);
    EXPECT_EQ((*harbor)["soulPath"], nullptr);
    EXPECT_EQ((*harbor)["proposedMarkdown"],
              "---\nid: loc.harbor-district\ntype: location\nname: Harbor District\nglobal: false\n"
              "short_description: Fog-bound docks\ncustom:\n  climate: cold\n---\n\n## Summary\n\n## Geography\n\n"
              "## Culture\n\n## Built Form\n\n## Sensory Details\n\n## Rules or Constraints\n\n## Services and "
              "Transit\n\n## Associated Characters\n\n## Story Anchors\n\n## Continuity Notes\n\n## AI Context\n\n"
              "## Do Not Contradict\n");
    EXPECT_EQ((*harbor)["warnings"],
              Json::array({"This is a proposal only. No project files were modified.",
                           "Review before creating codex/locations/harbor-district.md",
                           "A similar Codex entry already exists; review for duplicates before applying."}));

    put("codex/locations/harbor-district.md", "# Other\n");
    auto taken = build_codex_create_proposal(book.path(), "Places", "Harbor District", "s", Json::object(),
                                             Json::array(), "", "");
    EXPECT_EQ(taken->path, "codex/locations/harbor-district-2.md");
    EXPECT_TRUE(taken->proposedMarkdown.starts_with("---\nid: loc.harbor-district\n"));

    // A character with a soul takes the folder form, past a taken folder name.
    std::filesystem::create_directories(book / "codex/characters/mara");
    auto soul = build_codex_create_proposal(book.path(), "character", "Mara", "s", Json(), Json(), "", " Soul. ");
    EXPECT_EQ(soul->path, "codex/characters/mara-2/dossier.md");
    EXPECT_EQ(soul->soulPath, "codex/characters/mara-2/soul.md");
    EXPECT_EQ(soul->proposedSoulMarkdown, "Soul.");
    EXPECT_EQ(soul->warnings.size(), 4u);
    EXPECT_EQ(soul->warnings.back(), "Applying this proposal will also create a character soul file.");
    auto blankSoul = build_codex_create_proposal(book.path(), "character", "Ann", "s", Json(), Json(), "", " \n ");
    EXPECT_EQ(blankSoul->path, "codex/characters/ann.md");
    EXPECT_EQ(blankSoul->soulPath, std::nullopt);
    EXPECT_EQ(blankSoul->proposedSoulMarkdown, std::nullopt);
    EXPECT_EQ(blankSoul->warnings.size(), 2u);
    auto placeSoul = build_codex_create_proposal(book.path(), "location", "Quay", "s", Json(), Json(), "", "S");
    EXPECT_EQ(placeSoul->soulPath, std::nullopt);
    EXPECT_EQ(placeSoul->proposedSoulMarkdown, "S");

    auto odd = build_codex_create_proposal(book.path(), "magic system", "???", "s", Json(), Json(), "", "");
    EXPECT_EQ(odd->path, "codex/concepts/untitled-entry.md");
    EXPECT_EQ(odd->entryType, "concept");
    EXPECT_TRUE(odd->proposedMarkdown.starts_with("---\nid: concept.untitled-entry\ntype: concept\nname: ???\n"));

    auto own = build_codex_create_proposal(book.path(), "character", "Ivo", "s", Json{{"role", "x"}}, Json(),
                                           " \n---\nname: Ivo\n---\nBody\n\n", "soul");
    EXPECT_EQ(own->proposedMarkdown, "---\nname: Ivo\n---\nBody\n");
    EXPECT_EQ(own->path, "codex/characters/ivo/dossier.md");
}

TEST_F(SmallCodex, CreateProposalFrontMatterFields) {
    const Json fields = Json::array({
        {{"name", "role"}, {"value", "first"}},
        {{"name", " role "}, {"value", "second"}},
        {{"name", "status"}, {"value", "draft"}},
        {{"name", "id"}, {"value", "x"}},
        {{"name", "custom"}, {"value", "x"}},
        {{"name", "arc"}, {"value", "Act 1: Arrival"}},
        {{"name", "quote"}, {"value", "say \"hi\": now"}},
        {{"name", "empty"}, {"value", ""}},
        {{"name", "age"}, {"value", 41}},
        {{"name", "alive"}, {"value", true}},
        {{"name", "nothing"}},
        {{"name", "tags"}, {"value", Json::array({"a", 2, false, nullptr, Json::array({"x"})})}},
        {{"name", "none"}, {"value", Json::array()}},
        {{"name", "meta"}, {"value", {{"b", 1}, {"a", {{"c", "d"}}}, {"e", Json::object()}}}},
        {{"value", "no name"}},
        "not an object",
    });
    auto p = build_codex_create_proposal(book.path(), "item", "Lamp", "s", fields, Json::array({{{"value", 1}}}), "", "");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->proposedMarkdown,
              "---\nid: item.lamp\ntype: item\nname: Lamp\nglobal: false\nage: 41\nalive: true\n"
              "arc: \"Act 1: Arrival\"\nempty: \nmeta:\n  a:\n    c: d\n  b: 1\n  e:\nnone: []\nnothing:\n"
              "quote: \"say \\\"hi\\\": now\"\nrole: second\ntags:\n  - a\n  - 2\n  - false\n  - null\n  - [\"x\"]\n"
              "---\n\n## Function\n\n## Significance\n\n## Notes\n");

    auto style = build_codex_create_proposal(book.path(), "style", "Commas", "s", Json::object(), Json(), " Use them. ", "");
    EXPECT_EQ(style->proposedMarkdown,
              "---\nid: style.commas\ntype: style\nname: Commas\nglobal: true\n---\n\nUse them.\n");
    auto given = build_codex_create_proposal(book.path(), "style", "Dashes", "s", Json{{"global", false}, {"a", "b"}},
                                             Json{{"z", "y"}}, "", "");
    EXPECT_TRUE(given->proposedMarkdown.starts_with(
        "---\nid: style.dashes\ntype: style\nname: Dashes\na: b\nglobal: false\ncustom:\n  z: y\n---\n\n## Rule\n"));
}

TEST_F(SmallCodex, FieldNamesThatWouldForgeKeysAreFlattenedOrLeftOut) {
    const Json custom = Json::array({
        {{"name", "k: v\nx"}, {"value", "y"}},
        {{"name", "a\n---\nb"}, {"value", "z"}},
        {{"name", "two\r\nlines"}, {"value", "w"}},
        {{"name", "\n- item"}, {"value", "v"}},
        {{"name", "note #1"}, {"value", "c"}},
    });
    const Json fields{{" id", "forged"}, {"---", "end"}, {"meta", {{"in\nner", 1}, {"bad: key", 2}}}};
    auto p = build_codex_create_proposal(book.path(), "item", "Lamp", "s", fields, custom, "", "");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->proposedMarkdown,
              "---\nid: item.lamp\ntype: item\nname: Lamp\nglobal: false\nmeta:\n  in ner: 1\ncustom:\n"
              "  a --- b: z\n  two lines: w\n---\n\n## Function\n\n## Significance\n\n## Notes\n");
    const auto entries = project::parse_front_matter(p->proposedMarkdown).entries;
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0], (project::FrontMatterEntry{"id", "item.lamp"}));
    EXPECT_EQ(entries.back(), (project::FrontMatterEntry{"two lines", "w"}));
    std::vector<std::string> skipped(p->warnings.end() - 5, p->warnings.end());
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "The field name \"- item\" cannot be a front matter key; that field was left out.",
                           "The field name \"---\" cannot be a front matter key; that field was left out.",
                           "The field name \"bad: key\" cannot be a front matter key; that field was left out.",
                           "The field name \"k: v x\" cannot be a front matter key; that field was left out.",
                           "The field name \"note #1\" cannot be a front matter key; that field was left out.",
                       }));
}

TEST_F(SmallCodex, UpdateProposalsCutTheTargetSection) {
    auto placeholder = run("propose_codex_update", Json{{"entryType", "place"}, {"name", "harbor"},
                                                        {"changeSummary", " Add fog "}, {"targetSection", " "},
                                                        {"proposedMarkdown", " \n "}});
    ASSERT_TRUE(placeholder) << placeholder.error();
    EXPECT_EQ((*placeholder)["type"], "codex_update_proposal");
    EXPECT_EQ((*placeholder)["entryType"], "location");
    EXPECT_EQ((*placeholder)["name"], "Harbor District");
    EXPECT_EQ((*placeholder)["path"], "codex/locations/harbor.md");
    EXPECT_EQ((*placeholder)["targetSection"], nullptr);
    EXPECT_TRUE((*placeholder)["originalExcerpt"].get<std::string>().starts_with("---\nname: Harbor District\n"));
    EXPECT_EQ((*placeholder)["proposedMarkdown"],
              "<!-- Proposed location canon update. Review before applying. -->\nAdd fog");
    EXPECT_EQ((*placeholder)["warnings"], Json::array({"This is a proposal only. No project files were modified.",
                                                       "No target section was supplied; review the excerpt before "
                                                       "applying."}));

    struct Case {
        std::string tool;
        Json arguments;
        std::string section;
        std::string excerptStart;
        std::string markdown;
        std::vector<std::string> warnings;  // after the proposal-only one
    };
    const std::string narrowed = "Narrative role changes are narrowed to the single role field before review.";
    const std::vector<Case> cases = {
        {"propose_codex_update",
         {{"entryType", "person"}, {"name", "Mara"}, {"changeSummary", "c"}, {"targetSection", "Goals"},
          {"proposedMarkdown", " Find the lighthouse. "}},
         "Goals", "## Goals and Motivations\nFind her brother.", "Find the lighthouse.", {}},
        {"propose_codex_update",
         {{"entryType", "character"}, {"name", "Mara"}, {"changeSummary", "c"}, {"target_section", "History"},
          {"proposed_markdown", "x"}},
         "History", "---\nname: Mara Vale\n", "x",
         {"Could not find a heading matching \"History\"; showing the start of the file instead."}},
        {"propose_character_update",
         {{"name", "mara"}, {"change_summary", "Make her role the antagonist"}, {"targetSection", "Voice"},
          {"proposedMarkdown", "ignored"}},
         "Identity & Admin", "## Identity & Admin\n- Role: ally", "- Role: Antagonist", {narrowed}},
        {"propose_character_update",
         {{"name", "Tom"}, {"changeSummary", "c"}, {"targetSection", ""}, {"proposedMarkdown", "- ROLE: lead"}},
         "", "---\nname: Tom\n", "- ROLE: lead",
         {narrowed, "No target section was supplied; review the excerpt before applying."}},
        {"propose_codex_update",
         {{"entryType", "location"}, {"name", "Harbor"}, {"changeSummary", "a new role"}, {"targetSection", ""},
          {"proposedMarkdown", "- ROLE: port"}},
         "", "---\nname: Harbor District\n", "- ROLE: port",
         {"No target section was supplied; review the excerpt before applying."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        auto result = run(c.tool, c.arguments);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["type"], c.tool == "propose_character_update" ? "character_update_proposal"
                                                                          : "codex_update_proposal");
        EXPECT_EQ((*result)["targetSection"], c.section.empty() ? Json(nullptr) : Json(c.section));
        EXPECT_TRUE((*result)["originalExcerpt"].get<std::string>().starts_with(c.excerptStart))
            << (*result)["originalExcerpt"];
        EXPECT_EQ((*result)["proposedMarkdown"], c.markdown);
        std::vector<std::string> warnings{"This is a proposal only. No project files were modified."};
        warnings.insert(warnings.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ((*result)["warnings"], Json(warnings));
        EXPECT_EQ((*result)["applied"], false);
    }

    const std::string root = book.path().string();
    EXPECT_EQ(run("propose_character_update", Json{{"name", "Nobody"}, {"changeSummary", "c"}}).error(),
              "No character entry found for \"Nobody\" in " + root);
    EXPECT_EQ(run("propose_codex_update", Json{{"entryType", "concept"}, {"name", "tide"}, {"changeSummary", "c"}}).error(),
              "The file " + (book / "codex/concepts/bad.md").string() + " is not UTF-8 text.");
    struct Refusal {
        std::string tool;
        Json arguments;
        std::string error;
    };
    const std::vector<Refusal> refusals = {
        {"propose_codex_update", {{"name", "x"}}, "propose_codex_update was called without a non-empty entryType."},
        {"propose_codex_update", {{"entryType", "x"}, {"name", " "}}, "propose_codex_update was called without a non-empty name."},
        {"propose_codex_update", {{"entryType", "x"}, {"name", "y"}}, "propose_codex_update was called without a non-empty changeSummary."},
        {"propose_codex_create", {{"entryType", "x"}, {"name", "y"}, {"changeSummary", 1}}, "propose_codex_create was called without a non-empty changeSummary."},
        {"propose_character_update", {{"changeSummary", "c"}}, "propose_character_update was called without a non-empty name."},
        {"propose_character_update", {{"name", "Tom"}}, "propose_character_update was called without a non-empty changeSummary."},
    };
    for (const auto& r : refusals) EXPECT_EQ(run(r.tool, r.arguments).error(), r.error) << r.arguments.dump();
}

// A model's NUL or other control character in a name or a field never gets
// into the proposed file (nor its path); tabs and line breaks in a body stay.
TEST_F(SmallCodex, ControlCharactersInTheArgumentsNeverReachTheProposedFile) {
    const std::string arguments =
        R"({"entryType":"character","name":"Ann\u0000a\u0007","changeSummary":"New\u001b[31m",)"
        R"("fields":[{"name":"short_\u0000description","value":"Calm\u0000"}],"markdownBody":"Line one\n\tTwo\u0000"})";
    auto ann = run_text("propose_codex_create", arguments);
    ASSERT_TRUE(ann) << ann.error();
    const std::string markdown = (*ann)["proposedMarkdown"];
    for (char c : markdown) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') << int(c);
    EXPECT_NE(markdown.find("name: Anna\n"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("short_description: Calm\n"), std::string::npos) << markdown;
    EXPECT_EQ((*ann)["path"], "codex/characters/anna.md");
    EXPECT_EQ((*ann)["changeSummary"], "New[31m");
}

}  // namespace
}  // namespace folionest::ai::tools
