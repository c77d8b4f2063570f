#include "layout/typst_markup.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/atomic_file.hpp"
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

// Appends one block of gathered lines; true when it wrote a paragraph.
bool typst_text_block(std::string& out, const std::vector<std::string>& lines, bool drop_cap) {
    if (lines.empty()) return false;
    if (lines.size() == 1) {
        const std::string_view line = core::trim_start(lines.front());
        std::size_t hashes = 0;
        while (hashes < line.size() && line[hashes] == '#') ++hashes;
        if (hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ') {
            std::string_view heading = trim(line.substr(hashes));
            while (!heading.empty() && heading.back() == '#') heading.remove_suffix(1);
            heading = trim(heading);
            out += "#heading(level: " + std::to_string(hashes > 4 ? 4 : hashes) + ", outlined: false)[" +
                   text_call(heading) + "]\n\n";
            return false;
        }
    }
    std::string joined;
    for (const std::string& raw : lines) {
        std::string_view line = trim(raw);
        std::string piece;
        if (line.starts_with("- ") || line.starts_with("* ")) {
            piece = "\xE2\x80\xA2 " + std::string(line.substr(2));
        } else if (line.starts_with("> ")) {
            piece = std::string(line.substr(2));
        } else {
            piece = std::string(line);
        }
        if (piece.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    if (joined.empty()) return false;
    if (drop_cap) out += "#folionest-drop-cap(" + typst_string_literal(joined) + ")\n\n";
    else out += "#par[" + text_call(joined) + "]\n\n";
    return true;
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
            alt = core::replace_all(core::replace_all(alt, "[", "\\["), "]", "\\]");
            out += "![" + alt + "](" + target + ")";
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

// The image file for a target.
std::optional<FoundImage> find_image_file(const fs::path& book_root, std::string_view document_path,
                                          std::string_view target, PreviewPictures& pictures) {
    if (target.empty() || project::is_external_asset_ref(target)) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(book_root, ec);
    if (ec) return std::nullopt;
    if (!project::validate_relative_path(document_path, "Document path")) return std::nullopt;
    if (!project::validate_relative_path(target, "Asset path")) return std::nullopt;
    const std::string target_slashes = project::forward_slashes(target);
    const std::string file_name = fs::path(target_slashes).filename().string();
    if (!core::is_valid_utf8(file_name)) return std::nullopt;

    std::vector<fs::path> candidates;
    const auto document_folder = project::parent_relative_path(project::forward_slashes(document_path));
    candidates.push_back(document_folder ? project::join_relative(root / *document_folder, target_slashes)
                                         : project::join_relative(root, target_slashes));
    candidates.push_back(project::join_relative(root, target_slashes));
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

std::string image_block(const fs::path& book_root, std::string_view document_path, std::string_view line,
                        const std::vector<ImageLayout>& layouts, PreviewPictures& pictures, std::string& trailing) {
    const std::size_t mid = line.find("](", 2);
    const std::string_view alt_part = line.substr(2, mid - 2);
    const std::string_view rest = line.substr(mid + 2);
    const std::size_t close = rest.find(')');
    const std::string target = project::clean_link_target(rest.substr(0, close));
    trailing = std::string(trim(rest.substr(close + 1)));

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
    const auto found = find_image_file(book_root, document_path, target, pictures);
    if (found) {
        if (const auto& problem = pictures.problem(found->file)) {
            return aligned(std::string(kUnusableBoxHead) + literal + std::string(kUnusableBoxMiddle) +
                           typst_string_literal(*problem) + ")]]");
        }
        std::vector<std::string> args{typst_string_literal(found->text)};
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
        const std::string call = "image(" + core::join(args, ", ") + ")";
        if (row) return typst_image_layout_block(call, caption, *row);
        if (!trim(caption).empty()) return "#figure(" + call + ", caption: [" + text_call(caption) + "])";
        return "#figure(" + call + ")";
    }
    return aligned(std::string(kMissingBoxHead) + literal + std::string(kMissingBoxMiddle) + literal + ")]]");
}

bool is_image_line(std::string_view trimmed) {
    if (trimmed.size() < 2 || !trimmed.starts_with("![")) return false;
    const std::size_t mid = trimmed.find("](", 2);
    if (mid == std::string_view::npos) return false;
    return trimmed.find(')', mid + 2) != std::string_view::npos;
}

bool is_unit_word(std::string_view unit) {
    return unit == "%" || unit == "px" || unit == "in" || unit == "mm" || unit == "cm" || unit == "pt";
}

}  // namespace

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
                              bool drop_cap, const std::vector<ImageLayout>& layouts, PreviewPictures& pictures) {
    const std::string rewritten = rewrite_embeds(text);
    std::string out;
    std::vector<std::string> pending;
    const auto flush = [&] {
        if (typst_text_block(out, pending, drop_cap)) drop_cap = false;
        pending.clear();
    };
    std::string_view rest = rewritten;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view trimmed = trim(line);
        if (is_image_line(trimmed)) {
            std::string trailing;
            std::string block = image_block(book_root, document_path, trimmed, layouts, pictures, trailing);
            flush();
            out += block;
            out += "\n\n";
            if (!trailing.empty()) pending.push_back(std::move(trailing));
        } else if (!trimmed.empty()) {
            pending.emplace_back(line);
        } else {
            flush();
        }
    }
    flush();
    return out;
}

}  // namespace folionest::layout
