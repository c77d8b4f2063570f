// A reorder and a book rename killed at random moments: after the next opening
// the book reads in the old order or the new one, and book.md and the
// settings file carry one title.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "book_fixture.hpp"
#include "core/json.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/units.hpp"
#include "project/front_matter.hpp"
#include "project/manifest.hpp"
#include "project/manuscript_wastebasket.hpp"
#include "project/project_open.hpp"
#include "support/forked_work.hpp"

namespace folionest::manuscript {
namespace {

namespace fs = std::filesystem;
using folionest::testing::read_file;
using folionest::testing::unit_text;
using folionest::testing::write_file;

std::vector<std::string> chapter_order(const fs::path& root, bool opening) {
    auto rows = opening ? open_tree_entries(root.string(), "Manuscript") : list_tree_entries(root.string(), "Manuscript");
    std::vector<std::string> out;
    if (rows)
        for (const auto& row : *rows)
            if (row.isDocument) out.push_back(row.relativePath);
    return out;
}

// A book of 150 chapters numbered 1 to 150, so moving the last one to the
// front renumbers every other. Each round starts from that numbering in the
// order the last round left. On the disk: each file is synced as it is
// written, so a kill finds the renumbering half done as often as not.
TEST(ManuscriptInterruptedWork, AReorderKilledAnywhereLeavesTheOldOrderOrTheNew) {
    folionest::testing::TempDir dir;
    const fs::path root = dir.path() / "book";
    write_file(root / "book.md", "---\ntitle: \"Long Book\"\n---\n\n# Long Book\n");
    write_file(root / "story.yml", "schema_version: 1\nmanuscript_order: []\n");
    const auto number_densely = [&](const std::vector<std::string>& order) {
        for (std::size_t i = 0; i < order.size(); ++i)
            write_file(root / order[i], unit_text("chapter", order[i].substr(11), static_cast<long>(i + 1)));
    };
    std::vector<std::string> order;
    for (int i = 1; i <= 150; ++i) order.push_back("manuscript/chapter-" + std::to_string(i) + ".md");
    number_densely(order);
    auto manifest = project::build_project_manifest(root);
    ASSERT_TRUE(manifest && project::write_project_manifest(root, *manifest));
    ASSERT_EQ(chapter_order(root, false), order);

    const auto drop_last_first = [&](const std::vector<std::string>& from) {
        return [&, from] {
            if (!reorder_manuscript_unit({root.string(), from.back(), from.front(), ManuscriptDropPosition::before}))
                ::_exit(4);
        };
    };
    const auto moved = [](std::vector<std::string> from) {
        std::rotate(from.rbegin(), from.rbegin() + 1, from.rend());
        return from;
    };
    // The first reorder also builds the book's index, so it is not timed: the
    // rounds' kills are spread over a reorder of a book whose files were all
    // just rewritten, the shorter of two.
    auto whole_run = std::chrono::microseconds::max();
    for (int run = 0; run < 3; ++run) {
        if (run > 0) number_densely(order);
        const auto took = folionest::testing::time_in_child(drop_last_first(order));
        if (run > 0) whole_run = std::min(whole_run, took);
        order = moved(order);
        ASSERT_EQ(chapter_order(root, true), order);
    }

    std::mt19937 rng(7);
    int kills = 0, scrambled_before_opening = 0;
    const int wanted = 25 / folionest::testing::kKillRoundDivisor;
    for (int round = 0; kills < wanted && round < 4 * wanted; ++round) {
        number_densely(order);
        const auto next = moved(order);
        if (folionest::testing::kill_during(drop_last_first(order), folionest::testing::random_delay(rng, whole_run)))
            ++kills;
        const auto listed = chapter_order(root, false);
        if (listed != order && listed != next) ++scrambled_before_opening;
        const auto opened = chapter_order(root, true);
        ASSERT_TRUE(opened == order || opened == next) << "round " << round << " begins with " << opened.front();
        EXPECT_FALSE(fs::exists(root / ".folionest/journal/manuscript-order.json"));
        order = opened;
    }
    EXPECT_GE(kills, wanted);
    std::cout << kills << " kills in reorders of " << whole_run.count() / 1000 << " ms; " << scrambled_before_opening
              << " left a third order that the next opening finished\n";
    // A drop that runs to its end: the manifest's sort orders follow the
    // numbers the files hold.
    ASSERT_TRUE(reorder_manuscript_unit({root.string(), order.back(), order.front(), ManuscriptDropPosition::before}));
    auto after = project::read_project_manifest(root);
    ASSERT_TRUE(after);
    for (const auto& document : after->documents) {
        if (!document.path.starts_with("manuscript/")) continue;
        const auto entries = project::front_matter_entries(read_file(root / document.path));
        EXPECT_EQ(std::to_string(document.sortOrder), project::front_matter_value(entries, "order").value_or(""))
            << document.path;
    }
}

// Acts go to the wastebasket with their folders, the first one each round;
// before each, the book is numbered 1, 2, 3 ... as another tool leaves it.
// After the next opening an act is wholly in the manuscript or wholly gone,
// and what stays reads in its old order.
TEST(ManuscriptInterruptedWork, ATrashKilledAnywhereLeavesTheOldOrderOrTheNew) {
    folionest::testing::TempDir dir;
    const fs::path root = dir.path() / "book";
    write_file(root / "book.md", "---\ntitle: \"Acts\"\n---\n\n# Acts\n");
    const auto text_of = [](const std::string& path, long number) {
        return path.find("/chapter-") == std::string::npos ? unit_text("act", path.substr(11), number, false)
                                                           : unit_text("chapter", "", number);
    };
    // Acts enough for the kills wanted when many trashes end before their kill (a loaded machine).
    std::vector<std::string> order;
    for (int act = 1; act <= 100; ++act) {
        const std::string name = "manuscript/act-" + std::to_string(act);
        order.push_back(name + ".md");
        for (int c = 1; c <= 2; ++c) order.push_back(name + "/chapter-" + std::to_string(c) + ".md");
    }
    const auto number_densely = [&] {
        for (std::size_t i = 0; i < order.size(); ++i)
            write_file(root / order[i], text_of(order[i], static_cast<long>(i + 1)));
    };
    number_densely();
    ASSERT_EQ(chapter_order(root, false), order);
    const auto trash_first = [&] {
        return [&, first = order.front()] {
            if (!project::trash_manuscript_entry({root.string(), first})) ::_exit(4);
        };
    };
    const auto without_first = [&] { return std::vector<std::string>(order.begin() + 3, order.end()); };
    const auto whole_run = folionest::testing::time_in_child(trash_first());
    order = without_first();
    std::mt19937 rng(3);
    int kills = 0;
    const int wanted = 20 / folionest::testing::kKillRoundDivisor;
    while (kills < wanted && order.size() > 3) {
        number_densely();
        const std::string act = order.front(), folder = act.substr(0, act.size() - 3);
        if (folionest::testing::kill_during(trash_first(), folionest::testing::random_delay(rng, whole_run))) ++kills;
        const auto opened = chapter_order(root, true);
        const bool gone = !fs::exists(root / act);
        EXPECT_EQ(gone, !fs::exists(root / folder)) << act;
        ASSERT_EQ(opened, gone ? without_first() : order) << act;
        order = opened;
    }
    EXPECT_GE(kills, wanted);
}

// The page renames a book by saving book.md; its settings file follows in a
// second write.
TEST(ManuscriptInterruptedWork, ABookRenameKilledAnywhereKeepsOneTitle) {
    folionest::testing::BookFixture book;
    const auto saved_title = [&](int n) { return "Title " + std::to_string(n); };
    const auto save = [&](int n) {
        return [&, n] {
            const std::string text = "---\ntitle: \"" + saved_title(n) + "\"\n---\n\n# " + saved_title(n) + "\n";
            if (!save_markdown_document({book.path(), "book.md", text, std::nullopt, std::nullopt})) ::_exit(4);
        };
    };
    const auto settings_title = [&] {
        return Json::parse(book.get(".folionest/settings.json"))["title"].get<std::string>();
    };
    const auto book_title = [&] {
        return project::front_matter_value(project::front_matter_entries(book.get("book.md")), "title").value_or("");
    };
    const auto whole_run = folionest::testing::time_in_child(save(0));
    ASSERT_EQ(settings_title(), saved_title(0));
    std::mt19937 rng(12);
    int kills = 0, apart_before_opening = 0;
    const int wanted = 25 / folionest::testing::kKillRoundDivisor;
    // A loaded machine lets more saves finish before their kill: the rounds
    // go on until enough were cut short.
    for (int round = 1; kills < wanted && round < 20 * wanted; ++round) {
        if (folionest::testing::kill_during(save(round), folionest::testing::random_delay(rng, whole_run))) ++kills;
        if (book_title() != settings_title()) ++apart_before_opening;
        ASSERT_TRUE(project::prepare_project_for_opening(book.path()));
        ASSERT_EQ(book_title(), settings_title()) << "round " << round;
    }
    EXPECT_GE(kills, wanted);
    std::cout << kills << " kills in book renames of " << whole_run.count() / 1000 << " ms; " << apart_before_opening
              << " left two titles that the next opening made one\n";
}

// Add chapter from an early chapter's menu on a book of 300 chapters: every
// later unit moves up. After the next opening the book is as it was or holds
// the new chapter whole, with every later number moved up: no empty file, no
// number twice.
TEST(ManuscriptInterruptedWork, AnAddChapterKilledAnywhereLeavesTheBookBeforeOrAfter) {
    folionest::testing::MemoryTempDir dir;
    const fs::path root = dir.path() / "book";
    write_file(root / "book.md", "---\ntitle: \"Long Book\"\n---\n\n# Long Book\n");
    for (int act = 1; act <= 3; ++act) {
        const std::string name = "manuscript/act-" + std::to_string(act);
        write_file(root / (name + ".md"), unit_text("act", "Act " + std::to_string(act), act * 1'000'000L, false));
        for (int c = 1; c <= 100; ++c)
            write_file(root / name / ("chapter-" + std::to_string(c) + ".md"),
                       unit_text("chapter", "", act * 1'000'000L + c * 1000L));
    }
    auto manifest = project::build_project_manifest(root);
    ASSERT_TRUE(manifest && project::write_project_manifest(root, *manifest));
    // Every unit file and its order; an empty or unreadable one is a failure.
    const auto orders = [&] {
        std::map<std::string, long> out;
        for (const auto& entry : fs::recursive_directory_iterator(root / "manuscript")) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || name.starts_with('.')) continue;
            const std::string relative = entry.path().lexically_relative(root).generic_string();
            const auto order = project::front_matter_value(project::front_matter_entries(read_file(entry.path())), "order");
            EXPECT_TRUE(order) << relative << " holds no order: " << fs::file_size(entry.path()) << " bytes";
            out[relative] = order ? std::stol(*order) : -1;
        }
        return out;
    };
    const std::string after = "manuscript/act-1/chapter-3.md";
    const auto add = [&] {
        if (!create_manuscript_unit({root.string(), after, "chapter", after})) ::_exit(4);
    };
    // What a finished addition makes of `before`: the later units one step up.
    const auto moved_up = [&](std::map<std::string, long> before) {
        const long base = before.at(after);
        for (auto& [path, order] : before)
            if (order > base) order += 1000;
        return before;
    };
    auto before = orders();
    const auto whole_run = folionest::testing::time_in_child(add);
    auto now = orders();
    ASSERT_EQ(now.size(), before.size() + 1);
    before = now;

    std::mt19937 rng(68);
    int kills = 0, added = 0;
    const int wanted = 60 / folionest::testing::kKillRoundDivisor;
    for (int round = 0; kills < wanted && round < 10 * wanted; ++round) {
        if (folionest::testing::kill_during(add, folionest::testing::random_delay(rng, whole_run))) ++kills;
        ASSERT_TRUE(open_tree_entries(root.string(), "Manuscript"));
        EXPECT_FALSE(fs::exists(root / ".folionest/journal/manuscript-add.json"));
        now = orders();
        if (now.size() == before.size()) {
            ASSERT_EQ(now, before) << "round " << round << ": an addition that did not happen moved units";
        } else {
            ASSERT_EQ(now.size(), before.size() + 1) << "round " << round;
            auto expected = moved_up(before);
            for (const auto& [path, order] : now)
                if (!before.contains(path)) {
                    EXPECT_EQ(order, before.at(after) + 1000) << path;
                    expected[path] = order;
                }
            ASSERT_EQ(now, expected) << "round " << round << ": later units not moved up as one";
            ++added;
        }
        std::set<long> distinct;
        for (const auto& [path, order] : now) distinct.insert(order);
        ASSERT_EQ(distinct.size(), now.size()) << "round " << round << ": an order number twice";
        before = now;
    }
    EXPECT_GE(kills, wanted);
    std::cout << kills << " kills in additions of " << whole_run.count() / 1000 << " ms; " << added
              << " left the new chapter whole\n";
}

}  // namespace
}  // namespace folionest::manuscript

namespace folionest::manuscript {
namespace {

// The first act comes back from the wastebasket to the front of a book whose
// other units were numbered 1, 2, 3 ... since, so the restore renumbers
// them. After the next opening the act is wholly back in its place or wholly
// in the wastebasket, and the rest reads in its order.
TEST(ManuscriptInterruptedWork, ARestoreKilledAnywhereLeavesTheItemInTheBookOrInTheWastebasket) {
    folionest::testing::TempDir dir;
    const fs::path root = dir.path() / "book";
    write_file(root / "book.md", "---\ntitle: \"Acts\"\n---\n\n# Acts\n");
    std::vector<std::string> whole;
    for (int act = 1; act <= 60; ++act) {
        const std::string name = "manuscript/act-" + std::to_string(act);
        whole.push_back(name + ".md");
        for (int c = 1; c <= 2; ++c) whole.push_back(name + "/chapter-" + std::to_string(c) + ".md");
    }
    const std::vector<std::string> rest(whole.begin() + 3, whole.end());
    const auto number_densely = [&](const std::vector<std::string>& order) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            const bool chapter = order[i].find("/chapter-") != std::string::npos;
            write_file(root / order[i], chapter ? unit_text("chapter", "", static_cast<long>(i + 1))
                                                : unit_text("act", order[i].substr(11), static_cast<long>(i + 1), false));
        }
    };
    number_densely(whole);
    const auto trash_first = [&] {
        ASSERT_TRUE(project::trash_manuscript_entry({root.string(), "manuscript/act-1.md"}));
        number_densely(rest);
    };
    const auto the_item = [&] {
        std::string id;
        for (const auto& entry : fs::directory_iterator(root / ".folionest/wastebasket/items"))
            if (fs::exists(entry.path() / "act-1.md")) id = entry.path().filename().string();
        return id;
    };
    const auto restore = [&](const std::string& id) {
        return [&root, id] {
            if (!project::restore_manuscript_entry({root.string(), id})) ::_exit(4);
        };
    };
    trash_first();
    const auto whole_run = folionest::testing::time_in_child(restore(the_item()));
    ASSERT_EQ(chapter_order(root, true), whole);

    std::mt19937 rng(11);
    int kills = 0, back = 0;
    const int wanted = 20 / folionest::testing::kKillRoundDivisor;
    for (int round = 0; kills < wanted && round < 4 * wanted; ++round) {
        trash_first();
        const std::string id = the_item();
        ASSERT_FALSE(id.empty());
        if (folionest::testing::kill_during(restore(id), folionest::testing::random_delay(rng, whole_run))) ++kills;
        const auto opened = chapter_order(root, true);
        const bool returned = fs::exists(root / "manuscript/act-1.md");
        EXPECT_EQ(returned, fs::exists(root / "manuscript/act-1")) << "round " << round;
        ASSERT_EQ(opened, returned ? whole : rest) << "round " << round;
        EXPECT_FALSE(fs::exists(root / ".folionest/journal/manuscript-order.json"));
        if (returned) {
            ++back;
            auto listed = project::list_manuscript_wastebasket(root.string());
            ASSERT_TRUE(listed);
            EXPECT_TRUE(listed->empty()) << "round " << round;
        } else {
            ASSERT_TRUE(project::restore_manuscript_entry({root.string(), id}));
            ASSERT_EQ(chapter_order(root, true), whole);
        }
    }
    EXPECT_GE(kills, wanted);
    std::cout << kills << " kills in restores of " << whole_run.count() / 1000 << " ms; " << back
              << " left the act back in the book\n";
}

}  // namespace
}  // namespace folionest::manuscript
