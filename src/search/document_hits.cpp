// The hits of a search: each match with its window of words as a reader
// sees them, and how many hits each chapter gives the answer.
#include "search/reading.hpp"

namespace folionest::search::reading {

constexpr std::size_t kContextWords = 50;

// The window of fifty whole words either side of the match, worked out on
// the body's bytes where it stands; the snippet is its text as a reader
// sees it.
DocumentSearchResult build_hit(VisibleText& text, References& refs, KeptRoles& kept, std::string_view body,
                               const Match& match, std::uint64_t units_before_body) {
    const std::size_t n = body.size();
    auto word_before = [&](std::size_t k) { return is_word_char(char_before(body, k)); };
    auto word_at = [&](std::size_t k) { return is_word_char(char_at(body, k)); };
    auto back = [&](std::size_t k) { return previous_start(body, k); };
    auto forward = [&](std::size_t k) {
        core::decode_utf8(body, k);
        return k;
    };
    // Window start: the 50th whole word back from the match.
    std::size_t start = 0;
    {
        std::size_t k = match.start;
        if (k > 0 && k < n && word_before(k) && word_at(k))
            while (k > 0 && word_before(k)) k = back(k);  // the word the match begins inside does not count
        std::size_t words = 0;
        while (k > 0) {
            if (!word_before(k)) {
                k = back(k);
                continue;
            }
            while (k > 0 && word_before(k)) k = back(k);
            if (++words == kContextWords) {
                start = k;
                break;
            }
        }
    }
    // Window end: the 50th whole word on from the match.
    std::size_t end = n;
    {
        std::size_t k = match.end;
        if (k > 0 && k < n && word_before(k) && word_at(k))
            while (k < n && word_at(k)) k = forward(k);
        std::size_t words = 0;
        while (k < n) {
            if (!word_at(k)) {
                k = forward(k);
                continue;
            }
            while (k < n && word_at(k)) k = forward(k);
            if (++words == kContextWords) {
                end = k;
                break;
            }
        }
    }
    while (start < match.start && core::is_white_space(char_at(body, start))) start = forward(start);
    while (end > match.end && core::is_white_space(char_before(body, end))) end = back(end);

    DocumentSearchResult hit;
    const std::string_view prefix = start > 0 ? "... " : "";
    const std::string_view suffix = end < n ? " ..." : "";
    std::vector<std::size_t> marks{match.start, match.end};
    const std::string shown = readable_text(text, refs, kept, body, start, end, marks);
    const std::string_view view(shown);
    hit.snippet = std::string(prefix) + shown + std::string(suffix);
    hit.snippetMatchStart = prefix.size() + utf16_length(view.substr(0, marks[0]));
    hit.snippetMatchEnd = prefix.size() + utf16_length(view.substr(0, std::max(marks[0], marks[1])));
    hit.matchStart = units_before_body + match.units_before;
    hit.matchEnd = hit.matchStart + utf16_units_between(body, match.start, match.end);
    return hit;
}


// How many hits each chapter gives the answer: the first match of every
// chapter in reading order, then the second of each, and so on until
// `limit`; so no chapter that holds a match is hidden behind another's.
std::vector<std::size_t> hits_taken(const std::vector<std::size_t>& counts, std::size_t limit) {
    std::vector<std::size_t> taken(counts.size(), 0);
    std::vector<std::size_t> open;  // the chapters with matches left, in reading order
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] > 0) open.push_back(i);
    for (std::size_t left = limit; left > 0 && !open.empty();) {
        std::vector<std::size_t> still;
        for (const std::size_t i : open) {
            if (left == 0) break;
            ++taken[i];
            --left;
            if (taken[i] < counts[i]) still.push_back(i);
        }
        open = std::move(still);
    }
    return taken;
}

}  // namespace folionest::search::reading
