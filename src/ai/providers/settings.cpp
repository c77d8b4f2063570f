/*
 * Turns free-text AI settings into usable values, mostly by trimming, comparing with known words
 * in exact case and falling back to a fixed default. Model names pass through unchecked apart from
 * a few replacements. The pricing row function combines the provider rule with a filter that each
 * price goes through on its own.
 */
#include "ai/providers/settings.hpp"

#include <cmath>

#include "core/text.hpp"

namespace folionest::providers {

namespace {

std::string trimmed(std::string_view text) { return std::string(core::trim(text)); }

// A rejected price becomes absent, not 0, so an unknown price stays distinct from a free one. NaN,
// infinity and -0.5 are dropped.
std::optional<double> kept_price(const std::optional<double>& price) {
    if (!price || !std::isfinite(*price)) return std::nullopt;
    if (*price == 0.0) return *price;  // either sign of zero is kept
    if (*price > 0.0) return *price;
    return std::nullopt;
}

}  // namespace

std::string normalize_ai_provider(std::string_view provider) {
    // Only the exact lowercase word selects Ollama; "Ollama", an empty text and unknown names all
    // give "openai".
    return core::trim(provider) == "ollama" ? "ollama" : "openai";
}

std::string resolve_openai_model(std::string_view model) {
    std::string text = trimmed(model);
    // "gpt-5.1" is replaced just as an empty setting is; other names are kept as typed.
    if (text.empty() || text == "gpt-5.1") return "gpt-5.5";
    return text;
}

std::string resolve_ollama_model(std::string_view model) {
    std::string text = trimmed(model);
    return text.empty() ? "llama3.2" : text;
}

std::string resolve_ollama_base_url(std::string_view address) {
    std::string_view text = core::trim(address);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    // Tested after the trailing slashes are gone, so "///" also gives the default, while "/api//"
    // becomes "/api".
    if (text.empty()) return std::string(kDefaultOllamaBaseUrl);
    return std::string(text);
}

std::string resolve_openai_image_model(std::string_view model) {
    std::string text = trimmed(model);
    return text.empty() ? "gpt-image-2" : text;
}

std::string normalize_reasoning_effort(std::string_view effort) {
    std::string_view text = core::trim(effort);
    if (text == "none" || text == "low" || text == "high" || text == "xhigh") return std::string(text);
    // "minimal" needs its own line, or it would fall through to "medium".
    if (text == "minimal") return "none";
    // "medium" has no test of its own: it gets here along with empty and unknown texts.
    return "medium";
}

std::string normalize_text_verbosity(std::string_view verbosity) {
    std::string_view text = core::trim(verbosity);
    if (text == "low" || text == "high") return std::string(text);
    // Covers "medium" itself as well as anything unrecognised, such as "High".
    return "medium";
}

bool is_openai_image_model(std::string_view model) {
    const std::string lower = core::ascii_lower(model);
    return lower.find("image") != std::string::npos || (lower.size() >= 6 && lower.starts_with("dall-e"));
}

std::string make_error_text(std::string_view message) { return std::string(message); }

std::optional<preferences::AIModelPricingPreference> normalize_pricing_row(
    const preferences::AIModelPricingPreference& row) {
    std::string model = trimmed(row.model);
    // An empty model is the only reason to drop the whole row.
    if (model.empty()) return std::nullopt;
    preferences::AIModelPricingPreference out;
    out.provider = normalize_ai_provider(row.provider);
    out.model = std::move(model);
    // Each price is judged alone: an input price of -1 with an output price of 2 keeps the row and
    // the output price.
    out.inputPerMillion = kept_price(row.inputPerMillion);
    out.outputPerMillion = kept_price(row.outputPerMillion);
    out.cachedInputPerMillion = kept_price(row.cachedInputPerMillion);
    out.reasoningOutputPerMillion = kept_price(row.reasoningOutputPerMillion);
    return out;
}

}  // namespace folionest::providers
