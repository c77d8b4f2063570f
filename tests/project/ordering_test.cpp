/*
 * Checks in tables how a sort number is chosen and how the arithmetic stops at the 64-bit limits.
 * A manuscript file uses its front matter or else a number from its path, unscaled. Other
 * documents multiply the path number, or the list position plus one, by 1000.
 */
#include "project/ordering.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/saturating.hpp"

using namespace folionest::core;
using namespace folionest::project;

TEST(ManuscriptSortOrder, Table) {
    using E = FrontMatterEntries;
    EXPECT_EQ(manuscript_sort_order("x.md", E{{"order", "2000"}, {"order_index", "5"}}), 2000);
    // An unreadable "order" hides "order_index" and the path decides, here with 4; the next case
    // has no number in its path and gets none. An empty "order", further down, does let
    // "sort_order" through.
    EXPECT_EQ(manuscript_sort_order("chapter-4.md", E{{"order", "abc"}, {"order_index", "5"}}), 4);
    EXPECT_FALSE(manuscript_sort_order("x.md", E{{"order", "abc"}, {"order_index", "5"}}));
    EXPECT_EQ(manuscript_sort_order("act-2/chapter-3/scene-1.md", E{}), 2);
    EXPECT_EQ(manuscript_sort_order("x.md", E{{"order", ""}, {"sort_order", "-3"}}), -3);
    EXPECT_EQ(manuscript_sort_order("x.md", E{{"order", " 1"}}), std::nullopt);
    EXPECT_EQ(manuscript_sort_order("chapter-99999999999999999999/scene-2.md", E{}), 2);
}

TEST(DocumentSortOrder, TableWithSaturation) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(document_sort_order("notes/ideas.md", 4, std::nullopt), 5000);
    EXPECT_EQ(document_sort_order("notes/ideas.md", 4, "-7"), -7);
    EXPECT_EQ(document_sort_order("10-end.md", 0, std::nullopt), 10000);
    EXPECT_EQ(document_sort_order("a/chapter-12-final.md", 0, "x"), 12000);
    EXPECT_EQ(document_sort_order("03-intro.md", 0, std::nullopt), 3000);
    EXPECT_EQ(document_sort_order("ch-9223372036854775807.md", 0, std::nullopt), max);
    // Too large for 64 bits, so the number is passed over and the position counts: (1 + 1) * 1000
    // = 2000. The case above still fits and saturates when multiplied.
    EXPECT_EQ(document_sort_order("ch-99999999999999999999.md", 1, std::nullopt), 2000);
    EXPECT_EQ(document_sort_order("x.md", std::numeric_limits<std::size_t>::max(), std::nullopt), max);
    EXPECT_EQ(saturating_mul(std::numeric_limits<std::int64_t>::min(), 1000), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturating_add(max, 1), max);
}
