#pragma once
// The calendar day of a usage record's time stamp.
#include <string>
#include <string_view>

namespace folionest::providers {

// "unix:{seconds}" gives its UTC day YYYY-MM-DD; any other text its part
// before the first "T"; an empty day is "unknown".
std::string parse_unix_stamp_day(std::string_view stamp);

}  // namespace folionest::providers
