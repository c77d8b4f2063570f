#pragma once
// Small list and text builders shared by several subsystems.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace folionest::core {

std::vector<std::string> nonblank_lines(std::string_view text);
std::vector<std::string> non_heading_lines(std::string_view text);
std::vector<std::string> content_lines(std::string_view text);
std::vector<std::string> plain_block_lines(const std::vector<std::string>& lines);

// One chat transcript item: "{Assistant|User}:\n{trimmed content}"; system
// messages give none.
std::vector<std::string> transcript_lines_of(const std::vector<std::pair<std::string, std::string>>& role_content);
// Any message record with `role` and `content` texts (such as AIMessage).
template <class Message>
std::vector<std::string> transcript_lines(const std::vector<Message>& messages) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(messages.size());
    for (const auto& m : messages) pairs.emplace_back(m.role, m.content);
    return transcript_lines_of(pairs);
}

std::vector<std::string> split_trimmed(std::string_view text, std::string_view separator);
std::vector<std::string> distinct_trimmed_values(const std::vector<std::string>& values);
std::string ascii_word_key(std::string_view text);
std::vector<std::string> key_words(std::string_view text, std::size_t count);
std::string alphanumeric_key(std::string_view text);

}  // namespace folionest::core
