/*
 * Reads, repairs and writes the preferences file. Loading takes the text through
 * parse_editor_preferences, where DuplicateKeyWatch follows the parser's events to catch repeated
 * keys, and then through the normalisation that load and save share. Saving normalises four more
 * fields, replaces the file and returns the record as written. The flag for a stored OpenAI key is
 * taken from the key status on both get and save, so the copy in the file does not decide what the
 * caller of either sees.
 */
#include "preferences/editor_preferences.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <system_error>
#include <vector>

#include "ai/providers/openai_key.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/atomic_file.hpp"
#include "core/decode.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "images/sizes.hpp"
#include "preferences/annotation_types.hpp"
#include "preferences/pricing.hpp"

namespace folionest::preferences {

namespace {

// The order matters: a key's index here is also its position when the record is written as an
// array. kPricingField and kAnnotationTypesField below point into this list, so inserting a key
// before either of them means changing that constant too.
constexpr std::array<std::string_view, 23> kFieldKeys = {
    "spellcheckEnabled",        "documentFontFamily",        "documentFontSizePx",
    "documentFontWeight",       "hasOpenAiApiKey",           "selectedAiProvider",
    "openAiModel",              "openAiReasoningEffort",     "openAiVerbosity",
    "openAiImageModel",         "openAiImageSize",           "openAiImageQuality",
    "ollamaBaseUrl",            "ollamaModel",               "aiModelPricing",
    "aiMonthlyBudgetUsd",       "aiUsageBudgetMode",         "aiMonthlyTokenBudget",
    "aiUsageMeterVisible",      "showAdvisorToolCallDetail", "showAdvisorRoutingDetail",
    "showAdvisorPeekPromptButton", "proseAnnotationTypes"};
constexpr std::size_t kPricingField = 14;
constexpr std::size_t kAnnotationTypesField = 22;

constexpr std::array<std::string_view, 6> kPricingKeys = {"provider",         "model",
                                                          "inputPerMillion",  "outputPerMillion",
                                                          "cachedInputPerMillion", "reasoningOutputPerMillion"};
constexpr std::array<std::string_view, 4> kAnnotationTypeKeys = {"code", "meaning", "colorName", "hex"};

// "Georgia" is not listed because normalize_document_font falls back to it anyway.
constexpr std::array<std::string_view, 8> kOtherFonts = {"Palatino",  "Hoefler Text", "Baskerville",  "Garamond",
                                                         "Helvetica", "Arial",        "Courier New", "Times New Roman"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Where an object or array sits in the record, so that a repeated key can be
// told apart from a repeat inside a value the record ignores.
enum class Scope { record, pricingList, typesList, pricingRow, typeRow, ignored };

// One open object or array during parsing. Each has its own seen set, so the same key in two rows
// of a list is no repeat.
struct Frame {
    Scope scope;
    bool isArray;
    std::string key;          // the member being read (objects)
    std::size_t index = 0;    // the element being read (arrays)
    std::set<std::string> seen;
};

// The JSON library keeps only the last of two equal keys, so repeats are
// caught while parsing.
class DuplicateKeyWatch {
public:
    // Holds the message for the first repeat found; later ones do not replace it.
    std::optional<std::string> duplicate;

    // Called by the JSON parser for each event in text order. It only observes: returning true
    // keeps every value in the parsed result.
    bool on_event(nlohmann::json::parse_event_t event, const Json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
            case E::object_start: push(false); break;
            case E::array_start: push(true); break;
            case E::object_end:
            case E::array_end:
                if (!frames_.empty()) frames_.pop_back();
                // The container just closed was itself a value of its parent, so a parent array
                // moves on to its next element.
                next_element();
                break;
            case E::key: on_key(parsed.is_string() ? parsed.get<std::string>() : std::string()); break;
            case E::value: next_element(); break;
        }
        return true;
    }

private:
    std::vector<Frame> frames_;

    // Decides what a container means from its parent alone, so it must run before the new frame is
    // pushed. An array under "aiModelPricing", or at index 14 of an array record, is the pricing
    // list, and the objects directly inside it are its rows. Anything deeper, or under an unknown
    // key, is ignored, and so are repeated keys there.
    Scope child_scope(bool isArray) const {
        if (frames_.empty()) return Scope::record;
        const Frame& parent = frames_.back();
        if (parent.scope == Scope::record) {
            const std::optional<std::size_t> field =
                parent.isArray ? std::optional<std::size_t>(parent.index) : identify_editor_preferences_field(parent.key);
            if (isArray && field == kPricingField) return Scope::pricingList;
            if (isArray && field == kAnnotationTypesField) return Scope::typesList;
            return Scope::ignored;
        }
        if (!isArray && parent.scope == Scope::pricingList) return Scope::pricingRow;
        if (!isArray && parent.scope == Scope::typesList) return Scope::typeRow;
        return Scope::ignored;
    }

    void push(bool isArray) { frames_.push_back(Frame{child_scope(isArray), isArray, {}, 0, {}}); }

    void next_element() {
        if (!frames_.empty() && frames_.back().isArray) ++frames_.back().index;
    }

    // Only keys known to the current scope are checked. Two "model" keys in one pricing row are
    // reported as a duplicate, while two equal keys inside an unknown member pass.
    void on_key(std::string key) {
        if (frames_.empty()) return;
        Frame& frame = frames_.back();
        bool known = false;
        if (frame.scope == Scope::record) known = identify_editor_preferences_field(key).has_value();
        else if (frame.scope == Scope::pricingRow) known = is_one_of(kPricingKeys, key);
        else if (frame.scope == Scope::typeRow) known = is_one_of(kAnnotationTypeKeys, key);
        if (known && !frame.seen.insert(key).second && !duplicate) duplicate = "duplicate field `" + key + "`";
        // Remembered for child_scope, which needs the member's name if its value turns out to be a
        // container.
        frame.key = std::move(key);
    }
};

// Sizes outside 12 to 28 go to the nearer end: 8 becomes 12 and 40 becomes 28.
std::uint16_t clamp_font_size(std::uint16_t size) { return std::clamp<std::uint16_t>(size, 12, 28); }

// An unlisted weight becomes 400 and is not rounded to a neighbour, so 650 also gives 400.
std::uint16_t known_font_weight(std::uint16_t weight) {
    switch (weight) {
        case 300: case 400: case 500: case 600: case 700: return weight;
        default: return 400;
    }
}

// White space around the word is forgiven but case is not: " high " gives "high" and "High" gives
// "auto".
std::string known_image_quality(std::string_view quality) {
    const std::string_view text = core::trim(quality);
    if (text == "low" || text == "medium" || text == "high") return std::string(text);
    return "auto";
}

// The rules that load and save share.
EditorPreferences normalize_common(EditorPreferences p) {
    p.selectedAiProvider = providers::normalize_ai_provider(p.selectedAiProvider);
    p.openAiModel = providers::resolve_openai_model(p.openAiModel);
    p.openAiImageModel = providers::resolve_openai_image_model(p.openAiImageModel);
    p.documentFontFamily = normalize_document_font(p.documentFontFamily);
    p.documentFontSizePx = clamp_font_size(p.documentFontSizePx);
    p.documentFontWeight = known_font_weight(p.documentFontWeight);
    p.ollamaBaseUrl = providers::resolve_ollama_base_url(p.ollamaBaseUrl);
    p.ollamaModel = providers::resolve_ollama_model(p.ollamaModel);
    p.aiModelPricing = normalize_ai_model_pricing(p.aiModelPricing);
    // A budget that is zero, negative, infinite or NaN is removed, which leaves the record without
    // one. The test is written as a negated "finite and positive" so that NaN fails it as well.
    if (p.aiMonthlyBudgetUsd && !(std::isfinite(*p.aiMonthlyBudgetUsd) && *p.aiMonthlyBudgetUsd > 0.0))
        p.aiMonthlyBudgetUsd.reset();
    p.aiUsageBudgetMode = normalize_usage_budget_mode(p.aiUsageBudgetMode);
    // An empty optional does not equal 0, so only a stored zero is cleared here.
    if (p.aiMonthlyTokenBudget == std::uint64_t{0}) p.aiMonthlyTokenBudget.reset();
    p.proseAnnotationTypes = normalize_prose_annotation_types(p.proseAnnotationTypes);
    return p;
}

}  // namespace

std::optional<std::size_t> identify_editor_preferences_field(std::string_view key) {
    for (std::size_t i = 0; i < kFieldKeys.size(); ++i)
        if (kFieldKeys[i] == key) return i;
    return std::nullopt;
}

std::expected<EditorPreferences, std::string> parse_editor_preferences(std::string_view text) {
    // Checked on the raw text, so input nested too deeply is refused before a value is built from
    // it.
    if (core::json_nesting_exceeds(text)) return std::unexpected(std::string(core::kJsonTooDeepMessage));
    DuplicateKeyWatch watch;
    Json value;
    try {
        value = Json::parse(text, [&watch](int, nlohmann::json::parse_event_t event, Json& parsed) {
            return watch.on_event(event, parsed);
        });
    } catch (const std::exception& error) {
        return std::unexpected(core::json_error_text(error));
    }
    // Tested after the parse, so a syntax error is reported ahead of a repeated key. The parsed
    // value cannot show the repeat any more.
    if (watch.duplicate) return std::unexpected(*watch.duplicate);
    // Both objects and arrays are accepted as records; a bare string, number, boolean or null gets
    // a type error.
    if (!value.is_object() && !value.is_array())
        return std::unexpected(core::detail::type_failure(value, "struct EditorPreferences", false));
    EditorPreferences prefs;
    if (auto err = core::decode_record_value(value, prefs)) return std::unexpected(*err);
    return prefs;
}

std::string normalize_document_font(std::string_view font) {
    const std::string_view text = core::trim(font);
    if (is_one_of(kOtherFonts, text)) return std::string(text);
    return "Georgia";
}

std::string normalize_usage_budget_mode(std::string_view mode) { return mode == "tokens" ? "tokens" : "cost"; }

EditorPreferences normalize_loaded_preferences(EditorPreferences prefs) { return normalize_common(std::move(prefs)); }

// The four fields below are normalised only here, so a stored value outside their sets survives a
// load and is replaced at the next save.
EditorPreferences normalize_saved_preferences(EditorPreferences prefs) {
    prefs = normalize_common(std::move(prefs));
    prefs.openAiReasoningEffort = providers::normalize_reasoning_effort(prefs.openAiReasoningEffort);
    prefs.openAiVerbosity = providers::normalize_text_verbosity(prefs.openAiVerbosity);
    prefs.openAiImageSize = images::normalize_image_size_option(prefs.openAiImageSize);
    prefs.openAiImageQuality = known_image_quality(prefs.openAiImageQuality);
    return prefs;
}

std::string render_editor_preferences(const EditorPreferences& prefs) {
    const OrderedJson json = prefs;
    // The replace handler writes invalid UTF-8 as the replacement character, where the default
    // handler would throw. Other non-ASCII text is written as it is, not as escapes.
    return json.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

std::expected<std::filesystem::path, std::string> editor_preferences_path(const core::ApplicationHandle& app) {
    if (app.appConfigDir.empty()) return std::unexpected("unknown path");
    return app.appConfigDir / "editor-preferences.json";
}

std::expected<EditorPreferences, std::string> load_ai_provider_settings(const core::ApplicationHandle& app) {
    auto path = editor_preferences_path(app);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    const auto st = std::filesystem::status(*path, ec);
    // An error while asking for the status counts as a missing file, so it also gives the
    // defaults.
    if (ec || !std::filesystem::exists(st)) return default_editor_preferences();
    auto text = core::read_utf8_file(*path);
    if (!text) return std::unexpected(text.error());
    auto parsed = parse_editor_preferences(*text);
    // The parse message is dropped here: a single repeated key or syntax error makes the whole
    // record fall back to the defaults. The file itself is left as it is.
    return normalize_loaded_preferences(parsed ? std::move(*parsed) : default_editor_preferences());
}

std::expected<EditorPreferences, std::string> get_editor_preferences(const core::ApplicationHandle& app) {
    auto prefs = load_ai_provider_settings(app);
    if (!prefs) return prefs;
    prefs->hasOpenAiApiKey = providers::openai_api_key_status(app);
    return prefs;
}

std::expected<EditorPreferences, std::string> save_editor_preferences(const core::ApplicationHandle& app,
                                                                      EditorPreferences preferences) {
    // Overwrites whatever the caller sent, so the flag cannot be set by saving a record.
    preferences.hasOpenAiApiKey = providers::openai_api_key_status(app);
    preferences = normalize_saved_preferences(std::move(preferences));
    auto path = editor_preferences_path(app);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // The folder may not exist before the first save; one that is already there is not an error.
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    if (auto written = core::replace_file_atomically(*path, render_editor_preferences(preferences)); !written)
        return std::unexpected(written.error());
    // Callers get the normalised record, which can differ from the one they passed in.
    return preferences;
}

}  // namespace folionest::preferences
