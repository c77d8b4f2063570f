/*
 * Checks generated identifiers and UTC time texts. Random values are judged by shape and by not
 * repeating, fixed times by their exact text.
 */
#include "core/identifiers.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace folionest::core;

TEST(NewPrefixedId, VersionFourUuidBehindThePrefix) {
    // The 4 that opens the third group is the UUID version, and the [89ab] that opens the fourth
    // is its variant.
    const std::regex form("note\\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_prefixed_id("note");
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(new_uuid_v4().size(), 36u);
}

TEST(TimeStamps, Formats) {
    EXPECT_EQ(format_utc_timestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc_timestamp(1709251199), "2024-02-29T23:59:59Z");
    EXPECT_EQ(format_utc_timestamp(951782400), "2000-02-29T00:00:00Z");
    // One second past the end of 9999 the year simply grows a digit.
    EXPECT_EQ(format_utc_day(253402300799), "9999-12-31");
    EXPECT_EQ(format_utc_day(253402300800), "10000-01-01");
    EXPECT_EQ(format_utc_day(18446744073709551615ull), "584554051223-11-09");
    const std::string now = utc_timestamp_now();
    EXPECT_TRUE(std::regex_match(now, std::regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z"))) << now;
}
