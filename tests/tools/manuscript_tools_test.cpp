// The manuscript context of one reference, get_manuscript_context and get_book
// on a small book.
#include <gtest/gtest.h>

#include "ai/tools/manuscript_tools.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::tools {
namespace {

using namespace folionest::testing;

// Each test gets its own fixture object, so files and request fields changed in one test do not
// reach the next. Tests fill in request first and then call context(), which reads the fields as
// they stand at that moment.
struct SmallBook : ::testing::Test {
    TempDir book;
    providers::GenerateAIResponseRequest request;
    void SetUp() override {
        put("book.md", "---\ntitle: B\n---\n");
        // The first heading becomes the unit's title and leaves the content, so one word of text
        // remains here. Order 0 puts the unit ahead of the act-1 chapters, which give no order,
        // while 50 and 99 below come after them.
        put("manuscript/prologue.md", "---\norder: 0\ninclude_in_manuscript: true\n---\n# Opening\n\nOnce.\n");
        put("manuscript/act-1/chapter-1.md", "---\ninclude_in_manuscript: true\n---\n# Before the Storm\n\nRain fell.\n");
        put("manuscript/act-1/chapter-2.md", "---\ninclude_in_manuscript: TRUE\n---\n# Storm\n\nThunder and lightning.\n");
        // Number 10 checks numeric order: plain text order would put chapter-10 before chapter-2,
        // and then Chapter 2 would resolve to this file.
        put("manuscript/act-1/chapter-10.md", "---\ninclude_in_manuscript: false\n---\n# Calm\n\nQuiet.\n");
        // The flag alone does not bring a file into the book: get_book leaves out this beat sheet,
        // notes.md and the lower-case characters-compilation.md, though all three set it.
        put("manuscript/act-1/chapter-1.beat-sheet.md", "---\ninclude_in_manuscript: true\n---\nBeats.\n");
        put("manuscript/act-1/notes.md", "---\ninclude_in_manuscript: true\nunit_type: chapter\n---\nNotes.\n");
        put("manuscript/characters-compilation.md", "---\ninclude_in_manuscript: true\nunit_type: scene\n---\nX.\n");
        // Differs from the file above in case alone and is expected in the book, so the exclusion
        // by name is case-sensitive. The two files also need a file system that keeps such names
        // apart.
        put("manuscript/Characters-Compilation.md",
            "---\norder: 99\ninclude_in_manuscript: true\nunit_type: scene\n---\nCast list.\n");
        put("manuscript/scene-draft.md", "---\nunit_type: scene\n---\nLeft out.\n");
        // The byte 0xFF cannot occur in UTF-8. A single reference to this file is refused, whereas
        // get_book puts U+FFFD in place of the byte and keeps the unit.
        put("manuscript/bad.md", "---\norder: 50\ninclude_in_manuscript: true\nunit_type: scene\n---\nCaf\xff ok\n");
        put("notes/idea.md", "# Idea\n");
        put("codex/characters/mara.md", "# Mara\n");
        put(".snapshots/manuscript/act-1/chapter-3.md", "---\ninclude_in_manuscript: true\n---\n# Copy\n");
    }
    void put(const std::string& relative, const std::string& text) { write_file(book / relative, text); }
    std::expected<Json, std::string> context(const std::string& ref) {
        return build_manuscript_context(book.path(), request, ref);
    }
};

TEST_F(SmallBook, ReferencesResolveToTheirDocumentOrTheirRefusal) {
    struct Case {
        std::string ref;
        std::string pathOrError;  // the context's path, or the error text
        bool ok = true;
    };
    const std::string outside = "Manuscript path must stay inside the project.";
    // A number picks by position in reading order, so Chapter 3 is chapter-10, the third after 1
    // and 2, and Chapter 0 gives the first. Blanks, a plus sign and leading zeros are accepted;
    // 2.5 and the all-capital word are not. Other text is matched without regard to case, and
    // storm finds Before the Storm ahead of the exact title Storm. The quoted current gets the
    // not-found text rather than the no-active-document one, so quotes stop it from being a
    // keyword.
    const std::vector<Case> cases = {
        {"Chapter 2", "manuscript/act-1/chapter-2.md"},
        {"chapter 2", "manuscript/act-1/chapter-2.md"},
        {" 2 ", "manuscript/act-1/chapter-2.md"},
        {"+2", "manuscript/act-1/chapter-2.md"},
        {"Chapter 02", "manuscript/act-1/chapter-2.md"},
        {"Chapter 0", "manuscript/act-1/chapter-1.md"},
        {"Chapter 3", "manuscript/act-1/chapter-10.md"},  // left out of the book, still a chapter
        {"Chapter 9", "Manuscript context not found for ref: Chapter 9", false},
        {"CHAPTER 2", "Manuscript context not found for ref: CHAPTER 2", false},
        {"2.5", "Manuscript context not found for ref: 2.5", false},
        {"storm", "manuscript/act-1/chapter-1.md"},  // containment in reading order wins
        {"OPENING", "manuscript/prologue.md"},
        {"\"\"", "manuscript/prologue.md"},
        {"manuscript\\act-1\\chapter-1.md", "manuscript/act-1/chapter-1.md"},
        {"\"manuscript/act-1/chapter-1.md\"", "manuscript/act-1/chapter-1.md"},
        {"act-1/chapter-1.md", "manuscript/act-1/chapter-1.md"},
        {"manuscript/act-1", "manuscript/act-1/chapter-1.md"},
        {"\"current\"", "Manuscript context not found for ref: \"current\"", false},
        {"../other/manuscript/chapter-1.md", outside, false},
        {"/manuscript/act-1/chapter-1.md", outside, false},
        {"C:/manuscript/act-1/chapter-1.md", outside, false},
        {"notes/idea.md", "Not a manuscript path: notes/idea.md", false},
        {"manuscript/bad.md", "Could not read manuscript context manuscript/bad.md: The file " + (book / "manuscript/bad.md").string() + " is not UTF-8 text.",
         false},
        {"chapter-3.md", "Manuscript context not found for ref: chapter-3.md", false},  // snapshot copies unseen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        auto result = context(c.ref);
        if (!c.ok) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.pathOrError);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["path"], c.pathOrError);
        // The ref comes back trimmed but otherwise as given: " 2 " returns 2, and a quoted path
        // keeps its quotes.
        EXPECT_EQ((*result)["ref"], std::string(core::trim(c.ref)));
    }
    auto chapter = context("Chapter 1");
    ASSERT_TRUE(chapter);
    // Comparing the whole dump also fixes the set of fields. The front matter and the heading are
    // gone from content, so wordCount is 2 for Rain fell.
    EXPECT_EQ(chapter->dump(), R"({"content":"Rain fell.\n","kind":"chapter","path":"manuscript/act-1/chapter-1.md",)"
                               R"("ref":"Chapter 1","title":"Before the Storm","wordCount":2})");
}

TEST_F(SmallBook, CurrentAndSelectionComeFromTheChatTurn) {
    EXPECT_EQ(context("current").error(), "No current manuscript document is active for this chat turn.");
    EXPECT_EQ(context("selection").error(), "No focused selection was captured for this chat turn.");

    request.sourceDocumentId = " manuscript/act-1/chapter-2.md ";
    for (const char* ref : {"current", " Current ", "CURRENT"}) {
        auto file = context(ref);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ((*file)["content"], "Thunder and lightning.\n");
        EXPECT_EQ((*file)["title"], "Storm");
    }

    // With text sent along, the editor's unsaved version is used instead of the file. Its heading
    // is removed and the rest is trimmed, which leaves three words without the final newline that
    // a disk read keeps; the path is returned with its backslashes.
    request.sourceDocumentId = "manuscript\\act-1\\chapter-2.md";
    request.sourceDocumentText = "  # Storm\n\nUnsaved words now\n ";
    auto edited = context("current");
    ASSERT_TRUE(edited);
    EXPECT_EQ((*edited)["path"], "manuscript\\act-1\\chapter-2.md");
    EXPECT_EQ((*edited)["content"], "Unsaved words now");
    EXPECT_EQ((*edited)["wordCount"], 3);
    request.sourceDocumentTitle = " Draft ";
    EXPECT_EQ((*context("current"))["title"], "Draft");

    // A codex entry open in the editor: its text when sent, refused when read from disk.
    request.sourceDocumentId = "codex/characters/mara.md";
    request.sourceDocumentTitle.reset();
    EXPECT_TRUE(context("current"));
    request.sourceDocumentText.reset();
    EXPECT_EQ(context("current").error(), "Not a manuscript path: codex/characters/mara.md");

    request = {};
    request.sourceSelectionText = "  a b  ";
    auto selection = context("selection");
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->dump(),
              R"({"content":"a b","kind":"selection","path":null,"ref":"selection","title":null,"wordCount":2})");
    request.sourceDocumentId = " manuscript/x.md";
    EXPECT_EQ((*context("Selection"))["title"], " manuscript/x.md");
    request.sourceDocumentTitle = "";
    EXPECT_EQ((*context("selection"))["title"], "");
    EXPECT_EQ((*context("selection"))["path"], " manuscript/x.md");
}

TEST_F(SmallBook, GetManuscriptContextGathersReferencesAndMissingOnes) {
    request.sourceSelectionText = "Picked words";
    request.sourceDocumentId = "manuscript/prologue.md";
    struct Case {
        std::string arguments;
        std::vector<std::string> refs;
        std::string summary;
    };
    // A refs list with usable entries wins over ref, and the number 7 in it is dropped. An empty
    // list falls back to ref, and with neither, or with arguments that are not JSON, current is
    // used. Repeated refs are not merged: three entries give three contexts.
    const std::vector<Case> cases = {
        {R"({"refs":[" Chapter 2 ",7,""],"ref":"selection"})", {"Chapter 2"}, "Returned 1 manuscript context."},
        {R"({"refs":[],"ref":" selection "})", {"selection"}, "Returned 1 manuscript context."},
        {"{}", {"current"}, "Returned 1 manuscript context."},
        {"not json", {"current"}, "Returned 1 manuscript context."},
        {R"({"refs":["chapter 1","chapter 1","Chapter 1"]})", {"chapter 1", "chapter 1", "Chapter 1"},
         "Returned 3 manuscript contexts."},
        {R"({"refs":["Chapter 1","nowhere"]})", {"Chapter 1"}, "Returned 1 manuscript context; 1 missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto result = run_manuscript_tool(book.path(), request, {"c", "get_manuscript_context", c.arguments});
        // The outer value tells whether this runner knows the tool, the inner one whether the call
        // succeeded; both must hold before the JSON is read.
        ASSERT_TRUE(result && *result);
        const Json& value = **result;
        ASSERT_EQ(value["contexts"].size(), c.refs.size());
        for (std::size_t i = 0; i < c.refs.size(); ++i) EXPECT_EQ(value["contexts"][i]["ref"], c.refs[i]);
        EXPECT_EQ(value["summary"], c.summary);
        // This stays false in the last case too, where one of two refs fails; it turns true when
        // no context was found, as in the nowhere call below.
        EXPECT_EQ(value["missing"], false);
        EXPECT_EQ(value["name"], value["contexts"][0]["title"]);
        EXPECT_EQ(value["entryType"], "manuscript");
    }
    auto none = run_manuscript_tool(book.path(), request, {"c", "get_manuscript_context", R"({"ref":"nowhere"})"});
    EXPECT_EQ((**none).dump(),
              R"({"contexts":[],"entryType":"manuscript","missing":true,"missingRefs":[{"message":"Manuscript )"
              R"(context not found for ref: nowhere","ref":"nowhere"}],"name":"Manuscript context","path":null,)"
              R"("summary":"Returned 0 manuscript contexts; 1 missing.","title":null})");

    request.sourceDocumentTitle = "";
    auto untitled = run_manuscript_tool(book.path(), request, {"c", "get_manuscript_context", R"({"ref":"selection"})"});
    EXPECT_EQ((**untitled)["name"], "");
    EXPECT_EQ((**untitled)["title"], "");
}

TEST_F(SmallBook, GetBookSendsTheIncludedUnitsInReadingOrder) {
    auto result = get_book(book.path());
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> paths;
    for (const auto& unit : (*result)["contexts"]) paths.push_back(unit["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"manuscript/prologue.md", "manuscript/act-1/chapter-1.md",
                                               "manuscript/act-1/chapter-2.md", "manuscript/bad.md",
                                               "manuscript/Characters-Compilation.md"}));
    EXPECT_EQ((*result)["contexts"][2].dump(),
              R"({"content":"Thunder and lightning.\n","kind":"chapter","path":"manuscript/act-1/chapter-2.md",)"
              R"("ref":"book","title":"Storm","wordCount":3})");
    EXPECT_EQ((*result)["contexts"][3]["content"], "Caf\xEF\xBF\xBD ok\n");
    EXPECT_EQ((*result)["unitCount"], 5);
    // The two are chapter-1 and chapter-2; the prologue is a unit but not a chapter, and
    // chapter-10 is left out by its flag.
    EXPECT_EQ((*result)["chapterCount"], 2);
    // By unit in reading order: 1 + 2 + 3 + 2 + 2 = 10, headings not counted.
    EXPECT_EQ((*result)["wordCount"], 10);
    EXPECT_EQ((*result)["summary"], "Returned full book manuscript: 5 included units, 2 chapters, 10 words.");
    EXPECT_EQ((*result)["name"], "Book manuscript");
    EXPECT_EQ((*result)["kind"], "book");

    TempDir one;
    write_file(one / "manuscript/chapter-1.md", "---\ninclude_in_manuscript: true\n---\nWord\n");
    EXPECT_EQ((*get_book(one.path()))["summary"], "Returned full book manuscript: 1 included unit, 1 chapter, 1 words.");
    EXPECT_EQ(get_book(one / "missing").error().find("os error 2") != std::string::npos, true);
}

TEST_F(SmallBook, TheFirstTimeReaderReadsOnlyManuscriptText) {
    request.personaId = "first-time-reader";
    EXPECT_TRUE(run_manuscript_tool(book.path(), request, {"c", "get_book", "ignored"}));
    auto refused = run_manuscript_tool(book.path(), request, {"c", "get_character_context", "{}"});
    ASSERT_TRUE(refused);
    // The refusal is an error inside a present result, which keeps it apart from the empty result
    // that an unknown tool name gives below.
    EXPECT_EQ(refused->error(),
              "The First-Time Reader can only read manuscript text; get_character_context is not available.");
    request.personaId = "continuity-editor";
    // Tool names are matched exactly, case included; an unknown one gives an empty outer result,
    // not an error.
    EXPECT_FALSE(run_manuscript_tool(book.path(), request, {"c", "GET_BOOK", "{}"}));
}

}  // namespace
}  // namespace folionest::ai::tools
