/*
 * Makes random identifiers and turns the system clock into text. Identifiers draw 16 random bytes,
 * from the kernel first and from the standard library for what is left. Time stamps split a count
 * of seconds into whole days, converted by calendar arithmetic without time zone data, and the
 * seconds left within the day.
 */
#include "core/identifiers.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

namespace folionest::core {

namespace {
void random_bytes(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // asks again for the rest; another error leaves it to the fallback.
        ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    if (got < n) {
        std::random_device rd;
        for (std::size_t i = got; i < n; ++i) out[i] = static_cast<unsigned char>(rd());
    }
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil civil_from_days(std::int64_t z) {
    // Moves day 0 to 1 March of year 0, so that a leap day comes last in its year. Day 0 of the
    // epoch becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year,
    // month index 10, which is 1 January 1970.
    z += 719468;
    // An era is 400 years, or 146097 days; the adjustment makes the division round down for
    // negative days.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February end the March-based year, so they belong to the next calendar year.
    return {y + (m <= 2 ? 1 : 0), m, d};
}

std::string day_text(const Civil& c) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
    return buf;
}
}  // namespace

std::string new_uuid_v4() {
    unsigned char b[16];
    random_bytes(b, sizeof b);
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant: 0xAB turns into 0x4B, and 0xFF into 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

std::string new_prefixed_id(std::string_view prefix) { return std::string(prefix) + "." + new_uuid_v4(); }

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string unix_time_stamp() { return "unix:" + std::to_string(unix_seconds_now()); }

std::string format_utc_day(std::uint64_t seconds) {
    return day_text(civil_from_days(static_cast<std::int64_t>(seconds / 86400)));
}

std::string format_utc_timestamp(std::uint64_t seconds) {
    // For 90061 seconds the day is 1 and the rest 3661, giving 1970-01-02T01:01:01Z.
    const std::uint64_t rem = seconds % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "T%02u:%02u:%02uZ", static_cast<unsigned>(rem / 3600),
                  static_cast<unsigned>(rem / 60 % 60), static_cast<unsigned>(rem % 60));
    return format_utc_day(seconds) + buf;
}

std::string utc_timestamp_now() { return format_utc_timestamp(unix_seconds_now()); }

}  // namespace folionest::core
