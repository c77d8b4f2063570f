#pragma once
// Identifiers, UTC time stamps and the month test of usage records.
#include <cstdint>
#include <string>
#include <string_view>

namespace folionest::project {

// A random version 4 UUID, hyphenated lower-case hexadecimal (36 characters).
std::string new_uuid_v4();
// "{prefix}.{uuid}".
std::string new_prefixed_id(std::string_view prefix);

// YYYY-MM-DDTHH:MM:SSZ of the system clock (1970-01-01T00:00:00Z before the epoch).
std::string utc_timestamp_now();
// The same form for a count of seconds since the epoch.
std::string format_utc_timestamp(std::uint64_t seconds);
// YYYY-MM-DD of a count of seconds since the epoch (years of four digits or more).
std::string format_utc_day(std::uint64_t seconds);

bool is_current_month_stamp(std::string_view stamp);

}  // namespace folionest::project
