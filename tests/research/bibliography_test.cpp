/*
 * Follows a bibliography file on its way into a book's research store. The parser tests pass
 * BibTeX, RIS or CSL-JSON text straight to the parsers and check the sources that come back,
 * including the raw entry kept as JSON. The import tests write such text to files, run
 * import_research_sources, and compare its result with what the database holds. Within one import
 * test the runs share a book, so what an earlier run stored decides what a later one skips; their
 * order matters.
 */
#include <gtest/gtest.h>

#include "research/bibliography.hpp"
#include "research/import.hpp"
#include "research_fixture.hpp"

using namespace folionest;
using folionest::testing::ResearchBook;

namespace {

// Used by both the parser test and the import test, so a changed entry affects both. It holds
// three works, Smith2020, plato and dune, among text that must be passed over: a byte order mark,
// a comment line, free text, and @string and @comment blocks. The "@" in the note must not start a
// new entry.
const char* kBibtex =
    "\xEF\xBB\xBF% exported by a reference manager\n"
    "@string{ieee = \"IEEE Press\"}\n"
    "@comment{jabref-meta: grouping, saved}\n"
    "Free text between entries.\n\n"
    "@Article{Smith2020,\n"
    "  TITLE = {{B}ayesian Methods},\n"
    "  author = {Smith, John and Jane Doe and  Ann Lee },\n"
    "  journal = \"Journal, of Things\",\n"
    "  booktitle = {Ignored},\n"
    "  year = 2020,\n"
    "  doi = {10.1000/ABC-def},\n"
    "  note = {mail me at a@b.org},\n"
    "  pages = {1--10}\n"
    "}\n"
    "@book{plato,\n"
    "  title = \"{The} Republic\",\n"
    "  author = {Plato AND Socrates},\n"
    "  year = {-380}, year = {380}\n"
    "}\n"
    "@misc{dune, title = {{Dune}}}\n";

}  // namespace

TEST(ResearchBibliography, BibtexAsReferenceManagersWriteIt) {
    const auto sources = research::parse_bibtex_sources(kBibtex);
    // @string and @comment blocks are not works, comma or not.
    ASSERT_EQ(sources.size(), 3u);
    const auto& smith = sources[0];
    EXPECT_EQ(smith.citationKey, "Smith2020");
    // The title is written {{B}ayesian Methods}: the outer pair delimits the value and the inner
    // one protects a capital. Neither may remain in the title.
    EXPECT_EQ(smith.title, "Bayesian Methods");
    // Names are split at a lower-case "and" between spaces, and stray spaces are trimmed. Plato
    // AND Socrates, in capitals, stays one author.
    EXPECT_EQ(smith.authors, (std::vector<std::string>{"Smith, John", "Jane Doe", "Ann Lee"}));
    // With both journal and booktitle present, journal supplies the container title. booktitle is
    // still kept among the raw fields, as checked below.
    EXPECT_EQ(smith.containerTitle, "Journal, of Things");
    EXPECT_EQ(smith.issuedDate, "2020");
    // The double hyphen of 1--10 becomes an en dash.
    EXPECT_EQ(smith.pageRange, "1–10");
    EXPECT_EQ(smith.sourceType, "article");
    const Json raw = Json::parse(smith.rawImportJson);
    EXPECT_EQ(raw["type"], "article");
    EXPECT_EQ(raw["fields"]["note"], "mail me at a@b.org");
    EXPECT_EQ(raw["fields"]["booktitle"], "Ignored");
    // Keys in the raw JSON are sorted, so author leads the fields although TITLE came first in the
    // entry.
    EXPECT_TRUE(smith.rawImportJson.starts_with("{\"citationKey\":\"Smith2020\",\"fields\":{\"author\""));
    EXPECT_EQ(sources[1].title, "The Republic");
    EXPECT_EQ(sources[1].authors, std::vector<std::string>{"Plato AND Socrates"});
    // This entry gives year twice, -380 and then 380, and the later value wins.
    EXPECT_EQ(sources[1].issuedDate, "380");
    EXPECT_EQ(sources[1].sourceType, "book");
    EXPECT_EQ(sources[2].title, "Dune");
    EXPECT_EQ(sources[2].sourceType, "website");
    EXPECT_TRUE(research::parse_bibtex_sources("@preamble{\"\\newcommand{\\x}{y}, z\"}").empty());
}

// LaTeX's accents put quotes inside braces; they are text, not quotes.
TEST(ResearchBibliography, BibtexQuotesInsideBracesAreText) {
    const auto sources = research::parse_bibtex_sources(
        "@article{host1999,\n"
        "  author = {H{\\\"o}st, Anna and Berg, Olle},\n"
        "  title = \"On {\\\"U}ber, and More\",\n"
        "  journal = {Nordic J{\\\"o}urnal},\n"
        "  year = {1999},\n"
        "  pages = {1--20}\n"
        "}\n");
    ASSERT_EQ(sources.size(), 1u);
    const auto& host = sources[0];
    EXPECT_EQ(host.authors, (std::vector<std::string>{"Höst, Anna", "Berg, Olle"}));
    // This value is itself delimited by quotes, so the quote in {\"U} must not end it. If it did,
    // the title would break off there and the comma after "ber" would be taken for the end of the
    // field.
    EXPECT_EQ(host.title, "On Über, and More");
    EXPECT_EQ(host.containerTitle, "Nordic Jöurnal");
    EXPECT_EQ(host.issuedDate, "1999");
    EXPECT_EQ(host.pageRange, "1–20");
}

// One unbalanced brace used to swallow every later entry without a word.
TEST(ResearchBibliography, AnUnclosedEntryEndsWhereTheNextBegins) {
    std::vector<research::ResearchImportWarning> warnings;
    // The title of open2001 opens two braces and closes one, so the entry is still one level deep
    // when its line ends. The next line starts with @book and a brace, which ends the entry there.
    // In next2002, @misc also starts a line but no brace follows its name, so it is text. The
    // indented @misc{last2003 does count as a start.
    const auto sources = research::parse_bibtex_sources(
        "@article{open2001, title = {An {Open Brace}, year = {2001}}\n"
        "@book{next2002, title = {Next}, note = {see\n  @misc in the text}}\n"
        "  @misc{last2003, title={Last}}\n",
        &warnings);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].citationKey, "open2001");
    EXPECT_EQ(sources[1].citationKey, "next2002");
    EXPECT_EQ(sources[2].title, "Last");
    // An "@" inside a value that starts no entry leaves the entry whole.
    EXPECT_NE(sources[1].rawImportJson.find("@misc in the text"), std::string::npos);
    // Only the entry that was cut short is reported; the two that close properly raise nothing.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].citationKey, "open2001");
    EXPECT_EQ(warnings[0].message, "The entry open2001 has an unclosed brace; it was ended where the next entry begins.");
}

TEST(ResearchBibliography, BibtexValueCleaning) {
    // Spaces and commas at the ends go first, then delimiters, but a pair is removed only when it
    // encloses the whole value. {{Dune}} loses both layers, {{B}ayesian Methods} loses one because
    // its inner pair covers just the B, and {A} and {B} stays whole because its first brace closes
    // early. The same holds for the two quoted strings joined by #.
    const std::pair<const char*, const char*> cases[] = {
        {" {{B}ayesian Methods}, ", "{B}ayesian Methods"},
        {"\"{The} Republic\"", "{The} Republic"},
        {"{{Dune}}", "Dune"},
        {"{A} and {B}", "{A} and {B}"},
        {"\"a\" # \"b\"", "\"a\" # \"b\""},
        {",,{ x },,", "x"},
        {"{}", ""},
    };
    for (const auto& [raw, cleaned] : cases) EXPECT_EQ(research::clean_bibtex_value(raw), cleaned) << raw;
    // A missing closing brace at the end still reads.
    EXPECT_EQ(research::parse_bibtex_sources("@a{k, title={open}").size(), 1u);
}

TEST(ResearchBibliography, RisWithCrlfBomWrappedAbstractAndNoFinalEr) {
    const std::string ris =
        "\xEF\xBB\xBFTY  - JOUR\r\n"
        "TI  - First title\r\n"
        "AU  - Curie, Marie\r\n"
        "A1  - Second, Author\r\n"
        "AB  - An abstract that\r\n"
        "      wraps onto a second line\r\n"
        "ERRATA and a third, unindented\r\n"
        "SP  - 5\r\nEP  - 9\r\n"
        "DO  - 10.1/X\r\n"
        "ER  - \r\n"
        "ER  - \r\n"
        "ty  - book\r\n"
        "TY  - jour\r\n"
        "ti  - lower tag\r\n"
        "EP  - 12\r\n"
        "TY  - \r\n";
    // The repeated ER closes nothing and adds no source. The second source is never closed by an
    // ER, yet it is kept, and the TY without a value after it adds neither a source nor a value.
    const auto sources = research::parse_ris_sources(ris);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].sourceType, "article");
    EXPECT_EQ(sources[0].title, "First title");
    // The file gives no key, so one is made from the title in lower case with underscores. The
    // second source has no title and therefore gets no key.
    EXPECT_EQ(sources[0].citationKey, "first_title");
    EXPECT_EQ(sources[0].authors, (std::vector<std::string>{"Curie, Marie", "Second, Author"}));
    // Lines without a tag of their own go on with the value before.
    EXPECT_EQ(sources[0].summary, "An abstract that wraps onto a second line ERRATA and a third, unindented");
    EXPECT_EQ(sources[0].pageRange, "5–9");
    // Tags are case-sensitive but the type's value is not: "TY  - jour" makes an article, while
    // "ty  - book" is merely kept as a raw field and "ti" sets no title.
    EXPECT_EQ(sources[1].sourceType, "article");
    EXPECT_EQ(sources[1].title, std::nullopt);
    EXPECT_EQ(sources[1].citationKey, std::nullopt);
    // An end page without a start page is used alone; with both, as above, the range is 5–9.
    EXPECT_EQ(sources[1].pageRange, "12");
    EXPECT_EQ(sources[1].rawImportJson,
              R"({"fields":{"EP":["12"],"TY":["jour"],"ti":["lower tag"],"ty":["book"]},"format":"ris"})");
}

TEST(ResearchBibliography, CslJsonArrayAndSingleObject) {
    const std::string array = "\xEF\xBB\xBF" R"([
      {"type":"article-journal","id":"curie1903","citation-key":"other","title":" Radioactivity ",
       "author":[{"family":"Curie","given":"Marie"},{"literal":"World Health Organization"},{"family":"Plato"},{}],
       "issued":{"date-parts":[[2021,3]]},"accessed":{"raw":"2021"},"URL":"","url":"http://x","volume":12,
       "DOI":"10.5/ABC"},
      {"id":"","citation-key":"ck","type":"Book","editor":{"family":"Solo"},"page":2019.0},
      17
    ])";
    auto parsed = research::parse_csl_json_sources(array);
    ASSERT_TRUE(parsed) << parsed.error();
    // The bare number 17 still counts as a source. It has no type, but its raw text is kept.
    ASSERT_EQ(parsed->size(), 3u);
    const auto& a = (*parsed)[0];
    // id takes precedence over citation-key. The second source has an empty id, so there
    // citation-key is used.
    EXPECT_EQ(a.citationKey, "curie1903");
    EXPECT_EQ(a.title, "Radioactivity");
    // Given and family names are joined in that order, a literal name is taken as it stands, a
    // family name may stand alone, and the empty object adds no author.
    EXPECT_EQ(a.authors, (std::vector<std::string>{"Marie Curie", "World Health Organization", "Plato"}));
    // The date has a year and a month, so [2021,3] becomes 2021-03 with the month padded and no
    // day invented. An accessed date that has just a raw text gives no date.
    EXPECT_EQ(a.issuedDate, "2021-03");
    EXPECT_EQ(a.accessedDate, std::nullopt);
    // The empty URL counts as no value, and the lower-case url beside it is not used in its place.
    EXPECT_EQ(a.url, std::nullopt);
    EXPECT_EQ(a.volume, "12");
    EXPECT_EQ(a.sourceType, "article");
    EXPECT_TRUE(a.rawImportJson.starts_with("{\"DOI\":\"10.5/ABC\",\"URL\":\"\",\"accessed\""));
    const auto& b = (*parsed)[1];
    EXPECT_EQ(b.citationKey, "ck");
    // The type is compared with its case: "Book" is not recognised as book and becomes other.
    EXPECT_EQ(b.sourceType, "other");
    // editor is a single object here instead of a list, and it is not read as an editor.
    EXPECT_TRUE(b.editors.empty());
    // Numbers become text as JSON writes them, so 2019.0 keeps its decimal part and the volume 12
    // has none.
    EXPECT_EQ(b.pageRange, "2019.0");
    EXPECT_EQ((*parsed)[2].rawImportJson, "17");
    EXPECT_EQ((*parsed)[2].sourceType, std::nullopt);

    // A lone object is accepted as a list of one, and its key is made from the title.
    auto single = research::parse_csl_json_sources(R"({"title":"One"})");
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ(single->front().citationKey, "one");
    EXPECT_FALSE(research::parse_csl_json_sources("[{"));
}

TEST(ResearchImport, ImportsOnceThenWarnsOnEveryDuplicate) {
    ResearchBook book;
    folionest::testing::TempDir files;
    // The extension is in capitals to show that its case does not matter. The temporary stream
    // closes at the end of this statement, so the file is complete before the import reads it.
    std::ofstream(files / "refs.BIB", std::ios::binary) << kBibtex;
    const research::ImportResearchSourcesRequest request{book.path(), (files / "refs.BIB").string(), "global", {}};
    auto first = research::import_research_sources(request);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->imported, 3u);
    EXPECT_EQ(first->skipped, 0u);
    ASSERT_EQ(first->items.size(), 3u);
    EXPECT_EQ(first->items[0].title, "Bayesian Methods");
    EXPECT_EQ(first->items[0].citationKey, "Smith2020");
    EXPECT_EQ(first->items[0].sourceType, "article");
    // The DOI is stored as written, capitals and hyphen included, although duplicates are found
    // across other spellings.
    EXPECT_EQ(book.sql("SELECT doi FROM research_source_metadata WHERE citation_key = 'Smith2020'"), "10.1000/ABC-def");
    EXPECT_EQ(book.sql("SELECT DISTINCT source_format FROM research_source_metadata"), "bibtex");

    // The same request again: the store now holds all three works, so nothing is imported and
    // every entry is reported as skipped.
    auto second = research::import_research_sources(request);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->imported, 0u);
    EXPECT_EQ(second->skipped, 3u);
    EXPECT_EQ(second->duplicateCitationKeys.size(), 3u);
    EXPECT_EQ(second->warnings[0].message, "Skipped duplicate citation key Smith2020.");
    const OrderedJson written = *second;
    EXPECT_TRUE(written.dump().starts_with("{\"imported\":0,\"skipped\":3,\"warnings\":[{\"citationKey\""));

    // A key written with "@", a DOI in another spelling and a near-identical
    // title of the same work and date are each caught before they reach the store.
    std::ofstream(files / "more.bib", std::ios::binary)
        << "@article{@Smith2020, title={New}}\n"
           "@article{fresh, title={Other}, doi={10.1000/abcDEF}}\n"
           "@book{, title={TheRepublic}, author={Plato AND Socrates}, year={380}}\n"
           "@article{, title={Fresh Start}, year={2001}}\n"
           "@article{, title={fresh start!}, year={2001}}\n"
           "@misc{, title={D: une}}\n";
    // Six entries, of which four are skipped. 10.1000/abcDEF differs from the stored DOI in case
    // and a hyphen, and TheRepublic from its stored title in a space, with the year 380 on both.
    // "D: une" would resemble Dune in the same way, but it has no date, so it comes in.
    auto third = research::import_research_sources({book.path(), (files / "more.bib").string(), "global", {}});
    ASSERT_TRUE(third) << third.error();
    std::vector<std::string> messages;
    for (const auto& w : third->warnings) messages.push_back(w.message);
    // Each warning names the item the entry repeats: by its key, else its title.
    EXPECT_EQ(messages, (std::vector<std::string>{"Skipped duplicate citation key @Smith2020.",
                                                  "Skipped fresh: the same work as Smith2020.",
                                                  "Skipped TheRepublic: the same work as plato.",
                                                  "Skipped fresh start!: the same work as Fresh Start."}));
    EXPECT_EQ(third->warnings[0].citationKey, "@Smith2020");
    EXPECT_EQ(third->duplicateCitationKeys, (std::vector<std::string>{"@Smith2020", "fresh"}));
    // Empty keys are skipped from the list; the entry that repeats a title
    // imported in this run is caught; an undated title matches nothing.
    ASSERT_EQ(third->imported, 2u);
    EXPECT_EQ(third->items[0].title, "Fresh Start");
    EXPECT_EQ(third->items[0].citationKey, std::nullopt);
    EXPECT_EQ(third->items[1].title, "D: une");
}

// Two works whose titles open alike both come in, the second under key_2;
// importing the file again skips both.
TEST(ResearchImport, DerivedKeysThatCollideTakeASuffix) {
    ResearchBook book;
    folionest::testing::TempDir files;
    std::ofstream(files / "war.json", std::ios::binary)
        << R"([{"title":"The Art of War: A Study","issued":{"date-parts":[[1990]]}},)"
           R"({"title":"The Art of War Revisited","issued":{"date-parts":[[2005]]}},)"
           R"({"id":"the_art_of_war_3","title":"Given its own key"}])";
    // Both dated titles begin with "The Art of War" and derive the key the_art_of_war. A clash of
    // derived keys does not make a duplicate, so the second takes _2. The third brings its own key
    // ending in _3, which is still free and is kept as given.
    const research::ImportResearchSourcesRequest request{book.path(), (files / "war.json").string(), "global", {}};
    auto first = research::import_research_sources(request);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->imported, 3u);
    EXPECT_EQ(first->items[0].citationKey, "the_art_of_war");
    EXPECT_EQ(first->items[1].citationKey, "the_art_of_war_2");
    EXPECT_EQ(first->items[2].citationKey, "the_art_of_war_3");
    auto again = research::import_research_sources(request);
    ASSERT_TRUE(again) << again.error();
    // The suffix must not let the same works in twice: on the second run they are recognised and
    // not given further suffixes.
    EXPECT_EQ(again->imported, 0u);
    EXPECT_EQ(again->skipped, 3u);

    // An unclosed BibTeX entry is imported, with its warning, and the rest with it.
    std::ofstream(files / "open.bib", std::ios::binary)
        << "@article{open, title = {Open {Brace}, year = {2001}}\n@book{after, title = {After}}\n";
    auto open = research::import_research_sources({book.path(), (files / "open.bib").string(), "global", {}});
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(open->imported, 2u);
    ASSERT_EQ(open->warnings.size(), 1u);
    EXPECT_EQ(open->warnings[0].citationKey, "open");
    // A warning does not imply a skipped entry: the unclosed one is reported and imported all the
    // same.
    EXPECT_EQ(open->skipped, 0u);
}

TEST(ResearchImport, RefusalsAndTheOneTransaction) {
    ResearchBook book;
    folionest::testing::TempDir files;
    // Writes the text under the given name and imports it at once with an empty scope id. All runs
    // share one book, so what they import adds up.
    auto run = [&](const std::string& name, const std::string& text, const std::string& scope = "global") {
        std::ofstream(files / name, std::ios::binary) << text;
        return research::import_research_sources({book.path(), (files / name).string(), scope, {}});
    };
    EXPECT_EQ(run("a.txt", "x").error(), "Research imports support .bib, .json CSL, and .ris files.");
    // A name that is nothing but ".bib" has no extension in std::filesystem terms; the leading dot
    // makes it a plain file name.
    EXPECT_EQ(run(".bib", "x").error(), "Research imports support .bib, .json CSL, and .ris files.");
    EXPECT_EQ(run("a.bib", "x", "book").error(), "Book and series research scopes require a scope id.");
    // The path given is a folder that does exist. It is refused like a missing file, since the
    // source has to be a regular file.
    EXPECT_EQ(research::import_research_sources({book.path(), files.path().string(), "global", {}}).error(),
              "Import source file does not exist.");
    EXPECT_FALSE(run("bad.json", "[1,"));
    // A hundred thousand open brackets could exhaust the stack of a reader that recurses, so the
    // nesting has to be caught and returned as an ordinary error.
    EXPECT_EQ(run("deep.json", std::string(100000, '[')).error(), "The CSL-JSON file is nested too deeply to import.");
    auto empty = run("empty.json", "[]");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->imported, 0u);
    // An empty list is a successful import of nothing, and the book's store file is there
    // afterwards.
    EXPECT_TRUE(std::filesystem::exists(book.store_file()));

    // Titles missing: the key, else "Untitled source"; metadata title stays NULL.
    auto untitled = run("u.ris", "TY  - BOOK\nID  - key1\nER  -\nTY  - BOOK\nPY  - 1900\n");
    ASSERT_TRUE(untitled);
    ASSERT_EQ(untitled->items.size(), 2u);
    EXPECT_EQ(untitled->items[0].title, "key1");
    EXPECT_EQ(untitled->items[1].title, "Untitled source");
    // The substitute titles belong to the items; the metadata still shows that the file gave none.
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_source_metadata WHERE title IS NULL"), "2");

    // A store error part way leaves nothing of the run behind.
    book.sql("CREATE TRIGGER refuse BEFORE INSERT ON research_items WHEN NEW.title = 'Boom' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Counted after the earlier runs have stored their items, so the comparison below looks for a
    // change and not for an empty table.
    const std::string before = book.sql("SELECT count(*) FROM research_items");
    // "Fine" comes before "Boom", so it has been handled by the time the trigger refuses the
    // second insert. Without one transaction around the run, ok1 would stay in the store; both
    // tables are checked for that. The trigger's own message is what the caller gets.
    auto failed = run("boom.json", R"([{"id":"ok1","title":"Fine"},{"id":"b","title":"Boom"}])");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "refused");
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_items"), before);
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_source_metadata WHERE citation_key = 'ok1'"), "0");
}
