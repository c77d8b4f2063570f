#pragma once
// A strict JSON reader that keeps every member of an object in its written
// order, so a key given twice can be refused (the DOM reader keeps only the
// last one), and that refuses anything but white space after the value.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace folionest::core::strict_json {

struct Node {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool boolean = false;
    std::string text;  // string value, or the number as written
    std::vector<std::pair<std::string, Node>> members;
    std::vector<Node> items;
    std::size_t offset = 0;  // where the value starts
    std::size_t end = 0;     // just after it
};

struct Failure {
    std::string message;
    std::size_t offset;
};

// One value with only JSON white space (space, tab, line feed, carriage
// return) around it.
std::expected<Node, Failure> parse(std::string_view text);

// "null", "string \"x\"", "integer `3`", "sequence", "map", ...
std::string describe(const Node& node);
// "invalid type: {found}, expected {expected}" at the value.
Failure type_error(const Node& node, std::string_view expected);
// The failure's message followed by its line and column in `text`.
std::string located(std::string_view text, const Failure& failure);

}  // namespace folionest::core::strict_json
