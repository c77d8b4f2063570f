// BibTeX and biblatex files as reference managers write them: name lists,
// dates, TeX markup and abbreviations, and which entries are duplicates.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "research/bibliography.hpp"
#include "research/import.hpp"
#include "research_fixture.hpp"

using namespace folionest;
using folionest::testing::ResearchBook;

namespace {

research::ImportedResearchSource only_entry(const std::string& bib) {
    auto sources = research::parse_bibtex_sources(bib);
    EXPECT_EQ(sources.size(), 1u) << bib;
    return sources.empty() ? research::ImportedResearchSource{} : sources.front();
}

using Names = std::vector<std::string>;

}  // namespace

TEST(BibtexReading, TexMarkupReadsAsText) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(T{\"u}rpe)", "Türpe"},
        {R"(Bissyand{\'e})", "Bissyandé"},
        {R"(\'{e}t\'e \`a \^{o} \~n \=a \.I \"{\i})", "été à ô ñ ā İ ï"},
        {R"(\c{c}\c c \v{S}\v C \u{g} \H{o} \k{a} \r{u} \d{s} \b{k})", "çç ŠČ ğ ő ą ů ṣ ḵ"},
        {R"({\o} {\O} \aa{} {\AA} \ss{} {\ae} \oe{} {\l} {\L} {\i}stanbul)", "ø Ø å Å ß æ œ ł Ł ıstanbul"},
        {R"(\o \O)", "øØ"},  // a control word eats the space after it, as in TeX
        {R"(Gro\ss e)", "Große"},
        {"5.2~{nm}", "5.2\u00A0nm"},
        {"1736--1739 and 33---41", "1736–1739 and 33—41"},
        {R"(Artemis \& Winkler, 100\%, \$5, a\_b, \#1)", "Artemis & Winkler, 100%, $5, a_b, #1"},
        {R"(\mkbibquote{Intention} and \enquote{Salt})", "“Intention” and “Salt”"},
        {"``Iron''", "“Iron”"},
        {"{The} {{Ba}yesian} Way", "The Bayesian Way"},
        {"  Two\n     lines\tand  tabs  ", "Two lines and tabs"},
        {R"(\emph{Ballads} and {\em Songs})", "Ballads and Songs"},
        // Math and commands it does not know stay as written.
        {R"(sum $\sum_{n=1}^\infty x_n$ here)", R"(sum $\sum_{n=1}^\infty x_n$ here)"},
        {R"(\noopsort{a}Zed and \url{http://x})", R"(\noopsort{a}Zed and \url{http://x})"},
        {R"(a\'{}b \")", R"(a\'{}b \")"},
        // Google Scholar's math around protective braces goes; a lone one stays.
        {R"(29th $\{$USENIX$\}$ Security {S}ymposium)", "29th USENIX Security Symposium"},
        {R"($\{$open and $x$ $\}$)", R"($\{$open and $x$ $\}$)"},
    };
    for (const auto& [tex, text] : cases) EXPECT_EQ(research::decode_tex_text(tex), text) << tex;
}

TEST(BibtexReading, NamesDatesAndAbbreviations) {
    struct Case {
        const char* bib;
        Names authors;
        std::optional<std::string> issued;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        // "and" at the start or end of a line, or after a tab, still separates.
        {"@article{a, author = {Cruzes, Daniela\n  and Felderer, Michael and\n Gander, M.\tand\tPoller, A.}, year=2020}",
         {"Cruzes, Daniela", "Felderer, Michael", "Gander, M.", "Poller, A."}, "2020", std::nullopt},
        // Inside braces a name is never split, nor is a word holding "and".
        {"@report{b, author = {{UNC Charlotte College of Computing and Informatics} and Sandberg, Alexandra}}",
         {"UNC Charlotte College of Computing and Informatics", "Sandberg, Alexandra"}, std::nullopt, std::nullopt},
        {"@book{c, author = {Andersen, Hans and Sandy Anderson and Brand, Ann}}",
         {"Andersen, Hans", "Sandy Anderson", "Brand, Ann"}, std::nullopt, std::nullopt},
        {"@book{d, author = \"T{\\\"u}rpe, Sven and {\\O}stergaard, S{\\o}ren\"}",
         {"Türpe, Sven", "Østergaard, Søren"}, std::nullopt, std::nullopt},
        // biblatex's date when there is no year: the start of a range, ISO form.
        {"@book{e, date = {2006}}", {}, "2006", std::nullopt},
        {"@book{f, date = {1998-04/2000-05}}", {}, "1998-04", std::nullopt},
        {"@book{g, date = {2019-09-01T10:30:00}}", {}, "2019-09-01", std::nullopt},
        {"@book{h, date = {2018?/..}}", {}, "2018", std::nullopt},
        {"@book{i, date = {/2020}}", {}, std::nullopt, std::nullopt},
        {"@book{j, date = {Spring 1990}}", {}, "Spring 1990", std::nullopt},
        {"@book{k, year = {1999}, date = {2001-02}}", {}, "1999", std::nullopt},
        // Abbreviations and "#", as BibTeX expands them.
        {"@string{stoc = \"Symposium on the Theory of Computing\"}\n@string{proc = \"Proc. \" # stoc}\n"
         "@inproceedings{l, title = \"Fifteenth Annual \" # STOC # {, 1983}, booktitle = proc}",
         {}, std::nullopt, "Fifteenth Annual Symposium on the Theory of Computing, 1983"},
        {"@article{m, title = unknownmacro # { and more}}", {}, std::nullopt, "unknownmacro and more"},
    };
    for (const auto& c : cases) {
        const auto source = only_entry(c.bib);
        EXPECT_EQ(source.authors, c.authors) << c.bib;
        EXPECT_EQ(source.issuedDate, c.issued) << c.bib;
        if (c.title) {
            EXPECT_EQ(source.title, c.title) << c.bib;
        }
    }
    // The raw record keeps the source as written; the shown fields read it.
    const auto tuerpe = only_entry(
        "@string{acm = {ACM}}\n@inproceedings{t, title = {\\mkbibquote{Intention}\n   is {Not} Enough},"
        " booktitle = \"Proc. \" # acm, url = {https://x.org/~t/a_b}, doi = {10.1/A_B}, pages = {1--2}}");
    EXPECT_EQ(tuerpe.title, "“Intention” is Not Enough");
    EXPECT_EQ(tuerpe.containerTitle, "Proc. ACM");
    EXPECT_EQ(tuerpe.url, "https://x.org/~t/a_b");
    EXPECT_EQ(tuerpe.doi, "10.1/A_B");
    EXPECT_EQ(tuerpe.pageRange, "1–2");
    const Json raw = Json::parse(tuerpe.rawImportJson);
    EXPECT_EQ(raw["fields"]["title"], "\\mkbibquote{Intention}\n   is {Not} Enough");
    EXPECT_EQ(raw["fields"]["booktitle"], "\"Proc. \" # acm");
}

// Key or DOI name one work; an ISBN or a title and date do only for the same
// kind of entry by the same authors (an ISBN also only with the same title),
// and a missing date matches nothing.
TEST(ResearchImport, DuplicatesAreTheSameWorkOnly) {
    ResearchBook book;
    folionest::testing::TempDir files;
    std::ofstream(files / "first.bib", std::ios::binary)
        << "@book{companion, author = {Mittelbach, Frank}, title = {The Companion}, date = {1994},"
           " isbn = {978-0-00-000002-8}, doi = {10.1/comp}}\n"
           "@book{moby, author = {Melville, Herman}, title = {Moby-Dick}, year = {1851}}\n"
           "@article{notes, title = {Notes on the Tides}}\n";
    ASSERT_TRUE(research::import_research_sources({book.path(), (files / "first.bib").string(), "global", {}}));

    std::ofstream(files / "second.bib", std::ios::binary)
        // Distinct works: a chapter with its book's ISBN, a translation with
        // its original's title and year, undated works of one title, a book
        // of an omnibus that took the omnibus's ISBN.
        << "@incollection{ch2, author = {Mittelbach, Frank}, title = {The Structure}, isbn = {9780000000028}}\n"
           "@book{y, author = {mittelbach, frank}, title = {Reprint}, isbn = {978 0 00 000002 8}}\n"
           "@book{moby:fr, author = {Giono, Jean}, title = {Moby-Dick}, year = {1851}}\n"
           "@article{notes2, title = {Notes on the Tides}}\n"
           "@article{moby:art, author = {Melville, Herman}, title = {Moby-Dick}, year = {1851}}\n"
           // The same work again, each way it can be told.
           "@misc{@companion, title = {Another}}\n"
           "@article{x, title = {Other}, doi = {10.1/COMP}}\n"
           "@book{y2, author = {mittelbach, frank}, title = {The companion}, isbn = {978 0 00 000002 8}}\n"
           "@book{z, author = {Melville, Herman}, title = {Moby--{D}ick}, date = {1851}}\n"
           "@book{z2, author = {Melville, Herman}, title = {Moby-Dick}, date = {1851-10}}\n";
    auto second = research::import_research_sources({book.path(), (files / "second.bib").string(), "global", {}});
    ASSERT_TRUE(second) << second.error();
    std::vector<std::string> imported, messages;
    for (const auto& item : second->items) imported.push_back(item.citationKey.value_or(""));
    for (const auto& w : second->warnings) messages.push_back(w.citationKey.value_or("") + ": " + w.message);
    EXPECT_EQ(imported, (Names{"ch2", "y", "moby:fr", "notes2", "moby:art", "z2"}));
    EXPECT_EQ(messages, (Names{"@companion: Skipped duplicate citation key @companion.",
                               "x: Skipped x: the same work as companion.",
                               "y2: Skipped y2: the same work as companion.", "z: Skipped z: the same work as moby."}));
    // Every citation key of the file resolves to an item.
    for (const char* key : {"companion", "ch2", "y", "moby:fr", "notes2", "moby:art", "x", "y2", "z", "z2"}) {
        auto found = research::resolve_research_citation({book.path(), key});
        EXPECT_TRUE(found && *found) << key;
    }
}

// A file shaped like a real export (BibTeX and biblatex mixed, every case
// above in place): what comes in, with how many authors and which dates.
TEST(ResearchImport, ReadingListCounts) {
    ResearchBook book;
    const std::string path = std::string(FOLIONEST_SOURCE_DIR) + "/tests/data/reading-list.bib";
    auto result = research::import_research_sources({book.path(), path, "global", {}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->imported, 27u);
    EXPECT_EQ(result->skipped, 4u);
    EXPECT_EQ(result->duplicateCitationKeys,
              (Names{"cuisine:again", "cruzes2020:copy", "moby", "quayle2016:publisher"}));

    const std::string rows = book.sql(
        "SELECT group_concat(citation_key || '=' || json_array_length(authors_json) || '@' || COALESCE(issued_date, '-'),"
        " ' ') FROM (SELECT * FROM research_source_metadata ORDER BY rowid)");
    EXPECT_EQ(rows,
              "cruzes2020=5@2020 tuerpe2017=3@2017 aksin=7@2006 unccharlotte=1@2019-09-01 artemis=1@2021-03 "
              "companion=3@1994-05 companion:ch2=1@1994 moby=1@1851 moby:fr=1@1941 anon:a=0@- anon:b=0@- "
              "braced:year=3@2004 halvorsen=1@2015-06-30 fieldnotes=3@2018 math=1@1740 cuisine=1@1903 "
              "cuisine:sauces=1@1903 shakespeare=2@1623 kant:kpv=1@1788 kant:ku=1@1790 enquote=1@1999 "
              "harbour2019=2@2019 harbourconf2019=0@2019 keeper1948=1@1948 netley2010a=1@2010 "
              "netley2010b=1@2010 quayle2016=1@2016");
    auto shown = [&](const std::string& key, const std::string& column) {
        return book.sql("SELECT " + column + " FROM research_source_metadata WHERE citation_key = '" + key + "'");
    };
    EXPECT_EQ(shown("aksin", "authors_json"),
              R"(["Aksın, Özge","Türkmen, Hayati","Artok, Levent","Çetinkaya, Bekir","Ni, Chaoying",)"
              R"("Büyükgüngör, Orhan","Özkal, Erhan"])");
    EXPECT_EQ(shown("tuerpe2017", "title"), "“Intention” is not enough: a study of 5.2\u00A0nm gates");
    EXPECT_EQ(shown("tuerpe2017", "container_title"), "Proc. Fifteenth Annual Symposium on the Theory of Computing");
    EXPECT_EQ(shown("tuerpe2017", "publisher"), "Association for Computing Machinery");
    EXPECT_EQ(shown("cruzes2020", "title"), "How is Security Testing Done in Agile Teams? A Cross-Case Analysis");
    EXPECT_EQ(shown("artemis", "title"), "Salt & Iron: 100% of the $5 Tour, #1 in _lists");
    EXPECT_EQ(shown("braced:year", "title"), "Ångström, Škoda and the Čech Problem");
    EXPECT_EQ(shown("cuisine", "title"), "Le Guide culinaire: crème brûlée et française");
    EXPECT_EQ(shown("enquote", "title"), "“Salt” and “Iron” in the Ballads");
    EXPECT_EQ(shown("math", "title"), R"(On the sum $\sum_{n=1}^\infty 1/n^2$ and \oldstylenums{1735})");
    EXPECT_EQ(shown("shakespeare", "publisher"), "Isaac Jaggard and Edward Blount");
    // The paper has what its proceedings, further down, give it.
    EXPECT_EQ(shown("harbour2019", "container_title"), "Proceedings of the Harbour Computing Conference");
    EXPECT_EQ(shown("harbour2019", "editors_json"), R"(["Nilsen, Per","Quayle, Mara"])");
    EXPECT_EQ(shown("harbour2019", "publisher"), "Association for Computing Machinery");
    EXPECT_EQ(shown("harbour2019", "page_range"), "97–111");
    // A DOI as the file gave it; the fuller second record of a paper fills
    // what the first lacked and keeps the first's container.
    EXPECT_EQ(shown("keeper1948", "doi"), "10.1112/hts/s2-42.1.230");
    EXPECT_EQ(shown("quayle2016", "editors_json"), R"(["Nilsen, Per"])");
    EXPECT_EQ(shown("quayle2016", "isbn") + " | " + shown("quayle2016", "publisher") + " | " +
                  shown("quayle2016", "container_title"),
              "978-1-4503-0000-2 | Association for Computing Machinery | Proc. HCC");
    EXPECT_EQ(result->warnings.back().message,
              "Skipped quayle2016:publisher: the same work as quayle2016. Added its editors, publisher and ISBN to "
              "quayle2016.");
    // The search of the desk finds the decoded name.
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_source_metadata WHERE authors_json LIKE '%Türpe%'"), "1");

    // Every key of the file resolves: the skipped copies to the work they repeat.
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> resolved;
    for (const auto& entry : research::parse_bibtex_sources(text)) {
        auto found = research::resolve_research_citation({book.path(), *entry.citationKey});
        ASSERT_TRUE(found && *found) << *entry.citationKey;
        if ((*found)->sourceMetadata->citationKey != entry.citationKey)
            resolved.push_back(*entry.citationKey + ">" + (*found)->sourceMetadata->citationKey.value_or(""));
    }
    EXPECT_EQ(resolved,
              (Names{"cuisine:again>cuisine", "cruzes2020:copy>cruzes2020", "quayle2016:publisher>quayle2016"}));
}
