#pragma once
// Text rules shared by every subsystem: Unicode white space, trimming, ASCII
// case, UTF-8 checks and character-safe cuts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::core {

// Decodes one UTF-8 scalar at `pos` (advancing it); an invalid sequence gives
// U+FFFD and advances by one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
// Appends each character beyond ASCII of `text` that `seen` has not marked
// yet, in the order of first use, and marks it.
void add_new_non_ascii_characters(std::string_view text, std::vector<bool>& seen, std::vector<char32_t>& out);
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view bytes);
// The bytes with every invalid sequence shown as U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A copy of the bytes when they are valid UTF-8.
std::optional<std::string> utf8_str(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

std::string ascii_lower(std::string_view text);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
bool equals_ascii_ci(std::string_view a, std::string_view b);
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

// Full Unicode case mappings (one character may give several).
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
// Text as a search compares it: Unicode case folding, accents and other
// combining marks dropped, and the stroke letters (ø, ł, đ) and the dotless
// ı as their plain letters, so "turpe" meets "Türpe" and "aksin" "Aksın".
std::string fold_for_search(std::string_view text);
bool is_unicode_alphabetic(char32_t cp);
bool is_unicode_numeric(char32_t cp);
// A letter, a digit or '_': what whole-word matching treats as inside a word.
bool is_word_char(char32_t cp);

// Number of Unicode scalar values.
std::size_t utf8_length(std::string_view text);
// The first `max_chars` characters; never splits a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);
// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view utf8_cut_bytes(std::string_view text, std::size_t max_bytes);

// Lines split at line feeds; a carriage return before a line feed belongs to
// the break; a final line feed leaves no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);
std::vector<std::string_view> split_on(std::string_view text, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// An optional sign then ASCII digits only; nothing else.
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint64_t> parse_u64_digits(std::string_view digits);

// CR LF becomes LF, line ends lose trailing white space, the whole is trimmed.
std::string normalize_newlines(std::string_view text);

// The first `max_chars` characters and "\n[truncated]" when the text is
// longer; else the text trimmed.
std::string truncate_text(std::string_view text, std::size_t max_chars);
// Lower-case ASCII letters and digits, runs of anything else as one '-'
// between them.
std::string slugify(std::string_view text);
// 2 to 24 ASCII letters, digits, '-' and '_', a letter first.
bool is_identifier(std::string_view text);

}  // namespace folionest::core
