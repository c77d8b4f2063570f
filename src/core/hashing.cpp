/*
 * Folds the input byte by byte into a 64-bit hash, and writes that hash as fixed-width hexadecimal
 * text.
 */
#include "core/hashing.hpp"

namespace folionest::core {

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Unsigned, so a byte of 0x80 or more is not sign-extended into the high bits.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string fnv1a_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t hash = fnv1a_64(bytes);
    std::string out(16, '0');
    // Filled from the right: the lowest four bits give the last digit.
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[hash & 0xF];
        hash >>= 4;
    }
    return out;
}

}  // namespace folionest::core
