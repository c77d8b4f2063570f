/*
 * Checks how research items, links, notes, citations and attachments are saved, refused, listed
 * and read back, down to the exact error texts. Each test builds its own ResearchBook, so no rows
 * or files pass between tests. Requests usually start from book.item(), are changed field by
 * field, and go through book.save() where success is expected or straight to the research:: call
 * where the refusal is the point. Results are read from the returned detail, by SQL on the store
 * or from the folder on disk. Within a test later steps build on rows left by earlier ones, so
 * counts depend on the order of the calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "research/import.hpp"
#include "research_fixture.hpp"

using namespace folionest;
using folionest::testing::ResearchBook;

// Two cases break two fields at once to show which check runs first. Scope "Series" without an id
// beats kind "bad", and kind "Idea" beats a blank title. Swapping those checks in the save changes
// the reported error and fails here. "Idea" and "PDF" also show that kinds and source types are
// matched by exact case.
TEST(ResearchItems, SaveRefusalsInOrder) {
    ResearchBook book;
    struct Case {
        const char* label;
        std::function<void(research::SaveResearchItemRequest&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"blank path", [](auto& r) { r.projectPath = "  "; }, "Project path is required."},
        {"missing folder", [&](auto& r) { r.projectPath = " " + book.path() + "/nope "; },
         "Project folder does not exist: " + book.path() + "/nope"},
        {"book scope without id", [](auto& r) { r.scopeType = "Series"; r.kind = "bad"; },
         "Book and series research scopes require a scope id."},
        {"kind before title", [](auto& r) { r.kind = "Idea"; r.title = " "; }, "Unsupported research item kind."},
        {"empty kind", [](auto& r) { r.kind = ""; }, "Unsupported research item kind."},
        {"blank status", [](auto& r) { r.status = " "; }, "Unsupported research status."},
        {"capital source type", [](auto& r) { r.sourceType = "PDF"; }, "Unsupported research source type."},
        {"blank title", [](auto& r) { r.title = "\u3000"; }, "Research item title is required."},
    };
    for (const auto& c : cases) {
        // A new request for each case keeps one case's broken field from causing the next case's
        // error.
        auto request = book.item("T");
        c.change(request);
        auto saved = research::save_research_item(request);
        // ASSERT rather than EXPECT, because error() may be read only from a result that failed.
        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error(), c.error) << c.label;
    }
    // Every refusal comes before the store is opened.
    EXPECT_FALSE(std::filesystem::exists(book.store_file()));
}

// The first save shows how each field is cleaned, the second that saving under a known id rewrites
// the row, and the last two how blanks in an id are treated. Kind, status and source type accept
// dashes and are stored with underscores, so " canon-note " becomes canon_note.
TEST(ResearchItems, SaveNormalisesAndRewritesKeepingCreatedAt) {
    ResearchBook book;
    auto request = book.item("  Title  ", " canon-note ");
    request.status = "needs-review";
    request.sourceType = "archive-item";
    request.summary = "   ";
    request.body = "\n\n   Body text  \n";
    request.tags = std::vector<std::string>{" Alpha ", "alpha", "", "Beta", "ALPHA", "\u00c9", "\u00e9"};
    const auto first = book.save(request);
    const auto& item = first.item;
    EXPECT_EQ(item.id.size(), 36u);
    EXPECT_EQ(item.title, "Title");
    EXPECT_EQ(item.kind, "canon_note");
    EXPECT_EQ(item.status, "needs_review");
    EXPECT_EQ(item.sourceType, "archive_item");
    // A summary of blanks is stored as absent, not as an empty string.
    EXPECT_EQ(item.summary, std::nullopt);
    EXPECT_EQ(item.body, "Body text");
    EXPECT_EQ(item.tags, (std::vector<std::string>{"Alpha", "Beta", "\u00c9", "\u00e9"}));
    EXPECT_EQ(item.scopeType, "global");
    EXPECT_EQ(item.scopeId, std::nullopt);
    EXPECT_EQ(item.createdAt, item.updatedAt);

    // Without the pause both saves could get the same timestamp, and the later check that
    // updatedAt changed would fail at random.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto rewrite = book.item("Again");
    rewrite.id = item.id;
    // "chapter" is not a scope of its own here and falls back to book. The scope id is then the
    // name of the project folder, so the given "ignored" is dropped.
    rewrite.scopeType = "chapter";
    rewrite.scopeId = "ignored";
    const auto second = book.save(rewrite);
    EXPECT_EQ(second.item.id, item.id);
    EXPECT_EQ(second.item.createdAt, item.createdAt);
    EXPECT_NE(second.item.updatedAt, item.updatedAt);
    // Left-out fields clear their columns; the scope reads as book.
    EXPECT_EQ(second.item.status, "active");
    EXPECT_EQ(second.item.sourceType, std::nullopt);
    EXPECT_TRUE(second.item.tags.empty());
    EXPECT_EQ(second.item.scopeType, "book");
    EXPECT_EQ(second.item.scopeId, book.dir.path().filename().string());
    // A count of one proves that the second save replaced the row instead of adding another.
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_items"), "1");

    // A blank id makes a new item; an id with blanks is kept exactly.
    auto blank = book.item("Blank id");
    blank.id = "  ";
    EXPECT_NE(book.save(blank).item.id, "  ");
    auto spaced = book.item("Spaced id");
    spaced.id = " x ";
    EXPECT_EQ(book.save(spaced).item.id, " x ");
}

// Covers what may stand inside what: an item goes into a live collection, never into itself, an
// archived collection or a plain item, and a collection goes into nothing.
TEST(ResearchItems, CollectionRules) {
    ResearchBook book;
    const auto collection = book.save(book.item("Shelf", "collection")).item;
    const auto idea = book.save(book.item("Idea")).item;
    auto archived_request = book.item("Old shelf", "collection");
    archived_request.status = "archived";
    const auto archived = book.save(archived_request).item;

    struct Case {
        std::string kind;
        std::string collection;
        std::optional<std::string> id;
        std::string error;
    };
    // The first two rows also fix the order of checks. Neither "missing" nor "self" exists in the
    // store, yet the errors speak of nesting and of self-placement, so both rules run before the
    // lookup. " self " equals the id "self" only after trimming. An archived collection gives the
    // same answer as one that does not exist.
    const Case cases[] = {
        {"collection", "missing", std::nullopt, "A collection cannot be inside another collection in v1."},
        {"idea", " self ", "self", "A research item cannot be inside itself."},
        {"idea", "missing", std::nullopt, "Choose an existing collection."},
        {"idea", archived.id, std::nullopt, "Choose an existing collection."},
        {"idea", idea.id, std::nullopt, "Research items can only be placed inside a collection."},
    };
    for (const auto& c : cases) {
        auto request = book.item("In", c.kind);
        request.collectionId = c.collection;
        request.id = c.id;
        auto saved = research::save_research_item(request);
        ASSERT_FALSE(saved) << c.error;
        EXPECT_EQ(saved.error(), c.error);
    }
    auto placed = book.item("Placed");
    // The padded id has to be trimmed before the lookup, and the trimmed form is what gets stored.
    placed.collectionId = " " + collection.id + " ";
    EXPECT_EQ(book.save(placed).item.collectionId, collection.id);
}

// Follows one metadata record through saving, a rewrite that leaves it out and a rewrite that
// empties it, then checks that item and metadata are written together or not at all.
TEST(ResearchItems, MetadataNormalisationAndTheSaveTransaction) {
    ResearchBook book;
    auto request = book.item("Source", "source");
    research::ResearchSourceMetadataInput meta;
    // Cleaning differs by field. The key loses its blanks and both @ signs, the DOI loses its
    // resolver prefix but keeps its letter case, the ISBN is trimmed at the ends with its inner
    // blank and dash kept, and a blank title becomes absent.
    meta.citationKey = " @@smith ";
    meta.authors = std::vector<std::string>{" Ada Lovelace ", "ada lovelace", ""};
    meta.doi = " https://doi.org/10.1000/ABC-def ";
    meta.isbn = " 978 0-12 ";
    meta.title = "  ";
    request.sourceMetadata = meta;
    const auto saved = book.save(request);
    ASSERT_TRUE(saved.sourceMetadata);
    EXPECT_EQ(saved.sourceMetadata->citationKey, "smith");
    // Two co-authors may share a name: every one is kept, trimmed, in order.
    EXPECT_EQ(saved.sourceMetadata->authors, (std::vector<std::string>{"Ada Lovelace", "ada lovelace"}));
    EXPECT_EQ(saved.sourceMetadata->doi, "10.1000/ABC-def");
    EXPECT_EQ(saved.sourceMetadata->isbn, "978 0-12");
    EXPECT_EQ(saved.sourceMetadata->title, std::nullopt);
    // Editors were never set, and the column holds an empty JSON list rather than null. The query
    // needs no WHERE because the table has a single row at this point.
    EXPECT_EQ(book.sql("SELECT editors_json FROM research_source_metadata"), "[]");
    // The item carries the citation key as well, so lists can show it without the metadata.
    EXPECT_EQ(saved.item.citationKey, "smith");

    // A rewrite without metadata keeps it; with empty metadata it clears it in place.
    auto keep = book.item("Source", "source");
    keep.id = saved.item.id;
    EXPECT_EQ(book.save(keep).sourceMetadata->citationKey, "smith");
    // The copy takes the id along, so this rewrites the same item. An empty input object is not
    // the same as no input: the first clears the fields, the second leaves them alone.
    auto clear = keep;
    clear.sourceMetadata = research::ResearchSourceMetadataInput{};
    const auto cleared = book.save(clear);
    ASSERT_TRUE(cleared.sourceMetadata);
    // An unchanged metadata id shows that the row was updated, not deleted and inserted again.
    EXPECT_EQ(cleared.sourceMetadata->id, saved.sourceMetadata->id);
    EXPECT_EQ(cleared.sourceMetadata->citationKey, std::nullopt);

    // A key another item holds fails the save and writes nothing: retrying
    // without an id makes no duplicate row.
    auto first = book.item("First", "source");
    // Resetting meta leaves the key as the one field the two requests share, so nothing else can
    // cause the clash.
    meta = {};
    meta.citationKey = "taken";
    first.sourceMetadata = meta;
    book.save(first);
    auto clash = book.item("Clash", "source");
    clash.sourceMetadata = meta;
    // The second attempt would expose a leftover from the first: had the item row survived the
    // failed metadata insert, the count below would not be 0.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto failed = research::save_research_item(clash);
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().find("UNIQUE constraint failed"), std::string::npos) << failed.error();
    }
    EXPECT_EQ(book.sql("SELECT count(*) FROM research_items WHERE title = 'Clash'"), "0");
}

// Four items are set up so that each filter picks a different subset. Links are added next, and
// the last part looks at limits and at the order of the list itself.
TEST(ResearchItems, ListFiltersLimitAndOrder) {
    ResearchBook book;
    auto make = [&](const std::string& title, const std::string& kind, std::vector<std::string> tags = {},
                    std::string status = "active") {
        auto r = book.item(title, kind);
        r.tags = tags;
        r.status = status;
        return book.save(r).item;
    };
    // The tags "article" and "art" are a pair: filtering by "art" returns both items, since a tag
    // filter also matches inside a longer tag.
    const auto quote = make("Quote one", "quote_excerpt", {"article"});
    const auto canon = make("Canon", "canon_note", {"art"}, "archived");
    auto series = book.item("Series thing");
    series.scopeType = " series ";
    series.scopeId = "saga";
    const auto saga = book.save(series).item;
    auto with_body = book.item("plain");
    with_body.body = "Mentions Smith here.";
    const auto plain = book.save(with_body).item;

    // Fills in the project path and returns sorted titles, so the filter checks do not depend on
    // the order of the list. The sort is by byte, which puts capitals first: "Series thing" comes
    // before "plain".
    auto ids = [&](research::ListResearchItemsRequest r) {
        r.projectPath = book.path();
        auto listed = research::list_research_items(r);
        EXPECT_TRUE(listed) << (listed ? "" : listed.error());
        std::vector<std::string> out;
        if (listed)
            for (const auto& s : *listed) out.push_back(s.title);
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids({.kind = "quote-excerpt"}), V{"Quote one"});
    // A blank filter counts as no filter, so the four items come back.
    EXPECT_EQ(ids({.kind = "   "}).size(), 4u);
    EXPECT_EQ(ids({.scopeType = " series "}), V{"Series thing"});
    EXPECT_EQ(ids({.scopeType = "Series"}), V{});  // counts as book: no book items here
    EXPECT_EQ(ids({.status = "archived"}), V{"Canon"});
    // Lists with more than one title need the outer parentheses, or the macro would split its
    // arguments at the comma inside the braces.
    EXPECT_EQ(ids({.tag = "art"}), (V{"Canon", "Quote one"}));
    EXPECT_EQ(ids({.query = "SMITH"}), V{"plain"});
    // The underscore stands for the u of "Quote", so it works as a one-character wildcard, as in
    // SQL LIKE.
    EXPECT_EQ(ids({.query = "q_ote"}), V{"Quote one"});

    research::AddResearchLinkRequest link{book.path(), plain.id, "chapter", "c1", "manuscript/ch1.md", {}, {}};
    ASSERT_TRUE(research::add_research_link(link));
    // The same link is added twice on purpose: the path filter below must still list the item
    // once.
    ASSERT_TRUE(research::add_research_link(link));
    // The second item gets the same target type and id but another path. That is why the path
    // filter finds one item and the filter on type and id finds two.
    link.researchItemId = saga.id;
    link.targetPath = "manuscript/ch2.md";
    ASSERT_TRUE(research::add_research_link(link));
    EXPECT_EQ(ids({.linkedTargetPath = "manuscript/ch1.md"}), V{"plain"});
    EXPECT_EQ(ids({.linkedTargetType = "chapter", .linkedTargetId = "c1"}), (V{"Series thing", "plain"}));

    // Limits clamp to 1..500; ties on updated_at order by title without case.
    EXPECT_EQ(ids({.limit = 0}).size(), 1u);
    EXPECT_EQ(ids({.limit = -5}).size(), 1u);
    EXPECT_EQ(ids({.limit = 1000}).size(), 4u);
    // Equal timestamps leave the title to decide the order. The list is then read directly,
    // because the ids helper would sort it again. Compared by byte, "plain" would come last
    // instead of second.
    book.sql("UPDATE research_items SET updated_at = '5'");
    auto all = research::list_research_items({.projectPath = book.path()});
    ASSERT_TRUE(all);
    std::vector<std::string> order;
    for (const auto& s : *all) order.push_back(s.title);
    EXPECT_EQ(order, (V{"Canon", "plain", "Quote one", "Series thing"}));
    (void)quote;
    (void)canon;
}

TEST(ResearchItems, GetAndArchive) {
    ResearchBook book;
    const auto item = book.save(book.item("Thing")).item;
    auto got = research::get_research_item({book.path(), item.id});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sourceMetadata, std::nullopt);
    EXPECT_TRUE(got->attachments.empty() && got->links.empty() && got->notes.empty());
    // The id is compared as given: one trailing blank is enough to find nothing, and the failure
    // is the database's own message.
    EXPECT_EQ(research::get_research_item({book.path(), item.id + " "}).error(), "Query returned no rows");
    auto archived = research::archive_research_item({book.path(), item.id});
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->item.status, "archived");
    EXPECT_EQ(research::archive_research_item({book.path(), "nope"}).error(), "Query returned no rows");
    // Unreadable tag text in the row must not stop the item from being read.
    book.sql("UPDATE research_items SET tags_json = '{bad'");
    EXPECT_TRUE(research::get_research_item({book.path(), item.id}));
    // Uses the detail fetched before the tags were damaged. The written form keeps the field order
    // and shows absent metadata as null instead of leaving the key out.
    const OrderedJson written = *got;
    EXPECT_NE(written.dump().find("\"sourceMetadata\":null,\"attachments\":[]"), std::string::npos);
}

TEST(ResearchItems, NotesAndLinks) {
    ResearchBook book;
    const auto item = book.save(book.item("Thing")).item;
    struct LinkCase {
        research::AddResearchLinkRequest request;
        std::string expected;  // target type and relationship, or the error
    };
    const std::string p = book.path();
    // A missing relationship becomes "related", but a blank one is refused, whereas a blank target
    // path is simply stored as absent. "Chapter" comes with a blank target, and the type error
    // wins, so the type is checked first. A blank item id has its own message, while an unknown
    // one gets as far as the foreign key.
    const LinkCase links[] = {
        {{p, item.id, "codex-entry", "e1", " ", {}, {}}, "codex_entry related"},
        {{p, item.id, " chapter ", "c1", {}, {}, "appears-in"}, "chapter appears_in"},
        {{p, item.id, "Chapter", " ", {}, {}, {}}, "Unsupported research link target type."},
        {{p, item.id, "scene", "s", {}, {}, " "}, "Unsupported research link relationship type."},
        {{p, item.id, "scene", "  ", {}, {}, {}}, "Target is required."},
        {{p, "  ", "scene", "s", {}, {}, {}}, "Research item is required."},
        {{p, "nope", "scene", "s", {}, {}, {}}, "FOREIGN KEY constraint failed"},
    };
    for (const auto& c : links) {
        auto added = research::add_research_link(c.request);
        // Folds success and failure into one string so that a single comparison serves both kinds
        // of case.
        const std::string got = added ? added->targetType + " " + added->relationshipType : added.error();
        EXPECT_EQ(got, c.expected);
        if (added) {
            EXPECT_EQ(added->targetPath, std::nullopt);
            EXPECT_EQ(added->targetLabel, std::nullopt);
        }
    }
    auto note = research::add_research_note({p, item.id, "ai-generated", "  A note  "});
    ASSERT_TRUE(note);
    EXPECT_EQ(note->noteType, "ai_generated");
    EXPECT_EQ(note->body, "A note");
    EXPECT_EQ(note->createdAt, note->updatedAt);
    // Leaving the type out gives "general", but an empty string is refused. In the last call both
    // type and body are wrong, and the body is reported, so it is checked first.
    EXPECT_EQ(research::add_research_note({p, item.id, {}, "x"})->noteType, "general");
    EXPECT_EQ(research::add_research_note({p, item.id, "", "x"}).error(), "Unsupported research note type.");
    EXPECT_EQ(research::add_research_note({p, item.id, "bad", " "}).error(), "Note body is required.");

    auto detail = research::get_research_item({p, item.id});
    ASSERT_TRUE(detail);
    // Two of the seven link cases above succeed, and two of the note calls.
    EXPECT_EQ(detail->links.size(), 2u);
    EXPECT_EQ(detail->notes.size(), 2u);
    EXPECT_EQ(detail->item.linkCount, 2);
    // Deleting by a note's id from links, an unknown id or a padded id removes nothing.
    EXPECT_TRUE(research::delete_research_link({p, note->id}));
    EXPECT_TRUE(research::delete_research_note({p, " " + note->id}));
    EXPECT_TRUE(research::delete_research_note({p, ""}));
    EXPECT_EQ(research::get_research_item({p, item.id})->notes.size(), 2u);
    EXPECT_TRUE(research::delete_research_note({p, note->id}));
    EXPECT_TRUE(research::delete_research_link({p, detail->links[0].id}));
    detail = research::get_research_item({p, item.id});
    EXPECT_EQ(detail->notes.size(), 1u);
    EXPECT_EQ(detail->links.size(), 1u);
}

// The order of the two calls matters. A bad target type is refused before the store is opened, so
// no file appears. A blank item id is refused after that, and this second call leaves the store
// file behind, which would spoil the first check if it ran earlier.
TEST(ResearchItems, LinkRefusalBeforeTheStoreCreatesNone) {
    ResearchBook book;
    EXPECT_FALSE(research::add_research_link({book.path(), "i", "bad", " ", {}, {}, {}}));
    EXPECT_FALSE(std::filesystem::exists(book.store_file()));
    EXPECT_FALSE(research::add_research_link({book.path(), " ", "scene", "s", {}, {}, {}}));
    EXPECT_TRUE(std::filesystem::exists(book.store_file()));
}

TEST(ResearchItems, CitationLookup) {
    ResearchBook book;
    auto source = book.item("Smith", "source");
    research::ResearchSourceMetadataInput meta;
    meta.citationKey = "smith2020";
    source.sourceMetadata = meta;
    const auto saved = book.save(source);
    auto spaced = book.item("Spaced", "source");
    // A blank follows the @ here. Save and lookup have to clean the key in the same way, or the
    // lookup of "@ smith" below would miss this item.
    meta.citationKey = "@ smith";
    spaced.sourceMetadata = meta;
    const auto spaced_saved = book.save(spaced);

    // Keeps three outcomes apart: a failed call, a call that worked but found nothing ("null"),
    // and the id of the item found. An unknown key or a bare @ is not an error, and the letter
    // case of a key counts.
    auto lookup = [&](const std::string& key) -> std::string {
        auto found = research::resolve_research_citation({book.path(), key});
        if (!found) return "error: " + found.error();
        return *found ? (*found)->item.id : "null";
    };
    for (const char* key : {"smith2020", "@smith2020", "@@smith2020", "  @@smith2020  "})
        EXPECT_EQ(lookup(key), saved.item.id) << key;
    EXPECT_EQ(lookup("Smith2020"), "null");
    EXPECT_EQ(lookup("@ smith"), spaced_saved.item.id);
    EXPECT_EQ(lookup("nobody"), "null");
    EXPECT_EQ(lookup("@"), "null");
}

// Attachments are copied into a folder named after the item, and a taken name gets a number
// starting at 2. Sources are made in a second temporary folder so that they lie outside the book.
TEST(ResearchItems, AttachmentNames) {
    ResearchBook book;
    const auto item = book.save(book.item("Thing")).item;
    const auto other = book.save(book.item("Other")).item;
    folionest::testing::TempDir outside;
    auto make = [&](const std::string& name) {
        // Five bytes, matching the size the attach helper checks.
        std::ofstream(outside / name, std::ios::binary) << "12345";
        return (outside / name).string();
    };
    auto attach = [&](const std::string& id, const std::string& source) -> std::string {
        auto added = research::import_research_attachment({book.path(), id, source});
        if (!added) return "error: " + added.error();
        EXPECT_EQ(added->mimeType, std::nullopt);
        EXPECT_EQ(added->sizeBytes, 5);
        return added->filePath;
    };
    const std::string dir = "research/attachments/" + item.id + "/";
    const std::string report = make("report.pdf");
    EXPECT_EQ(attach(item.id, "  " + report + "  "), dir + "report.pdf");
    EXPECT_EQ(attach(item.id, report), dir + "report-2.pdf");
    EXPECT_EQ(attach(item.id, report), dir + "report-3.pdf");
    // Numbering restarts for each item, since each has its own folder.
    EXPECT_EQ(attach(other.id, report), "research/attachments/" + other.id + "/report.pdf");
    // The number goes before the last extension, a leading dot does not start one, and a trailing
    // dot does. In the last name é, the spaces and the parentheses each become a dash and the dash
    // from the leading É is dropped, giving "t--2024--v2-.pdf", so the second copy ends in
    // "--2.pdf".
    for (const auto& [name, second] : std::vector<std::pair<std::string, std::string>>{
             {"archive.tar.gz", "archive.tar-2.gz"}, {".bashrc", ".bashrc-2"}, {"notes", "notes-2"},
             {"memo.", "memo-2."}, {"\u00c9t\u00e9 2024 (v2).pdf", "t--2024--v2--2.pdf"}}) {
        const std::string source = make(name);
        attach(item.id, source);
        EXPECT_EQ(attach(item.id, source), dir + second) << name;
    }
    // A link standing at the next name counts as taken and is never written through.
    const auto target = outside / "elsewhere.txt";
    // The link's target does not exist, so a check that follows links would call the name free,
    // and the copy would then create the file outside the book.
    std::filesystem::create_symlink(target, book.dir.path() / dir / "report-4.pdf");
    EXPECT_EQ(attach(item.id, report), dir + "report-5.pdf");
    EXPECT_FALSE(std::filesystem::exists(target));

    auto detail = research::get_research_item({book.path(), item.id});
    ASSERT_TRUE(detail);
    // Three copies of the report, two of each of the five names, and the one that skipped the link
    // make 14. The copy for the other item is not counted.
    EXPECT_EQ(detail->item.attachmentCount, 14);
    EXPECT_EQ(detail->attachments.back().originalFilename, "report.pdf");

    // A folder is not accepted as a source, though the path exists.
    EXPECT_EQ(attach(item.id, outside.path().string()), "error: Attachment source file does not exist.");
    // A blank id and ".." both lead to the folder name "attachment", so neither changes where the
    // copy lands beyond that. The file is copied before the item is checked, which is why the next
    // refused call finds report.pdf taken and gets report-2.pdf.
    EXPECT_EQ(attach("  ", report), "error: Research item is required.");
    EXPECT_TRUE(std::filesystem::exists(book.dir.path() / "research/attachments/attachment/report.pdf"));
    EXPECT_EQ(attach("..", report), "error: FOREIGN KEY constraint failed");
    EXPECT_TRUE(std::filesystem::exists(book.dir.path() / "research/attachments/attachment/report-2.pdf"));
}

// The desk's search meets a source's names, its container and its year too,
// with case and accents set aside on both sides.
TEST(ResearchItems, ListQueryFindsNamesContainersAndYears) {
    ResearchBook book;
    // Accents are written as LaTeX commands under C++ escapes: the first author reads T{\"u}rpe in
    // the file. The key spells the name "tuerpe", so the query "turpe" can match only through the
    // author.
    book.put("refs.bib",
             "@inproceedings{tuerpe2017, author = {T{\\\"u}rpe, Sven and Kocksch, Laura},"
             " editor = {{\\O}stergaard, S{\\o}ren}, title = {Intention is not Enough}, booktitle = {Proc. CSCW},"
             " year = 2017}\n"
             "@article{cruzes2020, author = {Cruzes, Daniela}, title = {Security Testing},"
             " journal = {Journal of Harbour Studies}, year = 2020}\n"
             "@book{aksin, author = {Aks{\\i}n, {\\\"O}zge}, title = {Stra{\\ss}e und Gr{\\\"u}n}, year = 2006}\n");
    ASSERT_TRUE(research::import_research_sources({book.path(), (book.dir / "refs.bib").string(), "global", {}}));
    auto idea = book.item("Été in the harbour");
    idea.body = "Weather notes.";
    book.save(idea);

    using V = std::vector<std::string>;
    // Expected keys are sorted, and the empty string stands for the idea, which has no citation
    // key. "harbour" meets the idea's title and the container of cruzes2020, "cscw" a book title,
    // "ostergaard" an editor, and "strasse" a title written with \ss.
    const std::pair<const char*, V> cases[] = {
        {"turpe", {"tuerpe2017"}},        {"TÜRPE", {"tuerpe2017"}},     {"kocksch", {"tuerpe2017"}},
        {"Sven", {"tuerpe2017"}},         {"Cruzes", {"cruzes2020"}},    {"cscw", {"tuerpe2017"}},
        {"harbour", {"", "cruzes2020"}},  {"2006", {"aksin"}},           {"ostergaard", {"tuerpe2017"}},
        {"aksin", {"aksin"}},             {"ozge", {"aksin"}},           {"strasse", {"aksin"}},
        {"grün", {"aksin"}},              {"ete", {""}},                 {"nobody", {}},
        // The names are compared one by one, never as the list's JSON text.
        {"\",\"", {}},
    };
    for (const auto& [query, keys] : cases) {
        auto listed = research::list_research_items({.projectPath = book.path(), .query = query});
        ASSERT_TRUE(listed) << listed.error();
        V found;
        for (const auto& item : *listed) found.push_back(item.citationKey.value_or(""));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, keys) << query;
    }
}
