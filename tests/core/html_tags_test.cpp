#include "core/html_tags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace folionest::core;

// Markup a reader never sees has its whole length; a name no HTML element
// has, an address or a loose bracket is text (0).
TEST(HiddenHtml, TagsCommentsAndTextInAngleBrackets) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"<b>bold", 3},
        {"</EM> after", 5},
        {"<span class=\"x y\" data-a='1' hidden>", 36},
        {"<br/>", 5},
        {"<BR />", 6},
        {"<a lot of words here>", 21},  // an anchor with odd attributes is still an anchor
        {"<img\nsrc=\"a.png\">", 17},
        {"<!-- a note -->x", 15},
        {"<!---->", 7},
        {"<?php echo 1; ?>", 16},
        {"<!DOCTYPE html>", 15},
        {"<![CDATA[x < y]]>", 17},
        {"<sigh>", 0},
        {"<Enter>", 0},
        {"</sigh>", 0},
        {"<my-widget>", 0},
        {"<https://archive.example.org/letters>", 0},
        {"<ann@example.org>", 0},
        {"<3 of them>", 0},
        {"< b>", 0},
        {"<b", 0},
        {"<b title='open>", 0},
        {"<!-->", 0},
        {"<!-- a -- b -->", 0},
        {"<span =x>", 0},
    };
    for (const auto& [text, length] : cases) EXPECT_EQ(hidden_html_length(text), length) << text;
    EXPECT_TRUE(is_html_element_name("BlockQuote"));
    EXPECT_TRUE(is_html_element_name("h6"));
    EXPECT_FALSE(is_html_element_name("h7"));
    EXPECT_FALSE(is_html_element_name(""));
}
