#pragma once
// The AI settings the page sends with every command are free text: these turn
// each one into the value actually used. None of them fails.
#include <optional>
#include <string>
#include <string_view>

#include "preferences/requests.hpp"

namespace folionest::providers {

inline constexpr std::string_view kDefaultOllamaBaseUrl = "http://localhost:11434/api";

std::string normalize_ai_provider(std::string_view provider);
std::string resolve_openai_model(std::string_view model);
std::string resolve_ollama_model(std::string_view model);
std::string resolve_ollama_base_url(std::string_view address);
std::string resolve_openai_image_model(std::string_view model);
std::string normalize_reasoning_effort(std::string_view effort);
std::string normalize_text_verbosity(std::string_view verbosity);
// An id of OpenAI's model list names an image model ("image" anywhere, or a
// "dall-e" start, ASCII letters in any case).
bool is_openai_image_model(std::string_view model);
// The owned error value of a command that returns a fixed sentence.
std::string make_error_text(std::string_view message);
// Nothing when the trimmed model is empty; prices kept only when finite and not negative.
std::optional<preferences::AIModelPricingPreference> normalize_pricing_row(
    const preferences::AIModelPricingPreference& row);

}  // namespace folionest::providers
