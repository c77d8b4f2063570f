/*
 * Bounds how deep JSON may nest, and parses text only after a flat scan has shown that it keeps
 * within the bound. Both parsers report excess depth and bad syntax alike, as an empty optional.
 */
#include "core/json.hpp"

#include <utility>
#include <vector>

namespace folionest::core {

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                // Stops at the first bracket over the limit: with a limit of 1, "[[" is enough.
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                // A stray closing bracket must not wrap the unsigned depth around.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

bool json_value_nesting_exceeds(const Json& value, std::size_t limit) {
    // An explicit stack of values, each with the number of containers around it, takes the place
    // of recursion.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [at, depth] = pending.back();
        pending.pop_back();
        if (!at->is_structured()) continue;
        if (depth + 1 > limit) return true;
        for (const Json& child : *at) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

std::optional<Json> parse_json_bounded(std::string_view text) {
    if (json_nesting_exceeds(text)) return std::nullopt;
    // No callback and no exceptions: a syntax error yields a discarded value, tested next.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<OrderedJson> parse_ordered_json_bounded(std::string_view text) {
    if (json_nesting_exceeds(text)) return std::nullopt;
    OrderedJson value = OrderedJson::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace folionest::core
