/*
 * Checks word counting for plain text and for Markdown, where only what a reader sees should
 * count. Tables fix the expected numbers, one test counts from several threads at once, and the
 * last covers names in angle brackets that stand on their own line.
 */
#include "core/text.hpp"
#include "core/word_count.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace folionest::core;

TEST(CountWords, Table) {
    // A single apostrophe between letters joins them, but two split them, so a''b is 2. Points and
    // commas split numbers: "3.14 is pi" gives 3, 14, is and pi.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"hello world", 2}, {"don't stop", 2}, {"don\u2019t stop", 2}, {"'tis", 1}, {"rock 'n' roll", 3},
        {"a-b c_d", 4}, {"3.14 is pi", 4}, {"1,000 words", 3}, {"A.B.C.", 3}, {"a''b", 2},
        {"caf\u00e9 au lait", 3}, {"\u65e5\u672c\u8a9e \u306e\u6587", 2}, {"-- \u2014 --", 0}, {"", 0},
        {"x\u00b2 y", 2}, {"one-two", 2}, {"end'", 1}, {"\xFF\xFEword", 1},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(count_words(text), words) << text;
}

TEST(CountMarkdownWords, Table) {
    // Code counts as text, while link addresses and titles do not. Front matter gets no special
    // treatment here: "title: A" between rules counts as 2.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"<!-- a comment here -->\n", 0},
        {"Use `let x = 1` now", 5},
        {"[two words](http://example.com/a-b-c \"Title here\")", 2},
        {"![an image](a.png)", 2},
        {"# Heading words\n\nBody text.", 4},
        {"```\ncode block words\n```\n", 3},
        {"| a | b c |\n|---|---|\n| d | e |\n", 5},
        {"Note[^1].\n\n[^1]: Foot words.\n", 3},
        {"~~gone words~~ stay", 3},
        {"- [ ] task item\n", 2},
        {"<div>html block</div>\n", 0},
        {"---\ntitle: A\n---\n", 2},
        {"a  \nb\\\nc", 3},
        // A tag named by no HTML element is the writer's text; real tags and comments are not.
        {"She typed <Enter> and waited. <sigh> Nothing.", 7},
        {"A <b>bold</b> <span class=\"x\">word</span><!-- not this --> <br> here", 4},
        {"# The <sigh> title\n", 3},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(count_markdown_words(text), words) << text;
}

TEST(CountMarkdownWords, SafeFromManyThreads) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Some *words* in a | table | row\n\n";
    // The single-threaded count is the reference, so this test checks agreement between threads
    // and not the number itself.
    const std::size_t expected = count_markdown_words(text);
    std::vector<std::thread> threads;
    std::vector<std::size_t> results(8);
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // Each thread writes only its own element of a vector that is never resized, so no
            // lock is needed; the joins below must finish before the results are read.
            for (int k = 0; k < 20; ++k) results[t] = count_markdown_words(text);
        });
    for (auto& t : threads) t.join();
    for (std::size_t r : results) EXPECT_EQ(r, expected);
}

// A line holding only "<sigh>" is a block of HTML to the parser, and text as
// the editor shows it and the print sets it.
TEST(CountMarkdownWords, AWordInAngleBracketsOnItsOwnLine) {
    // The six are Before, sigh, the three words of the second bracket, and After.
    EXPECT_EQ(count_markdown_words("Before.\n\n<sigh>\n\n<Enter your name>\n\nAfter."), 6u);
    EXPECT_EQ(count_markdown_words("<sigh>\nand a <b>long</b> one\n"), 5u);
    // A real element hides its whole block, including the words between its tags.
    EXPECT_EQ(count_markdown_words("<div>\nhidden words\n</div>\n"), 0u);
}
