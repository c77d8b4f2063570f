/*
 * Reads string arguments out of one call and words the failures for the caller to reject with. A
 * missing or mistyped key comes back as an error value, not as an exception, because the type is
 * tested before the string is copied out. The required and the optional reader differ in what
 * absence means: an error for the first, an empty optional for the second.
 */
#include "commands/arguments.hpp"

#include "core/decode.hpp"

namespace folionest::commands {

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::expected<const Json*, std::string> fetch_argument(std::string_view command, std::string_view key,
                                                       const CallArgs& args) {
    if (args.isBytes)
        return std::unexpected("command " + std::string(command) + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
    if (args.value.is_object()) {
        // The pointer leads into args.value, so it is good only while args lives unchanged. A key
        // holding null counts as found, so read_string_arg reports it as a wrong type, not as
        // missing.
        auto it = args.value.find(key);
        if (it != args.value.end()) return &*it;
    }
    // A value that is not an object lands here too. Wrapped for key "path" of command "save", this
    // reads "invalid args `path` for command `save`: command save missing required key path".
    return std::unexpected("command " + std::string(command) + " missing required key " + std::string(key));
}

std::expected<std::string, std::string> read_string_arg(std::string_view command, std::string_view key,
                                                        const CallArgs& args) {
    auto fetched = fetch_argument(command, key, args);
    if (!fetched) return std::unexpected(argument_error(command, key, fetched.error()));
    const Json& value = **fetched;
    if (!value.is_string())
        return std::unexpected(argument_error(command, key, core::detail::type_failure(value, "a string", false)));
    if (core::is_path_key(key) && core::detail::holds_null_byte(value))
        return std::unexpected(core::null_byte_refusal(key));
    return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_string_arg(std::string_view command,
                                                                                std::string_view key,
                                                                                const CallArgs& args) {
    // fetch_argument would make an absent key an error, so it is not used here; its bytes check is
    // repeated because a raw body fails even for an optional key.
    if (args.isBytes)
        return std::unexpected(argument_error(
            command, key,
            "command " + std::string(command) + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload"));
    if (!args.value.is_object()) return std::optional<std::string>{};
    auto it = args.value.find(key);
    if (it == args.value.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string())
        return std::unexpected(argument_error(command, key, core::detail::type_failure(*it, "a string", false)));
    if (core::is_path_key(key) && core::detail::holds_null_byte(*it))
        return std::unexpected(core::null_byte_refusal(key));
    return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace folionest::commands
