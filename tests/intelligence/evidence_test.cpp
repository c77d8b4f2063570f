// Manuscript evidence gathered from a small real book folder.
#include <gtest/gtest.h>

#include "ai/intelligence/evidence.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::intelligence {
namespace {

using folionest::testing::TempDir;
using folionest::testing::write_file;

// The flag goes into the front matter unquoted, exactly as given, so a test can try spellings such
// as TRUE as well as leave a unit out.
std::string unit(const std::string& title, const std::string& body, const std::string& flag = "true") {
    return "---\ntitle: " + title + "\nunit_type: chapter\ninclude_in_manuscript: " + flag + "\n---\n" + body;
}

struct Evidence : ::testing::Test {
    TempDir book;
    void SetUp() override { write_file(book.path() / "book.md", "---\ntitle: B\n---\n"); }
};

// Paths sort by bytes: "A" is 0x41 and "a" is 0x61, so Act 2 comes before act 1, and chapter-10
// comes before chapter-2 because "1" is less than "2".
TEST_F(Evidence, BlocksInByteOrderWithExclusionsAndStrippedHeadings) {
    // The heading equals the title but for case, so it is taken off the excerpt; the heading in
    // chapter-10 differs from its title and stays.
    write_file(book.path() / "manuscript/act 1/chapter-2.md", unit("Two", "# two\n\nSecond body."));
    write_file(book.path() / "manuscript/act 1/chapter-10.md", unit("Ten", "## Other heading\nTenth."));
    write_file(book.path() / "manuscript/Act 2/chapter-1.md", unit("Upper", "Upper body.", "TRUE"));
    write_file(book.path() / "manuscript/act 1/chapter-3.md", unit("Off", "Excluded.", "false"));
    write_file(book.path() / "manuscript/act 1/chapter-4.md", "# No front matter\nText.");
    write_file(book.path() / "manuscript/cast/characters-compilation.md", unit("Cast", "Cast."));
    write_file(book.path() / "manuscript/act 1/beat-sheet.md", unit("Beats", "Beats."));
    write_file(book.path() / "manuscript/act 1/thoughts.md", unit("Thoughts", "Thoughts."));
    // Without its own heading only blank space is left, so this unit gets no block, yet it makes
    // up the count of four with Two, Ten and Upper.
    write_file(book.path() / "manuscript/act 1/chapter-5.md", unit("Blank", "# Blank\n\n   \n"));
    write_file(book.path() / "notes/chapter-9.md", unit("Note", "Not manuscript."));

    auto evidence = collect_manuscript_evidence(book.path());
    ASSERT_TRUE(evidence) << evidence.error();
    EXPECT_EQ(evidence->evidenceCount, 4U);  // the blank chapter counts
    EXPECT_EQ(evidence->context,
              "path: manuscript/Act 2/chapter-1.md\ntitle: Upper\n```markdown\nUpper body.\n```\n\n"
              "path: manuscript/act 1/chapter-10.md\ntitle: Ten\n```markdown\n## Other heading\nTenth.\n```\n\n"
              "path: manuscript/act 1/chapter-2.md\ntitle: Two\n```markdown\nSecond body.\n```");

    // Sorted keys would put "context" first, so this holds only while the object keeps the order
    // in which its keys were added.
    OrderedJson json = *evidence;
    EXPECT_EQ(json.begin().key(), "evidenceCount");

    // Started from a folder inside the book, the call must still cover the whole book: a result
    // limited to act 1 would lack the Act 2 block.
    auto inner = get_manuscript_intelligence_context((book.path() / "manuscript/act 1").string());
    ASSERT_TRUE(inner) << inner.error();
    EXPECT_EQ(inner->context, evidence->context);
}

TEST_F(Evidence, BudgetSharesOutAmongTheFirstForty) {
    struct Case { std::size_t units; std::size_t budget; };
    for (const auto& c : {Case{1, 5000}, Case{12, 4000}, Case{45, 1600}}) {
        TempDir dir;
        write_file(dir.path() / "book.md", "---\ntitle: B\n---\n");
        for (std::size_t i = 0; i < c.units; ++i) {
            char name[32];
            // Zero padding makes byte order match number order, so chapter-000 to chapter-039 are
            // the first forty and chapter-040 is the first one left out.
            std::snprintf(name, sizeof name, "chapter-%03zu.md", i);
            write_file(dir.path() / "manuscript" / name, unit("T" + std::to_string(i), std::string(7000, 'x')));
        }
        auto evidence = collect_manuscript_evidence(dir.path());
        ASSERT_TRUE(evidence) << evidence.error();
        // The count covers all 45 units of the last case, though only 40 of them get a block.
        EXPECT_EQ(evidence->evidenceCount, c.units);
        const std::string excerpt = std::string(c.budget, 'x') + "\n[truncated]\n```";
        std::size_t blocks = 0;
        for (std::size_t at = 0; (at = evidence->context.find(excerpt, at)) != std::string::npos; at += excerpt.size())
            ++blocks;
        EXPECT_EQ(blocks, std::min<std::size_t>(c.units, 40)) << c.units;
        EXPECT_EQ(evidence->context.find("chapter-040.md"), std::string::npos);
    }
}

TEST_F(Evidence, EmptyBookAndMissingBook) {
    auto evidence = collect_manuscript_evidence(book.path());
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->evidenceCount, 0U);
    EXPECT_EQ(evidence->context, "");
    TempDir other;
    auto missing = get_manuscript_intelligence_context(other.path().string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Not a book project: ", 0), 0U);
}

}  // namespace
}  // namespace folionest::ai::intelligence
