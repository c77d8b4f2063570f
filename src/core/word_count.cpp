/*
 * Counts words in one pass over UTF-8 text, with two flags that remember whether a word or an
 * apostrophe came just before. Markdown is counted piece by piece and summed, and the flags start
 * afresh for each piece.
 */
#include "core/word_count.hpp"

#include "core/markdown.hpp"
#include "core/text.hpp"

namespace folionest::core {

namespace {
// A letter or digit; unlike is_word_char, "_" separates words here.
bool is_counted_char(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    return is_unicode_alphabetic(cp) || is_unicode_numeric(cp);
}
}  // namespace

std::size_t count_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    // An apostrophe right after a word character, waiting to see what follows.
    bool pending_joiner = false;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char32_t cp;
        if (byte < 0x80) {
            cp = byte;
            ++i;
        } else {
            cp = decode_utf8(text, i);
        }
        if (is_counted_char(cp)) {
            // In "don't" the "t" finds pending_joiner set, so it continues the word and the count
            // stays at one.
            if (!in_word && !pending_joiner) ++words;
            in_word = true;
            pending_joiner = false;
        } else if ((cp == U'\'' || cp == U'\u2019') && in_word) {
            // Clearing in_word makes a second apostrophe break the word: "a''b" counts as two.
            in_word = false;
            pending_joiner = true;
        } else {
            in_word = false;
            pending_joiner = false;
        }
    }
    return words;
}

std::size_t count_markdown_words(std::string_view markdown) {
    std::size_t words = 0;
    for_each_markdown_text(markdown, [&](MarkdownTextKind, std::string_view piece) { words += count_words(piece); });
    return words;
}

}  // namespace folionest::core
