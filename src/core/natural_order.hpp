#pragma once
// Natural order of relative paths: digit runs compare by magnitude.
#include <compare>
#include <string_view>
#include <vector>

namespace folionest::core {

// Maximal runs of ASCII digits and of other characters, in order.
std::vector<std::string_view> split_digit_runs(std::string_view part);
// '/'-separated parts in turn; digit runs by magnitude however long (leading
// zeros ignored); other runs by their Unicode lower case. A strict weak order.
std::weak_ordering compare_paths_naturally(std::string_view a, std::string_view b);
inline bool natural_path_less(std::string_view a, std::string_view b) {
    return compare_paths_naturally(a, b) < 0;
}

}  // namespace folionest::core
