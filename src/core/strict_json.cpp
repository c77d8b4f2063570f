/*
 * Turns JSON text into a tree of nodes by recursive descent over one shared cursor. The entry
 * point reads a single value; the value reader picks a branch by the first character, and objects
 * and arrays call back into it for their contents. Each reader that succeeds leaves the cursor
 * just past what it consumed, and the first failure is handed straight up with the offset where
 * the cursor stood. The remaining functions word a node of the wrong kind and turn an offset into
 * a line and column.
 */
#include "core/strict_json.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/system_text.hpp"
#include "core/text.hpp"

namespace folionest::core::strict_json {

namespace {

// Bounds the recursion, since each nested object or array takes more stack: 128 nested arrays are
// read and the 129th is refused.
constexpr int kMaxDepth = 128;

// Holds only a view, so the text must outlive the parser; the nodes copy their strings and do not
// depend on it. The cursor is not reset, so one instance reads one document.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::expected<Node, Failure> document() {
        skip_ws();
        Node root;
        if (auto f = value(root, 0)) return std::unexpected(*f);
        skip_ws();
        // Without this check the text `1 2` would be accepted as 1.
        if (i_ != s_.size()) return std::unexpected(Failure{"trailing characters", i_});
        return root;
    }

private:
    std::string_view s_;
    // Byte offset of the next unread character. It only moves forward, and failures report it as
    // their position.
    std::size_t i_ = 0;

    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Readers return a failure or nothing, so an engaged result means stop and pass it on.
    std::optional<Failure> fail(std::string message) { return Failure{std::move(message), i_}; }

    // Expects white space before the value to be skipped already, so that the recorded offset
    // lands on its first character.
    std::optional<Failure> value(Node& out, int depth) {
        if (i_ >= s_.size()) return fail("EOF while parsing a value");
        out.offset = i_;
        const char c = s_[i_];
        std::optional<Failure> f;
        if (c == '{' || c == '[') {
            if (depth + 1 > kMaxDepth) return fail("recursion limit exceeded");
            f = c == '{' ? object(out, depth + 1) : array(out, depth + 1);
        } else if (c == '"') {
            out.kind = Node::Kind::string;
            f = string(out.text);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            f = number(out);
        } else if (s_.substr(i_, 4) == "true") {
            out.kind = Node::Kind::boolean;
            out.boolean = true;
            // Only the letters themselves are matched: `truex` leaves the `x`, which the caller
            // then refuses as trailing text or as a missing comma.
            i_ += 4;
        } else if (s_.substr(i_, 5) == "false") {
            out.kind = Node::Kind::boolean;
            i_ += 5;
        } else if (s_.substr(i_, 4) == "null") {
            out.kind = Node::Kind::null;
            i_ += 4;
        } else {
            return fail("expected value");
        }
        // This is set after a failed read too, but the failure then travels up to document, which
        // returns it and drops the tree.
        out.end = i_;
        return f;
    }

    std::optional<Failure> object(Node& out, int depth) {
        out.kind = Node::Kind::object;
        ++i_;
        skip_ws();
        // The empty object is settled before the loop, so inside the loop a key is required:
        // `{"a":1,}` fails with "key must be a string".
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return std::nullopt;
        }
        while (true) {
            skip_ws();
            if (i_ >= s_.size()) return fail("EOF while parsing an object");
            if (s_[i_] != '"') return fail("key must be a string");
            std::string key;
            if (auto f = string(key)) return f;
            skip_ws();
            if (i_ >= s_.size()) return fail("EOF while parsing an object");
            if (s_[i_] != ':') return fail("expected `:`");
            ++i_;
            skip_ws();
            Node v;
            if (auto f = value(v, depth)) return f;
            out.members.emplace_back(std::move(key), std::move(v));
            skip_ws();
            if (i_ >= s_.size()) return fail("EOF while parsing an object");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == '}') {
                ++i_;
                return std::nullopt;
            }
            return fail("expected `,` or `}`");
        }
    }

    std::optional<Failure> array(Node& out, int depth) {
        out.kind = Node::Kind::array;
        ++i_;
        skip_ws();
        // As with objects, only an empty list may close here; in `[1,]` the value reader meets the
        // bracket and answers "expected value".
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return std::nullopt;
        }
        while (true) {
            skip_ws();
            Node v;
            if (auto f = value(v, depth)) return f;
            out.items.push_back(std::move(v));
            skip_ws();
            if (i_ >= s_.size()) return fail("EOF while parsing a list");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == ']') {
                ++i_;
                return std::nullopt;
            }
            return fail("expected `,` or `]`");
        }
    }

    // Checks the JSON grammar but converts nothing, so a number of any length or precision is kept
    // exactly; range checks fall to whoever converts the text.
    std::optional<Failure> number(Node& out) {
        out.kind = Node::Kind::number;
        const std::size_t start = i_;
        auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
        if (s_[i_] == '-') ++i_;
        if (!digit()) return fail("invalid number");
        // A leading zero stands alone: `012` ends after the 0, and the caller then refuses the 1.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (digit()) ++i_;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digit()) return fail("invalid number");
            while (digit()) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digit()) return fail("invalid number");
            while (digit()) ++i_;
        }
        out.text = std::string(s_.substr(start, i_ - start));
        return std::nullopt;
    }

    // The cursor moves only when all four digits are valid, so a failure points at where they
    // start.
    std::optional<std::uint32_t> hex4() {
        if (i_ + 4 > s_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_ + static_cast<std::size_t>(k)];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return std::nullopt;
        }
        i_ += 4;
        return v;
    }

    // Called with the cursor on the opening quote, and appends to out. Bytes above 0x7F are copied
    // as they stand; escapes are decoded to UTF-8.
    std::optional<Failure> string(std::string& out) {
        ++i_;
        while (true) {
            if (i_ >= s_.size()) return fail("EOF while parsing a string");
            // Unsigned, because a signed char above 0x7F would be negative and fall under the
            // control character test below.
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return std::nullopt;
            }
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++i_;
                continue;
            }
            ++i_;
            if (i_ >= s_.size()) return fail("EOF while parsing a string");
            const char e = s_[i_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) return fail("invalid escape");
                    char32_t code = *cp;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (s_.substr(i_, 2) != "\\u") return fail("unexpected end of hex escape");
                        i_ += 2;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        // A surrogate on its own is no character, and append_utf8 would write it
                        // as an invalid sequence.
                        return fail("lone leading surrogate in hex escape");
                    }
                    append_utf8(out, code);
                    break;
                }
                default: return fail("invalid escape");
            }
        }
    }
};

}  // namespace

std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::Kind::null: return "null";
        case Node::Kind::boolean: return n.boolean ? "boolean `true`" : "boolean `false`";
        case Node::Kind::string: return "string \"" + n.text + "\"";
        case Node::Kind::number:
            // Judged by the spelling, not the value: `1e3` is called floating point although it is
            // whole.
            if (n.text.find_first_of(".eE") != std::string::npos) return "floating point `" + n.text + "`";
            return "integer `" + n.text + "`";
        case Node::Kind::array: return "sequence";
        case Node::Kind::object: return "map";
    }
    // Reached only by a kind outside the enumeration.
    return "value";
}

Failure type_error(const Node& node, std::string_view expected) {
    return Failure{"invalid type: " + describe(node) + ", expected " + std::string(expected), node.offset};
}

std::expected<Node, Failure> parse(std::string_view text) { return Parser(text).document(); }

std::string located(std::string_view text, const Failure& failure) {
    std::size_t line = 1, column = 1;
    // Keeps the scan inside the text even when the offset lies past its end.
    const std::size_t end = std::min(failure.offset, text.size());
    for (std::size_t k = 0; k < end; ++k) {
        if (text[k] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return json_error_text(failure.message, line, column);
}

}  // namespace folionest::core::strict_json
