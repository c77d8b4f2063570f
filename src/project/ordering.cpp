/*
 * Works out numeric sort keys for documents: a number given in front matter comes first, then one
 * found in the path, then, for document_sort_order alone, the place in the list. Keys taken from
 * file names and positions are spaced by 1000, while explicit numbers are used as given.
 */
#include "project/ordering.hpp"

#include <limits>

#include "core/saturating.hpp"
#include "core/text.hpp"
#include "project/unit_kinds.hpp"

namespace folionest::project {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::int64_t> manuscript_sort_order(std::string_view relative, const FrontMatterEntries& entries) {
    auto value = front_matter_value(entries, "order");
    if (!value) value = front_matter_value(entries, "order_index");
    if (!value) value = front_matter_value(entries, "sort_order");
    // Only the first key present is parsed: with a bad "order" and a good "sort_order", the path
    // decides.
    if (value)
        if (auto n = core::parse_i64(*value)) return n;
    return path_has_unit_prefix(relative);
}

std::int64_t document_sort_order(std::string_view relative, std::size_t position,
                                 std::optional<std::string_view> order_value) {
    if (order_value)
        if (auto n = core::parse_i64(*order_value)) return *n;
    std::string_view name = relative.substr(relative.rfind('/') == std::string_view::npos ? 0 : relative.rfind('/') + 1);
    std::size_t start = 0;
    while (start < name.size() && !is_digit(name[start])) ++start;
    std::size_t end = start;
    while (end < name.size() && is_digit(name[end])) ++end;
    if (end > start)
        if (auto n = core::parse_i64(name.substr(start, end - start))) return core::saturating_mul(*n, 1000);
    // Clamped before the cast, which could otherwise turn a huge position negative. Position 0
    // gives 1000, position 1 gives 2000.
    const auto pos = position >= static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
                         ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(position);
    return core::saturating_mul(core::saturating_add(pos, 1), 1000);
}

}  // namespace folionest::project
