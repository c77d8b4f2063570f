#pragma once
// Natural order of relative paths and the sort orders of documents.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/front_matter.hpp"

namespace folionest::project {

// Maximal runs of ASCII digits and of other characters, in order.
std::vector<std::string_view> split_digit_runs(std::string_view part);
// '/'-separated parts in turn; digit runs by magnitude however long (leading
// zeros ignored); other runs by their Unicode lower case. A strict weak order.
std::weak_ordering compare_paths_naturally(std::string_view a, std::string_view b);
inline bool natural_path_less(std::string_view a, std::string_view b) {
    return compare_paths_naturally(a, b) < 0;
}

std::optional<std::int64_t> manuscript_sort_order(std::string_view relative,
                                                  const FrontMatterEntries& entries);
std::int64_t document_sort_order(std::string_view relative, std::size_t position,
                                 std::optional<std::string_view> order_value);
// a * b and a + b clamped to the 64-bit range.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

}  // namespace folionest::project
