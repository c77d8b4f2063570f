// Small bibliography files as thesis writers and reference managers have
// them, each imported into a new book: the warnings, and what every citation
// key a chapter may cite then resolves to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
    // doi | isbn | volume of that item, where the case is about them
    const char* identifiers = nullptr;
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

std::string identifiers(const research::ResearchSourceMetadata& m) {
    return m.doi.value_or("") + " | " + m.isbn.value_or("") + " | " + m.volume.value_or("");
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
      {"ranged", "ranged", "Ranged |  |  | 5–9 |  | "},
      {"single", "single", "Single |  |  | 12 |  | "},
      {"kocksch2018:copy", "kocksch2018", "Caring for Security | PACM HCI | 2018 | 97–111 |  | "}}},
    // DOIs and ISBNs as the sources give them, hyphens and capitals kept; the
    // resolver's address and "doi:" go. Copies in other spellings are found.
    {"wiley.bib",
     "@article{shannon1948, author = {Shannon, Claude E.}, title = {A Mathematical Theory of Communication},\n"
     "  journal = {Bell System Technical Journal}, year = 1948, volume = 27,\n"
     "  doi = {https://doi.org/10.1002/j.1538-7305.1948.tb01338.x}}\n"
     "@misc{shannon:copy, title = {Copy}, doi = {10.1002/J.15387305.1948.TB01338.X}}\n"
     "@book{pierce1980, author = {Pierce, John R.}, title = {An Introduction to Information Theory},\n"
     "  isbn = {978-0-486-24061-9}}\n"
     "@book{pierce:dover, author = {Pierce, John R.}, title = {An introduction to information theory},\n"
     "  isbn = {978 0 486 24061 9}}\n",
     {"Skipped shannon:copy: the same work as shannon1948.", "Skipped pierce:dover: the same work as pierce1980."},
     {{"shannon:copy", "shannon1948",
       "A Mathematical Theory of Communication | Bell System Technical Journal | 1948 |  |  | ",
       "10.1002/j.1538-7305.1948.tb01338.x |  | 27"},
      {"pierce:dover", "pierce1980", "An Introduction to Information Theory |  |  |  |  | ",
       " | 978-0-486-24061-9 | "}}},
    {"turing.ris",
     "TY  - JOUR\nID  - turing1937\nTI  - On Computable Numbers\nAU  - Turing, A. M.\nPY  - 1937\n"
     "DO  - doi: 10.1112/plms/s2-42.1.230\nER  - \n"
     "TY  - JOUR\nID  - turing:again\nTI  - On computable numbers (reprint)\nDO  - 10.1112/PLMS/S2-42.1.230\nER  - \n",
     {"Skipped turing:again: the same work as turing1937."},
     {{"turing:again", "turing1937", "On Computable Numbers |  | 1937 |  |  | ", "10.1112/plms/s2-42.1.230 |  | "}}},
    // Same authors, title and year, told apart by pages, a DOI or a volume:
    // a paper in two journals, a paper and its note.
    {"kaufmann.bib",
     "@article{kaufmann1902a, author = {Kaufmann, W.}, title = {Die elektromagnetische Masse des Elektrons.},\n"
     "  journal = {Nachrichten von der Gesellschaft der Wissenschaften zu G{\\\"o}ttingen}, year = 1902,\n"
     "  pages = {291--296}}\n"
     "@article{kaufmann1902b, author = {Kaufmann, W.}, title = {Die elektromagnetische Masse des Elektrons},\n"
     "  journal = {Physikalische Zeitschrift}, year = 1902, volume = 4, pages = {54--57}}\n",
     {},
     {{"kaufmann1902a", "kaufmann1902a",
       "Die elektromagnetische Masse des Elektrons. | Nachrichten von der Gesellschaft der Wissenschaften zu Göttingen"
       " | 1902 | 291–296 |  | "},
      {"kaufmann1902b", "kaufmann1902b",
       "Die elektromagnetische Masse des Elektrons | Physikalische Zeitschrift | 1902 | 54–57 |  | "}}},
    {"rutherford.json",
     R"([{"id":"rutherford1903a","type":"article-journal","title":"The Magnetic and Electric Deviation",)"
     R"("author":[{"family":"Rutherford","given":"E."}],"container-title":"Proceedings of the Royal Society",)"
     R"("volume":"71","DOI":"10.1098/rspl.1902.0082","issued":{"date-parts":[[1903]]}},)"
     R"({"id":"rutherford1903b","type":"article-journal","title":"The magnetic and electric deviation",)"
     R"("author":[{"family":"Rutherford","given":"E."}],"container-title":"Nature","volume":"67","page":"210",)"
     R"("issued":{"date-parts":[[1903]]}},)"
     // The note again as Crossref gives it: it adds its DOI to the note.
     R"({"id":"rutherford1903c","type":"article-journal","title":"The Magnetic and Electric Deviation",)"
     R"("author":[{"family":"Rutherford","given":"E."}],"DOI":"10.1038/067210a0","page":"210",)"
     R"("issued":{"date-parts":[[1903]]}}])",
     {"Skipped rutherford1903c: the same work as rutherford1903b. Added its DOI to rutherford1903b."},
     {{"rutherford1903a", "rutherford1903a",
       "The Magnetic and Electric Deviation | Proceedings of the Royal Society | 1903 |  |  | ",
       "10.1098/rspl.1902.0082 |  | 71"},
      {"rutherford1903c", "rutherford1903b", "The magnetic and electric deviation | Nature | 1903 | 210 |  | ",
       "10.1038/067210a0 |  | 67"}}},
    // A conference paper and its journal version of one year, both typed as
    // journal articles by the exporter, differ in their pages; two exports of
    // one paper, one proceedings spelled two ways, agree in theirs.
    {"scholar.ris",
     "TY  - JOUR\nID  - lindqvist2019conf\nTI  - Tide Tables\nAU  - Lindqvist, K.\nPY  - 2019\n"
     "T2  - Proc. HCC\nSP  - 1\nEP  - 10\nER  - \n"
     "TY  - JOUR\nID  - lindqvist2019jour\nTI  - Tide tables\nAU  - Lindqvist, K.\nPY  - 2019\n"
     "T2  - Journal of Harbour Studies\nSP  - 101\nEP  - 130\nER  - \n"
     "TY  - JOUR\nID  - lindqvist2019scholar\nTI  - Tide Tables\nAU  - Lindqvist, K.\nPY  - 2019\n"
     "T2  - Proceedings of the Harbour Computing Conference\nSP  - 1-10\nER  - \n",
     {"Skipped lindqvist2019scholar: the same work as lindqvist2019conf."},
     {{"lindqvist2019jour", "lindqvist2019jour", "Tide tables | Journal of Harbour Studies | 2019 | 101–130 |  | "},
      {"lindqvist2019scholar", "lindqvist2019conf", "Tide Tables | Proc. HCC | 2019 | 1–10 |  | "}}},
    // The publisher's export after Google Scholar's: the one item takes the
    // fields the first lacked, and keeps its own where it had them.
    {"fuller.bib",
     "@inproceedings{cruzes2017, author = {Cruzes, Daniela Soares and Felderer, Michael},\n"
     "  title = {How is Security Testing Done in Agile Teams?}, booktitle = {Proc. XP}, year = 2017,\n"
     "  pages = {201--216}}\n"
     "@InProceedings{10.1007/978-3-319-57633-6_13, author = {Cruzes, Daniela Soares and Felderer, Michael},\n"
     "  editor = {Baumeister, Hubert and Lichter, Horst and Riebisch, Matthias},\n"
     "  title = {How is Security Testing Done in Agile Teams?},\n"
     "  booktitle = {Agile Processes in Software Engineering and Extreme Programming}, year = 2017,\n"
     "  publisher = {Springer International Publishing}, address = {Cham}, pages = {201--216},\n"
     "  isbn = {978-3-319-57633-6}, abstract = {Security is tested.}}\n",
     {"Skipped 10.1007/978-3-319-57633-6_13: the same work as cruzes2017. Added its editors, publisher and ISBN to "
      "cruzes2017."},
     {{"10.1007/978-3-319-57633-6_13", "cruzes2017",
       "How is Security Testing Done in Agile Teams? | Proc. XP | 2017 | 201–216 | Springer International Publishing"
       " | Baumeister, Hubert; Lichter, Horst; Riebisch, Matthias",
       " | 978-3-319-57633-6 | "}}},
    // Keys made from titles in other scripts and with marks.
    {"keys.json",
     R"([{"title":"Über formal unentscheidbare Sätze der Principia Mathematica"},)"
     R"({"title":"Война и мир"},{"title":"Ψυχή και σώμα"},{"title":"Ørsted's Straße, Łódź"}])",
     {},
     {{"uber_formal_unentscheidbare_satze", "uber_formal_unentscheidbare_satze",
       "Über formal unentscheidbare Sätze der Principia Mathematica |  |  |  |  | "},
      {"voyna_i_mir", "voyna_i_mir", "Война и мир |  |  |  |  | "},
      {"psyche_kai_soma", "psyche_kai_soma", "Ψυχή και σώμα |  |  |  |  | "},
      {"orsteds_strasse_lodz", "orsteds_strasse_lodz", "Ørsted's Straße, Łódź |  |  |  |  | "}}},
    // One record in each format: one en dash, one date form, TeX's capitals
    // kept without Google Scholar's math braces.
    {"one.json",
     R"({"id":"one","title":"Salt","container-title":"29th USENIX Security Symposium","page":"379-423",)"
     R"("issued":{"date-parts":[[1948,7]]}})",
     {},
     {{"one", "one", "Salt | 29th USENIX Security Symposium | 1948-07 | 379–423 |  | "}}},
    {"one.ris",
     "TY  - CONF\nID  - one\nTI  - Salt\nT2  - 29th USENIX Security Symposium\nPY  - 1948/07//\nSP  - 379\n"
     "EP  - 423\nER  - \n",
     {},
     {{"one", "one", "Salt | 29th USENIX Security Symposium | 1948-07 | 379–423 |  | "}}},
    {"one.bib",
     "@inproceedings{one, title = {Salt}, booktitle = {29th $\\{$USENIX$\\}$ Security Symposium},\n"
     "  date = {1948-07}, pages = {379-423}}\n",
     {},
     {{"one", "one", "Salt | 29th USENIX Security Symposium | 1948-07 | 379–423 |  | "}}},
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
            if (r.identifiers) {
                EXPECT_EQ(identifiers(metadata), r.identifiers) << c.file << ": " << r.key;
            }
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

// A store the release before wrote, DOIs and ISBNs in their compared form:
// they stay as they were, and the same works in the forms the sources give
// are found in it.
TEST(ResearchImport, AStoreOfTheReleaseBeforeKeepsItsIdentifiers) {
    ResearchBook book;
    std::filesystem::create_directories(book.store_file().parent_path());
    {
        std::ifstream in(std::string(FOLIONEST_SOURCE_DIR) + "/tests/research/data/earlier-store.sql", std::ios::binary);
        const std::string dump{std::istreambuf_iterator<char>(in), {}};
        ASSERT_FALSE(dump.empty());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(book.store_file().c_str(), &db), SQLITE_OK);
        const int rc = sqlite3_exec(db, dump.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK);
    }
    book.put("again.ris",
             "TY  - JOUR\nID  - shannon:ris\nTI  - A Mathematical Theory of Communication\n"
             "DO  - 10.1002/j.1538-7305.1948.tb01338.x\nER  - \n"
             "TY  - BOOK\nID  - wiener:ris\nTI  - Cybernetics\nAU  - Wiener, Norbert\nSN  - 978-0-262-73009-9\nER  - \n"
             "TY  - JOUR\nID  - hamming:ris\nTI  - Error detecting and error correcting codes\nAU  - R. W. Hamming\n"
             "PY  - 1950/04//\nSP  - 147\nEP  - 160\nVL  - 29\nER  - \n");
    auto result = research::import_research_sources({book.path(), (book.dir / "again.ris").string(), "global", {}});
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> warnings;
    for (const auto& w : result->warnings) warnings.push_back(w.message);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Skipped shannon:ris: the same work as shannon1948.",
                            "Skipped wiener:ris: the same work as wiener1948.",
                            "Skipped hamming:ris: the same work as hamming1950. Added its volume to hamming1950."}));
    EXPECT_EQ(result->imported, 0u);
    auto hamming = research::resolve_research_citation({book.path(), "hamming:ris"});
    ASSERT_TRUE(hamming && *hamming && (*hamming)->sourceMetadata);
    EXPECT_EQ(identifiers(*(*hamming)->sourceMetadata), "10.1002/j.15387305.1950.tb00463.x |  | 29");
    EXPECT_EQ(book.sql("SELECT group_concat(COALESCE(doi, '-') || ' ' || COALESCE(isbn, '-'), ', ')"
                       " FROM (SELECT * FROM research_source_metadata ORDER BY rowid)"),
              "10.1002/j.15387305.1948.tb01338.x -, - 9780262730099, 10.1002/j.15387305.1950.tb00463.x -");
}
