#pragma once
// Identifiers, the clock and UTC time stamps.
#include <cstdint>
#include <string>
#include <string_view>

namespace folionest::core {

// A random version 4 UUID, hyphenated lower-case hexadecimal (36 characters).
std::string new_uuid_v4();
// "{prefix}.{uuid}".
std::string new_prefixed_id(std::string_view prefix);

// Whole seconds since the epoch (0 before it), and "unix:{seconds}".
std::uint64_t unix_seconds_now();
std::string unix_time_stamp();

// YYYY-MM-DDTHH:MM:SSZ of the system clock (1970-01-01T00:00:00Z before the epoch).
std::string utc_timestamp_now();
// The same form for a count of seconds since the epoch.
std::string format_utc_timestamp(std::uint64_t seconds);
// YYYY-MM-DD of a count of seconds since the epoch (years of four digits or more).
std::string format_utc_day(std::uint64_t seconds);

}  // namespace folionest::core
