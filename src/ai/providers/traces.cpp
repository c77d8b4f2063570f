#include "ai/providers/traces.hpp"

#include "project/text.hpp"

namespace folionest::providers {

namespace {

constexpr std::size_t kTraceLimit = 12000;

std::size_t redaction_count(const Json& value) {
    if (value.is_string()) return project::utf8_length(value.get_ref<const std::string&>());
    if (value.is_array() || value.is_object()) return value.size();
    return 0;
}

void redact_in_place(Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            if (key == "input" || key == "messages" || key == "prompt")
                it.value() = "[redacted: " + std::to_string(redaction_count(it.value())) + "]";
            else
                redact_in_place(it.value());
        }
    } else if (value.is_array()) {
        for (auto& element : value) redact_in_place(element);
    }
}

}  // namespace

Json redact_request_body(const Json& body) {
    Json copy = body;
    redact_in_place(copy);
    return copy;
}

std::string truncate_trace_text(const std::string& text) {
    if (project::utf8_length(text) <= kTraceLimit) return text;
    std::string out(project::utf8_prefix(text, kTraceLimit));
    out += "\n... [truncated]";
    return out;
}

std::string pretty_trace_json(const Json& value) {
    try {
        return truncate_trace_text(value.dump(2, ' ', false, Json::error_handler_t::replace));
    } catch (...) {
        return "(could not format JSON)";
    }
}

std::string format_request_body_for_trace(const Json& body) { return pretty_trace_json(redact_request_body(body)); }

std::string format_response_body_for_trace(const std::string& text) {
    const std::string trimmed(project::trim(text));
    if (trimmed.empty()) return "(empty)";
    Json parsed = Json::parse(trimmed, nullptr, false);
    if (parsed.is_discarded()) return truncate_trace_text(trimmed);
    if (parsed.is_object() && parsed.contains("error")) {
        Json only = Json::object();
        only["error"] = parsed["error"];
        return pretty_trace_json(only);
    }
    return pretty_trace_json(parsed);
}

Json parse_reply_json(const std::string& text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return Json::object();
    return parsed;
}

}  // namespace folionest::providers
