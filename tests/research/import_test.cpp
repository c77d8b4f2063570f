// Small bibliography files as thesis writers and reference managers have
// them, each imported into a new book: the warnings, and what every citation
// key a chapter may cite then resolves to.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json.hpp"
#include "core/text.hpp"
#include "research/bibliography.hpp"
#include "research/import.hpp"
#include "research/items.hpp"
#include "research/tools.hpp"
#include "research_fixture.hpp"

using namespace folionest;
using folionest::testing::ResearchBook;

namespace {

struct Resolves {
    const char* key;       // as a chapter cites it
    const char* item_key;  // the own key of the item it finds
    // title | container | issued | pages | publisher | editors, of that item
    const char* shown;
};

struct Case {
    const char* file;  // its extension picks the reader
    const char* text;
    std::vector<std::string> warnings;
    std::vector<Resolves> resolves;
};

std::string shown(const research::ResearchSourceMetadata& m) {
    return m.title.value_or("") + " | " + m.containerTitle.value_or("") + " | " + m.issuedDate.value_or("") + " | " +
           m.pageRange.value_or("") + " | " + m.publisher.value_or("") + " | " + core::join(m.editors, "; ");
}

const Case kCases[] = {
    // A thesis file listing one paper twice under two keys.
    {"thesis.bib",
     "@inproceedings{cruzes2017security,\n"
     "  author = {Cruzes, Daniela Soares and Felderer, Michael and Oyetoyan, Tosin Daniel},\n"
     "  title = {How is Security Testing Done in Agile Teams?},\n"
     "  booktitle = {Agile Processes in Software Engineering}, year = {2017}, pages = {201--216}}\n"
     "@inproceedings{securitytestingagile,\n"
     "  author = {Cruzes, Daniela Soares and Felderer, Michael and Oyetoyan, Tosin Daniel},\n"
     "  title = {How is Security Testing Done in Agile Teams?}, year = 2017,\n"
     "  booktitle = {Proc. XP}}\n",
     {"Skipped securitytestingagile: the same work as cruzes2017security."},
     {{"cruzes2017security", "cruzes2017security",
       "How is Security Testing Done in Agile Teams? | Agile Processes in Software Engineering | 2017 | 201–216 |  | "},
      {"securitytestingagile", "cruzes2017security",
       "How is Security Testing Done in Agile Teams? | Agile Processes in Software Engineering | 2017 | 201–216 |  | "}}},
    // DBLP's export: every paper names its proceedings, which come after it.
    {"dblp.bib",
     "@inproceedings{DBLP:conf/cscw/Kocksch18,\n"
     "  author = {Laura Kocksch and Sven T{\\\"u}rpe},\n"
     "  title = {Caring for Security},\n"
     "  pages = {97--111},\n"
     "  crossref = {DBLP:conf/cscw/2018}}\n"
     "@proceedings{DBLP:conf/cscw/2018,\n"
     "  editor = {Karrie Karahalios and Andr{\\'e}s Monroy-Hern{\\'a}ndez},\n"
     "  title = {Companion of the {CSCW} Conference},\n"
     "  publisher = {{ACM}}, year = {2018}}\n",
     {},
     {{"DBLP:conf/cscw/Kocksch18", "DBLP:conf/cscw/Kocksch18",
       "Caring for Security | Companion of the CSCW Conference | 2018 | 97–111 | ACM | Karrie Karahalios; "
       "Andrés Monroy-Hernández"},
      {"DBLP:conf/cscw/2018", "DBLP:conf/cscw/2018",
       "Companion of the CSCW Conference |  | 2018 |  | ACM | Karrie Karahalios; Andrés Monroy-Hernández"}}},
    // The named entry first, its key in other letters; the paper's own year
    // and its empty publisher are not overwritten, and a booktitle of the
    // proceedings wins over their title.
    {"before.bib",
     "@string{stoc = {Symposium on the Theory of Computing}}\n"
     "@proceedings{Whole-Proceedings, title = {Proc. Fifteenth Annual } # stoc,\n"
     "  booktitle = {Proc. STOC}, year = 1983, publisher = {Academic Press}, editor = {Wizard V. Oz}}\n"
     "@inproceedings{paper, author = {Oaho, Alfred}, title = {On Notions}, crossref = {whole-proceedings},\n"
     "  publisher = {}}\n"
     "@inproceedings{late, author = {Oaho, Alfred}, title = {Later Notions}, crossref = {whole-proceedings},\n"
     "  year = {1984}}\n"
     "@incollection{nowhere, title = {Lost}, crossref = {missing}}\n",
     {},
     {{"paper", "paper", "On Notions | Proc. STOC | 1983 |  |  | Wizard V. Oz"},
      {"late", "late", "Later Notions | Proc. STOC | 1984 |  | Academic Press | Wizard V. Oz"},
      {"nowhere", "nowhere", "Lost |  |  |  |  | "}}},
    // RIS pages: start and end page joined; a start page that is a range
    // already, or the only page, stays as it is. A copy by DOI keeps its key.
    {"pages.ris",
     "TY  - JOUR\nID  - kocksch2018\nTI  - Caring for Security\nT2  - PACM HCI\nPY  - 2018\n"
     "SP  - 97\nEP  - 111\nDO  - 10.1145/3274361\nER  - \n"
     "TY  - JOUR\nID  - ranged\nTI  - Ranged\nSP  - 5-9\nEP  - 9\nER  - \n"
     "TY  - JOUR\nID  - single\nTI  - Single\nSP  - 12\nEP  - 12\nER  - \n"
     "TY  - JOUR\nID  - kocksch2018:copy\nTI  - Caring for security (preprint)\nDO  - 10.1145/3274361\nER  - \n",
     {"Skipped kocksch2018:copy: the same work as kocksch2018."},
     {{"kocksch2018", "kocksch2018", "Caring for Security | PACM HCI | 2018 | 97–111 |  | "},
      {"ranged", "ranged", "Ranged |  |  | 5-9 |  | "},
      {"single", "single", "Single |  |  | 12 |  | "},
      {"kocksch2018:copy", "kocksch2018", "Caring for Security | PACM HCI | 2018 | 97–111 |  | "}}},
    // A collection and a story in it share an ISBN; the collection again is
    // the same work, also without a date.
    {"tolkien.json",
     R"([{"id":"tolkien:all","type":"book","title":"Tales from the Perilous Realm",)"
     R"("author":[{"family":"Tolkien","given":"J. R. R."}],"ISBN":"978-0-00-728015-4","issued":{"date-parts":[[2008]]}},)"
     R"({"id":"tolkien:single","type":"book","title":"Roverandom",)"
     R"("author":[{"family":"Tolkien","given":"J. R. R."}],"ISBN":"978-0-00-728015-4","issued":{"date-parts":[[2008]]}},)"
     R"({"id":"tolkien:again","type":"book","title":"Tales From the Perilous Realm",)"
     R"("author":[{"family":"Tolkien","given":"J. R. R."}],"ISBN":"9780007280154"}])",
     {"Skipped tolkien:again: the same work as tolkien:all."},
     {{"tolkien:all", "tolkien:all", "Tales from the Perilous Realm |  | 2008 |  |  | "},
      {"tolkien:single", "tolkien:single", "Roverandom |  | 2008 |  |  | "},
      {"tolkien:again", "tolkien:all", "Tales from the Perilous Realm |  | 2008 |  |  | "}}},
};

}  // namespace

TEST(ResearchImport, SmallFilesResolveEveryKey) {
    for (const Case& c : kCases) {
        ResearchBook book;
        book.put(c.file, c.text);
        auto result = research::import_research_sources({book.path(), (book.dir / c.file).string(), "global", {}});
        ASSERT_TRUE(result) << c.file << ": " << result.error();
        std::vector<std::string> warnings;
        for (const auto& w : result->warnings) warnings.push_back(w.message);
        EXPECT_EQ(warnings, c.warnings) << c.file;
        for (const Resolves& r : c.resolves) {
            auto found = research::resolve_research_citation({book.path(), r.key});
            ASSERT_TRUE(found) << found.error();
            if (!*found || !(*found)->sourceMetadata) {
                ADD_FAILURE() << c.file << ": " << r.key << " resolves to nothing";
                continue;
            }
            const auto& metadata = *(*found)->sourceMetadata;
            EXPECT_EQ(metadata.citationKey, r.item_key) << c.file << ": " << r.key;
            EXPECT_EQ(shown(metadata), r.shown) << c.file << ": " << r.key;
        }
    }
}

// The raw records keep what the files wrote: both RIS page tags, and the
// crossref of a BibTeX entry without what it took from the entry it names.
TEST(ResearchImport, RawRecordsKeepTheSourceAsWritten) {
    const auto ris = research::parse_ris_sources("TY  - JOUR\nSP  - 97\nEP  - 111\nER  -\n");
    ASSERT_EQ(ris.size(), 1u);
    const Json ris_raw = Json::parse(ris[0].rawImportJson);
    EXPECT_EQ(ris_raw["fields"]["SP"], Json::array({"97"}));
    EXPECT_EQ(ris_raw["fields"]["EP"], Json::array({"111"}));

    const auto bib = research::parse_bibtex_sources("@inproceedings{p, title = {P}, crossref = {w}}\n"
                                                    "@proceedings{w, title = {W}, year = 1983}\n");
    ASSERT_EQ(bib.size(), 2u);
    EXPECT_EQ(bib[0].issuedDate, "1983");
    EXPECT_EQ(Json::parse(bib[0].rawImportJson)["fields"], (Json{{"crossref", "w"}, {"title", "P"}}));
}

// A key kept for a skipped entry is taken: importing the file again skips
// both entries by key, and the research tools find the work under either.
TEST(ResearchImport, KeptKeysAreTakenAndFoundByTheTools) {
    ResearchBook book;
    const Case& thesis = kCases[0];
    book.put(thesis.file, thesis.text);
    const research::ImportResearchSourcesRequest request{book.path(), (book.dir / thesis.file).string(), "global", {}};
    ASSERT_TRUE(research::import_research_sources(request));
    auto again = research::import_research_sources(request);
    ASSERT_TRUE(again) << again.error();
    std::vector<std::string> warnings;
    for (const auto& w : again->warnings) warnings.push_back(w.message);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Skipped duplicate citation key cruzes2017security.",
                                                  "Skipped duplicate citation key securitytestingagile."}));
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_items"), "1");

    auto tool = research::run_research_desk_tool(book.dir.path(), "get_source_by_citation_key",
                                                 Json{{"citationKey", "@securitytestingagile"}});
    ASSERT_TRUE(tool) << tool.error();
    EXPECT_EQ((*tool)["missing"], false);
    EXPECT_EQ((*tool)["citationKey"], "cruzes2017security");

    // A key an item takes as its own later is that item's.
    auto own = book.item("Another paper", "source");
    research::ResearchSourceMetadataInput meta;
    meta.citationKey = "securitytestingagile";
    own.sourceMetadata = meta;
    const auto saved = book.save(own);
    auto found = research::resolve_research_citation({book.path(), "securitytestingagile"});
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->item.id, saved.item.id);
}
