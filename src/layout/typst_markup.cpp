// The Typst writer's entry points: a unit's Markdown parsed and written as
// Typst markup, and the string literals every text goes in as.
#include "layout/typst_markup.hpp"

#include "layout/typst_writer.hpp"

namespace folionest::layout {

namespace fs = std::filesystem;

namespace typst_detail {

// The "#" steps from markup into code, so the result can only be put where Typst reads markup,
// such as between square brackets.
std::string text_call(std::string_view text) {
    return "#folionest-text(" + typst_string_literal(text) + ")";
}

}  // namespace typst_detail

void StyleCharacters::add(std::string_view text) { core::add_new_non_ascii_characters(text, seen, used); }

std::string typst_string_literal(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Room for the text and its two quotes; escapes may still make it grow.
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // As unsigned values the bytes of multibyte characters are 0x80 and above, so they miss
        // the control character test below and pass through whole.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    // Typst knows no \b, \f or \u00XX: its own \u{X} form.
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}


std::string typst_body_markup(const fs::path& book_root, std::string_view document_path, std::string_view text,
                              bool drop_cap, const std::vector<ImageLayout>& layouts) {
    // These pictures last for this one call, so the folder walk and file checks are not shared. A
    // caller with several bodies to write should keep one PreviewPictures and pass it to the other
    // overloads.
    PreviewPictures pictures(book_root);
    return typst_body_markup(book_root, document_path, text, drop_cap, layouts, pictures);
}

std::string typst_body_markup(const fs::path& book_root, std::string_view document_path, std::string_view text,
                              bool drop_cap, const std::vector<ImageLayout>& layouts, PreviewPictures& pictures,
                              std::string_view scene_break) {
    BodyOptions options;
    // Only a view is stored, so the caller's text must last until the call returns, which it does
    // here.
    options.scene_break = scene_break;
    return typst_body_markup(book_root, document_path, text, drop_cap, layouts, pictures, options);
}

std::string typst_body_markup(const fs::path& book_root, std::string_view document_path, std::string_view text,
                              bool drop_cap, const std::vector<ImageLayout>& layouts, PreviewPictures& pictures,
                              const BodyOptions& options) {
    // Embeds are rewritten and div fences removed while the text is still raw Markdown; the parser
    // then sees only the result. The tree is held here while the writer reads it.
    const core::MarkdownNode doc = core::parse_markdown(typst_detail::without_div_fences(typst_detail::rewrite_embeds(text)));
    return typst_detail::BodyWriter(book_root, document_path, drop_cap, layouts, pictures, options).write(doc);
}

}  // namespace folionest::layout
