#pragma once
// The pieces every wrapper is made of, one generic wrapper per argument form.
//
// A binding names its command and instantiates the wrapper of its form with
// the body (and the record or keys it reads):
//
//   {"save_markdown_document", request_wrapper<SaveMarkdownDocumentRequest, &save_markdown_document>},
//   {"list_tree_entries",      string_keys_wrapper<&list_tree_entries, "projectPath", "section">},
//   {"list_library_projects",  optional_string_wrapper<&list_library_projects, "parentPath">},
//   {"save_editor_preferences", app_record_wrapper<EditorPreferences, &save_editor_preferences, "preferences">},
//   {"save_openai_api_key",    app_request_wrapper<SaveOpenAiApiKeyRequest, &save_openai_api_key>},
//   {"get_openai_api_key_status", app_wrapper<&get_openai_api_key_status>},
//   {"empty_wastebasket",      no_args_wrapper<&empty_wastebasket>},
//
// Arguments are read in the order given; the first one that cannot be read
// answers the argument error and the body never runs. A body returns
// std::expected<T, std::string> (T may be void or std::optional), or a plain
// value when it cannot fail.
#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <tuple>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/command.hpp"
#include "core/answer.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::commands {

namespace detail {
template <class T> struct is_expected : std::false_type {};
template <class T> struct is_expected<std::expected<T, std::string>> : std::true_type {};
}  // namespace detail

// Encodes a body's outcome: a value as JSON, nothing (void) as null, an
// absent optional as null.
template <class T>
core::CommandOutcome outcome_of(std::expected<T, std::string>&& result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) return OrderedJson(nullptr);
    else return core::encode(*result);
}

// A body that cannot fail.
template <class T>
    requires(!detail::is_expected<std::remove_cvref_t<T>>::value)
core::CommandOutcome outcome_of(T&& value) {
    return core::encode(value);
}

// An argument key as a template argument: string_keys_wrapper<&body, "projectPath">.
template <std::size_t N>
struct ArgKey {
    char text[N]{};
    constexpr ArgKey(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The handle a body receives; taking it cannot fail, so a call that carries
// none (a tool, a test) gets an empty one.
inline const core::ApplicationHandle& application_of(const CommandCall& call) {
    static const core::ApplicationHandle none{};
    return call.app ? *call.app : none;
}

// Decodes the record under "request" (or another key), then runs the body.
template <class Request, class Body>
core::CommandOutcome with_request(const CommandCall& call, Body&& body, std::string_view key = "request") {
    auto request = read_record_arg<Request>(call.name, key, call.args);
    if (!request) return std::unexpected(std::move(request.error()));
    return outcome_of(body(std::move(*request)));
}

// Form "request record": the body takes the decoded record.
template <class Request, auto Body>
core::CommandOutcome request_wrapper(const CommandCall& call) {
    return with_request<Request>(call, [](Request&& r) { return Body(std::move(r)); });
}

// Request record and the application handle (the asynchronous AI commands,
// `save_openai_api_key`): the handle is taken first, then the record is read.
template <class Request, auto Body>
core::CommandOutcome app_request_wrapper(const CommandCall& call) {
    const core::ApplicationHandle& app = application_of(call);
    return with_request<Request>(call, [&app](Request&& r) { return Body(app, std::move(r)); });
}

// Form "preferences record and application handle": the handle first, then
// the record under its own key.
template <class Record, auto Body, ArgKey Key>
core::CommandOutcome app_record_wrapper(const CommandCall& call) {
    const core::ApplicationHandle& app = application_of(call);
    return with_request<Record>(call, [&app](Record&& r) { return Body(app, std::move(r)); }, Key.view());
}

// Form "required string keys": each key is read in order; the first failure stops.
template <auto Body, ArgKey... Keys>
core::CommandOutcome string_keys_wrapper(const CommandCall& call) {
    static_assert(sizeof...(Keys) >= 1, "name at least one key");
    std::array<std::string, sizeof...(Keys)> values;
    std::optional<std::string> failure;
    std::size_t i = 0;
    // A fold over && stops at the first key that cannot be read.
    (void)((
         [&] {
             auto v = read_string_arg(call.name, Keys.view(), call.args);
             if (!v) { failure = std::move(v.error()); return false; }
             values[i++] = std::move(*v);
             return true;
         }()) && ...);
    if (failure) return std::unexpected(std::move(*failure));
    return std::apply([](auto&&... v) { return outcome_of(Body(std::move(v)...)); }, std::move(values));
}

// Form "optional string key" (`parentPath`): absent or null give no value.
template <auto Body, ArgKey Key>
core::CommandOutcome optional_string_wrapper(const CommandCall& call) {
    auto value = read_optional_string_arg(call.name, Key.view(), call.args);
    if (!value) return std::unexpected(std::move(value.error()));
    return outcome_of(Body(std::move(*value)));
}

// Form "application handle only": nothing is read from the arguments.
template <auto Body>
core::CommandOutcome app_wrapper(const CommandCall& call) {
    return outcome_of(Body(application_of(call)));
}

// Form "no arguments": whatever arrives, even a byte payload, is not read.
template <auto Body>
core::CommandOutcome no_args_wrapper(const CommandCall&) {
    return outcome_of(Body());
}

// Answers a command only in test builds; in the app it refuses with `refusal`.
template <CommandWrapper Wrapper, ArgKey Refusal>
core::CommandOutcome test_build_only(const CommandCall& call) {
    if (!core::test_build_enabled()) return std::unexpected(std::string(Refusal.view()));
    return Wrapper(call);
}

}  // namespace folionest::commands
