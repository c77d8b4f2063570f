#pragma once
// Reading a command's arguments: the records and keys of one call, with every
// failure worded as "invalid args `{key}` for command `{command}`: ...", but
// for a path holding a NUL, refused in the app's words alone.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/decode.hpp"
#include "core/json.hpp"

namespace folionest::commands {

// The arguments of one call: a JSON value, or a raw byte body.
struct CallArgs {
    Json value = Json::object();
    bool isBytes = false;
};

// "invalid args `{key}` for command `{command}`: {detail}"
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

// Step 1 of every argument read: the value under `key`, or the failure detail.
std::expected<const Json*, std::string> fetch_argument(std::string_view command, std::string_view key,
                                                       const CallArgs& args);

template <core::detail::Record R>
std::expected<R, std::string> read_record_arg(std::string_view command, std::string_view key, const CallArgs& args) {
    auto fetched = fetch_argument(command, key, args);
    if (!fetched) return std::unexpected(argument_error(command, key, fetched.error()));
    R record{};
    if (auto err = core::decode_record_value(**fetched, record)) {
        if (core::is_null_byte_refusal(*err)) return std::unexpected(std::move(*err));
        return std::unexpected(argument_error(command, key, *err));
    }
    return record;
}

// A required top-level string key.
std::expected<std::string, std::string> read_string_arg(std::string_view command, std::string_view key,
                                                        const CallArgs& args);
// An optional top-level string key: absent or null give no value.
std::expected<std::optional<std::string>, std::string> read_optional_string_arg(std::string_view command,
                                                                                std::string_view key,
                                                                                const CallArgs& args);

}  // namespace folionest::commands
