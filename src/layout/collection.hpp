#pragma once
// The manuscript units that go into the printed book, in book order.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::layout {

struct BookPreviewUnit {
    std::string title;
    std::string relativePath;
    std::string unitType;
    std::string body;
};

// The first non-empty front matter "title" or "name", else the body's
// opening level-1 or level-2 heading.
std::optional<std::string> front_matter_or_heading_title(std::string_view text);

std::expected<std::vector<BookPreviewUnit>, std::string> collect_book_preview_units(
    const std::filesystem::path& book_root);

}  // namespace folionest::layout
