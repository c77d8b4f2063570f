/*
 * Reduces a time stamp to its calendar day, so that records can be grouped by day and tested
 * against a month by comparing text.
 */
#include "ai/providers/usage_days.hpp"

#include "core/identifiers.hpp"
#include "core/text.hpp"

namespace folionest::providers {

std::string parse_unix_stamp_day(std::string_view stamp) {
    if (stamp.size() > 5 && stamp.starts_with("unix:")) {
        std::string_view digits = stamp.substr(5);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        // A number that does not parse falls through, and the stamp is handled as plain text.
        if (auto seconds = core::parse_u64_digits(digits)) return core::format_utc_day(*seconds);
    }
    std::string_view day = stamp.substr(0, stamp.find('T'));
    if (day.empty()) return "unknown";
    return std::string(day);
}

bool is_current_month_stamp(std::string_view stamp) {
    const std::string day = parse_unix_stamp_day(stamp);
    const std::string month = core::utc_timestamp_now().substr(0, 7);
    return day.starts_with(month);
}

}  // namespace folionest::providers
