// What a record's own words are, kept through an import into the store: every
// co-author in order (two may share a name), and CSL-JSON titles without the
// tags that mark their formatting.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "research/import.hpp"
#include "research/items.hpp"
#include "research_fixture.hpp"

using namespace folionest;
using folionest::testing::ResearchBook;

namespace {

// Writes the text into the book's folder, imports it and looks the record up by its key. It uses
// EXPECT because ASSERT cannot be used in a function that returns a value.
research::ResearchSourceMetadata imported(const ResearchBook& book, const std::string& file, const std::string& text,
                                          const std::string& key) {
    book.put(file, text);
    auto result = research::import_research_sources({book.path(), (book.dir / file).string(), "global", {}});
    EXPECT_TRUE(result) << file << ": " << (result ? "" : result.error());
    auto found = research::resolve_research_citation({book.path(), key});
    EXPECT_TRUE(found && *found && (*found)->sourceMetadata) << file << ": " << key;
    // The checks above do not stop the function, so the same three conditions guard the
    // dereference. On failure the caller gets empty metadata, and its own comparisons then fail
    // too.
    if (!found || !*found || !(*found)->sourceMetadata) return {};
    return *(*found)->sourceMetadata;
}

}  // namespace

// The repeated author stands apart from the first mention and the repeated editor right beside it,
// so dropping either kind of duplicate would show.
TEST(ResearchRecordsAsGiven, ARepeatedCoAuthorIsKeptInEveryFormat) {
    // Shared by the RIS and CSL-JSON cases. BibTeX keeps its "Wang, Yan" form as written, and the
    // CSL-JSON name parts are joined with the given name first.
    const std::vector<std::string> given_first{"Yan Wang", "Xiao Li", "Yan Wang", "Wei Chen"};
    const std::vector<std::string> editors{"Ann Lee", "Ann Lee"};
    struct Case {
        const char* file;
        const char* text;
        std::vector<std::string> authors;
    } cases[] = {
        {"refs.bib",
         "@book{wang2020, title = {Names}, year = 2020,\n"
         "  author = {Wang, Yan and Li, Xiao and Wang, Yan and Chen, Wei},\n"
         "  editor = {Ann Lee and Ann Lee}}\n",
         {"Wang, Yan", "Li, Xiao", "Wang, Yan", "Chen, Wei"}},
        {"refs.ris",
         "TY  - BOOK\nID  - wang2020\nTI  - Names\nAU  - Yan Wang\nAU  - Xiao Li\nAU  - Yan Wang\n"
         "AU  - Wei Chen\nED  - Ann Lee\nED  - Ann Lee\nPY  - 2020\nER  - \n",
         given_first},
        {"refs.json",
         R"([{"id":"wang2020","type":"book","title":"Names","issued":{"date-parts":[[2020]]},)"
         R"("author":[{"given":"Yan","family":"Wang"},{"given":"Xiao","family":"Li"},)"
         R"({"given":"Yan","family":"Wang"},{"given":"Wei","family":"Chen"}],)"
         R"("editor":[{"given":"Ann","family":"Lee"},{"given":"Ann","family":"Lee"}]}])",
         given_first},
    };
    for (const auto& c : cases) {
        // The three cases use the same key, so each needs a store in which nobody holds it yet.
        ResearchBook book;
        const auto metadata = imported(book, c.file, c.text, "wang2020");
        EXPECT_EQ(metadata.authors, c.authors) << c.file;
        EXPECT_EQ(metadata.editors, editors) << c.file;
    }
}

// Known formatting tags go and the words between them stay, so H<sub>2</sub>O becomes H2O. In the
// last case the bare <, the unknown <c> and a closing span that was never opened are kept as text.
TEST(ResearchRecordsAsGiven, CslJsonTitlesShowNoRichTextTags) {
    struct Case {
        const char* title;
        const char* shown;
    } cases[] = {
        {"<i>Xenopus laevis</i> development", "Xenopus laevis development"},
        {"<b>Bold</b> claims", "Bold claims"},
        {"Amines<sup>1</sup> and H<sub>2</sub>O", "Amines1 and H2O"},
        {"The <span class=\"nocase\">iPhone</span> era", "The iPhone era"},
        {"<span style=\"font-variant:small-caps;\">Nasa</span> at <i>fifty</i>", "Nasa at fifty"},
        // A writer's own angle brackets are words, kept.
        {"When a < b and <c> is not a tag</span>", "When a < b and <c> is not a tag</span>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ResearchBook book;
        // Keys run t1, t2 and so on, one for each case.
        const std::string key = "t" + std::to_string(++n);
        // The container title puts its own <i> tag before the already plain text, so tag removal
        // is checked in that field as well. In the last case it also carries the stray brackets,
        // which must survive there too.
        Json item = Json::array({Json{{"id", key}, {"type", "article-journal"}, {"title", c.title},
                                      {"container-title", std::string("<i>Journal</i> of ") + c.shown}}});
        const auto metadata = imported(book, "refs.json", item.dump(), key);
        EXPECT_EQ(metadata.title, c.shown) << c.title;
        EXPECT_EQ(metadata.containerTitle, std::string("Journal of ") + c.shown) << c.title;
    }
}
