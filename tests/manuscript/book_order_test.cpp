// The book has one order: the tree's. Random runs of the tree's own actions
// (add act, add chapter from an act's or a chapter's menu, drag, move to
// another act, trash and restore) each end with the tree, the header's
// chapter numbers, search results and the print source in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "book_fixture.hpp"
#include "layout/book_source.hpp"
#include "layout/collection.hpp"
#include "layout/settings.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/units.hpp"
#include "project/manuscript_wastebasket.hpp"
#include "project/project_trash.hpp"
#include "search/document_search.hpp"

namespace folionest::manuscript {
namespace {

namespace fs = std::filesystem;
using folionest::testing::BookFixture;
using folionest::testing::unit_text;

struct Tree {
    std::vector<TreeEntry> rows;
    std::vector<std::string> chapters;  // numbered chapters, in tree order
    std::vector<std::string> acts;
};

Tree tree_of(const BookFixture& book) {
    Tree tree;
    auto rows = list_tree_entries(book.path(), "Manuscript");
    EXPECT_TRUE(rows) << rows.error();
    if (!rows) return tree;
    tree.rows = std::move(*rows);
    for (const auto& row : tree.rows) {
        if (row.kind == "chapter" && row.wordCount) tree.chapters.push_back(row.relativePath);
        if (row.kind == "act") tree.acts.push_back(row.relativePath);
    }
    return tree;
}

std::string folder_of(const std::string& act) { return act.substr(0, act.size() - 3) + "/"; }

std::size_t row_index(const Tree& tree, const std::string& path) {
    for (std::size_t i = 0; i < tree.rows.size(); ++i)
        if (tree.rows[i].relativePath == path) return i;
    ADD_FAILURE() << path << " is not in the tree";
    return 0;
}

// The index just past an act and everything in its folder.
std::size_t end_of_act(const Tree& tree, const std::string& act) {
    std::size_t i = row_index(tree, act) + 1;
    while (i < tree.rows.size() && tree.rows[i].relativePath.starts_with(folder_of(act))) ++i;
    return i;
}

// Every place that numbers or lists chapters agrees with the tree.
// `full` also reads each chapter as the header does, and searches.
void expect_one_order(const BookFixture& book, const Tree& tree, const std::string& step, bool full = true) {
    SCOPED_TRACE(step);
    // Act by act: a chapter in an act's folder sits under that act.
    std::string current_act;
    for (const auto& row : tree.rows) {
        if (row.kind == "act") current_act = row.relativePath;
        if (row.kind == "chapter" && row.relativePath.find("/act-") != std::string::npos) {
            ASSERT_TRUE(!current_act.empty() && row.relativePath.starts_with(folder_of(current_act)))
                << row.relativePath << " listed under " << current_act;
        }
    }
    auto units = layout::collect_book_preview_units(book.root());
    ASSERT_TRUE(units) << units.error();
    std::vector<std::string> printed;
    for (const auto& unit : *units)
        if (unit.unitType == "chapter") printed.push_back(unit.relativePath);
    ASSERT_EQ(printed, tree.chapters);
    if (!full) return;
    // The print source itself: each chapter's words come in that order.
    const std::string source = layout::generate_book_typst_source(
        book.root(), layout::normalize_book_layout_settings(nullptr), *units, "Book", "Author");
    std::size_t last = 0;
    for (const auto& chapter : tree.chapters) {
        const std::size_t at = source.find("Words of " + fs::path(chapter).stem().string() + ".");
        ASSERT_NE(at, std::string::npos) << chapter;
        ASSERT_GT(at, last) << chapter << " printed out of the tree's order";
        last = at;
    }
    std::map<std::string, std::string> found;
    auto hits = search::search_project_documents({book.path(), "Words of", 500});
    ASSERT_TRUE(hits) << hits.error();
    std::vector<std::string> hit_order;
    for (const auto& hit : hits->results) {
        found[hit.relativePath] = hit.title;
        hit_order.push_back(hit.relativePath);
    }
    ASSERT_EQ(hit_order, tree.chapters);
    for (std::size_t i = 0; i < tree.chapters.size(); ++i) {
        const std::string number = "Chapter " + std::to_string(i + 1);
        auto document = read_markdown_document(book.path(), tree.chapters[i]);
        ASSERT_TRUE(document) << document.error();
        ASSERT_EQ(document->title, number) << tree.chapters[i];
        ASSERT_EQ(found[tree.chapters[i]], number);
        ASSERT_EQ(tree.rows[row_index(tree, tree.chapters[i])].title, number);
    }
}

// A new chapter gets words of its own, as the writer types them.
void type_words(const BookFixture& book, const std::string& chapter) {
    book.put(chapter, book.get(chapter) + "Words of " + fs::path(chapter).stem().string() + ".\n");
}

TEST(BookOrder, EveryViewFollowsTheTreeThroughRandomEdits) {
    BookFixture book;
    // As an earlier version left it: the second act's number lies among the
    // first act's chapters.
    book.put("manuscript/act-1.md", unit_text("act", "Act 1", 1000, false));
    book.put("manuscript/act-1/chapter-a.md", unit_text("chapter", "", 2100) + "Words of chapter-a.\n");
    book.put("manuscript/act-1/chapter-b.md", unit_text("chapter", "", 3100) + "Words of chapter-b.\n");
    book.put("manuscript/act-2.md", unit_text("act", "Act 2", 2000, false));
    book.put("manuscript/act-2/chapter-c.md", unit_text("chapter", "", 2500) + "Words of chapter-c.\n");
    for (const std::string name : {"a", "b", "c"}) {
        const std::string path = "manuscript/act-" + std::string(name == "c" ? "2" : "1") + "/chapter-" + name + ".md";
        std::string text = book.get(path);
        text.replace(text.find("Some words here.\n"), 17, "");
        book.put(path, text);
    }
    Tree tree = tree_of(book);
    ASSERT_EQ(tree.chapters, (std::vector<std::string>{"manuscript/act-1/chapter-a.md", "manuscript/act-1/chapter-b.md",
                                                       "manuscript/act-2/chapter-c.md"}));
    expect_one_order(book, tree, "the book as found");

    std::mt19937 rng(68);
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    };
    std::vector<std::string> project_trash;
    int adds_checked = 0;
    for (int step = 0; step < 200; ++step) {
        const int op = std::uniform_int_distribution<int>(0, 7)(rng);
        std::string what;
        if (op == 0 || (op == 1 && tree.chapters.size() > 25)) {
            // Trash a chapter, from the tree's wastebasket or the project's.
            if (tree.chapters.size() < 2) continue;
            const std::string chapter = pick(tree.chapters);
            what = "trash " + chapter;
            if (rng() % 2) {
                ASSERT_TRUE(project::trash_manuscript_entry({book.path(), chapter})) << what;
            } else {
                auto trashed = project::move_to_project_trash({book.path(), {chapter}});
                ASSERT_TRUE(trashed) << trashed.error();
                project_trash.push_back(trashed->trashId);
            }
        } else if (op == 1) {
            // Restore: the chapter comes back with the number it had.
            if (project_trash.empty()) continue;
            const std::string id = project_trash.back();
            project_trash.pop_back();
            what = "restore " + id;
            ASSERT_TRUE(project::restore_project_trash({book.path(), id})) << what;
        } else if (op == 2 || tree.acts.empty()) {
            const bool from_act = !tree.acts.empty() && rng() % 4 != 0;
            const std::string after = from_act ? pick(tree.acts) : std::string();
            what = "add act after " + after;
            auto made = create_manuscript_unit(
                {book.path(), from_act ? std::optional(after) : std::nullopt, "act",
                 from_act ? std::optional(after) : std::nullopt});
            ASSERT_TRUE(made) << what << ": " << made.error();
            const Tree before = tree;
            tree = tree_of(book);
            // Right after that act's last unit, or last of the book.
            const std::size_t at = row_index(tree, made->entry.relativePath);
            if (from_act) {
                ASSERT_EQ(at, end_of_act(tree, after)) << what;
                ++adds_checked;
            }
            ASSERT_EQ(made->entry.title, "Act " + std::to_string(tree.acts.size())) << what;
            ASSERT_EQ(tree.chapters, before.chapters) << what;
        } else if (op == 3 || op == 4) {
            // Add chapter, from an act's menu (last in it) or a chapter's (right after it).
            const bool from_act = op == 3 || tree.chapters.empty();
            const std::string from = from_act ? pick(tree.acts) : pick(tree.chapters);
            what = "add chapter from " + from;
            auto made = create_manuscript_unit({book.path(), from, "chapter", from});
            ASSERT_TRUE(made) << what << ": " << made.error();
            type_words(book, made->entry.relativePath);
            tree = tree_of(book);
            const std::string added = made->entry.relativePath;
            const auto at = std::find(tree.chapters.begin(), tree.chapters.end(), added) - tree.chapters.begin();
            ASSERT_EQ(made->entry.title, "Chapter " + std::to_string(at + 1)) << what;
            if (from_act) {
                ASSERT_TRUE(added.starts_with(folder_of(from))) << what;
                ASSERT_EQ(row_index(tree, added) + 1, end_of_act(tree, from)) << what;
            } else {
                ASSERT_GT(at, 0);
                ASSERT_EQ(tree.chapters[static_cast<std::size_t>(at) - 1], from) << what;
            }
            ++adds_checked;
        } else if (op == 5 || op == 6) {
            // Drag a chapter before or after another row.
            if (tree.chapters.empty()) continue;
            const std::string source = pick(tree.chapters);
            std::vector<std::string> targets = tree.chapters;
            targets.insert(targets.end(), tree.acts.begin(), tree.acts.end());
            const std::string target = pick(targets);
            const auto position = rng() % 2 ? ManuscriptDropPosition::before : ManuscriptDropPosition::after;
            what = "drag " + source + " to " + target;
            if (source == target) continue;
            (void)reorder_manuscript_unit({book.path(), source, target, position});  // a refused drop changes nothing
        } else {
            // Move a chapter into another act.
            if (tree.chapters.empty() || tree.acts.size() < 2) continue;
            const std::string chapter = pick(tree.chapters);
            const std::string act = pick(tree.acts);
            if (chapter.starts_with(folder_of(act))) continue;
            what = "move " + chapter + " into " + act;
            (void)move_manuscript_entry({book.path(), chapter, act});
        }
        tree = tree_of(book);
        expect_one_order(book, tree, "step " + std::to_string(step) + ": " + what, step % 6 == 0 || step == 199);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(adds_checked, 40);
}

// A new act is numbered by the acts there are, whatever their files are called.
TEST(BookOrder, NewActsCountTheActs) {
    BookFixture book;
    auto first = create_manuscript_unit({book.path(), std::nullopt, "act", std::nullopt});
    auto second = create_manuscript_unit({book.path(), std::nullopt, "act", std::nullopt});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->entry.title, "Act 1");
    EXPECT_EQ(second->entry.title, "Act 2");
    EXPECT_NE(book.get(second->entry.relativePath).find("title: \"Act 2\""), std::string::npos);
    book.put("manuscript/act-397da9ca.md", unit_text("act", "Old", 9000, false));
    auto third = create_manuscript_unit({book.path(), std::nullopt, "act", "manuscript/act-397da9ca.md"});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->entry.title, "Act 4");
}

// The rule itself on a hand-made book: acts by their own numbers, each act's
// units by theirs, whatever numbers the units inside hold.
TEST(BookOrder, ActsHoldTheirUnitsWhateverTheirNumbers) {
    std::vector<UnitPlace> units = {
        {"manuscript/act-2/chapter-x.md", 500, true},   // below its act's own number
        {"manuscript/act-1/chapter-y.md", 9000, true},
        {"manuscript/act-2.md", 2000, false},
        {"manuscript/prologue.md", 10, false},
        {"manuscript/act-1.md", 1000, false},
        {"manuscript/act-1/chapter-z.md", std::nullopt, true},  // without a number: last in its act
        {"manuscript/act-1/chapter-w.md", 1500, true},
        {"manuscript/act-9/chapter-q.md", 1200, true},  // a folder without its act file holds nothing
    };
    std::vector<std::string> order;
    for (std::size_t i : book_order(units)) order.push_back(units[i].path);
    EXPECT_EQ(order, (std::vector<std::string>{"manuscript/prologue.md", "manuscript/act-1.md",
                                               "manuscript/act-1/chapter-w.md", "manuscript/act-1/chapter-y.md",
                                               "manuscript/act-1/chapter-z.md", "manuscript/act-9/chapter-q.md",
                                               "manuscript/act-2.md", "manuscript/act-2/chapter-x.md"}));
    EXPECT_EQ(chapter_number_in(units, "manuscript/act-2/chapter-x.md"), 5);
    EXPECT_EQ(chapter_number_in(units, "manuscript/act-2.md"), std::nullopt);
}

}  // namespace
}  // namespace folionest::manuscript
