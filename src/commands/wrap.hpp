#pragma once
// Small pieces every wrapper is made of.
#include <expected>
#include <string>
#include <type_traits>

#include "commands/command.hpp"
#include "commands/decode.hpp"

namespace folionest::commands {

// Encodes a body's outcome: a value as JSON, nothing (void) as null.
template <class T>
CommandOutcome outcome_of(std::expected<T, std::string>&& result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) return OrderedJson(nullptr);
    else return encode(*result);
}

// Decodes the record under "request" (or another key), then runs the body.
template <class Request, class Body>
CommandOutcome with_request(const CommandCall& call, Body&& body, std::string_view key = "request") {
    auto request = read_record_arg<Request>(call.name, key, call.args);
    if (!request) return std::unexpected(std::move(request.error()));
    return outcome_of(body(std::move(*request)));
}

}  // namespace folionest::commands
