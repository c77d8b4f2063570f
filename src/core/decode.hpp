#pragma once
// Reading request records (command arguments, settings files, service
// replies) from JSON.
//
// A record is described once with FOLIONEST_REQUEST, listing its fields in
// declared order with their class; one procedure reads it from either JSON
// form (an object, or an array of its fields by position) and words every
// failure the way the page expects to show it.
//
//   struct SaveMarkdownDocumentRequest { std::string projectPath, relativePath, markdown; };
//   FOLIONEST_REQUEST(SaveMarkdownDocumentRequest,
//       REQUIRED(projectPath), REQUIRED(relativePath), REQUIRED(markdown))
//
// Field classes: REQUIRED(f); OPTIONAL(f) for a std::optional member (absent or
// null is no value); DEFAULTED(f) takes the value the member has in a
// default-constructed record (for a std::optional member, null also means no
// value); SECRET(f) is a required field whose value never appears in a failure
// text; SECRET_OPTIONAL(f) likewise for an optional one; SECRET_DEFAULTED(f)
// likewise for a defaulted one; ALIASED(f, "alias")
// is a defaulted field also accepted under a second key.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace folionest::core {

enum class FieldClass { required, optional, defaulted };

// Whether a field or argument key names a path or a name the file system or
// the history sees ("projectPath", "chapterPaths", "files", "assetRef",
// "trashId", ...). Such a text holding a NUL is refused when it is read: the
// system calls would see it cut at the NUL and act on another path.
bool is_path_key(std::string_view key);
// "{Label} cannot contain null bytes." ("relativePath" reads "Relative path").
std::string null_byte_refusal(std::string_view key);
// Whether a decoding failure is such a refusal: the call is answered with it
// alone, in the app's words, not as arguments that could not be read.
bool is_null_byte_refusal(std::string_view failure);
// The refusal for the first text under a path key, at any depth of `value`,
// that holds a NUL (a list of texts counts by its key), or nothing.
std::optional<std::string> null_byte_refusal_in(const Json& value);

namespace detail {

std::string describe_found(const Json& value, bool redact);
std::string type_failure(const Json& value, std::string_view expected, bool redact);
std::string enum_expectation(const std::vector<std::string_view>& values);

struct FieldSlot {
    std::string_view key;
    std::string_view alias;
    FieldClass cls = FieldClass::required;
    bool secret = false;
    bool nullIsNone = false;  // optional members and defaulted optional members
    std::function<std::optional<std::string>(const Json&)> read;
    std::function<void()> setNone;
    bool filled = false;
};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_string_map : std::false_type {};
template <class V, class C, class A> struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

template <class R>
concept Record = requires(R& r) { record_name(static_cast<const R*>(nullptr)); };

template <class E>
concept Enumeration = std::is_enum_v<E> && requires { enum_variants(static_cast<const E*>(nullptr)); };

}  // namespace detail

template <detail::Record R>
std::optional<std::string> decode_record_value(const Json& value, R& out, bool redact = false);

// Reads one value by the type of the member it goes into; answers the failure
// detail, or nothing on success.
template <class T>
std::optional<std::string> read_value(const Json& value, T& out, bool redact) {
    if constexpr (std::is_same_v<T, Json>) {
        out = value;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return detail::type_failure(value, "a string", redact);
        out = value.get_ref<const std::string&>();
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return detail::type_failure(value, "a boolean", redact);
        out = value.get<bool>();
        return std::nullopt;
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_unsigned_v<T>) {
            if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
                return detail::type_failure(value, "a non-negative whole number", redact);
            const auto v = value.get<std::uint64_t>();
            if (v > std::numeric_limits<T>::max())
                return "invalid value: integer `" + std::to_string(v) + "`, expected a smaller whole number";
            out = static_cast<T>(v);
        } else {
            if (!value.is_number_integer()) return detail::type_failure(value, "a whole number", redact);
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return "invalid value: integer `" + std::to_string(value.get<std::uint64_t>()) + "`, expected a smaller whole number";
            const auto v = value.get<std::int64_t>();
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) || v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return "invalid value: integer `" + std::to_string(v) + "`, expected a smaller whole number";
            out = static_cast<T>(v);
        }
        return std::nullopt;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) return detail::type_failure(value, "a number", redact);
        out = value.get<T>();
        return std::nullopt;
    } else if constexpr (detail::is_optional<T>::value) {
        if (value.is_null()) { out.reset(); return std::nullopt; }
        typename T::value_type inner{};
        if (auto err = read_value(value, inner, redact)) return err;
        out = std::move(inner);
        return std::nullopt;
    } else if constexpr (detail::is_vector<T>::value) {
        if (!value.is_array()) return detail::type_failure(value, "a sequence", redact);
        T items;
        items.reserve(value.size());
        for (const auto& element : value) {
            typename T::value_type item{};
            if (auto err = read_value(element, item, redact)) return err;
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return std::nullopt;
    } else if constexpr (detail::is_string_map<T>::value) {
        if (!value.is_object()) return detail::type_failure(value, "a map", redact);
        T entries;
        for (auto it = value.begin(); it != value.end(); ++it) {
            typename T::mapped_type item{};
            if (auto err = read_value(it.value(), item, redact)) return err;
            entries.emplace(it.key(), std::move(item));
        }
        out = std::move(entries);
        return std::nullopt;
    } else if constexpr (detail::Enumeration<T>) {
        const auto& variants = enum_variants(static_cast<const T*>(nullptr));
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            for (const auto& [name, v] : variants)
                if (name == text) { out = v; return std::nullopt; }
            std::vector<std::string_view> names;
            for (const auto& [name, v] : variants) names.push_back(name);
            return "unknown variant `" + (redact ? std::string("[redacted]") : text) + "`, expected " +
                   detail::enum_expectation(names);
        }
        if (value.is_object() && value.size() == 1) {
            // An object with one member named after the value.
            return read_value(Json(value.begin().key()), out, redact);
        }
        return detail::type_failure(value, "string or map", redact);
    } else if constexpr (detail::Record<T>) {
        return decode_record_value(value, out, redact);
    } else {
        static_assert(sizeof(T) == 0, "no reader for this field type");
    }
}

namespace detail {

// A text, or a list holding a text, with a NUL in it.
bool holds_null_byte(const Json& value);

// Collects the field slots of one record instance.
struct SlotCollector {
    std::vector<FieldSlot> slots;

    template <class T>
    void add(std::string_view key, T& member, FieldClass cls, bool secret, std::string_view alias = {}) {
        FieldSlot slot;
        slot.key = key;
        slot.alias = alias;
        slot.cls = cls;
        slot.secret = secret;
        if constexpr (is_optional<T>::value) {
            slot.nullIsNone = cls != FieldClass::required;
            slot.setNone = [&member] { member.reset(); };
        }
        slot.read = [&member, secret, cls, key](const Json& value) -> std::optional<std::string> {
            if constexpr (is_optional<T>::value) {
                if (value.is_null() && cls == FieldClass::required)
                    return type_failure(value, "a value", secret);
            }
            // Whatever the member's type, the text read into it is looked at
            // as sent: by its key here, by the keys inside a JSON value.
            if (is_path_key(key) && holds_null_byte(value)) return null_byte_refusal(key);
            if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, std::optional<Json>>) {
                if (auto refusal = null_byte_refusal_in(value)) return refusal;
            }
            return read_value(value, member, secret);
        };
        slots.push_back(std::move(slot));
    }
    template <class T> void required(std::string_view k, T& m) { add(k, m, FieldClass::required, false); }
    template <class T> void optional(std::string_view k, T& m) {
        static_assert(is_optional<T>::value, "an OPTIONAL field needs a std::optional member");
        add(k, m, FieldClass::optional, false);
    }
    template <class T> void defaulted(std::string_view k, T& m) { add(k, m, FieldClass::defaulted, false); }
    template <class T> void secret(std::string_view k, T& m) { add(k, m, FieldClass::required, true); }
    template <class T> void secret_optional(std::string_view k, T& m) { add(k, m, FieldClass::optional, true); }
    template <class T> void secret_defaulted(std::string_view k, T& m) { add(k, m, FieldClass::defaulted, true); }
    template <class T> void aliased(std::string_view k, T& m, std::string_view alias) {
        add(k, m, FieldClass::defaulted, false, alias);
    }
};

std::optional<std::string> decode_slots(const Json& value, std::vector<FieldSlot>& slots,
                                        std::string_view recordName, bool redact);

}  // namespace detail

template <detail::Record R>
std::optional<std::string> decode_record_value(const Json& value, R& out, bool redact) {
    R record{};
    detail::SlotCollector collector;
    visit_record_fields(collector, record);
    bool holdsSecret = redact;
    for (const auto& slot : collector.slots) holdsSecret = holdsSecret || slot.secret;
    if (auto err = detail::decode_slots(value, collector.slots, record_name(static_cast<const R*>(nullptr)), holdsSecret))
        return err;
    out = std::move(record);
    return std::nullopt;
}

}  // namespace folionest::core

#define FOLIONEST_DECODE_EXPAND(x) x;
#define REQUIRED(f) visitor.required(#f, record.f)
#define OPTIONAL(f) visitor.optional(#f, record.f)
#define DEFAULTED(f) visitor.defaulted(#f, record.f)
#define SECRET(f) visitor.secret(#f, record.f)
#define SECRET_OPTIONAL(f) visitor.secret_optional(#f, record.f)
#define SECRET_DEFAULTED(f) visitor.secret_defaulted(#f, record.f)
#define ALIASED(f, alias) visitor.aliased(#f, record.f, alias)

// Declares how a request record is read; use it in the record's namespace.
#define FOLIONEST_REQUEST(Type, ...)                                                       \
    [[maybe_unused]] inline constexpr std::string_view record_name(const Type*) { return #Type; } \
    template <class Visitor>                                                               \
    void visit_record_fields(Visitor& visitor, Type& record) {                             \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(FOLIONEST_DECODE_EXPAND, __VA_ARGS__))    \
    }
