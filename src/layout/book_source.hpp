#pragma once
// The whole book as one Typst source: page set-up, typography, title page,
// contents, page numbering and every unit with its opening.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "layout/collection.hpp"
#include "layout/image_layouts.hpp"
#include "layout/smart_punctuation.hpp"
#include "layout/typst_markup.hpp"

namespace folionest::layout {

// The image layouts of one document (its relative path), or why they are
// unavailable.
using ImageLayoutLookup =
    std::function<std::expected<std::vector<ImageLayout>, std::string>(std::string_view document_path)>;

std::string format_typst_length(double value, std::string_view unit);
std::string paragraph_leading_em(double line_height);
std::string primary_font_family(std::string_view font_list);
// The primary family of a font setting and, for a face the form offers, the
// free faces that stand in for it, in the order Typst tries them.
std::vector<std::string> typst_font_families(std::string_view font_list);
// The whole list a face setting gives Typst: those, then the faces that draw
// Chinese, Japanese and Korean (in the forms of the book's language) and
// emoji. A face without stand-ins of its kind gets Typst's own serif before
// them.
std::vector<std::string> typst_font_list(std::string_view font_list, const std::optional<BookLanguage>& language);
// Whether a book in this language sets the character in its CJK face
// though the faces before it have it (ellipsis, dashes and quotes in a
// Chinese, Japanese or Korean book).
bool prints_in_cjk_face(char32_t c, const std::optional<BookLanguage>& language);

// What the source is written with besides the settings and the units.
struct BookSourceOptions {
    // The book's language tag; none when empty or unreadable.
    std::string_view language;
    // Where the styles the printed text asks of the faces are noted, when given.
    PrintedStyleUse* styles = nullptr;
    // Where a warning is added for each picture that prints as a box.
    std::vector<std::string>* picture_warnings = nullptr;
};

// Reads each unit's layouts through `lookup`.
std::string generate_book_typst_source(const std::filesystem::path& book_root, const Json& settings,
                                       const std::vector<BookPreviewUnit>& units, std::string_view title,
                                       std::string_view author, const ImageLayoutLookup& lookup);
std::string generate_book_typst_source(const std::filesystem::path& book_root, const Json& settings,
                                       const std::vector<BookPreviewUnit>& units, std::string_view title,
                                       std::string_view author, const ImageLayoutLookup& lookup,
                                       const BookSourceOptions& options);
// Reads each unit's layouts from the book's store, one opening per unit.
std::string generate_book_typst_source(const std::filesystem::path& book_root, const Json& settings,
                                       const std::vector<BookPreviewUnit>& units, std::string_view title,
                                       std::string_view author);

}  // namespace folionest::layout
