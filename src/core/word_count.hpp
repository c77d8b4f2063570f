#pragma once
// Word counts of plain text and of Markdown.
#include <cstddef>
#include <string_view>

namespace folionest::core {

std::size_t count_words(std::string_view text);
std::size_t count_markdown_words(std::string_view markdown);

}  // namespace folionest::core
