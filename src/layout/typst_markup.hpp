#pragma once
// Manuscript Markdown as Typst markup, read block by block by the Markdown
// parser: headings, paragraphs with their emphasis, code and footnotes,
// lists, quotes, tables, code blocks, the text of HTML blocks, images and
// image embeds. Every text goes in as a string literal, so nothing of the
// writer's text is read as Typst markup; its typewriter quotes, dashes and
// ellipses print as a typesetter sets them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/image_layouts.hpp"
#include "layout/smart_punctuation.hpp"

namespace folionest::layout {

struct ImageSizeSpec {
    std::string raw;
    std::string width;
    std::optional<std::string> height;
};

// A double-quoted Typst string; control characters as \n, \r, \t or \u{X}.
std::string typst_string_literal(std::string_view text);

// The pictures of one preview: `assets/images` is walked once (on the first
// picture line that needs it) into file names and their sorted paths, and
// each picture file is checked once before Typst sees it.
class PreviewPictures {
public:
    explicit PreviewPictures(std::filesystem::path book_root);
    // Every regular file of that name below `assets/images`, sorted by path;
    // none when the walk failed.
    const std::vector<std::filesystem::path>& named(const std::string& file_name);
    // Why the picture (a canonical path inside the book) cannot be typeset,
    // or none when it can.
    const std::optional<std::string>& problem(const std::filesystem::path& file);

private:
    std::filesystem::path root_;
    bool walked_ = false;
    std::map<std::string, std::vector<std::filesystem::path>> by_name_;
    std::map<std::filesystem::path, std::optional<std::string>> problems_;
};

// Why Typst could not place this picture file, or none: its name must give a
// format Typst reads, its content must be that format, whole and within the
// picture layer's size bound, and an SVG's linked files must be usable
// pictures inside the book folder `root`.
std::optional<std::string> print_picture_problem(const std::filesystem::path& file, const std::filesystem::path& root);

// The characters beyond ASCII that text of one style prints, each once, in
// the order of their first use.
struct StyleCharacters {
    std::vector<char32_t> used;
    std::vector<bool> seen;
    void add(std::string_view text);
};

// The styles printed text asks of a face; regular text always.
struct FaceStyleUse {
    bool italic = false;
    bool bold = false;
    bool bold_italic = false;
    StyleCharacters regular_text, italic_text, bold_text, bold_italic_text;
};
struct PrintedStyleUse {
    FaceStyleUse body;
    FaceStyleUse heading;
};

// A picture that prints as a box: its name as written, and why Typst cannot
// place the file (empty when there is no such file).
struct UnplacedPicture {
    std::string name;
    std::string problem;
};

// A chapter's title heading as it prints: over the chapter, with its
// notes, and in the contents, without them.
struct TitleMarkup {
    std::string title;
    std::string entry;
};

// What a unit's body prints with besides its text.
struct BodyOptions {
    // The block a thematic break of the body becomes (the book's scene
    // break); the default marker when empty.
    std::string_view scene_break;
    // The book's quotes; English ones when none.
    const QuoteMarks* quotes = nullptr;
    // Where the styles the body uses are noted, when given.
    PrintedStyleUse* styles = nullptr;
    // Where the pictures that print as boxes are noted, when given.
    std::vector<UnplacedPicture>* unplaced = nullptr;
    // When given, the body opens with the chapter's title heading: it is set
    // here instead of in the body.
    TitleMarkup* title = nullptr;
    // The book's language reads right to left.
    bool right_to_left = false;
};

std::string typst_body_markup(const std::filesystem::path& book_root, std::string_view document_path,
                              std::string_view text, bool drop_cap, const std::vector<ImageLayout>& layouts);
// `scene_break` is the block a thematic break of the body becomes (the
// book's scene break); the default marker when empty.
std::string typst_body_markup(const std::filesystem::path& book_root, std::string_view document_path,
                              std::string_view text, bool drop_cap, const std::vector<ImageLayout>& layouts,
                              PreviewPictures& pictures, std::string_view scene_break = {});
// The body opens a unit: its first paragraph is set flush left, as is the
// first after each scene break.
std::string typst_body_markup(const std::filesystem::path& book_root, std::string_view document_path,
                              std::string_view text, bool drop_cap, const std::vector<ImageLayout>& layouts,
                              PreviewPictures& pictures, const BodyOptions& options);

std::optional<ImageSizeSpec> parse_image_size_spec(std::string_view text);
std::optional<std::string> parse_image_length(std::string_view text, std::optional<std::string_view> default_unit);
std::optional<std::string> typst_image_length(std::string_view length);
std::string typst_image_layout_block(std::string_view image_call, std::string_view caption, const ImageLayout& row);
std::string last_path_segment(std::string_view text);

}  // namespace folionest::layout
