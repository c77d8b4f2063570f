/*
 * Turns text into lists of trimmed, non-empty lines or pieces, and into reduced keys for
 * comparing. The line functions share one path: the text is split at line feeds, each line is
 * trimmed, and a predicate decides whether it stays. The others scan on their own, by separator,
 * by byte or by UTF-8 code point. There is no shared state, and results are owned copies that do
 * not depend on the input's lifetime.
 */
#include "core/list_builders.hpp"

#include "core/text.hpp"

namespace folionest::core {

namespace {
// Lines between line feeds, each without the one carriage return before its
// line feed; the last piece is a line even without a final line feed.
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view piece : split_on(text, '\n')) {
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        lines.push_back(piece);
    }
    return lines;
}

// The predicate sees the line already trimmed and non-empty, so it can test the first character
// directly and an indented "  # x" counts as a heading.
template <class Keep>
std::vector<std::string> trimmed_lines(std::string_view text, Keep keep) {
    std::vector<std::string> out;
    for (std::string_view line : pieces(text)) {
        std::string_view t = trim(line);
        if (!t.empty() && keep(t)) out.emplace_back(t);
    }
    return out;
}
}  // namespace

std::vector<std::string> nonblank_lines(std::string_view text) {
    return trimmed_lines(text, [](std::string_view) { return true; });
}

std::vector<std::string> non_heading_lines(std::string_view text) {
    return trimmed_lines(text, [](std::string_view t) { return !t.starts_with('#'); });
}

std::vector<std::string> content_lines(std::string_view text) {
    return trimmed_lines(text, [](std::string_view t) {
        if (t.starts_with('#')) return false;
        // Besides headings, lines that open with a wiki link or an image are dropped whole,
        // including any text that follows on the same line.
        return !(t.size() >= 2 && (t.starts_with("[[") || t.starts_with("![")));
    });
}

std::vector<std::string> plain_block_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::string_view t = trim(line);
        if (t.empty()) continue;
        if (t.size() >= 2 && (t.starts_with("- ") || t.starts_with("* "))) out.push_back("\u2022 " + std::string(t.substr(2)));
        else if (t.size() >= 2 && t.starts_with("> ")) out.emplace_back(t.substr(2));
        else out.emplace_back(t);
    }
    return out;
}

std::vector<std::string> transcript_lines_of(const std::vector<std::pair<std::string, std::string>>& role_content) {
    std::vector<std::string> out;
    for (const auto& [role, content] : role_content) {
        if (role == "system") continue;
        // Every role other than "assistant" and the skipped "system" is labelled as the user.
        const char* label = role == "assistant" ? "Assistant" : "User";
        out.push_back(std::string(label) + ":\n" + std::string(trim(content)));
    }
    return out;
}

std::vector<std::string> split_trimmed(std::string_view text, std::string_view separator) {
    std::vector<std::string> out;
    auto keep = [&](std::string_view piece) {
        std::string_view t = trim(piece);
        if (!t.empty()) out.emplace_back(t);
    };
    // An empty separator would be found at every start without moving it on, and the loop below
    // would not end. The whole text counts as one piece instead.
    if (separator.empty()) {
        keep(text);
        return out;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t p = text.find(separator, start);
        if (p == std::string_view::npos) break;
        keep(text.substr(start, p - start));
        // Matches do not overlap: "a---b" split at "--" gives "a" and "-b".
        start = p + separator.size();
    }
    keep(text.substr(start));
    return out;
}

// Keeps the first spelling of each value and the input order: "Foo ", "foo", "BAR" gives "Foo",
// "BAR".
std::vector<std::string> distinct_trimmed_values(const std::vector<std::string>& values) {
    std::vector<std::string> out, keys;
    for (const std::string& v : values) {
        std::string_view t = trim(v);
        if (t.empty()) continue;
        std::string key = ascii_lower(t);
        bool seen = false;
        // A linear scan of the earlier keys, so the cost grows with the square of the list's
        // length.
        for (const auto& k : keys) seen = seen || k == key;
        if (seen) continue;
        keys.push_back(std::move(key));
        out.emplace_back(t);
    }
    return out;
}

// Bytes outside ASCII letters and digits vanish, so accented letters are lost and the key may be
// empty.
std::string ascii_word_key(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    }
    return out;
}

// Looks at the first count words and returns their keys. With count 3, "Der -- Große Hund" gives
// "der" and "groe": "--" uses up a place without yielding a key, so fewer than count keys can come
// back.
std::vector<std::string> key_words(std::string_view text, std::size_t count) {
    std::vector<std::string> out;
    std::size_t taken = 0, i = 0, start = 0;
    bool in_word = false;
    auto take = [&](std::string_view word) {
        ++taken;
        std::string key = ascii_word_key(word);
        if (!key.empty()) out.push_back(std::move(key));
    };
    while (i < text.size() && taken < count) {
        std::size_t p = i;
        char32_t cp = decode_utf8(text, p);
        if (is_white_space(cp)) {
            if (in_word) take(text.substr(start, i - start));
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            start = i;
        }
        i = p;
    }
    // A word that runs to the end of the text meets no white space to close it.
    if (in_word && taken < count) take(text.substr(start));
    return out;
}

std::string alphanumeric_key(std::string_view text) {
    std::string kept;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t p = i;
        char32_t cp = decode_utf8(text, p);
        // Copies the character's original bytes, so multi-byte letters stay whole: "Foo-Bar 2!"
        // ends up as "foobar2".
        if (is_unicode_alphabetic(cp) || is_unicode_numeric(cp)) kept.append(text.substr(i, p - i));
        i = p;
    }
    return unicode_lower(kept);
}

}  // namespace folionest::core
