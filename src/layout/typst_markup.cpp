#include "layout/typst_markup.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <list>
#include <set>
#include <tuple>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "core/atomic_file.hpp"
#include "core/html_tags.hpp"
#include "core/markdown.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "images/picture.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"

namespace folionest::layout {

namespace {

namespace fs = std::filesystem;
using core::trim;

constexpr std::string_view kMissingBoxHead =
    "#block(stroke: 0.8pt + rgb(\"#B85C5C\"), fill: rgb(\"#F8E7E4\"), inset: 8pt, radius: 2pt)[#text(fill: "
    "rgb(\"#8D2F2F\"), weight: \"bold\")[Missing image asset: #folionest-text(";
constexpr std::string_view kMissingBoxMiddle =
    ")]#linebreak()#text(fill: rgb(\"#8D2F2F\"), size: 8pt)[Expected in project assets: #folionest-text(";
constexpr std::string_view kUnusableBoxHead =
    "#block(stroke: 0.8pt + rgb(\"#B85C5C\"), fill: rgb(\"#F8E7E4\"), inset: 8pt, radius: 2pt)[#text(fill: "
    "rgb(\"#8D2F2F\"), weight: \"bold\")[Unusable image asset: #folionest-text(";
constexpr std::string_view kUnusableBoxMiddle = ")]#linebreak()#text(fill: rgb(\"#8D2F2F\"), size: 8pt)[#folionest-text(";

std::string text_call(std::string_view text) {
    return "#folionest-text(" + typst_string_literal(text) + ")";
}

std::string rewrite_embeds(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find("![[", pos);
        if (open == std::string_view::npos) break;
        out += text.substr(pos, open - pos);
        const std::size_t close = text.find("]]", open + 3);
        if (close == std::string_view::npos) {
            pos = open;
            break;
        }
        const std::string_view inner = text.substr(open + 3, close - open - 3);
        const std::size_t bar = inner.find('|');
        const std::string target = project::clean_link_target(bar == std::string_view::npos ? inner : inner.substr(0, bar));
        const std::string_view suffix = bar == std::string_view::npos ? std::string_view{} : inner.substr(bar + 1);
        if (target.empty()) {
            out += text.substr(open, close + 2 - open);
        } else {
            std::string alt;
            if (auto size = parse_image_size_spec(suffix)) {
                alt = last_path_segment(target) + "|" + size->raw;
            } else {
                alt = std::string(trim(suffix));
                if (alt.empty()) alt = last_path_segment(target);
            }
            // The parser reads the alt text as written and the target whole.
            std::string escaped;
            for (char c : alt) {
                if (std::ispunct(static_cast<unsigned char>(c))) escaped += '\\';
                escaped += c;
            }
            std::string destination;
            if (target.find_first_of("<>") == std::string::npos) {
                destination = "<" + target + ">";
            } else {
                for (char c : target) {
                    if (c == '(' || c == ')' || c == '<' || c == '>') destination += '\\';
                    destination += c;
                }
            }
            out += "![" + escaped + "](" + destination + ")";
        }
        pos = close + 2;
    }
    out += text.substr(pos);
    return out;
}

bool inside_folder(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::optional<fs::path> first_asset_candidate(const std::vector<fs::path>& candidates, const fs::path& root) {
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        fs::path canonical = fs::canonical(candidate, ec);
        if (ec) continue;
        if (inside_folder(canonical, root)) return canonical;
    }
    return std::nullopt;
}

struct FoundImage {
    fs::path file;     // canonical, inside the book folder
    std::string text;  // the path as book.typ reads it
};

// "harbour%20view.png" as the file's name: how CommonMark writes a space
// in an address. None when the target holds no escape, or a broken one.
std::optional<std::string> percent_decoded(std::string_view target) {
    if (target.find('%') == std::string_view::npos) return std::nullopt;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            out += target[i];
            continue;
        }
        if (i + 2 >= target.size()) return std::nullopt;
        const int high = hex(target[i + 1]);
        const int low = hex(target[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!core::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// The image file for a target.
std::optional<FoundImage> find_image_file(const fs::path& book_root, std::string_view document_path,
                                          std::string_view target, PreviewPictures& pictures) {
    if (target.empty() || project::is_external_asset_ref(target)) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(book_root, ec);
    if (ec) return std::nullopt;
    if (!project::validate_relative_path(document_path, "Document path")) return std::nullopt;
    // "../" steps are allowed: editors link pictures relative to the
    // chapter's own folder. Whatever is found must still lie in the book.
    const std::string target_slashes = project::forward_slashes(target);
    if (target_slashes.starts_with('/') || fs::path(target_slashes).is_absolute() ||
        (target_slashes.size() >= 2 && target_slashes[1] == ':'))
        return std::nullopt;
    bool steps_up = false;
    for (std::string_view part : core::split_on(target_slashes, '/'))
        if (part == "..") steps_up = true;
    const std::string file_name = fs::path(target_slashes).filename().string();
    if (!core::is_valid_utf8(file_name)) return std::nullopt;

    std::vector<fs::path> candidates;
    const auto document_folder = project::parent_relative_path(project::forward_slashes(document_path));
    if (!steps_up) candidates.push_back(project::join_relative(root, target_slashes));
    if (document_folder) candidates.push_back(project::join_relative(root / *document_folder, target_slashes));
    const auto& named = pictures.named(file_name);
    candidates.insert(candidates.end(), named.begin(), named.end());
    candidates.push_back(root / "00-metadata" / file_name);

    auto found = first_asset_candidate(candidates, root);
    if (!found) return std::nullopt;
    std::string text;
    if (inside_folder(*found, root)) {
        text = "../../../" + core::path_text(found->lexically_relative(root));
    } else {
        text = core::path_text(*found);
    }
    return FoundImage{*found, core::replace_all(text, "\\", "/")};
}

std::optional<images::PictureFormat> format_of_extension(const fs::path& file) {
    const std::string ext = core::ascii_lower(file.extension().string());
    if (ext == ".png") return images::PictureFormat::png;
    if (ext == ".jpg" || ext == ".jpeg") return images::PictureFormat::jpeg;
    if (ext == ".gif") return images::PictureFormat::gif;
    if (ext == ".webp") return images::PictureFormat::webp;
    if (ext == ".svg") return images::PictureFormat::svg;
    if (ext == ".pdf") return images::PictureFormat::pdf;
    return std::nullopt;
}

std::optional<std::string> picture_file_problem(const fs::path& file, const fs::path& root, bool allow_svg);

// Typst loads an SVG's linked pictures itself, relative to the SVG and only
// inside the book folder.
std::optional<std::string> svg_link_problem(const fs::path& svg, std::string_view link, const fs::path& root) {
    const std::string refused = "The SVG picture links to " + std::string(link) + ", which is not a usable picture inside the book.";
    const std::size_t colon = link.find(':');
    if (colon != std::string_view::npos && link.find('/') > colon) return refused;  // a scheme
    if (link.starts_with('/') || link.starts_with('\\')) return refused;
    std::error_code ec;
    const fs::path target = fs::canonical(svg.parent_path() / fs::path(std::string(link)), ec);
    if (ec || !inside_folder(target, root) || !fs::is_regular_file(target, ec)) return refused;
    if (picture_file_problem(target, root, false)) return refused;
    return std::nullopt;
}

std::optional<std::string> picture_file_problem(const fs::path& file, const fs::path& root, bool allow_svg) {
    const auto expected = format_of_extension(file);
    if (!expected || (!allow_svg && *expected == images::PictureFormat::svg))
        return std::string("Pictures in print must be PNG, JPEG, GIF, WebP, SVG or PDF files.");
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return core::io_error_text(ec);
    if (size > images::kMaxDecodedPictureBytes) return std::string("The picture file is larger than 512 MiB.");
    auto bytes = core::read_file_bytes(file);
    if (!bytes) return bytes.error();
    auto summary = images::inspect_picture(*bytes);
    if (!summary) return summary.error();
    if (summary->format != *expected) {
        return "The file holds a " + std::string(images::picture_format_name(summary->format)) +
               " picture, but its name says " + std::string(images::picture_format_name(*expected)) + ".";
    }
    for (const std::string& link : summary->links)
        if (auto problem = svg_link_problem(file, link, root)) return problem;
    return std::nullopt;
}

std::string alignment_word(std::string_view alignment) {
    if (alignment == "right") return "right";
    if (alignment == "left") return "left";
    return "center";
}

// `alt_part` is the picture's alt text as the parser read it, with any size
// suffix; `url` its destination.
std::string image_block(const fs::path& book_root, std::string_view document_path, std::string_view alt_part,
                        std::string_view url, const std::vector<ImageLayout>& layouts, PreviewPictures& pictures,
                        const QuoteMarks& marks, std::vector<UnplacedPicture>* unplaced) {
    const std::string target = project::clean_link_target(url);

    std::string alt;
    std::optional<ImageSizeSpec> size;
    const std::size_t bar = alt_part.rfind('|');
    if (bar != std::string_view::npos) size = parse_image_size_spec(alt_part.substr(bar + 1));
    alt = std::string(trim(size ? alt_part.substr(0, bar) : alt_part));

    const ImageLayout* row = nullptr;
    for (const ImageLayout& layout : layouts) {
        if (project::clean_link_target(layout.imageSrc) == target) {
            row = &layout;
            break;
        }
    }
    const std::string caption = row ? row->caption.value_or("") : alt;

    std::string name(trim(trim(target).empty() ? std::string_view(caption) : std::string_view(target)));
    if (name.empty()) name = "unknown image asset";
    const std::string literal = typst_string_literal(name);
    const auto aligned = [&](std::string box) {
        return row ? "#align(" + alignment_word(row->alignment) + ")[" + box + "]" : box;
    };
    // The address is looked for as decoded first; a file whose name holds a
    // percent sign as typed is still found.
    auto found = find_image_file(book_root, document_path, percent_decoded(target).value_or(target), pictures);
    if (!found && percent_decoded(target)) found = find_image_file(book_root, document_path, target, pictures);
    if (found) {
        if (const auto& problem = pictures.problem(found->file)) {
            if (unplaced) unplaced->push_back({name, *problem});
            return aligned(std::string(kUnusableBoxHead) + literal + std::string(kUnusableBoxMiddle) +
                           typst_string_literal(*problem) + ")]]");
        }
        // The picture and its caption together fit the text area: the
        // picture gets the height the caption leaves.
        const std::string printed = smart_punctuation(trim(caption), marks);
        std::vector<std::string> args{typst_string_literal(found->text)};
        if (!printed.empty()) {
            args.push_back(row ? "caption: [" + text_call(printed) + "], gap: 0.25em"
                               : "caption: [Figure 99: " + text_call(printed) + "]");
        }
        if (row) {
            args.emplace_back("width: 100%");
        } else if (size) {
            if (auto w = typst_image_length(size->width)) args.push_back("width: " + *w);
            if (size->height) {
                if (auto h = typst_image_length(*size->height)) {
                    args.push_back("height: " + *h);
                    args.emplace_back("fit: \"contain\"");
                }
            }
        }
        const std::string call = "folionest-picture(" + core::join(args, ", ") + ")";
        if (row) return typst_image_layout_block(call, printed, *row);
        if (!printed.empty()) return "#figure(" + call + ", caption: [" + text_call(printed) + "])";
        return "#figure(" + call + ")";
    }
    if (unplaced) unplaced->push_back({name, std::string()});
    return aligned(std::string(kMissingBoxHead) + literal + std::string(kMissingBoxMiddle) + literal + ")]]");
}

bool is_unit_word(std::string_view unit) {
    return unit == "%" || unit == "px" || unit == "in" || unit == "mm" || unit == "cm" || unit == "pt";
}

using core::MarkdownNode;
using core::MarkdownNodeType;

bool is_markdown_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Pandoc's fenced div lines (":::" with or without attributes) go; code
// fences keep their lines.
std::string without_div_fences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string fence;  // the open code fence's characters
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        std::size_t indent = 0;
        while (indent < line.size() && indent < 4 && line[indent] == ' ') ++indent;
        const std::string_view body = line.substr(indent);
        if (indent < 4 && (body.starts_with("```") || body.starts_with("~~~"))) {
            std::size_t run = 0;
            while (run < body.size() && body[run] == body[0]) ++run;
            if (fence.empty()) fence = std::string(run, body[0]);
            else if (body[0] == fence[0] && run >= fence.size() && trim(body.substr(run)).empty()) fence.clear();
        } else if (fence.empty() && indent < 4 && body.starts_with(":::")) {
            std::size_t run = 0;
            while (run < body.size() && body[run] == ':') ++run;
            std::string_view rest = trim(body.substr(run));
            while (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
            rest = trim(rest);
            const bool attributes = rest.starts_with('{') && rest.ends_with('}');
            const bool word = !rest.empty() && rest.find_first_of(" \t{}") == std::string_view::npos;
            if (rest.empty() || attributes || word) {
                out += line.ends_with('\n') ? "\n" : "";
                continue;
            }
        }
        out += line;
    }
    return out;
}

// "&amp;", "&eacute;", "&#233;" as the parser reads them; anything else as written.
std::string decode_entities(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) break;
        out += text.substr(pos, amp - pos);
        std::size_t end = amp + 1;
        while (end < text.size() && end - amp <= 32 &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '#'))
            ++end;
        if (end < text.size() && text[end] == ';' && end > amp + 1) {
            const std::string_view entity = text.substr(amp, end + 1 - amp);
            const MarkdownNode doc = core::parse_markdown(entity);
            std::string decoded;
            if (doc.children.size() == 1)
                for (const MarkdownNode& n : doc.children.front().children)
                    if (n.type == MarkdownNodeType::text) decoded += n.literal;
            out += decoded.empty() ? std::string(entity) : decoded;
            pos = end + 1;
        } else {
            out += '&';
            pos = amp + 1;
        }
    }
    out += text.substr(pos);
    return out;
}

// Each run of white space as one space, none at the end.
std::string collapse_spaces(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (is_markdown_space(c)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The text of an HTML block, its tags and comments left out; block tags
// part paragraphs.
std::vector<std::string> html_paragraphs(std::string_view html) {
    std::vector<std::string> paragraphs;
    std::string current;
    const auto part = [&] {
        std::string collapsed = collapse_spaces(decode_entities(current));
        if (!collapsed.empty()) paragraphs.push_back(std::move(collapsed));
        current.clear();
    };
    std::size_t pos = 0;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c != '<') {
            current += c;
            ++pos;
            continue;
        }
        if (html.substr(pos).starts_with("<!--")) {
            const std::size_t end = html.find("-->", pos + 4);
            pos = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        // "<sigh>" on a line of its own is the writer's text.
        const std::size_t hidden = core::hidden_html_length(html.substr(pos));
        if (hidden == 0) {
            current += c;
            ++pos;
            continue;
        }
        const std::size_t end = pos + hidden - 1;
        std::string_view tag = html.substr(pos + 1, end - pos - 1);
        if (tag.starts_with('/')) tag.remove_prefix(1);
        std::size_t name_end = 0;
        while (name_end < tag.size() && std::isalnum(static_cast<unsigned char>(tag[name_end]))) ++name_end;
        const std::string name = core::ascii_lower(tag.substr(0, name_end));
        static constexpr std::string_view kBlockTags[] = {"p",  "div", "br", "h1", "h2", "h3", "h4", "h5", "h6",
                                                          "li", "tr",  "blockquote", "section", "hr", "table",
                                                          "ul", "ol",  "center", "figure", "figcaption"};
        if (std::find(std::begin(kBlockTags), std::end(kBlockTags), name) != std::end(kBlockTags)) part();
        else if (name == "td" || name == "th") current += ' ';
        pos = end + 1;
    }
    part();
    return paragraphs;
}

std::string node_plain_text(const MarkdownNode& node) {
    std::string text;
    switch (node.type) {
        case MarkdownNodeType::text:
        case MarkdownNodeType::code: return node.literal;
        case MarkdownNodeType::softbreak:
        case MarkdownNodeType::linebreak: return " ";
        default: break;
    }
    for (const MarkdownNode& child : node.children) text += node_plain_text(child);
    return text;
}

// Where a drop cap's letter is in printed text: the bytes of the opening
// marks before it (quotes, brackets, spaces) and of the letter with its
// accents; 0 for the letter when the text holds marks only.
std::pair<std::size_t, std::size_t> split_initial(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = core::decode_utf8(text, pos);
        if (u_ispunct(static_cast<UChar32>(cp)) || core::is_white_space(cp)) continue;
        while (pos < text.size()) {
            std::size_t next = pos;
            const char32_t mark = core::decode_utf8(text, next);
            if (!u_hasBinaryProperty(static_cast<UChar32>(mark), UCHAR_GRAPHEME_EXTEND)) break;
            pos = next;
        }
        return {at, pos - at};
    }
    return {text.size(), 0};
}

// Whether the letter at `at` is of a script whose letters join their
// neighbours (Arabic, Syriac, N'Ko, Mongolian and their like).
bool joins_letters(std::string_view text, std::size_t at) {
    if (at >= text.size()) return false;
    UErrorCode status = U_ZERO_ERROR;
    const auto script = uscript_getScript(static_cast<UChar32>(core::decode_utf8(text, at)), &status);
    return script == USCRIPT_ARABIC || script == USCRIPT_SYRIAC || script == USCRIPT_NKO ||
           script == USCRIPT_MONGOLIAN || script == USCRIPT_MANDAIC || script == USCRIPT_ADLAM ||
           script == USCRIPT_HANIFI_ROHINGYA;
}

// The bytes of the joined word from `at`: its letters and their marks; 0
// when it has more than a short word's letters.
std::size_t joined_word_length(std::string_view text, std::size_t at) {
    constexpr int kMostLetters = 5;
    int letters = 0;
    std::size_t pos = at;
    while (pos < text.size()) {
        std::size_t next = pos;
        const auto cp = static_cast<UChar32>(core::decode_utf8(text, next));
        const bool mark = u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) || u_charType(cp) == U_FORMAT_CHAR;
        if (!mark && !(u_isalpha(cp) && joins_letters(text, pos))) break;
        if (!mark && ++letters > kMostLetters) return 0;
        pos = next;
    }
    return pos - at;
}

// A line may break after a Chinese or Japanese character, or a closing mark,
// without a space...
bool breaks_after(char32_t cp) {
    const auto lb = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_LINE_BREAK);
    return lb == U_LB_IDEOGRAPHIC || lb == U_LB_CONDITIONAL_JAPANESE_STARTER || lb == U_LB_CLOSE_PUNCTUATION ||
           lb == U_LB_NONSTARTER;
}

// ...but never before a closing mark or a small kana.
bool stays_with_previous(char32_t cp) {
    const auto lb = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_LINE_BREAK);
    return lb == U_LB_CLOSE_PUNCTUATION || lb == U_LB_CLOSE_PARENTHESIS || lb == U_LB_NONSTARTER ||
           lb == U_LB_EXCLAMATION || lb == U_LB_INFIX_NUMERIC || lb == U_LB_CONDITIONAL_JAPANESE_STARTER;
}

// Whether most of a text's letters read right to left, or left to right;
// none when neither has more.
std::optional<bool> mostly_right_to_left(std::string_view text) {
    std::size_t left = 0;
    std::size_t right = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto dir = u_charDirection(static_cast<UChar32>(core::decode_utf8(text, pos)));
        if (dir == U_LEFT_TO_RIGHT) ++left;
        else if (dir == U_RIGHT_TO_LEFT || dir == U_RIGHT_TO_LEFT_ARABIC) ++right;
    }
    if (left == right) return std::nullopt;
    return right > left;
}

// Writes the parsed body as Typst markup. Each run of text goes in through
// `folionest-text` as a string literal; structure becomes Typst's own
// elements.
class BodyWriter {
public:
    BodyWriter(const fs::path& book_root, std::string_view document_path, bool drop_cap,
               const std::vector<ImageLayout>& layouts, PreviewPictures& pictures, const BodyOptions& options)
        : root_(book_root),
          document_(document_path),
          drop_cap_(drop_cap),
          layouts_(layouts),
          pictures_(pictures),
          scene_break_(options.scene_break),
          marks_(options.quotes ? *options.quotes : quote_marks(std::nullopt)),
          smart_(marks_),
          styles_(options.styles),
          unplaced_(options.unplaced),
          title_(options.title),
          right_to_left_(options.right_to_left) {}

    std::string write(const MarkdownNode& doc) {
        for (const MarkdownNode& child : doc.children)
            if (child.type == MarkdownNodeType::footnote_definition)
                notes_.emplace(child.literal, &child);
        std::string out;
        std::size_t first = 0;
        if (title_ && !doc.children.empty() && doc.children.front().type == MarkdownNodeType::heading) {
            chapter_title(doc.children.front());
            first = 1;
        }
        for (std::size_t i = first; i < doc.children.size(); ++i) {
            if (take_table_caption(doc.children, i)) continue;
            top_block(out, doc.children[i]);
        }
        return out;
    }

private:
    // The contents entry is written first, with no notes, so that the
    // title's notes print where the title does.
    void chapter_title(const MarkdownNode& heading) {
        without_notes_ = true;
        title_->entry = heading_inlines(heading);
        without_notes_ = false;
        Nested nested(heading_);
        title_->title = heading_inlines(heading);
    }

    // Blocks of the body itself: paragraphs as "#par[...]", each block ending
    // with a blank line.
    void top_block(std::string& out, const MarkdownNode& node) {
        switch (node.type) {
            case MarkdownNodeType::paragraph: top_paragraph(out, node.children); return;
            case MarkdownNodeType::text: top_paragraph(out, {node}); return;
            case MarkdownNodeType::heading: {
                Nested heading(heading_);
                out += "#heading(level: " + std::to_string(std::clamp(node.level, 1, 4)) + ", outlined: false)[" +
                       heading_inlines(node) + "]\n\n";
                indent_next_ = false;
                return;
            }
            case MarkdownNodeType::footnote_definition: return;
            case MarkdownNodeType::thematic_break:
                // The first paragraph of the next scene opens it flush left.
                flush_next_ = true;
                indent_next_ = false;
                if (scene_break_.empty()) break;
                out += scene_break_;
                return;
            case MarkdownNodeType::html_block:
                for (const std::string& text : html_paragraphs(node.literal)) {
                    MarkdownNode piece;
                    piece.type = MarkdownNodeType::text;
                    piece.literal = text;
                    text_paragraph(out, {&piece});
                }
                return;
            default: break;
        }
        const std::size_t before = out.size();
        block(out, node);
        if (out.size() != before) out += "\n\n";
        indent_next_ = false;
    }

    // Pandoc's table caption: a paragraph that begins with ":" or "Table:"
    // right after a table. It goes into that table's figure.
    static std::optional<std::string_view> caption_start(const MarkdownNode& node) {
        if (node.type != MarkdownNodeType::paragraph || node.children.empty()) return std::nullopt;
        const MarkdownNode& first = node.children.front();
        if (first.type != MarkdownNodeType::text) return std::nullopt;
        std::string_view text = first.literal;
        if (core::starts_with_ascii_ci(text, "table:")) text.remove_prefix(6);
        else if (text.starts_with(':') && (text.size() == 1 || is_markdown_space(text[1]))) text.remove_prefix(1);
        else return std::nullopt;
        return core::trim_start(text);
    }

    // Notes the caption of the table at `i` and answers whether the block at
    // `i` is a caption already taken.
    bool take_table_caption(const std::vector<MarkdownNode>& nodes, std::size_t i) {
        if (i > 0 && nodes[i - 1].type == MarkdownNodeType::table && caption_start(nodes[i])) return true;
        table_caption_ = nullptr;
        if (nodes[i].type == MarkdownNodeType::table && i + 1 < nodes.size() && caption_start(nodes[i + 1]))
            table_caption_ = &nodes[i + 1];
        return false;
    }

    std::string table_caption_markup(const MarkdownNode& caption) {
        std::list<MarkdownNode> copies;
        std::vector<const MarkdownNode*> run;
        for (const MarkdownNode& child : caption.children) run.push_back(&child);
        MarkdownNode& first = copies.emplace_back(caption.children.front());
        first.literal = std::string(*caption_start(caption));
        run.front() = &first;
        if (run.back()->type == MarkdownNodeType::text) {
            MarkdownNode& last = run.size() == 1 ? first : copies.emplace_back(*run.back());
            last.literal = std::string(core::without_heading_attributes(last.literal));
            run.back() = &last;
        }
        trim_run(run);
        return inline_markup(run);
    }

    // A paragraph of the body; its pictures stand as blocks of their own
    // between the text before and after them.
    // The picture an inline stands for: an image, or a link around one.
    static const MarkdownNode* picture_of(const MarkdownNode& node) {
        if (node.type == MarkdownNodeType::image) return &node;
        if (node.type != MarkdownNodeType::link) return nullptr;
        const MarkdownNode* only = nullptr;
        for (const MarkdownNode& child : node.children) {
            if (child.type == MarkdownNodeType::text && trim(child.literal).empty()) continue;
            if (only || child.type != MarkdownNodeType::image) return nullptr;
            only = &child;
        }
        return only;
    }

    std::string picture(const MarkdownNode& image) {
        const std::string alt = node_plain_text(image);
        return image_block(root_, document_, trim(alt).empty() ? image.title : alt, image.url, layouts_, pictures_,
                           marks_, unplaced_);
    }

    void top_paragraph(std::string& out, const std::vector<MarkdownNode>& inlines) {
        std::vector<const MarkdownNode*> run;
        const auto flush = [&] {
            trim_run(run);
            if (!run.empty()) text_paragraph(out, run);
            run.clear();
        };
        std::list<MarkdownNode> trimmed;
        bool after_picture = false;
        for (const MarkdownNode& node : inlines) {
            if (const MarkdownNode* image = picture_of(node)) {
                flush();
                out += picture(*image) + "\n\n";
                // The picture stands between two paragraphs of the text.
                indent_next_ = true;
                after_picture = true;
                continue;
            }
            run.push_back(without_picture_attributes(node, after_picture, trimmed));
            after_picture = false;
        }
        flush();
    }

    // Pandoc's attributes right after a picture ("{width=50%}") are not text.
    static const MarkdownNode* without_picture_attributes(const MarkdownNode& node, bool after_picture,
                                                          std::list<MarkdownNode>& trimmed) {
        if (!after_picture || node.type != MarkdownNodeType::text || !node.literal.starts_with('{')) return &node;
        const std::size_t close = node.literal.find('}');
        if (close == std::string::npos) return &node;
        const std::string_view group = std::string_view(node.literal).substr(0, close + 1);
        if (core::without_heading_attributes(group) == group) return &node;
        MarkdownNode& copy = trimmed.emplace_back(node);
        copy.literal = node.literal.substr(close + 1);
        return &copy;
    }

    // A paragraph of inlines. The drop cap writes the whole paragraph
    // itself; when the paragraph opens with no letter to take, it is written
    // plain, its notes still to print. A paragraph reads in the book's
    // direction unless most of its letters read the other way: a Hebrew
    // word opening an English paragraph does not turn it.
    void text_paragraph(std::string& out, const std::vector<const MarkdownNode*>& run) {
        std::string plain;
        for (const MarkdownNode* node : run) plain += node_plain_text(*node);
        const bool right_to_left = mostly_right_to_left(plain).value_or(right_to_left_);
        std::string written;
        if (drop_cap_) {
            const std::set<std::string> printed = printed_notes_;
            if (const std::string cap = drop_cap(run); !cap.empty()) {
                opened_with_drop_cap(written, cap);
            } else {
                printed_notes_ = printed;
                drop_cap_ = false;
            }
        }
        if (written.empty()) paragraph(written, inline_markup(run));
        if (right_to_left != right_to_left_ && written.ends_with("\n\n")) {
            written.resize(written.size() - 2);
            written = std::string(right_to_left ? "#text(dir: rtl)[" : "#text(dir: ltr)[") + written + "]\n\n";
        }
        out += written;
    }

    void opened_with_drop_cap(std::string& out, const std::string& cap) {
        drop_cap_ = false;
        flush_next_ = false;
        indent_next_ = true;
        out += cap + "\n\n";
    }

    void paragraph(std::string& out, const std::string& markup) {
        if (markup.empty()) return;
        if (flush_next_) {
            out += "#par(first-line-indent: 0pt)[" + markup + "]\n\n";
            flush_next_ = false;
            indent_next_ = false;
            return;
        }
        // Typst indents only a paragraph that follows another one: after a
        // drop cap or a picture the break would not show.
        if (indent_next_) {
            out += "#context par(first-line-indent: (amount: par.first-line-indent.amount, all: true))[" + markup +
                   "]\n\n";
        } else {
            out += "#par[" + markup + "]\n\n";
        }
        indent_next_ = false;
    }

    // The drop cap takes the paragraph's first letter (after any opening
    // marks) and sets the rest word by word, each word with its marks and
    // notes and the space or line break after it, so that it can measure how
    // many words fit beside the letter. Chinese and Japanese text breaks
    // between characters. None when markup comes before the first letter.
    std::string drop_cap(const std::vector<const MarkdownNode*>& given) {
        std::list<MarkdownNode> copies;
        const std::vector<const MarkdownNode*> run = without_span_markup(given, copies);
        smart_.restart();
        Words words{*this};
        split_words(run, words);
        words.end_word("");
        if (words.initial.empty() || words.blocked) return std::string();
        std::string call = "#folionest-drop-cap(" + typst_string_literal(words.lead) + ", " +
                           typst_string_literal(words.initial) + ", (";
        for (const auto& [markup, after] : words.done)
            call += "([" + markup + "], " + typst_string_literal(after) + "), ";
        return call + (words.initial_alone ? "), alone: true)" : "))");
    }

    struct Words {
        BodyWriter& writer;
        // Each word's markup and what follows it: " ", "\n" for a line
        // break, or nothing between two Chinese characters.
        std::vector<std::pair<std::string, std::string>> done;
        std::string lead;
        std::string initial;
        bool blocked = false;
        // The letter is a word of its own ("A man"), not the start of one.
        bool initial_alone = false;
        std::string current;
        std::string text;
        std::vector<std::string_view> styles;
        bool taking() const { return initial.empty() && !blocked; }
        void flush_text() {
            if (text.empty()) return;
            std::string printed = writer.smart_.apply(text);
            text.clear();
            if (taking()) {
                const auto [marks, letter] = split_initial(printed);
                lead += printed.substr(0, marks);
                if (letter == 0) return;
                std::size_t taken = letter;
                if (joins_letters(printed, marks)) {
                    // A joining script's letter cut from its word would
                    // print in its isolated form: the cap is the whole word,
                    // or none when the word is too long to stand as one.
                    taken = joined_word_length(printed, marks);
                    if (taken == 0) {
                        blocked = true;
                        return;
                    }
                }
                initial = printed.substr(marks, taken);
                printed.erase(0, marks + taken);
            }
            if (printed.empty()) return;
            writer.note_style(printed);
            std::string piece = text_call(printed);
            for (auto it = styles.rbegin(); it != styles.rend(); ++it) piece = std::string(*it) + piece + "]";
            current += piece;
        }
        void end_word(std::string_view after) {
            flush_text();
            if (current.empty()) {
                if (done.empty() && !initial.empty() && !after.empty()) initial_alone = true;
                // A space or a line break after the break that follows a
                // closing mark, or a line break after a space, still counts.
                if (!done.empty() && !after.empty() && done.back().second != "\n") done.back().second = after;
                return;
            }
            done.emplace_back(std::move(current), std::string(after));
            current.clear();
        }
        void add_text(std::string_view piece) {
            std::size_t pos = 0;
            while (pos < piece.size()) {
                const std::size_t at = pos;
                const char32_t cp = core::decode_utf8(piece, pos);
                if (cp < 0x80 && is_markdown_space(static_cast<char>(cp))) {
                    end_word(" ");
                    writer.smart_.space();
                    continue;
                }
                text.append(piece.substr(at, pos - at));
                if (breaks_after(cp)) {
                    std::size_t peek = pos;
                    if (pos >= piece.size() || !stays_with_previous(core::decode_utf8(piece, peek))) end_word("");
                }
            }
        }
        void add_markup(const std::string& markup) {
            flush_text();
            if (taking()) blocked = true;
            current += markup;
        }
    };

    void split_words(const std::vector<const MarkdownNode*>& nodes, Words& words) {
        for (const MarkdownNode* node : nodes) {
            std::list<MarkdownNode> copies;
            const std::vector<const MarkdownNode*> children = without_span_markup(children_of(*node), copies);
            const auto styled = [&](std::string_view open, int* depth) {
                if (words.styles.size() >= kMaxNesting) {
                    split_words(children, words);
                    return;
                }
                words.flush_text();
                words.styles.push_back(open);
                if (depth) ++*depth;
                split_words(children, words);
                words.flush_text();
                if (depth) --*depth;
                words.styles.pop_back();
            };
            switch (node->type) {
                case MarkdownNodeType::text: words.add_text(node->literal); break;
                case MarkdownNodeType::softbreak:
                    words.end_word(" ");
                    smart_.space();
                    break;
                case MarkdownNodeType::linebreak:
                    words.end_word("\n");
                    smart_.space();
                    break;
                case MarkdownNodeType::html_inline:
                    if (!core::is_hidden_html(node->literal)) {
                        words.add_text(node->literal);
                    } else if (core::ascii_lower(node->literal).starts_with("<br")) {
                        words.end_word("\n");
                        smart_.space();
                    }
                    break;
                case MarkdownNodeType::code:
                    words.add_markup("#raw(" + typst_string_literal(node->literal) + ")");
                    smart_.pass(node->literal);
                    break;
                case MarkdownNodeType::footnote_reference: words.add_markup(footnote(node->literal)); break;
                case MarkdownNodeType::image: words.add_text(node_plain_text(*node)); break;
                case MarkdownNodeType::emph: styled("#emph[", &emph_); break;
                case MarkdownNodeType::strong: styled("#strong[", &strong_); break;
                case MarkdownNodeType::strikethrough: styled("#strike[", nullptr); break;
                default: split_words(children, words); break;
            }
        }
    }

    // Blocks inside lists, quotes and notes: their paragraphs as plain
    // content, parted by blank lines. Nothing is written for an empty block.
    void block(std::string& out, const MarkdownNode& node) {
        switch (node.type) {
            case MarkdownNodeType::paragraph: {
                std::vector<std::string> parts;
                std::vector<const MarkdownNode*> run;
                const auto flush = [&] {
                    trim_run(run);
                    if (std::string markup = inline_markup(run); !markup.empty()) parts.push_back(std::move(markup));
                    run.clear();
                };
                std::list<MarkdownNode> trimmed;
                bool after_picture = false;
                for (const MarkdownNode& child : node.children) {
                    if (const MarkdownNode* image = picture_of(child)) {
                        flush();
                        parts.push_back(picture(*image));
                        after_picture = true;
                        continue;
                    }
                    run.push_back(without_picture_attributes(child, after_picture, trimmed));
                    after_picture = false;
                }
                flush();
                out += core::join(parts, "\n\n");
                return;
            }
            case MarkdownNodeType::text: out += text_call(printed_text(collapse_spaces(node.literal))); return;
            case MarkdownNodeType::heading: {
                ++strong_;
                out += "#strong[" + heading_inlines(node) + "]";
                --strong_;
                return;
            }
            case MarkdownNodeType::block_quote: {
                if (nesting_ >= kMaxNesting) {
                    out += blocks(node.children);
                    return;
                }
                Nested nested(nesting_);
                out += "#quote(block: true)[#set par(first-line-indent: 0pt)\n" + blocks(node.children) + "]";
                return;
            }
            case MarkdownNodeType::list: {
                if (nesting_ >= kMaxNesting) {
                    std::vector<std::string> items;
                    for (const MarkdownNode& item : node.children)
                        if (std::string text = blocks(item.children); !text.empty()) items.push_back(std::move(text));
                    out += core::join(items, "\n\n");
                    return;
                }
                Nested nested(nesting_);
                out += node.ordered ? "#enum(" : "#list(";
                out += std::string("tight: ") + (node.tight ? "true" : "false");
                if (node.ordered && node.start != 1) out += ", start: " + std::to_string(node.start);
                for (const MarkdownNode& item : node.children)
                    out += ", [" + blocks(item.children, node.tight ? "\n" : "\n\n") + "]";
                out += ")";
                return;
            }
            case MarkdownNodeType::code_block: {
                std::string_view code = node.literal;
                if (code.ends_with('\n')) code.remove_suffix(1);
                out += "#raw(block: true, " + typst_string_literal(code) + ")";
                return;
            }
            case MarkdownNodeType::html_block: {
                std::vector<std::string> parts;
                for (const std::string& text : html_paragraphs(node.literal))
                    parts.push_back(text_call(printed_text(text)));
                out += core::join(parts, "\n\n");
                return;
            }
            case MarkdownNodeType::thematic_break: out += "#folionest-scene-break(\"* * *\")"; return;
            case MarkdownNodeType::table: table(out, node); return;
            default: out += blocks(node.children); return;
        }
    }

    std::string blocks(const std::vector<MarkdownNode>& nodes, std::string_view separator = "\n\n") {
        std::vector<std::string> parts;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const MarkdownNode& node = nodes[i];
            if (node.type == MarkdownNodeType::footnote_definition || take_table_caption(nodes, i)) continue;
            std::string part;
            block(part, node);
            if (!part.empty()) parts.push_back(std::move(part));
        }
        return core::join(parts, separator);
    }

    void table(std::string& out, const MarkdownNode& node) {
        const MarkdownNode* caption = table_caption_;
        table_caption_ = nullptr;
        // A caption line right below the rows, with no blank line between,
        // is read by the parser as one more row of a single cell.
        std::size_t rows = node.children.size();
        MarkdownNode last_line;
        if (!caption && rows > 1 && !node.children.back().header && !node.children.back().children.empty()) {
            const MarkdownNode& row = node.children.back();
            last_line.type = MarkdownNodeType::paragraph;
            last_line.children = row.children.front().children;
            const bool alone = std::all_of(row.children.begin() + 1, row.children.end(),
                                           [](const MarkdownNode& cell) { return cell.children.empty(); });
            if (alone && caption_start(last_line)) {
                caption = &last_line;
                --rows;
            }
        }
        const std::size_t columns = std::max<std::size_t>(node.alignments.size(), 1);
        std::vector<std::string> aligns;
        for (std::size_t i = 0; i < columns; ++i) {
            const auto a = i < node.alignments.size() ? node.alignments[i] : core::TableAlignment::none;
            aligns.emplace_back(a == core::TableAlignment::center  ? "center"
                                : a == core::TableAlignment::right ? "right"
                                                                   : "left");
        }
        std::string call = "table(columns: " + std::to_string(columns) + ", align: (" + core::join(aligns, ", ") +
                           (columns == 1 ? ",)" : ")");
        // The longest words of each column, which no cell can break: the
        // helper sets the table smaller when they cannot stand side by side.
        std::vector<std::vector<std::string>> longest(columns);
        for (std::size_t r = 0; r < rows; ++r) {
            const MarkdownNode& row = node.children[r];
            for (std::size_t c = 0; c < row.children.size() && c < columns; ++c) {
                std::string words = node_plain_text(row.children[c]);
                for (std::string_view word : core::split_on(words, ' ')) {
                    if (word.empty()) continue;
                    auto& kept = longest[c];
                    kept.emplace_back(smart_punctuation(word, marks_));
                    std::ranges::sort(kept, [](const std::string& a, const std::string& b) {
                        return core::utf8_length(a) > core::utf8_length(b);
                    });
                    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
                    if (kept.size() > 2) kept.pop_back();
                }
            }
        }
        std::string widest = "(";
        for (const auto& kept : longest) {
            std::vector<std::string> literals;
            for (const std::string& word : kept) literals.push_back(typst_string_literal(word));
            widest += "(" + core::join(literals, ", ") + (literals.size() == 1 ? ",), " : "), ");
        }
        widest += ")";
        for (std::size_t r = 0; r < rows; ++r) {
            const MarkdownNode& row = node.children[r];
            std::vector<std::string> cells;
            for (const MarkdownNode& cell : row.children) {
                if (cells.size() == columns) break;
                MarkdownNode content;
                content.type = MarkdownNodeType::paragraph;
                content.children = cell.children;
                std::string markup;
                if (row.header) ++strong_;
                block(markup, content);
                if (row.header) --strong_;
                cells.push_back("[" + (row.header && !markup.empty() ? "#strong[" + markup + "]" : markup) + "]");
            }
            while (cells.size() < columns) cells.emplace_back("[]");
            call += row.header ? ", table.header(" + core::join(cells, ", ") + ")" : ", " + core::join(cells, ", ");
        }
        call += ")";
        const std::string printed = caption ? table_caption_markup(*caption) : std::string();
        call = "folionest-table(" + widest + ", " + call + ")";
        out += printed.empty() ? "#folionest-table-keep(" + call + ")"
                               : "#folionest-table-keep(figure(kind: table, caption: [" + printed + "], " + call + "))";
    }

    std::string heading_inlines(const MarkdownNode& node) {
        std::vector<MarkdownNode> copy = node.children;
        // Pandoc's attributes after a heading's text.
        if (!copy.empty() && copy.back().type == MarkdownNodeType::text)
            copy.back().literal = std::string(core::without_heading_attributes(copy.back().literal));
        std::vector<const MarkdownNode*> run;
        for (const MarkdownNode& child : copy) run.push_back(&child);
        trim_run(run);
        return inline_markup(run);
    }

    // Leaves out line breaks and white space at both ends of a run of inlines.
    static void trim_run(std::vector<const MarkdownNode*>& run) {
        const auto blank = [](const MarkdownNode* n) {
            if (n->type == MarkdownNodeType::softbreak || n->type == MarkdownNodeType::linebreak) return true;
            return n->type == MarkdownNodeType::text && trim(n->literal).empty();
        };
        while (!run.empty() && blank(run.front())) run.erase(run.begin());
        while (!run.empty() && blank(run.back())) run.pop_back();
    }

    // A paragraph's inlines, its quotes read afresh.
    std::string inline_markup(const std::vector<const MarkdownNode*>& nodes) {
        std::string out;
        std::string text;
        smart_.restart();
        inlines(out, text, nodes, true);
        out += text_piece(text);
        return out;
    }

    // The gathered text as it prints, which then starts afresh.
    std::string text_piece(std::string& text) {
        if (text.empty()) return std::string();
        const std::string printed = smart_.apply(text);
        note_style(printed);
        text.clear();
        return text_call(printed);
    }

    // A text that is a paragraph of its own.
    std::string printed_text(std::string_view text) {
        std::string printed = smart_punctuation(text, marks_);
        note_style(printed);
        return printed;
    }

    // `printed` is the text as it prints in the current style.
    void note_style(std::string_view printed) {
        if (!styles_) return;
        FaceStyleUse& use = heading_ > 0 ? styles_->heading : styles_->body;
        const bool bold = strong_ > 0 || heading_ > 0;
        if (bold && emph_ > 0) {
            use.bold_italic = true;
            use.bold_italic_text.add(printed);
        } else if (bold) {
            use.bold = true;
            use.bold_text.add(printed);
        } else if (emph_ > 0) {
            use.italic = true;
            use.italic_text.add(printed);
        } else {
            use.regular_text.add(printed);
        }
    }

    static std::vector<const MarkdownNode*> children_of(const MarkdownNode& node) {
        std::vector<const MarkdownNode*> children;
        for (const MarkdownNode& child : node.children) children.push_back(&child);
        return children;
    }

    // The length of the Pandoc attribute group ("{#id .class key=value}")
    // that starts at `at`; 0 when none does.
    static std::size_t attribute_group(std::string_view text, std::size_t at) {
        if (at >= text.size() || text[at] != '{') return 0;
        const std::size_t close = text.find('}', at);
        if (close == std::string_view::npos) return 0;
        const std::string_view group = text.substr(at, close + 1 - at);
        return core::without_heading_attributes(group) == group ? 0 : group.size();
    }

    // Pandoc's bracketed spans ("[Patrick Henry]{#hp .name}") print their
    // text, and the attributes after a link go; other brackets stay. The
    // parser leaves a span's brackets in the text around its inlines.
    static std::vector<const MarkdownNode*> without_span_markup(const std::vector<const MarkdownNode*>& nodes,
                                                                std::list<MarkdownNode>& copies) {
        struct Cut {
            std::size_t node, at, length;
        };
        std::vector<Cut> cuts;
        std::vector<std::pair<std::size_t, std::size_t>> open;
        std::size_t from = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i, from = 0) {
            const MarkdownNode& node = *nodes[i];
            if (node.type == MarkdownNodeType::link && i + 1 < nodes.size() &&
                nodes[i + 1]->type == MarkdownNodeType::text) {
                if (const std::size_t group = attribute_group(nodes[i + 1]->literal, 0)) {
                    cuts.push_back({i + 1, 0, group});
                    ++i;
                    from = group;
                } else {
                    continue;
                }
            }
            const MarkdownNode& text = *nodes[i];
            if (text.type != MarkdownNodeType::text) continue;
            for (std::size_t k = from; k < text.literal.size(); ++k) {
                if (text.literal[k] == '[') {
                    open.emplace_back(i, k);
                } else if (text.literal[k] == ']' && !open.empty()) {
                    const auto [opened, at] = open.back();
                    open.pop_back();
                    if (const std::size_t group = attribute_group(text.literal, k + 1)) {
                        cuts.push_back({opened, at, 1});
                        cuts.push_back({i, k, 1 + group});
                        k += group;
                    }
                }
            }
        }
        if (cuts.empty()) return nodes;
        // Later cuts first, so earlier offsets still hold.
        std::ranges::sort(cuts, [](const Cut& a, const Cut& b) { return std::tie(a.node, a.at) > std::tie(b.node, b.at); });
        std::vector<const MarkdownNode*> out = nodes;
        std::map<std::size_t, MarkdownNode*> copied;
        for (const Cut& cut : cuts) {
            MarkdownNode*& copy = copied[cut.node];
            if (!copy) copy = &copies.emplace_back(*nodes[cut.node]);
            copy->literal.erase(cut.at, cut.length);
            out[cut.node] = copy;
        }
        return out;
    }

    // Text gathers in `text` until markup of its own comes; white space runs
    // print as one space.
    void inlines(std::string& out, std::string& text, const std::vector<const MarkdownNode*>& given, bool ends) {
        std::list<MarkdownNode> copies;
        const std::vector<const MarkdownNode*> nodes = without_span_markup(given, copies);
        const auto flush = [&] { out += text_piece(text); };
        const auto add_text = [&](std::string_view piece) {
            for (char c : piece) {
                if (is_markdown_space(c)) {
                    const bool after_space = text.empty() ? (out.empty() || out.ends_with("\" \")")) : text.back() == ' ';
                    if (!after_space) text += ' ';
                } else {
                    text += c;
                }
            }
        };
        const auto styled = [&](std::string_view open, const MarkdownNode& node, int* depth) {
            if (nesting_ >= kMaxNesting) {
                inlines(out, text, children_of(node), false);
                return;
            }
            Nested nested(nesting_);
            flush();
            if (depth) ++*depth;
            std::string inner;
            std::string inner_text;
            inlines(inner, inner_text, children_of(node), false);
            inner += text_piece(inner_text);
            if (depth) --*depth;
            if (!inner.empty()) out += std::string(open) + inner + "]";
        };
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const MarkdownNode& node = *nodes[i];
            switch (node.type) {
                case MarkdownNodeType::text: {
                    std::string_view piece = node.literal;
                    if (ends && i == 0) piece = core::trim_start(piece);
                    if (ends && i + 1 == nodes.size()) piece = core::trim_end(piece);
                    add_text(piece);
                    break;
                }
                case MarkdownNodeType::softbreak: add_text(" "); break;
                case MarkdownNodeType::linebreak:
                    flush();
                    out += "#linebreak()";
                    smart_.space();
                    break;
                case MarkdownNodeType::code:
                    flush();
                    out += "#raw(" + typst_string_literal(node.literal) + ")";
                    smart_.pass(node.literal);
                    break;
                case MarkdownNodeType::html_inline:
                    // "<sigh>": a name no HTML element has is the writer's text.
                    if (!core::is_hidden_html(node.literal)) {
                        add_text(node.literal);
                    } else if (core::ascii_lower(node.literal).starts_with("<br")) {
                        flush();
                        out += "#linebreak()";
                    }
                    break;
                case MarkdownNodeType::emph: styled("#emph[", node, &emph_); break;
                case MarkdownNodeType::strong: styled("#strong[", node, &strong_); break;
                case MarkdownNodeType::strikethrough: styled("#strike[", node, nullptr); break;
                case MarkdownNodeType::image: add_text(node_plain_text(node)); break;
                case MarkdownNodeType::footnote_reference:
                    flush();
                    out += footnote(node.literal);
                    break;
                // A link prints as its text.
                default: inlines(out, text, children_of(node), false); break;
            }
        }
    }

    // A note prints once, where it is first referred to; a later reference
    // prints the same number again.
    std::string footnote(const std::string& key) {
        if (without_notes_) return std::string();
        const auto it = notes_.find(key);
        // A note that refers to itself would never end.
        if (it == notes_.end() || open_notes_.contains(key)) return std::string();
        const std::string label = "<" + note_label(key) + ">";
        if (printed_notes_.contains(key)) return "#footnote(" + label + ")";
        if (nesting_ >= kMaxNesting) return std::string();
        Nested nested(nesting_);
        open_notes_.insert(key);
        const SmartPunctuation around = smart_;
        const int emph = std::exchange(emph_, 0);
        const int strong = std::exchange(strong_, 0);
        const int heading = std::exchange(heading_, 0);
        const std::string inner = blocks(it->second->children);
        smart_ = around;
        emph_ = emph;
        strong_ = strong;
        heading_ = heading;
        open_notes_.erase(key);
        printed_notes_.insert(key);
        return "#footnote[" + inner + "]" + label;
    }

    // Unique in the book: the unit's path, its bytes other than letters and
    // digits written out, and the note's number.
    std::string note_label(const std::string& key) const {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string label = "folionest-note-";
        for (char ch : document_) {
            const auto c = static_cast<unsigned char>(ch);
            if (std::isalnum(c)) {
                label += ch;
            } else {
                label += '_';
                label += kHex[c >> 4];
                label += kHex[c & 0xF];
            }
        }
        return label + "-" + key;
    }

    // Typst gives up past 64 nested elements (quotes, lists, emphasis,
    // notes): deeper Markdown prints its text without the extra levels.
    static constexpr int kMaxNesting = 12;
    struct Nested {
        explicit Nested(int& depth) : depth_(depth) { ++depth_; }
        ~Nested() { --depth_; }
        int& depth_;
    };
    int nesting_ = 0;

    const fs::path& root_;
    std::string_view document_;
    bool drop_cap_;
    bool indent_next_ = false;
    // The unit opens here, or a scene after a break.
    bool flush_next_ = true;
    const std::vector<ImageLayout>& layouts_;
    PreviewPictures& pictures_;
    std::string_view scene_break_;
    const QuoteMarks& marks_;
    SmartPunctuation smart_;
    PrintedStyleUse* styles_;
    std::vector<UnplacedPicture>* unplaced_;
    TitleMarkup* title_;
    bool right_to_left_;
    bool without_notes_ = false;
    int emph_ = 0;
    int strong_ = 0;
    int heading_ = 0;
    const MarkdownNode* table_caption_ = nullptr;
    std::map<std::string, const MarkdownNode*> notes_;
    std::set<std::string> open_notes_;
    std::set<std::string> printed_notes_;
};

}  // namespace

void StyleCharacters::add(std::string_view text) { core::add_new_non_ascii_characters(text, seen, used); }

std::string typst_string_literal(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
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

std::optional<std::string> parse_image_length(std::string_view text, std::optional<std::string_view> default_unit) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    if (!((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return std::nullopt;
    std::size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    const std::string number(text.substr(0, end));
    char* parsed_end = nullptr;
    const double value = std::strtod(number.c_str(), &parsed_end);
    if (parsed_end != number.c_str() + number.size() || !(value > 0)) return std::nullopt;
    std::string unit = core::ascii_lower(trim(text.substr(end)));
    if (unit.empty()) unit = default_unit ? std::string(*default_unit) : std::string("px");
    if (!is_unit_word(unit)) return std::nullopt;
    return number + unit;
}

std::optional<ImageSizeSpec> parse_image_size_spec(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    const std::size_t x = text.find('x');
    const std::string_view width_text = x == std::string_view::npos ? text : text.substr(0, x);
    const std::string_view height_text = x == std::string_view::npos ? std::string_view{} : text.substr(x + 1);
    auto width = parse_image_length(width_text, std::nullopt);
    if (!width) return std::nullopt;
    ImageSizeSpec spec{std::string(text), *width, std::nullopt};
    if (!trim(height_text).empty()) {
        std::size_t digits = 0;
        while (digits < width->size() && (((*width)[digits] >= '0' && (*width)[digits] <= '9') || (*width)[digits] == '.'))
            ++digits;
        auto height = parse_image_length(height_text, std::string_view(*width).substr(digits));
        if (!height) return std::nullopt;
        spec.height = std::move(*height);
    }
    return spec;
}

std::optional<std::string> typst_image_length(std::string_view length) {
    if (length.ends_with("px")) return std::string(trim(length.substr(0, length.size() - 2))) + "pt";
    for (std::string_view unit : {"%", "in", "mm", "cm", "pt"}) {
        if (length.ends_with(unit)) return std::string(length);
    }
    return std::nullopt;
}

std::string typst_image_layout_block(std::string_view image_call, std::string_view caption, const ImageLayout& row) {
    const std::int64_t w = row.widthPercent;
    const std::int64_t width = (w == 35 || w == 60 || w == 80 || w == 100) ? w : 100;
    const std::string_view trimmed = trim(caption);
    const std::string caption_part =
        trimmed.empty() ? std::string() : "#v(0.25em)\n#align(center)[" + text_call(trimmed) + "]";
    return "#block(width: 100%)[#align(" + alignment_word(row.alignment) + ")[#block(width: " +
           std::to_string(width) + "%)[#" + std::string(image_call) + "\n" + caption_part + "]]]";
}

std::string last_path_segment(std::string_view text) {
    const auto parts = core::split_on(text, '/');
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const std::string_view part = trim(*it);
        if (!part.empty()) return std::string(part);
    }
    return std::string(text);
}

PreviewPictures::PreviewPictures(fs::path book_root) : root_(std::move(book_root)) {}

const std::vector<fs::path>& PreviewPictures::named(const std::string& file_name) {
    if (!walked_) {
        walked_ = true;
        std::error_code ec;
        const fs::path root = fs::canonical(root_, ec);
        const fs::path folder = (ec ? root_ : root) / "assets" / "images";
        if (fs::is_directory(folder, ec)) {
            auto walked = project::walk_tree(
                folder, [&](const fs::directory_entry& e) { return project::is_skipped_walk_entry(e.path(), folder); },
                [&](const fs::directory_entry& e) {
                    std::error_code sec;
                    if (e.symlink_status(sec).type() == fs::file_type::regular)
                        by_name_[e.path().filename().native()].push_back(e.path());
                });
            // As a failed walk of one name did: no candidates from it.
            if (!walked) by_name_.clear();
            for (auto& [name, paths] : by_name_) std::sort(paths.begin(), paths.end());
        }
    }
    static const std::vector<fs::path> kNone;
    const auto it = by_name_.find(file_name);
    return it == by_name_.end() ? kNone : it->second;
}

const std::optional<std::string>& PreviewPictures::problem(const fs::path& file) {
    auto it = problems_.find(file);
    if (it == problems_.end()) {
        std::error_code ec;
        const fs::path root = fs::canonical(root_, ec);
        it = problems_.emplace(file, print_picture_problem(file, ec ? root_ : root)).first;
    }
    return it->second;
}

std::optional<std::string> print_picture_problem(const fs::path& file, const fs::path& root) {
    return picture_file_problem(file, root, true);
}

std::string typst_body_markup(const fs::path& book_root, std::string_view document_path, std::string_view text,
                              bool drop_cap, const std::vector<ImageLayout>& layouts) {
    PreviewPictures pictures(book_root);
    return typst_body_markup(book_root, document_path, text, drop_cap, layouts, pictures);
}

std::string typst_body_markup(const fs::path& book_root, std::string_view document_path, std::string_view text,
                              bool drop_cap, const std::vector<ImageLayout>& layouts, PreviewPictures& pictures,
                              std::string_view scene_break) {
    BodyOptions options;
    options.scene_break = scene_break;
    return typst_body_markup(book_root, document_path, text, drop_cap, layouts, pictures, options);
}

std::string typst_body_markup(const fs::path& book_root, std::string_view document_path, std::string_view text,
                              bool drop_cap, const std::vector<ImageLayout>& layouts, PreviewPictures& pictures,
                              const BodyOptions& options) {
    const core::MarkdownNode doc = core::parse_markdown(without_div_fences(rewrite_embeds(text)));
    return BodyWriter(book_root, document_path, drop_cap, layouts, pictures, options).write(doc);
}

}  // namespace folionest::layout
