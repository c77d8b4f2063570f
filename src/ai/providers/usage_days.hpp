#pragma once
// The calendar day of a usage record's time stamp, and its month test.
#include <string>
#include <string_view>

namespace folionest::providers {

// "unix:{seconds}" gives its UTC day YYYY-MM-DD; any other text its part
// before the first "T"; an empty day is "unknown".
std::string parse_unix_stamp_day(std::string_view stamp);

// Whether the stamp's day lies in the current UTC month.
bool is_current_month_stamp(std::string_view stamp);

}  // namespace folionest::providers
