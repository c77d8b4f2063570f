// A picture's size and alignment as written after its name ("|50%",
// "|300x200px"), and as Typst lengths and layout rows.
#include "layout/typst_writer.hpp"

namespace folionest::layout::typst_detail {

std::string alignment_word(std::string_view alignment) {
    if (alignment == "right") return "right";
    if (alignment == "left") return "left";
    return "center";
}

bool is_unit_word(std::string_view unit) {
    return unit == "%" || unit == "px" || unit == "in" || unit == "mm" || unit == "cm" || unit == "pt";
}


}  // namespace folionest::layout::typst_detail

namespace folionest::layout {

namespace fs = std::filesystem;

// A length is a plain positive number and one of the known units. A sign, a second dot, a zero or
// a strange unit gives none rather than a guess.
std::optional<std::string> parse_image_length(std::string_view text, std::optional<std::string_view> default_unit) {
    text = core::trim(text);
    if (text.empty()) return std::nullopt;
    if (!((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return std::nullopt;
    std::size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    const std::string number(text.substr(0, end));
    char* parsed_end = nullptr;
    const double value = std::strtod(number.c_str(), &parsed_end);
    // strtod stops at the first character it cannot use, so "1.2.3" ends after "1.2" and fails the
    // pointer check, as does a lone ".". The negated comparison refuses zero.
    if (parsed_end != number.c_str() + number.size() || !(value > 0)) return std::nullopt;
    std::string unit = core::ascii_lower(core::trim(text.substr(end)));
    if (unit.empty()) unit = default_unit ? std::string(*default_unit) : std::string("px");
    if (!typst_detail::is_unit_word(unit)) return std::nullopt;
    // The digits are kept as typed, so no rounding or number formatting gets into the markup.
    return number + unit;
}

std::optional<ImageSizeSpec> parse_image_size_spec(std::string_view text) {
    text = core::trim(text);
    if (text.empty()) return std::nullopt;
    // "300x200px" splits into "300" and "200px". With no "x" the whole text is the width and the
    // height stays unset.
    const std::size_t x = text.find('x');
    const std::string_view width_text = x == std::string_view::npos ? text : text.substr(0, x);
    const std::string_view height_text = x == std::string_view::npos ? std::string_view{} : text.substr(x + 1);
    auto width = parse_image_length(width_text, std::nullopt);
    if (!width) return std::nullopt;
    ImageSizeSpec spec{std::string(text), *width, std::nullopt};
    if (!core::trim(height_text).empty()) {
        std::size_t digits = 0;
        while (digits < width->size() && (((*width)[digits] >= '0' && (*width)[digits] <= '9') || (*width)[digits] == '.'))
            ++digits;
        // What follows the width's digits is its unit, and a height without one takes it: "50%x30"
        // gives "50%" and "30%".
        auto height = parse_image_length(height_text, std::string_view(*width).substr(digits));
        if (!height) return std::nullopt;
        spec.height = std::move(*height);
    }
    return spec;
}

std::optional<std::string> typst_image_length(std::string_view length) {
    // Pixels become points one for one, so "300px" gives "300pt"; the other units go through
    // unchanged.
    if (length.ends_with("px")) return std::string(core::trim(length.substr(0, length.size() - 2))) + "pt";
    for (std::string_view unit : {"%", "in", "mm", "cm", "pt"}) {
        if (length.ends_with(unit)) return std::string(length);
    }
    return std::nullopt;
}

std::string typst_image_layout_block(std::string_view image_call, std::string_view caption, const ImageLayout& row) {
    const std::int64_t w = row.widthPercent;
    // Only these four widths are honoured; 50, for one, becomes 100.
    const std::int64_t width = (w == 35 || w == 60 || w == 80 || w == 100) ? w : 100;
    const std::string_view trimmed = core::trim(caption);
    const std::string caption_part =
        trimmed.empty() ? std::string() : "#v(0.25em)\n#align(center)[" + typst_detail::text_call(trimmed) + "]";
    // The outer block spans the text area so that the alignment has room to move the narrower
    // inner block. The "#" is added here, so image_call must come without one.
    return "#block(width: 100%)[#align(" + typst_detail::alignment_word(row.alignment) + ")[#block(width: " +
           std::to_string(width) + "%)[#" + std::string(image_call) + "\n" + caption_part + "]]]";
}

std::string last_path_segment(std::string_view text) {
    const auto parts = core::split_on(text, '/');
    // Walking from the end skips blank segments, so "a/b/" gives "b". Text with nothing but
    // slashes comes back whole.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const std::string_view part = core::trim(*it);
        if (!part.empty()) return std::string(part);
    }
    return std::string(text);
}

}  // namespace folionest::layout
