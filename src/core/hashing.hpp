#pragma once
// FNV-1a 64: a fast, stable text hash for ids and change checks (not for security).
#include <cstdint>
#include <string>
#include <string_view>

namespace folionest::core {

std::uint64_t fnv1a_64(std::string_view bytes);
// The hash as 16 lower-case hexadecimal digits.
std::string fnv1a_hex(std::string_view bytes);

}  // namespace folionest::core
