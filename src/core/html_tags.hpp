#pragma once
// Which raw HTML in Markdown a reader never sees. A tag counts only when it
// names an HTML element: "<sigh>" or "<Enter>" in a sentence is the
// writer's text, in the print, the word count and search alike.
#include <cstddef>
#include <string_view>

namespace folionest::core {

// Whether `name` (any letter case) is an element of HTML, current or
// obsolete, or the root of inline SVG or MathML.
bool is_html_element_name(std::string_view name);

// The length of the markup at the start of `text` that a reader never sees:
// an open or closing tag naming an HTML element, a comment, a processing
// instruction, a declaration or a CDATA section, each in CommonMark's raw
// HTML form. 0 for anything else.
std::size_t hidden_html_length(std::string_view text);

// Whether a raw inline HTML piece, as the parser gives it, is hidden markup
// rather than text.
inline bool is_hidden_html(std::string_view raw) { return hidden_html_length(raw) > 0; }

}  // namespace folionest::core
