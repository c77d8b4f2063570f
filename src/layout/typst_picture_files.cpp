// Finding the picture a Markdown image names, inside the book folder, and
// checking that Typst can place it; a box in its place when it cannot.
#include "layout/typst_writer.hpp"

namespace folionest::layout::typst_detail {

namespace {

// Compares whole path components, so "/book2/a.png" is not inside "/book", while a folder is
// inside itself. Nothing is resolved here: both paths must already be canonical, or links and ".."
// steps would give a wrong answer.
bool inside_folder(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The order of the candidates is their priority. Each is resolved through its links before the
// folder check, so a link that leads out of the book is passed over and the next candidate gets
// its turn. File system errors also just move on. The root must be canonical.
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
        // An escape needs two characters after the percent sign, so "a%2" is broken and the whole
        // target gives none.
        if (i + 2 >= target.size()) return std::nullopt;
        const int high = hex(target[i + 1]);
        const int low = hex(target[i + 2]);
        // "%20" gives 2 and 0, which make 32, a space. "%00" is refused, since a zero byte would
        // end the path early in system calls.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Escapes stand for single bytes, so only the finished name can be checked; a lone "%E9" fails
    // here.
    if (!core::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// The image file for a target.
std::optional<FoundImage> find_image_file(const fs::path& book_root, std::string_view document_path,
                                          std::string_view target, PreviewPictures& pictures) {
    if (target.empty() || project::is_external_asset_ref(target)) return std::nullopt;
    std::error_code ec;
    // The later folder check compares against this path, so a book folder that cannot be resolved
    // finds no pictures.
    const fs::path root = fs::canonical(book_root, ec);
    if (ec) return std::nullopt;
    if (!project::validate_relative_path(document_path, "Document path")) return std::nullopt;
    // "../" steps are allowed: editors link pictures relative to the
    // chapter's own folder. Whatever is found must still lie in the book.
    const std::string target_slashes = project::forward_slashes(target);
    // Absolute targets are refused, and so is a colon in second place: "C:/a.png" is not absolute
    // by the rules of every platform.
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
    // The path from the book root comes first, then from the chapter's folder, then files of the
    // same name under the pictures folder, and last the metadata folder. A target with a ".." step
    // is not tried from the root, where it could only lead up from the book folder itself.
    if (!steps_up) candidates.push_back(project::join_relative(root, target_slashes));
    if (document_folder) candidates.push_back(project::join_relative(root / *document_folder, target_slashes));
    const auto& named = pictures.named(file_name);
    candidates.insert(candidates.end(), named.begin(), named.end());
    candidates.push_back(root / "00-metadata" / file_name);

    auto found = first_asset_candidate(candidates, root);
    if (!found) return std::nullopt;
    std::string text;
    if (inside_folder(*found, root)) {
        // The three steps lead from the folder of book.typ up to the book root, so a picture at
        // "assets/images/a.png" is read as "../../../assets/images/a.png".
        text = "../../../" + core::path_text(found->lexically_relative(root));
    } else {
        text = core::path_text(*found);
    }
    return FoundImage{*found, core::replace_all(text, "\\", "/")};
}

// The format comes from the name alone, in any letter case. picture_file_problem compares it with
// what the content turns out to be.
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
    // Passing false refuses a linked SVG before it is read, so SVGs that link to each other or to
    // themselves cannot recurse without end. The reason found is dropped in favour of the message
    // that names the link.
    if (picture_file_problem(target, root, false)) return refused;
    return std::nullopt;
}

}  // namespace

constexpr std::string_view kMissingBoxHead =
    "#block(stroke: 0.8pt + rgb(\"#B85C5C\"), fill: rgb(\"#F8E7E4\"), inset: 8pt, radius: 2pt)[#text(fill: "
    "rgb(\"#8D2F2F\"), weight: \"bold\")[Missing image asset: #folionest-text(";
constexpr std::string_view kMissingBoxMiddle =
    ")]#linebreak()#text(fill: rgb(\"#8D2F2F\"), size: 8pt)[Expected in project assets: #folionest-text(";
constexpr std::string_view kUnusableBoxHead =
    "#block(stroke: 0.8pt + rgb(\"#B85C5C\"), fill: rgb(\"#F8E7E4\"), inset: 8pt, radius: 2pt)[#text(fill: "
    "rgb(\"#8D2F2F\"), weight: \"bold\")[Unusable image asset: #folionest-text(";
constexpr std::string_view kUnusableBoxMiddle = ")]#linebreak()#text(fill: rgb(\"#8D2F2F\"), size: 8pt)[#folionest-text(";

// The checks run from cheap to costly: the name, the size, then the content and its links. The
// first that fails gives the message, and none means the picture can be placed.
std::optional<std::string> picture_file_problem(const fs::path& file, const fs::path& root, bool allow_svg) {
    const auto expected = format_of_extension(file);
    if (!expected || (!allow_svg && *expected == images::PictureFormat::svg))
        return std::string("Pictures in print must be PNG, JPEG, GIF, WebP, SVG or PDF files.");
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return core::io_error_text(ec);
    // The size is tested before the file is read, so an oversized one is never loaded into memory.
    if (size > images::kMaxDecodedPictureBytes) return std::string("The picture file is larger than 512 MiB.");
    auto bytes = core::read_file_bytes(file);
    if (!bytes) return bytes.error();
    auto summary = images::inspect_picture(*bytes);
    if (!summary) return summary.error();
    // A PNG saved as "photo.jpg" stops here, with both formats named in the message.
    if (summary->format != *expected) {
        return "The file holds a " + std::string(images::picture_format_name(summary->format)) +
               " picture, but its name says " + std::string(images::picture_format_name(*expected)) + ".";
    }
    for (const std::string& link : summary->links)
        if (auto problem = svg_link_problem(file, link, root)) return problem;
    return std::nullopt;
}

// `alt_part` is the picture's alt text as the parser read it, with any size
// suffix; `url` its destination.
std::string image_block(const fs::path& book_root, std::string_view document_path, std::string_view alt_part,
                        std::string_view url, const std::vector<ImageLayout>& layouts, PreviewPictures& pictures,
                        const QuoteMarks& marks, std::vector<UnplacedPicture>* unplaced) {
    const std::string target = project::clean_link_target(url);

    std::string alt;
    std::optional<ImageSizeSpec> size;
    // Only the last bar can begin a size: "Harbour | dusk|50%" gives the text "Harbour | dusk" and
    // a width of 50%. If what follows is not a size, as in "Yes|No", the bar stays in the text.
    const std::size_t bar = alt_part.rfind('|');
    if (bar != std::string_view::npos) size = parse_image_size_spec(alt_part.substr(bar + 1));
    alt = std::string(trim(size ? alt_part.substr(0, bar) : alt_part));

    const ImageLayout* row = nullptr;
    // Both addresses are cleaned the same way before they are compared, and the first matching row
    // wins.
    for (const ImageLayout& layout : layouts) {
        if (project::clean_link_target(layout.imageSrc) == target) {
            row = &layout;
            break;
        }
    }
    // A layout row decides the caption alone: if it has none, the picture prints without one and
    // the alt text is not used.
    const std::string caption = row ? row->caption.value_or("") : alt;

    // The name shown in a box and in the unplaced list is the address, then the caption if the
    // address is blank, then a fixed text, so it is never empty.
    std::string name(trim(trim(target).empty() ? std::string_view(caption) : std::string_view(target)));
    if (name.empty()) name = "unknown image asset";
    const std::string literal = typst_string_literal(name);
    const auto aligned = [&](std::string box) {
        return row ? "#align(" + alignment_word(row->alignment) + ")[" + box + "]" : box;
    };
    // The address is looked for as decoded first; a file whose name holds a
    // percent sign as typed is still found.
    auto found = find_image_file(book_root, document_path, percent_decoded(target).value_or(target), pictures);
    // The second search runs only when decoding changed something to look for; otherwise it would
    // repeat the first.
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
            // This caption is an argument of the picture call, there for the height it takes. The
            // one that prints is added by the layout block or the figure below. The gap of 0.25em
            // matches the space typst_image_layout_block puts above its caption, so change both
            // together.
            args.push_back(row ? "caption: [" + text_call(printed) + "], gap: 0.25em"
                               : "caption: [Figure 99: " + text_call(printed) + "]");
        }
        if (row) {
            // The layout block already narrows the row to its percentage, so the picture fills it.
            // A size typed after the alt text is ignored for such a picture.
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
    // An empty problem tells the caller that no file was found, as against one that was found but
    // cannot be used.
    if (unplaced) unplaced->push_back({name, std::string()});
    return aligned(std::string(kMissingBoxHead) + literal + std::string(kMissingBoxMiddle) + literal + ")]]");
}


}  // namespace folionest::layout::typst_detail

namespace folionest::layout {

namespace fs = std::filesystem;

PreviewPictures::PreviewPictures(fs::path book_root) : root_(std::move(book_root)) {}

const std::vector<fs::path>& PreviewPictures::named(const std::string& file_name) {
    if (!walked_) {
        // Set before the walk, so a missing folder or a failed walk is not tried again for each
        // picture.
        walked_ = true;
        std::error_code ec;
        const fs::path root = fs::canonical(root_, ec);
        const fs::path folder = (ec ? root_ : root) / "assets" / "images";
        if (fs::is_directory(folder, ec)) {
            auto walked = project::walk_tree(
                folder, [&](const fs::directory_entry& e) { return project::is_skipped_walk_entry(e.path(), folder); },
                [&](const fs::directory_entry& e) {
                    std::error_code sec;
                    // The entry's own type is asked for, without following links, so a symbolic
                    // link is not listed even if it leads to a picture.
                    if (e.symlink_status(sec).type() == fs::file_type::regular)
                        by_name_[e.path().filename().native()].push_back(e.path());
                });
            // As a failed walk of one name did: no candidates from it.
            if (!walked) by_name_.clear();
            // Directory order varies between systems; sorting makes the same file win each time
            // when several share a name.
            for (auto& [name, paths] : by_name_) std::sort(paths.begin(), paths.end());
        }
    }
    // Callers get a reference, so the empty answer has to outlive the call.
    static const std::vector<fs::path> kNone;
    const auto it = by_name_.find(file_name);
    return it == by_name_.end() ? kNone : it->second;
}

// The answer is kept for each path, including the answer that nothing is wrong, so a file changed
// later is not checked again by this object. The reference stays valid as more pictures are added,
// because a std::map does not move its entries.
const std::optional<std::string>& PreviewPictures::problem(const fs::path& file) {
    auto it = problems_.find(file);
    if (it == problems_.end()) {
        std::error_code ec;
        // The link checks of an SVG compare canonical paths, so the root is resolved first; if
        // that fails it is used as given.
        const fs::path root = fs::canonical(root_, ec);
        it = problems_.emplace(file, print_picture_problem(file, ec ? root_ : root)).first;
    }
    return it->second;
}

std::optional<std::string> print_picture_problem(const fs::path& file, const fs::path& root) {
    // A picture named by the manuscript may itself be an SVG; only the pictures linked from one
    // may not.
    return typst_detail::picture_file_problem(file, root, true);
}

}  // namespace folionest::layout
