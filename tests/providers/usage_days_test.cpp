/*
 * Checks how a usage stamp, either ISO text or "unix:" with seconds, becomes a day, and whether it
 * lies in the running month. The first test compares fixed strings; the second builds stamps from
 * the clock.
 */
#include "ai/providers/usage_days.hpp"

#include <gtest/gtest.h>

#include "core/identifiers.hpp"

using namespace folionest::core;
using folionest::providers::is_current_month_stamp;
using folionest::providers::parse_unix_stamp_day;

TEST(ParseUnixStampDay, Table) {
    // 1709251199 is the last second of a leap day. 2^64 - 1 still converts, while 2^64 does not
    // fit and comes back unchanged, like other unreadable unix stamps.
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

TEST(IsCurrentMonthStamp, Table) {
    EXPECT_TRUE(is_current_month_stamp(utc_timestamp_now()));
    EXPECT_TRUE(is_current_month_stamp(unix_time_stamp()));
    EXPECT_FALSE(is_current_month_stamp("unknown"));
    EXPECT_FALSE(is_current_month_stamp("1999-01-01T00:00:00Z"));
    EXPECT_FALSE(is_current_month_stamp(""));
    const std::uint64_t now = unix_seconds_now();
    // On the first of a month, yesterday belongs to the month before, so the expected answer is
    // worked out, not fixed.
    const bool same_month = format_utc_day(now - 86400).substr(0, 7) == format_utc_day(now).substr(0, 7);
    EXPECT_EQ(is_current_month_stamp(format_utc_timestamp(now - 86400)), same_month);
}
