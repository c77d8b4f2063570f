/*
 * Asks OpenAI's models endpoint what the stored key can reach and turns the reply into ranked text
 * and image lists. list_openai_models loads the key, sends one GET, then passes the parsed reply
 * either to describe_model_list_error or to collect_model_ids. The collected ids are filtered by
 * name alone, and each filtered list is ordered by its own preference table. Nothing is cached
 * here, so each call is a fresh request.
 */
#include "ai/providers/model_list.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "ai/providers/connection_test.hpp"
#include "ai/providers/http.hpp"
#include "ai/providers/openai_key.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/text.hpp"

namespace folionest::providers {

namespace {

// The order of the entries is the ranking. An entry adds nothing to a result by itself; it only
// moves an id that OpenAI returned towards the front.
constexpr std::array<std::string_view, 8> kPreferredTextModels = {
    "gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "gpt-5.1", "gpt-4.1", "gpt-4.1-mini", "gpt-4o", "gpt-4o-mini"};
constexpr std::array<std::string_view, 4> kPreferredImageModels = {"gpt-image-2", "gpt-image-1", "dall-e-3",
                                                                    "dall-e-2"};
// Matched as substrings anywhere in the lower-cased id, so a short word reaches far: "gpt-3" also
// drops "gpt-3.5-turbo".
constexpr std::array<std::string_view, 17> kNotTextWords = {
    "audio", "clip", "codex", "dall-e", "edit", "embedding", "gpt-3", "image", "instruct",
    "moderation", "realtime", "search", "speech", "tts", "transcribe", "translation", "whisper"};

// An id's rank is its index in `preferred`, or N when it is not listed. With the text table,
// "gpt-4o", "gpt-6", "gpt-5.4" get ranks 6, 8 and 1 and come out as "gpt-5.4", "gpt-4o", "gpt-6".
template <std::size_t N>
std::vector<std::string> in_preferred_order(std::vector<std::string> ids,
                                            const std::array<std::string_view, N>& preferred) {
    auto rank = [&](const std::string& id) {
        return static_cast<std::size_t>(std::find(preferred.begin(), preferred.end(), id) - preferred.begin());
    };
    std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
        const std::size_t ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        // Only unlisted ids fall back to byte order. Two equal ranks below N mean the same id, so
        // neither goes before the other, as the sort requires.
        return ra == N && a < b;
    });
    return ids;
}


}  // namespace

// The excluded words are tested before the prefixes because many other models share them:
// "gpt-image-1" starts with "gpt-" but is dropped for "image".
bool is_openai_text_model(std::string_view model) {
    const std::string lower = core::ascii_lower(model);
    for (std::string_view word : kNotTextWords)
        if (lower.find(word) != std::string::npos) return false;
    return lower.starts_with("gpt-") || lower.starts_with("o1") || lower.starts_with("o3") || lower.starts_with("o4");
}

// The provider's message only helps to pick a sentence and is never shown. It is lower-cased, so
// "Model" counts too, and a 400 that does not mention a model gets the general sentence at the
// end.
std::string describe_model_list_error(std::uint16_t status, const Json& reply) {
    std::string message;
    if (reply.is_object())
        if (auto error = reply.find("error"); error != reply.end() && error->is_object())
            if (auto text = error->find("message"); text != error->end() && text->is_string())
                message = core::ascii_lower(text->get<std::string>());
    if (status == 400 && message.find("model") != std::string::npos)
        return "OpenAI could not list models for this key. Update the key or choose a model manually after the "
               "provider is available.";
    if (status == 401) return "OpenAI API key was rejected. Update the saved key and try again.";
    if (status == 429) return "The provider reported a rate limit. Try again later or choose a different model.";
    return "Could not load OpenAI models right now.";
}

// A reply of the wrong shape gives an empty list, and a malformed item is skipped without losing
// the others.
std::vector<std::string> collect_model_ids(const Json& reply) {
    std::vector<std::string> ids;
    if (!reply.is_object()) return ids;
    auto data = reply.find("data");
    if (data == reply.end() || !data->is_array()) return ids;
    for (const auto& item : *data) {
        if (!item.is_object()) continue;
        auto id = item.find("id");
        if (id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::expected<ListOpenAIModelsResult, std::string> list_openai_models(const core::ApplicationHandle& app) {
    auto key = load_openai_api_key(app);
    if (!key) return std::unexpected(make_error_text(kOpenAiKeyNotConfigured));

    const std::string url = openai_endpoint(app, "/v1/models");
    const auto start = std::chrono::steady_clock::now();
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    const HttpReply reply = send_openai_request(std::move(request), *key);
    // No status means no HTTP answer to judge; the code below dereferences it, so this check must
    // stay ahead.
    if (!reply.status) return std::unexpected(make_error_text(kProviderCouldNotComplete));

    const ReplyBody read = read_reply_body(reply, {*key});
    const Json& parsed = reply_json_or_empty(read);
    ProviderRequestTrace trace;
    trace.label = "List OpenAI models";
    trace.method = "GET";
    trace.url = url;
    // The trace goes back to the caller in `debug`, so it carries the redacted constant in place
    // of the real header.
    trace.requestHeaders = {kRedactedAuthorizationHeader};
    trace.requestBody = "(empty)";
    trace.responseStatus = reply.status;
    trace.responseBody = format_response_text_for_trace(read);
    trace.durationMs = millis_since(start);
    if (*reply.status < 200 || *reply.status > 299)
        return std::unexpected(describe_model_list_error(*reply.status, parsed));

    ListOpenAIModelsResult result;
    result.allModels = collect_model_ids(parsed);
    std::vector<std::string> text, image;
    // The two tests are independent; an id that passes neither is still kept in allModels.
    for (const auto& id : result.allModels) {
        if (is_openai_text_model(id)) text.push_back(id);
        if (is_openai_image_model(id)) image.push_back(id);
    }
    result.textModels = in_preferred_order(std::move(text), kPreferredTextModels);
    result.imageModels = in_preferred_order(std::move(image), kPreferredImageModels);
    result.debug.push_back(std::move(trace));
    return result;
}

}  // namespace folionest::providers
