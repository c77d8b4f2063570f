#include "ai/providers/usage_days.hpp"

#include <gtest/gtest.h>

using folionest::providers::parse_unix_stamp_day;

TEST(ParseUnixStampDay, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2026-12-13T09:41:07Z", "2026-12-13"},
        {"unix:0", "1970-01-01"},
        {"unix:+86400", "1970-01-02"},
        {"unix:1709251199", "2024-02-29"},
        {"unix:18446744073709551615", "584554051223-11-09"},
        {"unix:18446744073709551616", "unix:18446744073709551616"},
        {"unix:-1", "unix:-1"},
        {"unix:+", "unix:+"},
        {"unix:12a", "unix:12a"},
        {"unix:", "unix:"},
        {"", "unknown"},
        {"T12:00", "unknown"},
        {"2026-01-01", "2026-01-01"},
    };
    for (const auto& [stamp, day] : cases) EXPECT_EQ(parse_unix_stamp_day(stamp), day) << stamp;
}
