/*
 * Fills the field slots of a request record from a JSON object or array and words the failure when
 * that does not work. decode_slots matches members or positions to slots, and each slot's read
 * function converts the value and writes it straight into the record the slot refers to. Failures
 * travel back as an optional text, where nothing means success, and the first one ends the
 * decoding. The remaining functions find NUL characters in texts that become paths and build the
 * sentence refusing them.
 */
#include "core/decode.hpp"

#include <array>
#include <utility>

namespace folionest::core {

namespace {

// Keys whose texts become paths although their names do not end in "Path",
// with the label their refusal uses.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kOtherPathKeys = {{
    {"path", "Path"},
    {"paths", "Path"},
    {"files", "File path"},
    {"assetRef", "Asset reference"},
    {"referenceImageRefs", "Reference image"},
    {"imageSrc", "Image source"},
    {"newImageSrc", "Image source"},
    {"oldImageSrc", "Image source"},
    {"trashId", "Trash id"},
    {"snapshotId", "Snapshot id"},
}};

}  // namespace

// The suffix test is case-sensitive: "projectPath" passes by its ending, while plain "path" does
// not and is found through the table.
bool is_path_key(std::string_view key) {
    if (key.ends_with("Path") || key.ends_with("Paths")) return true;
    for (const auto& [name, label] : kOtherPathKeys)
        if (name == key) return true;
    return false;
}

// Shared by the function that builds the refusal and the one that recognises it, so the two must
// keep using the same constant.
constexpr std::string_view kNullByteEnding = " cannot contain null bytes.";

std::string null_byte_refusal(std::string_view key) {
    std::string label;
    // The table goes first because its labels can differ from the key: "files" reads "File path",
    // which the spelling rule below would not produce.
    for (const auto& [name, text] : kOtherPathKeys)
        if (name == key) label = text;
    if (label.empty()) {
        // "relativePath" -> "Relative path", "chapterPaths" -> "Chapter path".
        if (key.ends_with("Paths")) key.remove_suffix(1);
        for (char c : key) {
            if (c >= 'A' && c <= 'Z') {
                label += ' ';
                label += static_cast<char>(c - 'A' + 'a');
            } else {
                label += c;
            }
        }
        if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
    }
    return label + std::string(kNullByteEnding);
}

bool is_null_byte_refusal(std::string_view failure) { return failure.ends_with(kNullByteEnding); }

// A text is judged by the key it stands under, so a bare text or a list of texts at the top level
// yields nothing. Each member is checked by its own key before the search goes into its value.
std::optional<std::string> null_byte_refusal_in(const Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (is_path_key(it.key()) && detail::holds_null_byte(it.value())) return null_byte_refusal(it.key());
            if (auto inner = null_byte_refusal_in(it.value())) return inner;
        }
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (auto inner = null_byte_refusal_in(element)) return inner;
    }
    return std::nullopt;
}

namespace detail {

bool holds_null_byte(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (value.is_array())
        for (const auto& element : value)
            if (element.is_string() && holds_null_byte(element)) return true;
    return false;
}

// With redact set, only the kind of a scalar is named, so the value of a secret field does not
// reach the message. Lists and objects are described without their contents either way.
std::string describe_found(const Json& value, bool redact) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean:
            if (redact) return "boolean";
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            if (redact) return "integer";
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            if (redact) return "floating point";
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            if (redact) return "string";
            // The replace handler matters here: by default dump throws on invalid UTF-8, and this
            // text may be just that.
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: return "unit value";
    }
    return "unit value";
}

std::string type_failure(const Json& value, std::string_view expected, bool redact) {
    return "invalid type: " + describe_found(value, redact) + ", expected " + std::string(expected);
}

// The wording follows the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`.
std::string enum_expectation(const std::vector<std::string_view>& values) {
    auto tick = [](std::string_view v) {
        std::string quoted;
        quoted.reserve(v.size() + 2);
        quoted.push_back('`');
        quoted.append(v);
        quoted.push_back('`');
        return quoted;
    };
    if (values.empty()) return "no variants";
    if (values.size() == 1) return tick(values[0]);
    if (values.size() == 2) return tick(values[0]) + " or " + tick(values[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += tick(values[i]);
    }
    return out;
}

namespace {

// A null skips read only where the slot allows it; elsewhere read sees the null and words the
// failure. The slot counts as filled only after success, which the duplicate and missing checks in
// decode_slots rely on.
std::optional<std::string> fill_from(FieldSlot& slot, const Json& value) {
    if (value.is_null() && slot.nullIsNone) {
        slot.setNone();
        slot.filled = true;
        return std::nullopt;
    }
    if (auto err = slot.read(value)) return err;
    slot.filled = true;
    return std::nullopt;
}

std::string with_elements(std::string_view recordName, std::size_t count) {
    return "struct " + std::string(recordName) + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

}  // namespace

std::optional<std::string> decode_slots(const Json& value, std::vector<FieldSlot>& slots,
                                        std::string_view recordName, bool redact) {
    if (value.is_object()) {
        // Members in ascending key order (Json objects are sorted maps).
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            FieldSlot* slot = nullptr;
            for (auto& s : slots)
                if (s.key == key || (!s.alias.empty() && s.alias == key)) { slot = &s; break; }
            // Unknown members are ignored, so a sender may include keys the record does not have.
            if (!slot) continue;
            // Keys within one object are unique, so this catches a field given under both its key
            // and its alias. The message names the key, whichever of the two came second.
            if (slot->filled) return "duplicate field `" + std::string(slot->key) + "`";
            if (auto err = fill_from(*slot, it.value())) return err;
        }
        for (auto& slot : slots) {
            if (slot.filled) continue;
            if (slot.cls == FieldClass::required) return "missing field `" + std::string(slot.key) + "`";
            // Optional members keep their empty value; defaulted ones already hold their default.
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        const std::size_t n = slots.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= value.size()) {
                // Skipping a defaulted field does not end the loop, as a later field may still
                // need a value. With fields required, defaulted, required and one element sent,
                // index 1 is skipped and index 2 fails with "invalid length 2".
                if (slots[i].cls == FieldClass::defaulted) continue;
                return "invalid length " + std::to_string(i) + ", expected " + with_elements(recordName, n);
            }
            if (auto err = fill_from(slots[i], value[i])) return err;
        }
        // Tested after the elements are read, so an element of the wrong type is reported ahead of
        // a surplus one.
        if (value.size() > n)
            return "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
        return std::nullopt;
    }
    return type_failure(value, "struct " + std::string(recordName), redact);
}

}  // namespace detail

}  // namespace folionest::core
