/*
 * Reads and saves a book's layout settings as a JSON file in the project's metadata folder, and
 * supplies the lenient lookups that turn loose JSON into usable values. One table, kFields, drives
 * both the defaults and the normalizing, so the two cover the same grouped settings; the trim size
 * is handled apart from it. Saving resolves the project, checks the target path, normalizes the
 * input and then replaces the file. Reading returns the parsed file without normalizing it, or the
 * defaults when there is no file or it does not parse. Bad values are replaced quietly, while path
 * and file failures come back as error texts.
 */
#include "layout/settings.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::layout {

namespace {

namespace fs = std::filesystem;

// Walks one object key per path step and yields null as soon as a step is missing or its parent is
// not an object. The pointer refers into the caller's value, so it must not outlive that value or
// be kept across changes to it.
const Json* find_path(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* at = &value;
    for (std::string_view key : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(std::string(key));
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

// An optional sign, then inf/infinity/nan, or digits with an optional
// fraction and exponent; no blanks.
std::optional<double> parse_decimal_text(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    const std::string lower = core::ascii_lower(rest);
    if (lower == "inf" || lower == "infinity" || lower == "nan") {
        // The text is copied because strtod needs a terminated string, which a string_view does
        // not promise. The whole text is passed, sign included.
        return std::strtod(std::string(text).c_str(), nullptr);
    }
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++digits;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++digits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, while "." or a lone sign
    // does not.
    if (digits == 0) return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Anything left over rejects the whole text, so "12pt" is no number rather than 12. A
    // well-formed text can still overflow to infinity, as "1e999" does, so callers test for finite
    // values themselves.
    if (i != rest.size()) return std::nullopt;
    return std::strtod(std::string(text).c_str(), nullptr);
}

// JSON has no way to write infinity or NaN, so those become null.
Json stored_number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return Json(value);
}

// Picks how normalize_field checks a value and which member of Field supplies its replacement. A
// new rule needs a case in both default_value and normalize_field, which otherwise return null for
// it.
enum class Rule { Choice, Text, Positive, NonNegative, Flag, StartAt };

struct Field {
    const char* group;
    const char* key;
    Rule rule;
    // Choice and text: the default text; numbers: the default value; flags:
    // the default and the fallback.
    const char* text = nullptr;
    double number = 0;
    // The default fills a fresh set of settings; the fallback replaces a missing or non-boolean
    // value during normalizing. They can differ: frontMatterRoman is false in the defaults but
    // becomes true when a saved object lacks it.
    bool flag_default = false;
    bool flag_fallback = false;
    std::vector<std::string_view> allowed = {};
};

// Defined ahead of kFields, whose margin unit row copies it while the file's globals are
// initialized in order.
const std::vector<std::string_view> kUnits = {"in", "mm"};

// One row per grouped setting. Normalizing copies nothing outside these rows and the trim size, so
// a key without a row is dropped on save. Choice and Text rows must give a text, because it is
// turned into a string_view, which may not be built from a null pointer. The zeros and false
// values in the middle of a row only fill the positions before the allowed words.
const Field kFields[] = {
    {"margins", "top", Rule::Positive, nullptr, 0.75},
    {"margins", "bottom", Rule::Positive, nullptr, 0.75},
    {"margins", "inside", Rule::Positive, nullptr, 0.75},
    {"margins", "outside", Rule::Positive, nullptr, 0.75},
    {"margins", "unit", Rule::Choice, "in", 0, false, false, kUnits},
    {"typography", "bodyFontFamily", Rule::Text, "Georgia"},
    {"typography", "headingFontFamily", Rule::Text, "Georgia"},
    {"typography", "fontSizePt", Rule::Positive, nullptr, 11.0},
    {"typography", "lineHeight", Rule::Positive, nullptr, 1.45},
    {"typography", "paragraphIndentIn", Rule::NonNegative, nullptr, 0.25},
    {"typography", "paragraphSpacingPt", Rule::NonNegative, nullptr, 0.0},
    {"typography", "textAlign", Rule::Choice, "justify", 0, false, false, {"left", "justify"}},
    {"sceneBreak", "style", Rule::Choice, "asterism", 0, false, false, {"blank-line", "asterism", "custom"}},
    {"sceneBreak", "customText", Rule::Text, "* * *"},
    {"pageNumbers", "enabled", Rule::Flag, nullptr, 0, true, true},
    {"pageNumbers", "style", Rule::Choice, "bottom-center", 0, false, false,
     {"none", "bottom-center", "bottom-outside", "top-outside"}},
    {"pageNumbers", "startMainMatterAt", Rule::StartAt},
    {"pageNumbers", "frontMatterRoman", Rule::Flag, nullptr, 0, false, true},
    {"runningHeaders", "enabled", Rule::Flag, nullptr, 0, false, true},
    {"runningHeaders", "style", Rule::Choice, "none", 0, false, false,
     {"none", "book-title", "chapter-title", "author-left-title-right"}},
    {"runningHeaders", "includeOnChapterStartPages", Rule::Flag, nullptr, 0, false, false},
    {"chapters", "startBehavior", Rule::Choice, "next-page", 0, false, false, {"next-page", "right-page"}},
    {"chapters", "showChapterNumber", Rule::Flag, nullptr, 0, true, true},
    {"chapters", "showChapterTitle", Rule::Flag, nullptr, 0, true, true},
    {"chapters", "dropCapFirstParagraph", Rule::Flag, nullptr, 0, false, false},
    {"chapters", "spacingBeforePt", Rule::NonNegative, nullptr, 0.0},
    {"chapters", "spacingAfterPt", Rule::NonNegative, nullptr, 18.0},
    {"tableOfContents", "enabled", Rule::Flag, nullptr, 0, true, true},
    {"tableOfContents", "title", Rule::Text, "Contents"},
    {"tableOfContents", "includeActs", Rule::Flag, nullptr, 0, true, true},
    {"tableOfContents", "includeChapters", Rule::Flag, nullptr, 0, true, true},
    {"tableOfContents", "includeScenes", Rule::Flag, nullptr, 0, false, false},
    {"tableOfContents", "showPageNumbers", Rule::Flag, nullptr, 0, true, true},
    {"tableOfContents", "fontSizePt", Rule::Positive, nullptr, 10.5},
    {"tableOfContents", "lineHeight", Rule::Positive, nullptr, 1.2},
    {"tableOfContents", "titleSpacingPt", Rule::NonNegative, nullptr, 10.0},
    {"tableOfContents", "entrySpacingPt", Rule::NonNegative, nullptr, 4.0},
    {"tableOfContents", "indentPt", Rule::NonNegative, nullptr, 18.0},
    {"export", "pdfProfile", Rule::Choice, "standard", 0, false, false, {"standard", "press-ready"}},
    {"export", "includeBleed", Rule::Flag, nullptr, 0, false, false},
    {"export", "bleedIn", Rule::NonNegative, nullptr, 0.125},
    {"export", "cropMarks", Rule::Flag, nullptr, 0, false, false},
};

const std::vector<std::string_view> kTrimPresets = {"5x8", "5.25x8", "5.5x8.5", "6x9", "a5", "us-letter", "custom"};

// Matches exactly, case included: with in and mm allowed, "MM" gives the fallback. The fallback
// itself is not checked against the allowed words.
std::string choice_of(const Json* at, std::span<const std::string_view> allowed, std::string_view fallback) {
    if (at && at->is_string()) {
        const auto& text = at->get_ref<const std::string&>();
        for (std::string_view word : allowed) {
            if (text == word) return text;
        }
    }
    return std::string(fallback);
}

Json default_value(const Field& field) {
    switch (field.rule) {
        case Rule::Choice:
        case Rule::Text: return field.text;
        case Rule::Positive:
        case Rule::NonNegative: return field.number;
        case Rule::Flag: return field.flag_default;
        case Rule::StartAt: return 1;
    }
    return nullptr;
}

Json normalize_field(const Json& input, const Field& field) {
    const Json* value = find_path(input, {field.group, field.key});
    switch (field.rule) {
        case Rule::Choice: return choice_of(value, field.allowed, field.text);
        case Rule::Text: return layout_text_or_default(input, {field.group, field.key}, field.text);
        // A number that is not finite (a text such as inf) takes the default,
        // so the stored settings and the typeset page agree.
        case Rule::Positive: {
            const double v = layout_number(value);
            // Missing or unreadable input arrives as 0 and so takes the default. For fontSizePt,
            // the text "12.5" is stored as the number 12.5, while 0 or "abc" gives 11.
            return stored_number(v > 0 && std::isfinite(v) ? v : field.number);
        }
        case Rule::NonNegative: {
            const double v = layout_number(value);
            // Zero is valid under this rule, so a missing value, which layout_number reads as 0,
            // is stored as 0. The row's number replaces only negative or non-finite input.
            return stored_number(v >= 0 && std::isfinite(v) ? v : field.number);
        }
        case Rule::Flag:
            // Only a real JSON boolean counts; the text "true" or the number 1 takes the fallback.
            if (value && value->is_boolean()) return value->get<bool>();
            return field.flag_fallback;
        case Rule::StartAt: {
            const double v = layout_number(value);
            // Rounds down to a whole page number, but never below 1: 2.7 gives 2, and 0.4 would
            // give 0 and is raised to 1.
            return stored_number(v > 0 && std::isfinite(v) ? std::max(std::floor(v), 1.0) : 1.0);
        }
    }
    return nullptr;
}

// Keeps a custom size only as a whole: both sides must be JSON numbers above zero, or the result
// is null. Unlike the table's numbers, a side given as text is refused. An unknown unit does not
// discard the size but becomes inches. The preset plays no part, so a size survives while another
// preset is chosen.
Json normalize_custom_trim_size(const Json& input) {
    const Json* custom = find_path(input, {"customTrimSize"});
    if (!custom || !custom->is_object()) return nullptr;
    const auto width = custom->find("width");
    const auto height = custom->find("height");
    if (width == custom->end() || !width->is_number() || height == custom->end() || !height->is_number()) {
        return nullptr;
    }
    const double w = width->get<double>();
    const double h = height->get<double>();
    // Written as a negated test so that NaN, which compares false with everything, is refused too.
    if (!(w > 0) || !(h > 0)) return nullptr;
    Json out = Json::object();
    out["width"] = stored_number(w);
    out["height"] = stored_number(h);
    const auto unit = custom->find("unit");
    const bool known = unit != custom->end() && unit->is_string() &&
                       (unit->get_ref<const std::string&>() == "in" || unit->get_ref<const std::string&>() == "mm");
    out["unit"] = known ? unit->get<std::string>() : std::string("in");
    return out;
}

fs::path settings_path_of(const fs::path& project) {
    return project / project::kMetadataFolder / kLayoutSettingsFile;
}

}  // namespace

// Gives 0 for a missing value, a boolean, null or text that is no decimal number, so callers
// cannot tell these from a real 0. The result may be infinite or NaN, since texts such as "inf"
// are accepted.
double layout_number(const Json* value) {
    if (!value) return 0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return parse_decimal_text(value->get_ref<const std::string&>()).value_or(0);
    return 0;
}

std::string layout_choice_or_default(const Json& value, std::initializer_list<std::string_view> path,
                                     std::initializer_list<std::string_view> allowed, std::string_view fallback) {
    return choice_of(find_path(value, path), std::span<const std::string_view>(allowed.begin(), allowed.size()),
                     fallback);
}

// An empty text counts as missing and gives the fallback, but one made only of blanks is kept as
// it stands.
std::string layout_text_or_default(const Json& value, std::initializer_list<std::string_view> path,
                                   std::string_view fallback) {
    const Json* at = find_path(value, path);
    if (at && at->is_string() && !at->get_ref<const std::string&>().empty()) return at->get<std::string>();
    return std::string(fallback);
}

// Leaves out customTrimSize, whereas normalized settings always have that key, as null when no
// valid size was sent.
Json default_book_layout_settings() {
    Json out = Json::object();
    out["trimSizePreset"] = "6x9";
    for (const Field& field : kFields) out[field.group][field.key] = default_value(field);
    return out;
}

Json normalize_book_layout_settings(Json value) {
    const Json input = std::move(value);
    Json out = Json::object();
    out["trimSizePreset"] = choice_of(find_path(input, {"trimSizePreset"}), kTrimPresets, "6x9");
    out["customTrimSize"] = normalize_custom_trim_size(input);
    // The group's object is created the first time one of its rows is written, so no group needs
    // setting up beforehand.
    for (const Field& field : kFields) out[field.group][field.key] = normalize_field(input, field);
    return out;
}

std::string layout_settings_file_text(const Json& settings) {
    // Indents by two spaces and keeps non-ASCII letters as they are. Invalid UTF-8 is written as
    // replacement characters, where the default handler would throw.
    return settings.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<BookLayoutSettingsResult, std::string> get_book_layout_settings(std::string projectPath) {
    auto project = project::resolve_project_path(projectPath);
    if (!project) return std::unexpected(project.error());
    const fs::path path = settings_path_of(*project);
    // Starts from the defaults, which stand unless a file is found and parsed below.
    BookLayoutSettingsResult result{default_book_layout_settings(), core::path_text(path)};
    std::error_code error;
    if (fs::exists(path, error)) {
        auto text = core::read_utf8_file(path);
        // A file that exists but cannot be read is an error, so its settings are not mistaken for
        // the defaults.
        if (!text) return std::unexpected(text.error());
        // Runs before the parse, so that excessive nesting is reported instead of passing for a
        // broken file.
        if (core::json_nesting_exceeds(*text))
            return std::unexpected("The layout settings file " + core::path_text(path) +
                                   " is nested too deeply to read.");
        // A broken file reads as the defaults and stays as it is until the next save.
        if (auto parsed = core::parse_json_bounded(*text)) result.settings = std::move(*parsed);
    }
    return result;
}

std::expected<BookLayoutSettingsResult, std::string> save_book_layout_settings(SaveBookLayoutSettingsRequest request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    // Comes before any normalizing or writing, so a refused path leaves the disk as it was. The
    // write below uses this checked path.
    auto checked = project::metadata_file_path(*project, kLayoutSettingsFile);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const fs::path path = settings_path_of(*project);
    Json settings = normalize_book_layout_settings(std::move(request.settings));
    if (auto written = core::replace_file_atomically(*checked, layout_settings_file_text(settings)); !written) {
        return std::unexpected(written.error());
    }
    // Returns the normalized settings, not the ones sent, so the caller sees the values that were
    // written. They are moved only after the file text has been made from them.
    return BookLayoutSettingsResult{std::move(settings), core::path_text(path)};
}

}  // namespace folionest::layout
