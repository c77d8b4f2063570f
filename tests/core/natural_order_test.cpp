/*
 * Checks the path order that compares runs of digits as numbers and ignores letter case. A fixed
 * table gives known answers, random paths test that the comparison is fit for sorting, and a JSON
 * table holds the cases shared with the page. All of them go through one small helper that turns
 * the ordering into -1, 0 or 1.
 */
#include "core/natural_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

using namespace folionest::core;

namespace {
int cmp(std::string_view a, std::string_view b) {
    // Reducing the ordering to a sign lets a table hold plain integers and lets the swapped call
    // be checked by negation.
    auto c = compare_paths_naturally(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
}  // namespace

TEST(ComparePathsNaturally, Table) {
    // Paths are decided folder by folder: act-10 comes after act-9/chapter-1.md because 10 beats 9
    // before depth matters, and a//b precedes a/b because its empty second part sorts first.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"chapter-2.md", "chapter-10.md", -1},
        {"act-2/chapter-10.md", "act-2/chapter-9.md", 1},
        {"act-10", "act-9/chapter-1.md", 1},
        {"a", "a/b", -1},
        {"Scene 1.md", "scene 01.md", 0},
        {"Notes.md", "notes.md", 0},
        {"a-1", "a-1a", -1},
        {"1", "-", 1},
        {"1", "a", -1},
        {"\u00c9t\u00e9", "\u00e9t\u00e9", 0},
        {"", "", 0},
        {"a//b", "a/b", -1},
        // Digit runs too long for 64 bits still compare by magnitude.
        {"ch-99999999999999999999", "ch-100000000000000000000", -1},
        {"ch-000000000000000000000000001", "ch-1", 0},
        {"ch-9223372036854775808", "ch-9223372036854775807", 1},
    };
    for (const auto& [a, b, expected] : cases) {
        EXPECT_EQ(cmp(a, b), expected) << a << " vs " << b;
        EXPECT_EQ(cmp(b, a), -expected) << b << " vs " << a;
    }
}

TEST(ComparePathsNaturally, IsAStrictWeakOrder) {
    // The pieces include pairs that differ in bytes but compare equal, such as 1 and 01, since
    // ties are where an ordering most easily breaks.
    const std::vector<std::string> atoms = {"a", "A", "b", "1", "01", "2", "10", "-", ".", "/", "\u00e9", "\u00c9",
                                            "99999999999999999999", "z", "_"};
    // A fixed seed gives the same paths on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::string> paths;
    for (int i = 0; i < 150; ++i) {
        std::string p;
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < n; ++k) p += atoms[rng() % atoms.size()];
        paths.push_back(p);
    }
    for (const auto& a : paths) {
        EXPECT_EQ(cmp(a, a), 0);
        for (const auto& b : paths) {
            ASSERT_EQ(cmp(a, b), -cmp(b, a)) << a << " " << b;
            // Two sampled paths per pair give 45,000 triples instead of the 3,375,000 a full third
            // loop would need.
            for (const auto& c : {paths[rng() % paths.size()], paths[rng() % paths.size()]}) {
                if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
                    ASSERT_LE(cmp(a, c), 0) << a << " " << b << " " << c;
                }
            }
        }
    }
    // std::sort has undefined behaviour under an inconsistent comparison, so it runs only after
    // the assertions above have passed.
    std::sort(paths.begin(), paths.end(), natural_path_less);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end(), natural_path_less));
}

TEST(SplitDigitRuns, Runs) {
    EXPECT_EQ(split_digit_runs("ch12ab3"), (std::vector<std::string_view>{"ch", "12", "ab", "3"}));
    EXPECT_TRUE(split_digit_runs("").empty());
}

// The page mirrors this order (ui/src/lib/common/naturalOrder.ts); both read one table.
TEST(ComparePathsNaturally, SharedTable) {
    std::ifstream in(std::string(FOLIONEST_SOURCE_DIR) + "/tests/data/natural-order.json");
    ASSERT_TRUE(in) << "tests/data/natural-order.json";
    const auto table = nlohmann::json::parse(in);
    // Without this check an emptied table would pass, because the loop below would have nothing to
    // compare.
    ASSERT_GT(table.at("cases").size(), 20u);
    for (const auto& row : table.at("cases")) {
        const auto a = row.at(0).get<std::string>(), b = row.at(1).get<std::string>();
        const int expected = row.at(2).get<int>();
        EXPECT_EQ(cmp(a, b), expected) << a << " vs " << b;
        EXPECT_EQ(cmp(b, a), -expected) << b << " vs " << a;
    }
}
