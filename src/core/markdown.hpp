#pragma once
// The CommonMark parser (tables, footnotes, strikethrough) behind one call.
// The extension registry is set up once; parsing is safe from any thread.
#include <functional>
#include <string_view>

namespace folionest::core {

enum class MarkdownTextKind { text, code };

// Calls `on_text` for every plain text and inline code piece, in order.
// Code block contents arrive as text.
void for_each_markdown_text(std::string_view markdown,
                            const std::function<void(MarkdownTextKind, std::string_view)>& on_text);

}  // namespace folionest::core
