/*
 * Turns request and reply bodies into short text fit for display, with prompts and secrets
 * replaced. A request body goes through a redacted copy, a printer that stops at a byte budget,
 * and a cut by characters. A reply body goes through read_reply_body first, which parses it and
 * replaces the caller's secrets, and the response formatter then works on the resulting ReplyBody.
 * Secrets have to be replaced before the cut, because one split by the cut would no longer match
 * as a whole.
 */
#include "ai/providers/traces.hpp"

#include <stdexcept>

#include "core/json.hpp"
#include "core/text.hpp"

namespace folionest::providers {

namespace {

// Counts characters, not bytes; the marker below comes on top of it.
constexpr std::size_t kTraceLimit = 12000;
constexpr const char* kTruncatedMarker = "\n... [truncated]";

// The number left in place of a redacted value: characters of a string, elements of an array,
// members of an object, 0 for anything else. A `messages` array of three entries becomes
// "[redacted: 3]".
std::size_t redaction_count(const Json& value) {
    if (value.is_string()) return core::utf8_length(value.get_ref<const std::string&>());
    if (value.is_array() || value.is_object()) return value.size();
    return 0;
}

// Key names match exactly, with case. A matching value is replaced whole and not searched further;
// other values are walked down to their scalars, which stay as they are.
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

// The replace handler puts a substitute character where a string holds invalid UTF-8; the default
// handler would throw and lose the whole trace.
std::string compact(const Json& scalar) { return scalar.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Writes what `value.dump(2)` writes, but stops once `budget` bytes are out:
// a reply of thousands of nested arrays would otherwise be indented whole
// (quadratic in its depth) before the trace keeps 12,000 characters of it.
class PrettyPrefix {
public:
    // The budget is a stopping point, not a hard cap: levels already open still get their closing
    // brackets.
    explicit PrettyPrefix(std::size_t budget) : budget_(budget) {}

    // `indent` is the column of the line the value starts on. The caller has already written the
    // padding or key before it, so only members and closing brackets are padded here.
    void write(const Json& value, std::size_t indent) {
        if (full()) return;
        // Values read from outside are depth-bounded; this only guards the stack.
        if (indent > 2 * 4 * core::kMaxJsonDepth) throw std::length_error("JSON too deep to format");
        if (value.is_object()) {
            if (value.empty()) return append("{}");
            append("{\n");
            bool first = true;
            for (auto it = value.begin(); it != value.end() && !full(); ++it) {
                if (!first) append(",\n");
                first = false;
                out_.append(indent + 2, ' ');
                string(it.key());
                append(": ");
                write(it.value(), indent + 2);
            }
            append("\n");
            out_.append(indent, ' ');
            append("}");
        } else if (value.is_array()) {
            if (value.empty()) return append("[]");
            append("[\n");
            bool first = true;
            for (auto it = value.begin(); it != value.end() && !full(); ++it) {
                if (!first) append(",\n");
                first = false;
                out_.append(indent + 2, ' ');
                write(*it, indent + 2);
            }
            append("\n");
            out_.append(indent, ' ');
            append("]");
        } else if (value.is_string()) {
            string(value.get_ref<const std::string&>());
        } else {
            append(compact(value));
        }
    }

    // Moves the text out, so this has to be the last call on a writer.
    std::string take() { return std::move(out_); }

private:
    bool full() const { return out_.size() >= budget_; }
    void append(std::string_view text) { out_.append(text); }
    // Escaping never shortens a text, so a cut at the remaining room still
    // fills the budget with the same bytes the whole string would give.
    void string(const std::string& text) {
        // Separators and padding are added without a check, so the output may already be past the
        // budget here; a plain subtraction would then wrap to a huge size.
        const std::size_t room = budget_ > out_.size() ? budget_ - out_.size() : 0;
        if (text.size() <= room) return append(compact(Json(text)));
        append(compact(Json(std::string(core::utf8_cut_bytes(text, room)))));
    }

    std::size_t budget_;
    std::string out_;
};

// A shorter value is no secret worth hiding, and replacing it would eat ordinary words.
bool worth_redacting(const std::string& secret) { return secret.size() >= kMinRedactedSecretLength; }

// Secrets are applied in list order, each to the text the earlier ones left.
bool redact_string(std::string& text, const std::vector<std::string>& secrets) {
    bool replaced = false;
    for (const auto& secret : secrets) {
        // The length test also keeps out an empty secret, which find would report at position 0 of
        // every text.
        if (!worth_redacting(secret) || text.find(secret) == std::string::npos) continue;
        text = core::replace_all(text, secret, kRedactedSecret);
        replaced = true;
    }
    return replaced;
}

// Only looks, so that redact_secrets_in rebuilds an object just when a member name needs it.
bool holds_secret(std::string_view text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets)
        if (worth_redacting(secret) && text.find(secret) != std::string_view::npos) return true;
    return false;
}

}  // namespace

Json redact_request_body(const Json& body) {
    Json copy = body;
    redact_in_place(copy);
    return copy;
}

// A text of exactly 12,000 characters comes back unchanged. One of 12,001 keeps its first 12,000
// and gains the 16 characters of the marker.
std::string truncate_trace_text(std::string_view text) {
    const std::string_view kept = core::utf8_prefix(text, kTraceLimit);
    if (kept.size() == text.size()) return std::string(text);
    std::string out(kept);
    out += kTruncatedMarker;
    return out;
}

// The budget is 4 * 12,001 = 48,004 bytes, which hold at least 12,001 characters. That one extra
// character is what makes truncate_trace_text add its marker when the writer stopped early.
std::string pretty_trace_json(const Json& value) {
    try {
        // No character takes more than four bytes: this many bytes always
        // hold more characters than the cut keeps.
        PrettyPrefix writer(4 * (kTraceLimit + 1));
        writer.write(value, 0);
        return truncate_trace_text(writer.take());
    } catch (...) {
        // The depth guard's length_error ends here as well, so a trace gets this placeholder and
        // the caller no exception.
        return "(could not format JSON)";
    }
}

std::string format_request_body_for_trace(const Json& body) { return pretty_trace_json(redact_request_body(body)); }

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
    redact_string(text, secrets);
    return text;
}

bool redact_secrets_in(Json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) return redact_string(value.get_ref<std::string&>(), secrets);
    bool replaced = false;
    if (value.is_array()) {
        // The call stands left of `||` so that it runs for each element; the other way round, the
        // first hit would stop the redaction of the rest.
        for (auto& element : value) replaced = redact_secrets_in(element, secrets) || replaced;
    } else if (value.is_object()) {
        bool renamed = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            renamed = renamed || holds_secret(it.key(), secrets);
            replaced = redact_secrets_in(it.value(), secrets) || replaced;
        }
        if (!renamed) return replaced;
        // Member names cannot be changed in place, so the object is rebuilt. Its values were
        // already redacted by the loop above and are only moved. Names that become equal share one
        // member, which holds the later value.
        Json copy = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            copy[redact_secrets(it.key(), secrets)] = std::move(it.value());
        value = std::move(copy);
        replaced = true;
    }
    return replaced;
}

// Starts at 1 for the outermost value. `[1,2]` gives 1 + 1 + 1 = 3, which is exact, while
// `{"a":1}` gives 3 for two values, so the count may run high.
bool json_values_may_exceed(std::string_view text, std::size_t limit) {
    std::size_t count = 1;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that `\"` does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if ((c == '[' || c == '{' || c == ',' || c == ':') && ++count > limit) {
            return true;
        }
    }
    return false;
}

// The count test runs before the parse because building the value is the costly part. `text` is
// filled in each case, while `json` stays absent for a cut, overfull or unparsable reply.
ReplyBody read_reply_body(const HttpReply& reply, const std::vector<std::string>& secrets) {
    ReplyBody body;
    body.tooLarge = reply.tooLarge;
    // The reply is read as it came; only its values and the shown text lose the secrets.
    if (!body.tooLarge && !json_values_may_exceed(reply.body)) {
        body.json = core::parse_json_bounded(reply.body);
        if (body.json) redact_secrets_in(*body.json, secrets);
    }
    body.text = redact_secrets(reply.body, secrets);
    return body;
}

// The reference may point into `body`, so it must not outlive it.
const Json& reply_json_or_empty(const ReplyBody& body) {
    static const Json empty = Json::object();
    return body.json ? *body.json : empty;
}

// An object with an `error` member shows that member alone, whatever else the reply holds.
std::string format_response_body_for_trace(const ReplyBody& body) {
    const std::string_view trimmed = core::trim(body.text);
    if (trimmed.empty()) return "(empty)";
    if (!body.json) return truncate_trace_text(trimmed);
    if (body.json->is_object()) {
        if (auto error = body.json->find("error"); error != body.json->end()) {
            Json only = Json::object();
            only["error"] = *error;
            return pretty_trace_json(only);
        }
    }
    return pretty_trace_json(*body.json);
}

// Passes no secrets, so nothing is replaced here; a text that may hold one has to be redacted by
// the caller.
std::string format_response_body_for_trace(const std::string& text) {
    HttpReply reply;
    reply.body = text;
    return format_response_body_for_trace(read_reply_body(reply, {}));
}

}  // namespace folionest::providers
