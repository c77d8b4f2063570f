#include "ai/providers/usage_days.hpp"

#include "project/identifiers.hpp"
#include "project/text.hpp"

namespace folionest::providers {

std::string parse_unix_stamp_day(std::string_view stamp) {
    if (stamp.size() > 5 && stamp.starts_with("unix:")) {
        std::string_view digits = stamp.substr(5);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (auto seconds = project::parse_u64_digits(digits)) return project::format_utc_day(*seconds);
    }
    std::string_view day = stamp.substr(0, stamp.find('T'));
    if (day.empty()) return "unknown";
    return std::string(day);
}

}  // namespace folionest::providers
