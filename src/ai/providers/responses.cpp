/*
 * Reads provider replies that are already parsed JSON, whatever their shape. Two small lookups
 * answer null for a missing or mistyped member, and the readers build on them, so an odd reply
 * gives an empty result or an error text instead of an exception. Text and function calls are read
 * by separate passes over the same `output` list. The error descriptions use the same lookups on
 * the error body.
 */
#include "ai/providers/responses.hpp"

#include "core/text.hpp"

namespace folionest::providers {

namespace {

// The pointer leads into `value` and is good only while that value lives unchanged. A non-object
// also gives null, so callers can pass any element without testing it first.
const Json* member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// A member of another type counts as absent: {"id": 5} has no text `id`.
const std::string* text_member(const Json& value, const char* key) {
    const Json* m = member(value, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<std::string> read_response_id(const Json& reply) {
    const std::string* id = text_member(reply, "id");
    if (!id) return std::nullopt;
    std::string trimmed(core::trim(*id));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::expected<OutputText, std::string> extract_output_text(const Json& reply) {
    std::string text;
    // A top-level `output_text` string settles the matter; the `output` list is read only without
    // one.
    if (const std::string* direct = text_member(reply, "output_text")) {
        text = *direct;
    } else if (const Json* output = member(reply, "output"); output && output->is_array()) {
        for (const auto& item : *output) {
            const Json* content = member(item, "content");
            // Items without a content list, as function calls usually are, add no text.
            if (!content || !content->is_array()) continue;
            // Pieces are joined in reply order with nothing between them: "Hel" and "lo" give
            // "Hello".
            for (const auto& element : *content)
                if (const std::string* t = text_member(element, "text")) text += *t;
        }
    }
    // Trimming serves only this test; the returned text keeps its outer whitespace. A reply
    // holding nothing but function calls has no text and ends here as an error.
    if (core::trim(text).empty()) return std::unexpected(std::string(kEmptyResponse));
    return OutputText{std::move(text), read_response_id(reply)};
}

// The item's `type` is not checked here; collect_function_calls does that first. Absent or
// non-text arguments become "{}", and the argument text is passed on unparsed.
std::optional<FunctionCall> parse_function_call(const Json& item) {
    const std::string* callId = text_member(item, "call_id");
    const std::string* name = text_member(item, "name");
    if (!callId || !name) return std::nullopt;
    const std::string* arguments = text_member(item, "arguments");
    return FunctionCall{*callId, *name, arguments ? *arguments : std::string("{}")};
}

std::vector<FunctionCall> collect_function_calls(const Json& reply) {
    std::vector<FunctionCall> calls;
    const Json* output = member(reply, "output");
    if (!output || !output->is_array()) return calls;
    for (const auto& item : *output) {
        const std::string* type = text_member(item, "type");
        if (!type || *type != "function_call") continue;
        // A call lacking a text `call_id` or `name` is left out without an error; the others keep
        // their order.
        if (auto call = parse_function_call(item)) calls.push_back(std::move(*call));
    }
    return calls;
}

std::string describe_openai_error(std::uint16_t status, const Json& body) {
    const Json* error = member(body, "error");
    const std::string* param = error ? text_member(*error, "param") : nullptr;
    const std::string* message = error ? text_member(*error, "message") : nullptr;
    switch (status) {
        case 400:
            // Tested before the message, so this fixed sentence wins even when the provider sent
            // its own text.
            if (param && *param == "max_output_tokens")
                return "The OpenAI test request used an invalid token limit. Try again with the updated test request.";
            // A message that quotes a secret key is never shown.
            if (message && !message->empty() && message->find("sk-") == std::string::npos) {
                // The same count decides the cut and the dots: a message of length 240 is shown
                // whole, one of 241 loses its last character and gains "...".
                std::string shown(core::utf8_prefix(*message, 240));
                if (core::utf8_length(*message) > 240) shown += "...";
                return "OpenAI rejected the request: " + shown;
            }
            // Reached when a 400 reply has no message, an empty one, or one held back by the test
            // above.
            return "The selected OpenAI model was rejected by the Responses API. Refresh models and choose one "
                   "available to this key.";
        case 401: return "OpenAI API key was rejected. Update the saved key and try again.";
        case 404:
            return "The selected OpenAI model is not available to this key. Refresh models and choose one from the "
                   "list.";
        case 429: return "The provider reported a rate limit. Try again later or choose a different model.";
        case 502:
            return "OpenAI returned 502 Bad Gateway. The provider likely failed upstream or timed out while "
                   "processing the request; retrying may succeed.";
        // Other statuses, such as 403 or 500, get this general sentence, and the body's own
        // message is not shown.
        default: return "The AI provider could not complete the request.";
    }
}

}  // namespace folionest::providers
