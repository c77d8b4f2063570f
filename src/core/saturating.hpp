#pragma once
// 64-bit sums and products that stop at the ends of the range.
#include <cstdint>

namespace folionest::core {

// a * b and a + b clamped to the 64-bit range.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
// a + b stopped at the largest value (byte and token totals).
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace folionest::core
