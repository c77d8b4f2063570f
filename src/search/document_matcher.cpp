// The matcher: where a folded query matches a body, found first on the
// bytes and then character by character through the markup between.
#include "search/reading.hpp"

namespace folionest::search::reading {

// Where a match of the pattern that begins at `pos` ends, or npos. A space
// run of the query takes any run of white space (line breaks too); emphasis
// markers and a link's syntax between the matched characters are passed
// over, so a phrase runs into and out of a link's text.
std::size_t match_at(VisibleText& text, References& refs, std::string_view body, std::size_t pos,
                     const std::vector<char32_t>& pattern) {
    std::size_t at = pos;
    for (std::size_t k = 0; k < pattern.size();) {
        if (at >= body.size()) return npos;
        const auto [c, next] = text.at(at);
        if (pattern[k] == kSpaceRun && core::is_white_space(c)) {
            at = next;
            while (at < body.size()) {
                const auto [d, after] = text.at(at);
                if (core::is_white_space(d)) at = after;
                else if (const std::size_t run = markup_between(body, at, refs)) at += run;
                else break;
            }
            ++k;
            continue;
        }
        if (pattern[k] != kSpaceRun && fold(c) == pattern[k]) {
            at = next;
            ++k;
            continue;
        }
        const std::size_t run = k > 0 ? markup_between(body, at, refs) : 0;
        if (run == 0) return npos;
        at += run;
    }
    return at;
}


// The bytes that can read as something other than themselves inside a
// match: emphasis and link markup, an entity's "&", and every byte of a
// character beyond ASCII (a capital such as "İ" folds to an ASCII letter).
constexpr bool is_special_byte(unsigned char c) {
    return c >= 0x80 || c == '&' || c == '*' || c == '_' || c == '~' || c == '[' || c == ']' || c == '!';
}

// The longest leading run of the pattern's characters that are plain ASCII
// bytes (no space run, nothing special), folded: every match of the pattern
// begins with a match of it.
std::string plain_lead(const std::vector<char32_t>& pattern) {
    std::string lead;
    for (const char32_t cp : pattern) {
        if (cp >= 0x80 || is_special_byte(static_cast<unsigned char>(cp))) break;
        lead += static_cast<char>(cp);
    }
    return lead;
}

constexpr unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The first pass: the places where a match may begin, found on the bytes 16
// at a time. A match of `lead` either is its bytes in either case, or holds
// a special byte; before the first one, it is a piece of `lead` as bytes.
// So a place is tried where `lead` stands whole, or where a piece of it
// stands just before a special byte. Places come in increasing order.
class Candidates {
public:
    Candidates(std::string_view body, std::string_view lead) : body_(body), lead_(lead) {
        const auto first = static_cast<unsigned char>(lead_.front());
        const auto last = static_cast<unsigned char>(lead_.back());
        first_lower_ = splat(first);
        first_upper_ = splat(upper(first));
        last_lower_ = splat(last);
        last_upper_ = splat(upper(last));
    }

    // The first place at or after `pos`, or the body's size.
    std::size_t next(std::size_t pos) const {
        const std::size_t n = body_.size();
        const std::size_t reach = lead_.size() - 1;  // the last byte of `lead` from its first
        std::size_t at = pos;
        for (; at + kBlock + reach <= n; at += kBlock) {
            const Block bytes = load(at);
            const Block ends = load(at + reach);
            const auto whole = ((bytes == first_lower_) | (bytes == first_upper_)) &
                               ((ends == last_lower_) | (ends == last_upper_));
            // The special bytes and a few others: with 0x20 set, "[", "]", "_"
            // and "~" are at 0x7B or above, as every byte beyond ASCII is.
            const auto special = ((bytes | splat(0x20)) >= splat(0x7B)) | (bytes == splat('&')) |
                                 (bytes == splat('*')) | (bytes == splat('!'));
            const auto either = whole | special;
#if defined(__SSE2__)
            // One bit a byte, straight from the register: no trip through memory.
            for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(either))); bits != 0;
                 bits &= bits - 1) {
                const std::size_t q = at + static_cast<std::size_t>(__builtin_ctz(bits));
                if (const std::size_t place = try_at(pos, q); place != npos) return place;
            }
#else
            std::uint64_t lanes[2];
            static_assert(sizeof either == sizeof lanes);
            std::memcpy(lanes, &either, sizeof lanes);
            for (std::size_t half = 0; half < 2; ++half) {
                // A comparison's lane is all ones or all zeros.
                for (std::uint64_t bits = lanes[half]; bits != 0;) {
                    const int bit = __builtin_ctzll(bits);
                    bits &= ~(std::uint64_t{0xFF} << bit);
                    const std::size_t q = at + half * 8 + static_cast<std::size_t>(bit / 8);
                    if (const std::size_t place = try_at(pos, q); place != npos) return place;
                }
            }
#endif
        }
        for (; at < n; ++at)
            if (const std::size_t place = try_at(pos, at); place != npos) return place;
        return n;
    }

    // Whether body[at, at + count) is the first `count` bytes of `lead` in either case.
    bool piece_at(std::size_t at, std::size_t count) const {
        for (std::size_t t = 0; t < count; ++t)
            if (ascii_lower(static_cast<unsigned char>(body_[at + t])) != static_cast<unsigned char>(lead_[t]))
                return false;
        return true;
    }

private:
    static constexpr std::size_t kBlock = 16;
    using Block = unsigned char __attribute__((vector_size(kBlock)));

    static Block splat(unsigned char c) {
        Block b;
        for (std::size_t i = 0; i < kBlock; ++i) b[i] = c;
        return b;
    }
    static unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
    Block load(std::size_t at) const {
        Block b;
        std::memcpy(&b, body_.data() + at, kBlock);
        return b;
    }

    // The first place at or after `pos` that the byte at `q` gives, or npos:
    // `lead` whole at `q`, or a piece of it before a special byte.
    std::size_t try_at(std::size_t pos, std::size_t q) const {
        const auto c = static_cast<unsigned char>(body_[q]);
        if (!is_special_byte(c)) return q + lead_.size() <= body_.size() && piece_at(q, lead_.size()) ? q : npos;
        // `lead` holds no special byte, so its piece before `q` holds none either.
        for (std::size_t j = std::min(lead_.size() - 1, q - pos); j > 0; --j)
            if (piece_at(q - j, j)) return q - j;
        // A match may begin at the special byte itself only as an entity or a character beyond ASCII.
        return c == '&' || c >= 0xC0 ? q : npos;
    }

    std::string_view body_;
    std::string_view lead_;
    Block first_lower_, first_upper_, last_lower_, last_upper_;
};

// The matches of the folded pattern in reading order, each starting after
// the one before ends, up to `limit`: kept in `out`, or only counted where
// it is null. A pattern that begins with a plain ASCII character is looked
// for with the first pass on the bytes; any other may be the fold of many
// characters, so every character is tried.
std::size_t find_matches(VisibleText& text, References& refs, KeptRoles& kept, std::string_view body,
                         const std::vector<char32_t>& pattern, std::string_view lead, bool body_ascii,
                         std::size_t limit, std::vector<Match>* out) {
    std::size_t found = 0;
    std::uint64_t units = 0;
    std::size_t counted = 0;
    std::optional<Candidates> scan;
    if (!lead.empty()) scan.emplace(body, lead);
    // The next position worth trying from `pos`, or the body's end.
    auto candidate = [&](std::size_t pos) -> std::size_t {
        if (scan) return scan->next(pos);
        while (pos < body.size() && (static_cast<unsigned char>(body[pos]) & 0xC0) == 0x80) ++pos;
        return pos;
    };
    // A pattern that is all its plain lead matches wherever the lead stands as bytes.
    const bool lead_only = scan && lead.size() == pattern.size();
    for (std::size_t pos = candidate(0); pos < body.size() && found < limit; pos = candidate(pos)) {
        const std::size_t end = lead_only && pos + lead.size() <= body.size() && scan->piece_at(pos, lead.size())
                                    ? pos + lead.size()
                                    : match_at(text, refs, body, pos, pattern);
        if (end == std::string_view::npos || is_hidden(body, pos, refs, kept)) {
            ++pos;
            continue;
        }
        ++found;
        if (out) {
            units += body_ascii ? pos - counted : utf16_units_between(body, counted, pos);
            counted = pos;
            out->push_back({pos, end, units});
        }
        pos = end;
    }
    return found;
}

bool is_ascii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t bits = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        bits |= word;
    }
    for (; n > 0; ++p, --n) bits |= static_cast<unsigned char>(*p);
    return (bits & 0x8080808080808080ull) == 0;
}

}  // namespace folionest::search::reading
