#pragma once
// Manuscript Markdown as Typst markup: headings, paragraphs (lists and
// quotes folded in), images and image embeds. Every text goes in as a string
// literal, so nothing of the writer's text is read as markup.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/image_layouts.hpp"

namespace folionest::layout {

struct ImageSizeSpec {
    std::string raw;
    std::string width;
    std::optional<std::string> height;
};

// A double-quoted Typst string; control characters as \n, \r, \t or \u{X}.
std::string typst_string_literal(std::string_view text);

std::string typst_body_markup(const std::filesystem::path& book_root, std::string_view document_path,
                              std::string_view text, bool drop_cap, const std::vector<ImageLayout>& layouts);

std::optional<ImageSizeSpec> parse_image_size_spec(std::string_view text);
std::optional<std::string> parse_image_length(std::string_view text, std::optional<std::string_view> default_unit);
std::optional<std::string> typst_image_length(std::string_view length);
std::string typst_image_layout_block(std::string_view image_call, std::string_view caption, const ImageLayout& row);
std::string last_path_segment(std::string_view text);

}  // namespace folionest::layout
