/*
 * Declares the two sort key functions, which differ when nothing gives a number: one may answer
 * none, the other falls back on position.
 */
#pragma once
// The sort orders of documents.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project/front_matter.hpp"

namespace folionest::project {

std::optional<std::int64_t> manuscript_sort_order(std::string_view relative,
                                                  const FrontMatterEntries& entries);
// "part2/chapter-12.md" without an order value gives 12000, as folder digits are ignored.
std::int64_t document_sort_order(std::string_view relative, std::size_t position,
                                 std::optional<std::string_view> order_value);

}  // namespace folionest::project
