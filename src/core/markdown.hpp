#pragma once
// The CommonMark parser (tables, footnotes, strikethrough) behind one call.
// The extension registry is set up once; parsing is safe from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::core {

enum class MarkdownTextKind { text, code };

// Calls `on_text` for every plain text and inline code piece, in order; an
// inline tag no HTML element is named by ("<sigh>") arrives as text.
// Code block contents arrive as text.
void for_each_markdown_text(std::string_view markdown,
                            const std::function<void(MarkdownTextKind, std::string_view)>& on_text);

enum class MarkdownNodeType {
    document,
    paragraph,
    heading,
    block_quote,
    list,
    item,
    code_block,
    html_block,
    thematic_break,
    table,
    table_row,
    table_cell,
    footnote_definition,
    text,
    softbreak,
    linebreak,
    code,
    html_inline,
    emph,
    strong,
    strikethrough,
    link,
    image,
    footnote_reference,
    other,
};

enum class TableAlignment : std::uint8_t { none, left, center, right };

// One node of the parsed document, copied out of the parser's tree.
struct MarkdownNode {
    MarkdownNodeType type = MarkdownNodeType::other;
    std::string literal;  // text, code, HTML, code block content; a footnote's number ("1", "2", ...)
    std::string url;      // link and image
    std::string title;    // link and image
    std::string info;     // a fenced code block's info string
    int level = 0;        // heading
    bool ordered = false;  // list
    int start = 1;         // ordered list
    bool tight = false;    // list
    bool header = false;   // table row
    std::vector<TableAlignment> alignments;  // table
    std::vector<MarkdownNode> children;
};

// The whole document as a tree. Footnote definitions stand at its end in the
// order of their first reference, numbered as their references are; those
// nothing refers to are left out.
MarkdownNode parse_markdown(std::string_view markdown);

// The text without the Pandoc attribute group at its end ("{.unnumbered}",
// "{#id .class}", "{-}").
std::string_view without_heading_attributes(std::string_view text);

// A heading's text as it prints: its inline syntax read, its attributes left out.
std::string heading_plain_text(std::string_view heading);

}  // namespace folionest::core
