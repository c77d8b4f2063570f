/*
 * Checks the library listing and the shelf through call_command, so argument reading, sorting and
 * the JSON shape are covered together. Each test first sets up a LibraryHome, whose default
 * library the commands read when no parentPath is given. A folder with book.md is a book, and one
 * with series.md is a series that keeps its books under books. A marker file inside a book moves
 * it from the library listing to the shelf.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "project/library.hpp"
#include "project/library_fixture.hpp"

namespace folionest::project {
namespace {

namespace fs = std::filesystem;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::write_file;

std::vector<std::string> titles_of(const Json& list) {
    std::vector<std::string> titles;
    for (const auto& entry : list) titles.push_back(entry["title"]);
    return titles;
}

// extra follows the heading directly, which is where the cover tests put their sections.
void write_book(const fs::path& folder, const std::string& title, const std::string& extra = "") {
    write_file(folder / "book.md", "---\ntitle: \"" + title + "\"\n---\n\n# " + title + "\n" + extra);
}

TEST(Library, OrderSeriesAndSkippedFolders) {
    LibraryHome home;
    write_book(home.library() / "b", "beta");
    write_book(home.library() / "a1", "Alpha");
    write_book(home.library() / "a2", "alpha");
    fs::create_directories(home.library() / "plain-folder");
    fs::create_directories(home.library() / "odd" / "book.md");  // a folder named book.md
    write_file(home.library() / "saga" / "series.md", "---\ntitle: \"Saga\"\n---\n");
    write_book(home.library() / "saga" / "books" / "two", "Zed");
    write_book(home.library() / "saga" / "books" / "one", "Echo");
    // A series inside another series' books folder: it must show up neither as a card of its own
    // nor among Saga's books.
    write_file(home.library() / "saga" / "books" / "nested" / "series.md", "---\ntitle: Nested\n---\n");
    write_file(home.library() / "bare" / "series.md", "---\ntitle: Bare\n---\n");

    auto answer = call_command("list_library_projects", {{"parentPath", nullptr}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json list = answer.json();
    // Equal lower-case titles keep the scan's order, so compare as a set for those.
    auto titles = titles_of(list);
    // Two alphas, Bare, beta and Saga. plain-folder has neither book.md nor series.md, and in odd
    // the name book.md belongs to a folder, so neither gets a card.
    ASSERT_EQ(titles.size(), 5u);
    EXPECT_EQ(core::unicode_lower(titles[0]), "alpha");
    EXPECT_EQ(core::unicode_lower(titles[1]), "alpha");
    EXPECT_EQ(titles[2], "Bare");
    EXPECT_EQ(titles[3], "beta");
    EXPECT_EQ(titles[4], "Saga");
    EXPECT_EQ(list[4]["kind"], "series");
    EXPECT_EQ(titles_of(list[4]["books"]), (std::vector<std::string>{"Echo", "Zed"}));
    EXPECT_EQ(list[2]["books"], Json::array());
    EXPECT_TRUE(list[0]["coverImagePath"].is_null());
    EXPECT_TRUE(answer.text.starts_with("[{\"title\":")) << answer.text;  // keys in record order

    // A parent that is missing, or is a file, gives an empty list and no error. An argument of the
    // wrong type, further down, does fail and is named in the message.
    for (const Json& args : {Json{{"parentPath", (home.library() / "missing").string()}},
                            Json{{"parentPath", (home.library() / "b" / "book.md").string()}}}) {
        auto empty = call_command("list_library_projects", args);
        EXPECT_TRUE(empty.ok);
        EXPECT_EQ(empty.text, "[]");
    }
    auto wrong = call_command("list_library_projects", {{"parentPath", 3}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.error().find("invalid args `parentPath`"), std::string::npos);
}

TEST(Library, CoverReferences) {
    LibraryHome home;
    const auto book = home.library() / "covered";
    write_file(book / "assets" / "cover art.png", "png");
    struct Case {
        std::string section;
        bool hasCover;
    };
    // The first usable reference decides. A web address in front gives no cover although a good
    // embed follows, and an unclosed ![[ blocks the good image after it. An embed with an empty
    // target is passed over, so the next image counts. The |300 is cut from the path, and angle
    // brackets around it are taken off.
    const std::vector<Case> cases = {
        {"![[assets/cover art.png|300]]\n", true},
        {"![Cover](<assets/cover art.png>)\n", true},
        {"![Cover](https://example.com/c.png)\n![[assets/cover art.png]]\n", false},
        {"![[assets/cover art.png\n![x](assets/cover art.png)\n", false},
        {"![[|caption]] ![x](assets/cover art.png)\n", true},
        {"![x](assets/missing.png)\n", false},
        {"![x](../outside.png)\n", false},  // leaves the book: no cover, the listing still works
        {"![x](/etc/passwd)\n", false},
    };
    for (const auto& c : cases) {
        // The back cover shows a valid image in each case, so an expected null also proves that
        // the search stops at the next section.
        write_book(book, "Covered", "\n#### Front Cover\n" + c.section + "#### Back Cover\n![[assets/cover art.png]]\n");
        auto answer = call_command("list_library_projects", Json::object());
        ASSERT_TRUE(answer.ok) << answer.text;
        const Json entry = answer.json().at(0);
        if (c.hasCover)
            EXPECT_EQ(entry["coverImagePath"], fs::canonical(book / "assets" / "cover art.png").string()) << c.section;
        else
            EXPECT_TRUE(entry["coverImagePath"].is_null()) << c.section;
    }
    // A cover reached through a link that leaves the book is no cover.
    folionest::testing::TempDir outside;
    write_file(outside.path() / "x.png", "png");
    // The reference looks like a path inside the book; that it leaves the book shows once the link
    // is resolved.
    fs::create_symlink(outside.path() / "x.png", book / "assets" / "link.png");
    write_book(book, "Covered", "\n#### Front Cover\n![[assets/link.png]]\n");
    EXPECT_TRUE(call_command("list_library_projects", Json::object()).json().at(0)["coverImagePath"].is_null());
}

TEST(Library, UnreadableBookDoesNotEmptyTheListing) {
    LibraryHome home;
    write_book(home.library() / "good", "Good");
    // The length 12 covers the two invalid bytes and the ten characters after them.
    write_file(home.library() / "broken" / "book.md", std::string("\xff\xfe bad bytes", 12));
    auto answer = call_command("list_library_projects", Json::object());
    ASSERT_TRUE(answer.ok) << answer.text;
    // With no readable title the card takes the folder's name. It sorts before Good because case
    // is ignored; by plain byte order the capital G would come first.
    EXPECT_EQ(titles_of(answer.json()), (std::vector<std::string>{"broken", "Good"}));
}

TEST(Library, FolderNameNotUtf8IsNamedOnItsCard) {
    LibraryHome home;
    write_book(home.library() / "good", "Good");
    // The single byte e9 makes the folder name invalid UTF-8, while the title inside the file is
    // valid. The card can therefore show its title and still report a problem with the folder.
    write_book(home.library() / std::string("Caf\xe9 book"), "Caf\xc3\xa9");
    write_file(home.library() / std::string("S\xe9rie") / "series.md", "---\ntitle: Serie\n---\n");
    write_file(home.library() / "saga" / "series.md", "---\ntitle: Saga\n---\n");
    write_book(home.library() / "saga" / "books" / std::string("b\xff"), "Inner");
    auto answer = call_command("list_library_projects", Json::object());
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json list = answer.json();
    ASSERT_EQ(titles_of(list), (std::vector<std::string>{"Caf\xc3\xa9", "Good", "Saga", "Serie"}));
    const std::string book = "This folder's name is not valid UTF-8; rename it to open the book.";
    EXPECT_EQ(list[0]["problem"], book);
    EXPECT_FALSE(list[1].contains("problem"));  // cards that open carry no such key
    EXPECT_FALSE(list[2].contains("problem"));
    EXPECT_EQ(list[2]["books"][0]["problem"], book);
    EXPECT_EQ(list[3]["problem"], "This folder's name is not valid UTF-8; rename it to open the series.");
}

TEST(Library, ShelfNeverDescendsThroughFolderLinks) {
    LibraryHome home;
    const auto saga = home.library() / "saga";
    write_file(saga / "series.md", "---\ntitle: Saga\n---\n");
    write_book(saga / "books" / "one", "One");
    write_file(saga / "books" / "one" / ".folionest" / "shelf.json", "{}\n");
    // The link leads from books back to the series, so following it would reach One again through
    // loop/books/one, without end. The exact list below allows One a single time.
    fs::create_directory_symlink(saga, saga / "books" / "loop");
    auto answer = call_command("list_shelf_projects", Json::object());
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(titles_of(answer.json()), (std::vector<std::string>{"One"}));
}

TEST(Library, ShelfRoundTrip) {
    LibraryHome home;
    write_book(home.library() / "top", "Top");
    write_file(home.library() / "saga" / "series.md", "---\ntitle: Saga\n---\n");
    write_book(home.library() / "saga" / "books" / "inner", "Inner");
    const auto inner = home.library() / "saga" / "books" / "inner";

    // One book lies directly in the library and one inside a series, since the shelf has to find
    // both.
    for (const auto& path : {home.library() / "top", inner}) {
        auto shelved = call_command("set_shelf_project", {{"request", {{"projectPath", path.string()}, {"shelved", true}}}});
        ASSERT_TRUE(shelved.ok) << shelved.text;
        EXPECT_EQ(shelved.json()["project"]["shelved"], true);
    }
    const std::string marker = read_file(inner / ".folionest" / "shelf.json");
    EXPECT_TRUE(marker.starts_with("{\n  \"shelvedAt\": \"unix:")) << marker;
    EXPECT_TRUE(marker.ends_with("\"\n}\n"));

    auto library = call_command("list_library_projects", Json::object()).json();
    // Top leaves the listing altogether, but the series card stays with an empty books list once
    // its one book is shelved.
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0]["books"], Json::array());
    EXPECT_EQ(titles_of(call_command("list_shelf_projects", Json::object()).json()),
              (std::vector<std::string>{"Inner", "Top"}));

    // The request may also be an array holding the fields in order, path first and then the flag.
    auto unshelved = call_command("set_shelf_project", {{"request", Json::array({inner.string(), false})}});
    ASSERT_TRUE(unshelved.ok);
    EXPECT_EQ(unshelved.json()["project"]["shelved"], false);
    // The book is already off the shelf, so taking it off again must succeed without a marker to
    // remove.
    EXPECT_TRUE(call_command("set_shelf_project", {{"request", {{"projectPath", inner.string()}, {"shelved", false}}}}).ok);
    EXPECT_EQ(titles_of(call_command("list_shelf_projects", Json::object()).json()), (std::vector<std::string>{"Top"}));

    auto series = call_command("set_shelf_project",
                               {{"request", {{"projectPath", (home.library() / "saga").string()}, {"shelved", true}}}});
    EXPECT_EQ(series.error(), "Not a book project: " + (home.library() / "saga").string());
}

}  // namespace
}  // namespace folionest::project
