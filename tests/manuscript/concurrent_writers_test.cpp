// Two programs of the app writing one book at the same instant (the window
// and folionest-invoke): each is a forked process, both let go together.
#include <gtest/gtest.h>

#include <set>

#include "book_fixture.hpp"
#include "core/hashing.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/units.hpp"
#include "project/book_lock.hpp"
#include "project/manifest.hpp"
#include "support/forked_work.hpp"

namespace folionest::manuscript {
namespace {

namespace fs = std::filesystem;
using folionest::testing::BookFixture;
using folionest::testing::run_at_once;
using folionest::testing::unit_text;

// Both savers loaded the same text; only one may be told "saved", and the
// file holds that one's words.
TEST(ManuscriptConcurrentWriters, OfTwoSavesOverTheSameTextOnlyOneIsSaved) {
    BookFixture book;
    const std::string chapter = "manuscript/chapter-1.md";
    book.put(chapter, unit_text("chapter", "One", 1000));
    for (int round = 0; round < 40 / folionest::testing::kKillRoundDivisor; ++round) {
        const std::string base = book.get(chapter);
        const std::string hash = core::fnv1a_hex(base);
        const auto saver = [&](const std::string& words) {
            return [&, words]() -> std::string {
                auto saved = save_markdown_document({book.path(), chapter, base + words, hash, std::nullopt});
                return saved ? "saved" : saved.error();
            };
        };
        const std::string mine = "Mine " + std::to_string(round) + ".\n", theirs = "Theirs " + std::to_string(round) + ".\n";
        const auto answers = run_at_once({saver(mine), saver(theirs)});
        ASSERT_EQ(answers.size(), 2u);
        const int saved = (answers[0] == "saved") + (answers[1] == "saved");
        ASSERT_EQ(saved, 1) << "round " << round << ": " << answers[0] << " / " << answers[1];
        const std::string& refused = answers[0] == "saved" ? answers[1] : answers[0];
        EXPECT_EQ(refused, kDocumentChangedOnDisk);
        EXPECT_EQ(book.get(chapter), base + (answers[0] == "saved" ? mine : theirs));
    }
}

// Each process creates chapters at the end of the manuscript; the manifest
// keeps every one of them.
TEST(ManuscriptConcurrentWriters, ChaptersCreatedAtOnceAreAllListed) {
    BookFixture book;
    auto manifest = project::build_project_manifest(book.root());
    ASSERT_TRUE(manifest && project::write_project_manifest(book.root(), *manifest));
    const auto creator = [&]() -> std::string {
        std::string made;
        for (int i = 0; i < 8; ++i) {
            auto created = create_manuscript_unit({book.path(), std::nullopt, "chapter", std::nullopt});
            if (!created) return created.error();
            made += created->entry.relativePath + "\n";
        }
        return made;
    };
    const auto answers = run_at_once({creator, creator});
    std::set<std::string> made;
    for (const auto& answer : answers)
        for (std::size_t start = 0, end; (end = answer.find('\n', start)) != std::string::npos; start = end + 1)
            made.insert(answer.substr(start, end - start));
    ASSERT_EQ(made.size(), 16u) << answers[0] << " / " << answers[1];
    auto listed = project::read_project_manifest(book.root());
    ASSERT_TRUE(listed) << listed.error();
    std::set<std::string> paths;
    for (const auto& document : listed->documents) paths.insert(document.path);
    for (const auto& path : made) {
        EXPECT_TRUE(paths.contains(path)) << path;
        EXPECT_TRUE(book.has(path)) << path;
    }
}

// The lock itself: held across processes and threads, taken again by its
// holder, and let go by the kernel when its holder dies.
TEST(ManuscriptConcurrentWriters, TheBookLockKeepsOneWriterAtATime) {
    BookFixture book;
    {
        auto held = project::BookLock::take(book.root());
        ASSERT_TRUE(held);
        EXPECT_TRUE(project::BookLock::held_here(book.root()));
        EXPECT_TRUE(project::BookLock::take(book.root() / "manuscript" / ".."));  // the holder again
        const auto waited = run_at_once({[&]() -> std::string {
            auto other = project::BookLock::take(book.root(), std::chrono::milliseconds(50));
            return other ? "taken" : other.error();
        }});
        EXPECT_EQ(waited, std::vector<std::string>{std::string(project::kBookBusy)});
    }
    EXPECT_FALSE(project::BookLock::held_here(book.root()));
    // A holder killed with the lock in hand does not keep it.
    EXPECT_TRUE(folionest::testing::kill_during(
        [&] {
            auto held = project::BookLock::take(book.root());
            ::pause();
        },
        std::chrono::milliseconds(30)));
    EXPECT_TRUE(project::BookLock::take(book.root(), std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace folionest::manuscript
