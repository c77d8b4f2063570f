// Result encoding: declared key order, null for absent values, the records
// that leave absent keys out, free-form objects in byte order.
#include <gtest/gtest.h>

#include <limits>

#include "core/json.hpp"

namespace folionest::core {
namespace {

struct Sample {
    std::string zeta;
    std::optional<std::string> alpha;
    double ratio = 0;
    Json details;
};
FOLIONEST_RESULT(Sample, zeta, alpha, ratio, details)

struct Sparse {
    std::string title;
    std::optional<std::string> image;
};
FOLIONEST_RESULT_OMITTING_ABSENT(Sparse, title, image)

TEST(Encode, ResultRecords) {
    Sample s{"z", std::nullopt, std::numeric_limits<double>::infinity(), Json::parse(R"({"b":1,"a":{"d":2,"c":3}})")};
    EXPECT_EQ(to_compact_json(encode(s)), R"({"zeta":"z","alpha":null,"ratio":null,"details":{"a":{"c":3,"d":2},"b":1}})");
    EXPECT_EQ(to_compact_json(encode(Sparse{"t", std::nullopt})), R"({"title":"t"})");
    EXPECT_EQ(to_compact_json(encode(Sparse{"t", "i.png"})), R"({"title":"t","image":"i.png"})");
    EXPECT_EQ(to_compact_json(encode(std::optional<Sparse>{})), "null");
    // Invalid UTF-8 never fails an answer.
    EXPECT_EQ(to_compact_json(OrderedJson(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace folionest::core

namespace folionest::core {
namespace {

TEST(BoundedJson, RefusesDeepNestingAndKeepsStringsOutOfTheCount) {
    const std::string deep(100000, '[');
    EXPECT_TRUE(json_nesting_exceeds(deep));
    EXPECT_FALSE(parse_json_bounded(deep));
    EXPECT_FALSE(parse_ordered_json_bounded("{\"response\":" + deep));

    std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    ASSERT_TRUE(parse_json_bounded(at_limit));
    EXPECT_TRUE(json_nesting_exceeds("[" + at_limit + "]"));

    // Brackets and escaped quotes inside strings do not nest.
    auto quoted = parse_json_bounded(R"({"a":"[[[[\"{{{{"})");
    ASSERT_TRUE(quoted);
    EXPECT_EQ((*quoted)["a"], "[[[[\"{{{{");
    EXPECT_FALSE(json_nesting_exceeds(R"(["\\", "[[["])", 1));
    EXPECT_FALSE(parse_json_bounded("not json"));

    // A value built in process is measured the same way, without recursion.
    EXPECT_FALSE(json_value_nesting_exceeds(*parse_json_bounded(at_limit)));
    Json built = Json::array();
    Json* at = &built;
    for (int i = 0; i < 100000; ++i) at = &at->emplace_back(Json::object())["a"];
    EXPECT_TRUE(json_value_nesting_exceeds(built));
    EXPECT_FALSE(json_value_nesting_exceeds(Json("[[[[")));
}

}  // namespace
}  // namespace folionest::core
