// Result encoding: declared key order, null for absent values, the records
// that leave absent keys out, free-form objects in byte order.
#include <gtest/gtest.h>

#include <limits>

#include "commands/command.hpp"
#include "commands/json.hpp"

namespace folionest::commands {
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
}  // namespace folionest::commands
