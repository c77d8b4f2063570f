/*
 * Turns a list of annotation types into one with unique, checked codes, labels filled in where
 * missing and upper-case hex colours. normalize_prose_annotation_types hands each entry, with one
 * shared set of seen codes, to clean_annotation_type, which either drops the entry or repairs its
 * fields. If no entry survives, the default list takes over.
 */
#include "preferences/annotation_types.hpp"

#include "core/text.hpp"
#include "project/titles.hpp"

namespace folionest::preferences {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts only a number sign with six hex digits: " #b88a3a " becomes "#B88A3A", while "#abc" is
// too short and gets the fallback colour.
std::string clean_hex(std::string_view hex) {
    std::string_view text = core::trim(hex);
    bool ok = text.size() == 7 && text[0] == '#';
    for (std::size_t i = 1; ok && i < text.size(); ++i) ok = is_hex_digit(text[i]);
    if (!ok) return "#B88A3A";
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

// Other characters are dropped and not replaced, so "@My Note!" becomes "mynote".
std::string normalize_annotation_code(std::string_view code) {
    std::string_view text = core::trim(code);
    while (!text.empty() && text.front() == '@') text.remove_prefix(1);
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out.push_back(c);
    }
    return out;
}

std::string annotation_label_for_code(std::string_view code) {
    for (const auto& row : default_prose_annotation_types())
        if (row.code == code) return row.meaning;
    std::string out;
    std::size_t start = 0;
    while (start <= code.size()) {
        std::size_t end = code.find_first_of("-_", start);
        if (end == std::string_view::npos) end = code.size();
        std::string piece(code.substr(start, end - start));
        // Neighbouring separators give empty pieces, which are skipped: with no default row for
        // it, "dark--red_ink" becomes "Dark Red Ink".
        if (!piece.empty()) {
            if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
            if (!out.empty()) out.push_back(' ');
            out += piece;
        }
        start = end + 1;
    }
    return out;
}

std::optional<ProseAnnotationType> clean_annotation_type(const ProseAnnotationType& entry,
                                                         std::set<std::string>& seen) {
    std::string code = normalize_annotation_code(entry.code);
    if (!core::is_identifier(code)) return std::nullopt;
    // The set holds cleaned codes, so "@Pace" and "pace" collide and the first entry wins.
    if (!seen.insert(code).second) return std::nullopt;
    ProseAnnotationType out;
    out.meaning = std::string(core::trim(entry.meaning));
    if (out.meaning.empty()) out.meaning = annotation_label_for_code(code);
    out.colorName = std::string(core::trim(entry.colorName));
    out.hex = clean_hex(entry.hex);
    // Moved last, because the label above may still be built from it.
    out.code = std::move(code);
    return out;
}

std::vector<ProseAnnotationType> normalize_prose_annotation_types(const std::vector<ProseAnnotationType>& types) {
    std::set<std::string> seen;
    std::vector<ProseAnnotationType> out;
    for (const auto& entry : types)
        if (auto cleaned = clean_annotation_type(entry, seen)) out.push_back(std::move(*cleaned));
    if (out.empty()) return default_prose_annotation_types();
    return out;
}

}  // namespace folionest::preferences
