#pragma once
// Text services shared by the codex and the AI chat tools: heading lines,
// heading cleanup, the match key under which names and headings are
// compared, the 1800-character excerpt, one section of an entry's Markdown,
// and word capitalisation. Pure functions of their arguments; none fails.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace folionest::codex {

// Longest excerpt, in characters (Unicode scalar values).
inline constexpr std::size_t kExcerptLimit = 1800;
inline constexpr std::string_view kExcerptMarker = "\n[excerpt truncated]";

struct MarkdownHeading {
    int level = 0;     // 1 to 6: the '#' characters that open the line
    std::string text;  // the rest, without its leading white space
};

// One line (without its line end) as a heading: leading white space allowed,
// 1 to 6 '#', no space needed after them ("#tag"), a non-blank rest. Knows
// nothing of code blocks or front matter.
std::optional<MarkdownHeading> parse_markdown_heading_line(std::string_view line);

// Removes "**", then '*', '_' and '`' everywhere, then quote characters at
// both ends, then white space at both ends. Also used on labelled values.
std::string strip_markdown_emphasis(std::string_view text);

// The match key: trimmed, trailing ".md" then ".mdx" removed (case-sensitive),
// ASCII lower-cased, every character that is not an ASCII letter or digit a
// blank, words joined by single blanks. 'Jean-Luc.md' gives 'jean luc'.
std::string normalize_match_key(std::string_view text);

// At most 1800 characters, trimmed; a longer text is cut, loses the white
// space at the end of the cut and gets "\n[excerpt truncated]".
std::string excerpt_text(std::string_view text);

struct SectionExcerpt {
    std::string text;
    bool found = false;  // false: the excerpt of the whole Markdown
};

// The section under the first heading whose cleaned key equals or contains
// the key of `heading`, down to the next heading of the same or a higher
// level, as an excerpt. Section lines are joined by line feeds.
SectionExcerpt extract_markdown_section(std::string_view markdown, std::string_view heading);

// Each white-space-separated word gets its first character upper-cased (full
// mapping); words joined by single blanks. Nothing is lower-cased.
std::string title_case_words(std::string_view text);

}  // namespace folionest::codex
