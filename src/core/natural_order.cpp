/*
 * Orders paths the way a reader expects, with numbers compared by value and letters without regard
 * to case. A path is compared component by component, and each component as alternating runs of
 * digits and other characters; the first difference decides. The order is weak: different
 * spellings such as "A7" and "a007" can be equivalent, so a caller that needs a fixed order among
 * them must break the tie itself.
 */
#include "core/natural_order.hpp"

#include <algorithm>
#include <cstddef>

#include "core/text.hpp"

namespace folionest::core {

namespace {
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Works on the digits as text, so no number is too long to compare. One digit is kept, which makes
// "000" equal to "0".
std::weak_ordering compare_digit_runs(std::string_view a, std::string_view b) {
    // By magnitude, however long: leading zeros dropped, then length, then digits.
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // Without leading zeros the longer run is the larger number, so 9 comes before 10 although "9"
    // is the greater character.
    if (a.size() != b.size()) return a.size() < b.size() ? std::weak_ordering::less : std::weak_ordering::greater;
    const int c = a.compare(b);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

bool ascii_only(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::weak_ordering compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// ASCII runs are compared in place, without building lowered copies. If one run is a prefix of the
// other, the shorter is smaller.
std::weak_ordering compare_text_runs(std::string_view a, std::string_view b) {
    if (ascii_only(a) && ascii_only(b)) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            auto x = static_cast<unsigned char>(a[i]);
            auto y = static_cast<unsigned char>(b[i]);
            if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
            if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
            if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
        }
        return a.size() < b.size()   ? std::weak_ordering::less
               : a.size() > b.size() ? std::weak_ordering::greater
                                     : std::weak_ordering::equivalent;
    }
    // The lowered strings are temporaries that live until the comparison returns. Their UTF-8
    // bytes sort in code point order, not by any language's alphabet.
    return compare_bytes(unicode_lower(a), unicode_lower(b));
}

// For "chap2" and "chap10" the runs "chap" tie, then 2 against 10 decides, so "chap2" comes first.
std::weak_ordering compare_parts(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = is_ascii_digit(a[i]), db = is_ascii_digit(b[j]);
        // Each run holds at least the character it starts with, so both positions advance on every
        // round.
        std::size_t ei = i, ej = j;
        while (ei < a.size() && is_ascii_digit(a[ei]) == da) ++ei;
        while (ej < b.size() && is_ascii_digit(b[ej]) == db) ++ej;
        std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
        // A digit run facing a text run is compared as text, which puts "1a" before "a".
        std::weak_ordering c = (da && db) ? compare_digit_runs(ra, rb) : compare_text_runs(ra, rb);
        if (c != 0) return c;
        i = ei;
        j = ej;
    }
    // The part with fewer runs is smaller.
    if (i < a.size()) return std::weak_ordering::greater;
    if (j < b.size()) return std::weak_ordering::less;
    return std::weak_ordering::equivalent;
}
}  // namespace

// Cuts a part where digits begin or end: "ch12b" gives "ch", "12", "b". The runs are views into
// part and together cover all of it; an empty part gives none.
std::vector<std::string_view> split_digit_runs(std::string_view part) {
    std::vector<std::string_view> runs;
    std::size_t i = 0;
    while (i < part.size()) {
        const bool d = is_ascii_digit(part[i]);
        std::size_t e = i;
        while (e < part.size() && is_ascii_digit(part[e]) == d) ++e;
        runs.push_back(part.substr(i, e - i));
        i = e;
    }
    return runs;
}

// The slash only separates and is not compared as a character. "a/b" therefore sorts before "a-c",
// since "a" is smaller than "a-c".
std::weak_ordering compare_paths_naturally(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (true) {
        const std::size_t ea = a.find('/', i), eb = b.find('/', j);
        std::string_view pa = a.substr(i, ea == std::string_view::npos ? std::string_view::npos : ea - i);
        std::string_view pb = b.substr(j, eb == std::string_view::npos ? std::string_view::npos : eb - j);
        if (auto c = compare_parts(pa, pb); c != 0) return c;
        const bool more_a = ea != std::string_view::npos, more_b = eb != std::string_view::npos;
        // All components so far are equal. If one path has more, it is the greater, so a folder
        // "a" comes before "a/b", and "a" before "a/".
        if (!more_a || !more_b) {
            if (more_a == more_b) return std::weak_ordering::equivalent;
            return more_a ? std::weak_ordering::greater : std::weak_ordering::less;
        }
        i = ea + 1;
        j = eb + 1;
    }
}

}  // namespace folionest::core
