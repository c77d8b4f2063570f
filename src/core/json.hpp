#pragma once
// JSON as the application speaks it.
// Arguments arrive as `Json`: objects are maps sorted by key, so members are
// visited in ascending byte order. Results are built as `OrderedJson`, whose
// objects keep the order in which a record declares its fields. The two
// aliases stay in the top namespace: every subsystem names them unqualified.
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace folionest {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace folionest

namespace folionest::core {

// Compact JSON text; invalid UTF-8 in a string becomes U+FFFD instead of failing.
inline std::string to_compact_json(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
inline std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Outside JSON (files, replies, page arguments) nested deeper than this is
// refused before it is parsed: the encoder, copies and the record decoders
// recurse once a level, so a hostile text could otherwise end the process.
inline constexpr std::size_t kMaxJsonDepth = 256;
inline constexpr const char* kJsonTooDeepMessage = "JSON is nested too deeply.";

// True when arrays and objects in `text` nest deeper than `limit`. Brackets
// inside strings do not count; the text need not be valid JSON.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonDepth);
// The same bound for a value already built (arguments handed over in
// process); measured without recursion.
bool json_value_nesting_exceeds(const Json& value, std::size_t limit = kMaxJsonDepth);

// Json::parse without exceptions, refusing texts nested deeper than
// kMaxJsonDepth; a text that is not JSON, or too deep, gives nothing.
std::optional<Json> parse_json_bounded(std::string_view text);
std::optional<OrderedJson> parse_ordered_json_bounded(std::string_view text);

// Writes one field of a result record: absent optionals and non-finite
// floating-point values become null.
template <class J, class T>
void encode_field(J& out, const char* key, const T& value) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isfinite(value)) out[key] = value; else out[key] = nullptr;
    } else {
        out[key] = value;
    }
}
template <class J, class T>
void encode_field(J& out, const char* key, const std::optional<T>& value) {
    if (value) encode_field(out, key, *value); else out[key] = nullptr;
}

// Like encode_field, but an absent optional leaves its key out (the few
// records whose page reads a missing key, such as a tree entry).
template <class J, class T>
void encode_field_if_present(J& out, const char* key, const T& value) {
    encode_field(out, key, value);
}
template <class J, class T>
void encode_field_if_present(J& out, const char* key, const std::optional<T>& value) {
    if (value) encode_field(out, key, *value);
}

// Encodes any result value the way the page receives it.
template <class T>
OrderedJson encode(const T& value) {
    OrderedJson out = value;
    return out;
}

}  // namespace folionest::core

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class J>
    static void to_json(J& j, const std::optional<T>& value) {
        if (value) j = *value; else j = nullptr;
    }
    template <class J>
    static void from_json(const J& j, std::optional<T>& value) {
        if (j.is_null()) value.reset(); else value = j.template get<T>();
    }
};
}  // namespace nlohmann

#define FOLIONEST_JSON_FIELD(field) ::folionest::core::encode_field(out, #field, value.field);

// Defines how a result record is written: an object with the named members as
// keys, in the order given (declare them in the record's field order).
#define FOLIONEST_RESULT(Type, ...)                                                   \
    inline void to_json(::folionest::OrderedJson& out, const Type& value) {            \
        out = ::folionest::OrderedJson::object();                                      \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(FOLIONEST_JSON_FIELD, __VA_ARGS__))   \
    }

#define FOLIONEST_JSON_FIELD_IF_PRESENT(field) ::folionest::core::encode_field_if_present(out, #field, value.field);

// As FOLIONEST_RESULT, but optional fields without a value are left out.
#define FOLIONEST_RESULT_OMITTING_ABSENT(Type, ...)                                           \
    inline void to_json(::folionest::OrderedJson& out, const Type& value) {                   \
        out = ::folionest::OrderedJson::object();                                             \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(FOLIONEST_JSON_FIELD_IF_PRESENT, __VA_ARGS__)) \
    }
