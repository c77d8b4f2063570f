#include "layout/book_source.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "core/markdown.hpp"
#include "core/text.hpp"
#include "layout/book_typst_helpers.hpp"
#include "layout/language_words.hpp"
#include "layout/settings.hpp"
#include "layout/typst_markup.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/titles.hpp"

namespace folionest::layout {

namespace {

namespace fs = std::filesystem;

const Json* setting(const Json& settings, const char* group, const char* key) {
    if (!settings.is_object()) return nullptr;
    auto g = settings.find(group);
    if (g == settings.end() || !g->is_object()) return nullptr;
    auto k = g->find(key);
    return k == g->end() ? nullptr : &*k;
}

double number_of(const Json& settings, const char* group, const char* key) {
    return layout_number(setting(settings, group, key));
}

bool flag_of(const Json& settings, const char* group, const char* key) {
    const Json* value = setting(settings, group, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::string text_of(const Json& settings, const char* group, const char* key) {
    const Json* value = setting(settings, group, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string trimmed_fixed(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    return text;
}

// The shortest decimal form, no exponent: 11 and 10.5.
std::string shortest_decimal(double value) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

struct TrimSize {
    double width;
    double height;
    std::string unit;
};

TrimSize trim_size(const Json& settings) {
    const Json* preset_value = settings.is_object() && settings.contains("trimSizePreset")
                                   ? &settings["trimSizePreset"]
                                   : nullptr;
    const std::string preset = preset_value && preset_value->is_string() ? preset_value->get<std::string>() : "";
    if (preset == "5x8") return {5, 8, "in"};
    if (preset == "5.25x8") return {5.25, 8, "in"};
    if (preset == "5.5x8.5") return {5.5, 8.5, "in"};
    if (preset == "a5") return {148, 210, "mm"};
    if (preset == "us-letter") return {8.5, 11, "in"};
    if (preset == "custom") {
        TrimSize size{6, 9, "in"};
        auto custom = settings.find("customTrimSize");
        if (custom != settings.end() && custom->is_object()) {
            auto w = custom->find("width");
            if (w != custom->end() && w->is_number()) size.width = w->get<double>();
            auto h = custom->find("height");
            if (h != custom->end() && h->is_number()) size.height = h->get<double>();
            auto u = custom->find("unit");
            if (u != custom->end() && u->is_string()) size.unit = u->get<std::string>();
        }
        return size;
    }
    return {6, 9, "in"};
}

// Pandoc's mark for a heading that takes no number: "{.unnumbered}" or "{-}".
bool unnumbered_heading(std::string_view heading) {
    const std::string_view kept = core::without_heading_attributes(heading);
    if (kept.size() == heading.size()) return false;
    std::string_view group = core::trim(heading.substr(kept.size()));
    if (group.size() < 2) return false;
    group = group.substr(1, group.size() - 2);
    for (std::string_view word : core::split_on(group, ' '))
        if (word == ".unnumbered" || word == "-") return true;
    return false;
}

// A chapter whose opening heading says it takes no number.
bool unnumbered_chapter(const BookPreviewUnit& unit) {
    if (manuscript::structural_unit_level(unit.unitType) != "chapter") return false;
    const auto heading = project::first_heading_text(unit.body);
    return heading && unnumbered_heading(heading->text);
}

bool has_right_to_left_letters(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto dir = u_charDirection(static_cast<UChar32>(core::decode_utf8(text, pos)));
        if (dir == U_RIGHT_TO_LEFT || dir == U_RIGHT_TO_LEFT_ARABIC) return true;
    }
    return false;
}

enum class FaceKind { serif, sans, mono };

// The faces the layout form offers, each followed by free faces of its kind
// with all four styles that Debian packages (tools/install-deps.sh installs
// them): where the named face is missing Typst sets the next one in the
// list, not its own default. No free Garamond has a bold italic; the
// preview says so when the book asks for one.
struct FaceFallbacks {
    std::string_view family;
    FaceKind kind;
    std::initializer_list<std::string_view> fallbacks;
};
const FaceFallbacks kFaceFallbacks[] = {
    {"Georgia", FaceKind::serif, {"TeX Gyre Schola"}},
    {"Times New Roman", FaceKind::serif, {"Liberation Serif", "TeX Gyre Termes"}},
    {"Palatino", FaceKind::serif, {"TeX Gyre Pagella"}},
    {"Hoefler Text", FaceKind::serif, {"Linux Libertine O"}},
    {"Baskerville", FaceKind::serif, {"Baskervald ADF Std"}},
    // Debian 12 names its cuts "EB Garamond 12" and "EB Garamond 08".
    {"Garamond", FaceKind::serif, {"EB Garamond", "EB Garamond 12"}},
    {"Helvetica", FaceKind::sans, {"TeX Gyre Heros", "Liberation Sans"}},
    {"Arial", FaceKind::sans, {"Liberation Sans"}},
    {"Courier New", FaceKind::mono, {"Liberation Mono", "TeX Gyre Cursor"}},
};

const FaceFallbacks* offered_face(std::string_view family) {
    for (const FaceFallbacks& face : kFaceFallbacks)
        if (core::equals_ascii_ci(family, face.family)) return &face;
    return nullptr;
}

// The punctuation a CJK face sets in its own widths.
// (prints_in_cjk_face names the same.)
constexpr std::string_view kCjkPunctuation = "[\u2014\u2015\u2018\u2019\u201C\u201D\u2025\u2026\u00B7\u203B]";

// Noto CJK draws Chinese in the forms of the book's language: simplified by
// default.
std::string cjk_family(FaceKind kind, const std::optional<BookLanguage>& language) {
    std::string region = "SC";
    if (language && language->language == "ja") region = "JP";
    else if (language && language->language == "ko") region = "KR";
    else if (language && language->language == "zh" && language->region == "HK") region = "HK";
    else if (language && language->language == "zh" && language->traditional) region = "TC";
    const std::string_view face = kind == FaceKind::sans ? "Noto Sans CJK " : kind == FaceKind::mono ? "Noto Sans Mono CJK " : "Noto Serif CJK ";
    return std::string(face) + region;
}

// A Typst font value: an array of the families in the order Typst tries them.
std::string typst_font_value(std::string_view font_list, const std::optional<BookLanguage>& language) {
    const std::vector<std::string> families = typst_font_list(font_list, language);
    std::string value = "(";
    // In a Chinese, Japanese or Korean book the punctuation that Latin faces
    // also have (ellipsis, dashes, curly quotes) comes from the CJK face, in
    // its own widths.
    if (language && (language->language == "ja" || language->language == "zh" || language->language == "ko"))
        value += "(name: " + typst_string_literal(families[families.size() - 2]) + ", covers: regex(" +
                 typst_string_literal(std::string(kCjkPunctuation)) + ")), ";
    for (std::size_t i = 0; i < families.size(); ++i) value += (i ? ", " : "") + typst_string_literal(families[i]);
    return value + ")";
}

// Whether the text holds Chinese, Japanese or Korean letters. Their UTF-8
// forms start at byte 0xE3: a long book in other scripts is read byte by
// byte, never decoded.
bool has_cjk_letters(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0xE3) {
            ++pos;
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        const auto script = uscript_getScript(static_cast<UChar32>(core::decode_utf8(text, pos)), &status);
        if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_HANGUL)
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> typst_font_families(std::string_view font_list) {
    std::vector<std::string> families{primary_font_family(font_list)};
    if (const FaceFallbacks* face = offered_face(families.front()))
        for (std::string_view fallback : face->fallbacks) families.emplace_back(fallback);
    return families;
}

std::vector<std::string> typst_font_list(std::string_view font_list, const std::optional<BookLanguage>& language) {
    std::vector<std::string> families = typst_font_families(font_list);
    const FaceFallbacks* face = offered_face(families.front());
    // Without a stand-in of its kind, Latin text is still set in Typst's own
    // serif rather than in the Chinese face's Latin letters.
    if (!face) families.emplace_back("Libertinus Serif");
    // Letters a face lacks (EB Garamond's bold has no accents or curly
    // quotes; few of them have Cyrillic or Greek) print in a face of the
    // same kind that has Latin, Greek and Cyrillic in all four styles, not
    // in the Chinese face's full-width forms.
    const FaceKind kind = face ? face->kind : FaceKind::serif;
    static constexpr std::array<std::string_view, 1> kSerif{"Linux Libertine O"};
    static constexpr std::array<std::string_view, 1> kSans{"Liberation Sans"};
    static constexpr std::array<std::string_view, 1> kMono{"Liberation Mono"};
    for (std::string_view full : kind == FaceKind::sans ? kSans : kind == FaceKind::mono ? kMono : kSerif)
        if (std::ranges::find(families, full) == families.end()) families.emplace_back(full);
    // Arabic, Armenian and Georgian in a face of the book's kind rather
    // than in whatever face the system has (DejaVu Sans).
    static constexpr std::array<std::string_view, 3> kSerifScripts{"Noto Naskh Arabic", "Noto Serif Armenian",
                                                                   "Noto Serif Georgian"};
    static constexpr std::array<std::string_view, 3> kSansScripts{"Noto Sans Arabic", "Noto Sans Armenian",
                                                                  "Noto Sans Georgian"};
    for (std::string_view script : kind == FaceKind::serif ? kSerifScripts : kSansScripts) families.emplace_back(script);
    families.push_back(cjk_family(kind, language));
    families.emplace_back("Noto Color Emoji");
    return families;
}

bool prints_in_cjk_face(char32_t c, const std::optional<BookLanguage>& language) {
    if (!language || (language->language != "ja" && language->language != "zh" && language->language != "ko")) return false;
    return std::u32string_view(U"\u2014\u2015\u2018\u2019\u201C\u201D\u2025\u2026\u00B7\u203B").find(c) !=
           std::u32string_view::npos;
}

std::string format_typst_length(double value, std::string_view unit) {
    const std::string_view u = (unit == "mm" || unit == "cm" || unit == "pt") ? unit : std::string_view("in");
    return trimmed_fixed(value) + std::string(u);
}

std::string paragraph_leading_em(double line_height) {
    return trimmed_fixed(std::max(line_height - 1.0, 0.0));
}

std::string primary_font_family(std::string_view font_list) {
    const std::size_t comma = font_list.find(',');
    std::string_view first = core::trim(comma == std::string_view::npos ? font_list : font_list.substr(0, comma));
    if (first.empty()) first = "Times New Roman";
    while (!first.empty() && first.front() == '"') first.remove_prefix(1);
    while (!first.empty() && first.back() == '"') first.remove_suffix(1);
    return std::string(first);
}

std::string generate_book_typst_source(const fs::path& book_root, const Json& settings,
                                       const std::vector<BookPreviewUnit>& units, std::string_view title,
                                       std::string_view author, const ImageLayoutLookup& lookup) {
    return generate_book_typst_source(book_root, settings, units, title, author, lookup, BookSourceOptions{});
}

namespace {

// Writes book.typ step by step: the set-up and helpers, the title page, the
// contents, the main matter's numbering, then each unit with its opening.
class BookSourceWriter {
public:
    BookSourceWriter(const fs::path& book_root, const Json& settings, std::string_view title, std::string_view author,
                     const BookSourceOptions& options)
        : root_(book_root),
          s_(settings),
          title_(title),
          author_(author),
          options_(options),
          language_(parse_book_language(options.language)),
          marks_(quote_marks(language_)) {
        static constexpr std::array<std::string_view, 5> kRightToLeft{"ar", "fa", "he", "ur", "yi"};
        right_to_left_book_ = language_ && std::ranges::find(kRightToLeft, language_->language) != kRightToLeft.end();
        include_acts_ = flag_of(s_, "tableOfContents", "includeActs");
        include_chapters_ = flag_of(s_, "tableOfContents", "includeChapters");
        show_title_ = flag_of(s_, "chapters", "showChapterTitle");
        show_number_ = flag_of(s_, "chapters", "showChapterNumber");
        drop_caps_ = flag_of(s_, "chapters", "dropCapFirstParagraph");
        number_style_ = text_of(s_, "pageNumbers", "style");
        numbered_ = flag_of(s_, "pageNumbers", "enabled") && number_style_ != "none";
        size_ = trim_size(s_);
        margin_unit_ = text_of(s_, "margins", "unit");
    }

    std::string write(const std::vector<BookPreviewUnit>& units, const ImageLayoutLookup& lookup) {
        if (options_.styles) options_.styles->heading.bold = true;
        std::string out;
        out.reserve(4096);
        write_set_up(out, units);
        write_title_page(out);
        const bool contents = flag_of(s_, "tableOfContents", "enabled") && lists_anything(units);
        out += contents ? "]\n#pagebreak()\n\n" : "]\n";
        if (contents) write_contents(out);
        write_main_matter_numbering(out);
        prepare_unit_breaks();
        PreviewPictures pictures(root_);
        std::int64_t chapter = 0;
        for (std::size_t index = 0; index < units.size(); ++index)
            write_unit(out, units[index], index, chapter, lookup, pictures);
        return out;
    }

private:
    // The title page, chapter titles and labels print in the heading face,
    // bold unless said; contents entries in the body face.
    enum class Face { heading_bold, heading_regular, body_regular };

    static std::string lit(std::string_view text) { return typst_string_literal(text); }
    static std::string pt(double value) { return format_typst_length(value, "pt"); }

    // What a title, a label or the author prints as.
    std::string printed(std::string_view text, Face face = Face::heading_bold) const {
        const std::string typeset = smart_punctuation(text, marks_);
        if (options_.styles) {
            if (face == Face::heading_bold) options_.styles->heading.bold_text.add(typeset);
            else if (face == Face::heading_regular) options_.styles->heading.regular_text.add(typeset);
            else options_.styles->body.regular_text.add(typeset);
        }
        return lit(typeset);
    }

    // The page, the faces and paragraphs, the show rules and the helpers the
    // text calls.
    void write_set_up(std::string& out, const std::vector<BookPreviewUnit>& units) const {
        out += "// Generated by Folionest. Edit manuscript Markdown or layout settings instead.\n";
        out += "#set document(title: " + lit(title_) + ", author: " + lit(author_) + ")\n";
        out += "#set page(width: " + format_typst_length(size_.width, size_.unit) +
               ", height: " + format_typst_length(size_.height, size_.unit) +
               ", margin: (top: " + format_typst_length(number_of(s_, "margins", "top"), margin_unit_) +
               ", bottom: " + format_typst_length(number_of(s_, "margins", "bottom"), margin_unit_) +
               ", inside: " + format_typst_length(number_of(s_, "margins", "inside"), margin_unit_) +
               ", outside: " + format_typst_length(number_of(s_, "margins", "outside"), margin_unit_) +
               "), numbering: none)\n";
        write_typography(out, units);
        out += "#show heading.where(level: 1): set block(above: 1.2em, below: 0.9em)\n";
        out += "#show figure: set block(above: 1.2em, below: 1.2em)\n";
        // A table's caption stands above it, and a long table still breaks
        // across pages, its caption going over with its first rows.
        out += "#show figure.where(kind: table): set figure.caption(position: top)\n";
        out += "#show figure.where(kind: table): set block(breakable: true)\n";
        out += "#show figure.where(kind: table): it => { show figure.caption: set block(sticky: true); it }\n";
        // A note's mark keeps clear of the full stop before it (Baskerville's
        // raised numbers sit low), and in the notes area the number stands
        // apart from the note's first word. The mark is raised text rather than
        // the face's superscript, which some faces (Baskerville) shift back
        // over the word's last letter.
        out += "#show footnote: it => { show super: mark => text(size: 0.6em, baseline: -0.45em, mark.body); h(0.1em) + it }\n";
        out += "#show footnote.entry: it => {\n"
               "  let number = numbering(it.note.numbering, ..counter(footnote).at(it.note.location()))\n"
               "  block(inset: (left: it.indent), [#super(number)#h(0.3em)#it.note.body])\n"
               "}\n";
        out += "#show table: set par(justify: false)\n";
        out += "#show table: set text(hyphenate: false)\n";
        out += "#let folionest-text(value) = text(value)\n";
        out += "#let folionest-scene-break(value) = align(center)[#v(1.2em)#text(value)#v(1.2em)]\n";
        if (text_of(s_, "sceneBreak", "style") == "blank-line") out += kBlankBreakHelper;
        out += kChapterTitleHelper;
        out += kPictureHelper;
        out += kTableHelper;
        out += kTableKeepHelper;
        if (numbered_) out += kPageNumberHelpers;
        if (drop_caps_) out += kDropCapHelper;
        out += "\n";
    }

    // The body's face, size and language, its paragraphs, and the heading
    // face.
    void write_typography(std::string& out, const std::vector<BookPreviewUnit>& units) const {
        std::string lang;
        if (language_) {
            lang = ", lang: " + lit(language_->language);
            if (!language_->region.empty()) lang += ", region: " + lit(language_->region);
        }
        out += "#set text(font: " + typst_font_value(text_of(s_, "typography", "bodyFontFamily"), language_) +
               ", size: " + shortest_decimal(number_of(s_, "typography", "fontSizePt")) +
               "pt, fill: rgb(\"#171717\")" + lang + ")\n";
        // Typst's paragraph spacing is the whole gap between two paragraphs: the
        // leading keeps their lines as far apart as those within one.
        const double spacing = number_of(s_, "typography", "paragraphSpacingPt");
        const std::string body_leading = paragraph_leading_em(number_of(s_, "typography", "lineHeight"));
        out += "#set par(leading: " + body_leading + "em, spacing: " + body_leading + "em + " + pt(spacing) +
               ", justify: " + (text_of(s_, "typography", "textAlign") == "justify" ? "true" : "false") +
               ", first-line-indent: " +
               (spacing > 0 ? std::string("0in")
                            : format_typst_length(number_of(s_, "typography", "paragraphIndentIn"), "in")) +
               ")\n";
        out += "#let folionest-heading-font = " +
               typst_font_value(text_of(s_, "typography", "headingFontFamily"), language_) + "\n";
        // Titles and headings are set ragged and whole: a heading broken as
        // "Mi- / gration", or stretched to the measure, reads as a fault.
        out += "#show heading: set text(font: folionest-heading-font, hyphenate: false)\n";
        out += "#show heading: set par(justify: false)\n";
        // Punctuation inside a run of Chinese, Japanese or Korean in another
        // language's book is that run's: set in the CJK face.
        const bool cjk_book =
            language_ && (language_->language == "ja" || language_->language == "zh" || language_->language == "ko");
        if (!cjk_book && std::ranges::any_of(units, [](const BookPreviewUnit& unit) {
                return has_cjk_letters(unit.body) || has_cjk_letters(unit.title);
            })) {
            const std::string punctuation(kCjkPunctuation);
            out += "#show regex(" +
                   lit(punctuation + "*[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}]+" + punctuation + "*") +
                   "): it => text(font: " + lit(cjk_family(FaceKind::serif, language_)) + ", it)\n";
        }
    }

    // A title broken as "Mi- / gration", or stretched to the measure, reads
    // as a fault on the page a reader sees first. The block stays open for
    // the contents' page break.
    void write_title_page(std::string& out) const {
        out += "#align(center + horizon)[\n";
        out += "  #set par(justify: false)\n";
        out += "  #set text(font: folionest-heading-font, hyphenate: false)\n";
        out += "  #text(size: 24pt, weight: \"bold\")[#folionest-text(" + printed(title_) + ")]\n";
        if (!core::trim(author_).empty()) {
            out += "  #v(1em)\n";
            out += "  #text(size: 14pt)[#folionest-text(" + printed(author_, Face::heading_regular) + ")]\n";
        }
    }

    // What the contents lists for a unit: an act's or a page's title, a
    // chapter's number and title; nothing when empty.
    std::string entry_of(const BookPreviewUnit& unit, const std::string& level, std::int64_t number) const {
        if (level == "act") return include_acts_ ? std::string(core::trim(unit.title)) : std::string();
        if (level == "page") return include_chapters_ ? std::string(core::trim(unit.title)) : std::string();
        if (level != "chapter" || !show_title_ || !include_chapters_) return std::string();
        const std::string clean = project::clean_chapter_title(unit.title);
        if (!show_number_ || unnumbered_chapter(unit)) return clean;
        const std::string label = chapter_label(language_, number);
        return clean.empty() ? label : label + std::string(contents_joint(language_)) + clean;
    }

    // A contents with nothing to list is left out.
    bool lists_anything(const std::vector<BookPreviewUnit>& units) const {
        std::int64_t counted = 0;
        for (const BookPreviewUnit& unit : units) {
            const std::string level = manuscript::structural_unit_level(unit.unitType);
            if (level == "chapter" && !unnumbered_chapter(unit)) ++counted;
            if (!entry_of(unit, level, counted).empty()) return true;
        }
        return false;
    }

    void write_contents(std::string& out) const {
        const std::string leading = paragraph_leading_em(number_of(s_, "tableOfContents", "lineHeight"));
        out += "#{\n";
        out += "  set text(size: " + shortest_decimal(number_of(s_, "tableOfContents", "fontSizePt")) + "pt)\n";
        out += "  set par(leading: " + leading + "em)\n";
        out += "  set outline(indent: 0pt)\n";
        // As between paragraphs: the spacing comes on top of the leading. An
        // entry indents on the side it reads from, its wrapped lines more.
        out += "  show outline.entry: it => block(above: 0pt, below: " + leading + "em + " +
               pt(number_of(s_, "tableOfContents", "entrySpacingPt")) +
               ", inset: (" + (right_to_left_book_ ? "right" : "left") + ": " +
               pt(number_of(s_, "tableOfContents", "indentPt")) + "))[\n    #set par(leading: " + leading +
               "em)\n    #par(justify: false, hanging-indent: 1.5em, link(it.element.location(), " +
               (flag_of(s_, "tableOfContents", "showPageNumbers") ? "it.inner()" : "it.body()") + "))\n  ]\n";
        out += "  heading(numbering: none, outlined: false)[#folionest-text(" +
               printed(contents_title(language_, text_of(s_, "tableOfContents", "title"))) + ")]\n";
        out += "  v(" + pt(number_of(s_, "tableOfContents", "titleSpacingPt")) + ")\n";
        out += "  outline(title: none)\n";
        out += "}\n";
    }

    // The main matter opens on a right-hand page, so its odd numbers stand
    // on right-hand pages. Its counter starts before its page set-up, or a
    // header on its first page would still count the pages before.
    void write_main_matter_numbering(std::string& out) const {
        out += std::string(kBreakLeaves) + "#pagebreak(to: \"odd\")\n" + std::string(kBreakArrives);
        if (!numbered_) {
            out += "#set page(numbering: none)\n";
        } else {
            // A header of its own replaces only the header: the footer goes too,
            // or the number stands twice.
            std::string placement;
            if (number_style_ == "top-outside") placement = ", header: folionest-page-number(\"outside\"), footer: none";
            else if (number_style_ == "bottom-outside") placement = ", footer: folionest-page-number(\"outside\")";
            else placement = ", footer: folionest-page-number(\"center\")";
            out += "#counter(page).update(1)\n";
            out += "#set page(numbering: \"1\"" + placement + ")\n";
        }
        out += "\n";
    }

    // The breaks between units and between scenes, and a chapter opening's
    // spacing.
    void prepare_unit_breaks() {
        right_page_ = text_of(s_, "chapters", "startBehavior") == "right-page";
        // A header sees only what comes before its page's set-up: with the number
        // in the header, each break starts the page run afresh.
        odd_page_break_ = std::string(kBreakLeaves) + "#pagebreak(to: \"odd\")\n" + std::string(kBreakArrives);
        if (numbered_ && number_style_ == "top-outside") odd_page_break_ += "#set page(numbering: \"1\")\n";
        before_ = pt(number_of(s_, "chapters", "spacingBeforePt"));
        after_ = pt(number_of(s_, "chapters", "spacingAfterPt"));
        const std::string scene_style = text_of(s_, "sceneBreak", "style");
        std::string marker = "* * *";
        if (scene_style == "custom") {
            const std::string custom = text_of(s_, "sceneBreak", "customText");
            if (!core::trim(custom).empty()) marker = custom;
        }
        // A blank line that falls at a page turn would not show: the helper sets
        // the ornament there.
        scene_break_ = scene_style == "blank-line"
                           ? "#folionest-blank-break(" + lit("* * *") + ", " +
                                 format_typst_length(number_of(s_, "margins", "top"), margin_unit_) + ", " +
                                 format_typst_length(size_.height, size_.unit) + " - " +
                                 format_typst_length(number_of(s_, "margins", "bottom"), margin_unit_) + ")\n\n"
                           : "#folionest-scene-break(" + lit(marker) + ")\n\n";
    }

    // A unit's break, its opening and its body; `chapter` counts the
    // numbered chapters so far.
    void write_unit(std::string& out, const BookPreviewUnit& unit, std::size_t index, std::int64_t& chapter,
                    const ImageLayoutLookup& lookup, PreviewPictures& pictures) const {
        const std::string level = manuscript::structural_unit_level(unit.unitType);
        if (index > 0 && (level == "act" || level == "chapter" || level == "page")) {
            out += right_page_ ? odd_page_break_ : "#pagebreak()\n";
        }
        std::string layouts_problem;
        std::vector<ImageLayout> layouts;
        if (auto found = lookup(unit.relativePath)) {
            layouts = std::move(*found);
        } else {
            layouts_problem =
                "#block(stroke: 0.8pt + rgb(\"#B85C5C\"), fill: rgb(\"#F8E7E4\"), inset: 8pt, radius: 2pt)[#text(fill: "
                "rgb(\"#8D2F2F\"), weight: \"bold\")[Image layout metadata unavailable]#linebreak()#text(fill: "
                "rgb(\"#8D2F2F\"), size: 8pt)[#folionest-text(" +
                lit(unit.relativePath) + "): #folionest-text(" + lit(found.error()) + ")]]\n\n";
        }
        const bool unnumbered = unnumbered_chapter(unit);
        if (level == "chapter" && !unnumbered) ++chapter;
        const std::string body = manuscript::strip_title_heading(unit.body, unit.title, level, chapter);
        const std::string clean_title = level == "chapter" ? project::clean_chapter_title(unit.title) : std::string();
        // A title taken from the chapter's opening heading is set from that
        // heading's inlines, its emphasis and notes kept.
        TitleMarkup title_markup;
        const auto heading = project::first_heading_text(unit.body);
        const bool title_from_heading = level == "chapter" && show_title_ && body.size() != unit.body.size() &&
                                        heading && !clean_title.empty() &&
                                        core::heading_plain_text(heading->text) == clean_title;
        BodyOptions body_options;
        body_options.scene_break = scene_break_;
        body_options.quotes = &marks_;
        body_options.styles = options_.styles;
        std::vector<UnplacedPicture> unplaced;
        body_options.unplaced = &unplaced;
        if (title_from_heading) body_options.title = &title_markup;
        body_options.right_to_left = right_to_left_book_;
        const std::string body_markup =
            typst_body_markup(root_, unit.relativePath, title_from_heading ? std::string(unit.body) : body,
                              drop_caps_ && level == "chapter", layouts, pictures, body_options);

        // Act and page titles stand centred, as chapter titles do.
        if (level == "act") {
            out += "#align(center)[#heading(level: 1, outlined: " + std::string(include_acts_ ? "true" : "false") +
                   ")[#folionest-text(" + printed(unit.title) + ")]]\n\n";
        } else if (level == "page") {
            out += "#v(" + before_ + ")\n";
            out += "#align(center)[#heading(level: 1, outlined: " + std::string(include_chapters_ ? "true" : "false") +
                   ")[#folionest-text(" + printed(unit.title) + ")]]\n";
            out += "\n#v(" + after_ + ")\n\n";
        } else if (level == "chapter") {
            if (show_title_) {
                const ChapterOpening opening{unit, clean_title, chapter, unnumbered, title_from_heading, title_markup};
                write_chapter_opening(out, opening);
            }
        } else {
            out += scene_break_;
        }

        out += layouts_problem;
        out += body_markup;
        out += "\n";
        if (options_.picture_warnings) note_unplaced_pictures(unit, unplaced);
    }

    struct ChapterOpening {
        const BookPreviewUnit& unit;
        const std::string& clean;
        std::int64_t chapter;
        bool unnumbered;
        bool title_from_heading;
        const TitleMarkup& title_markup;
    };

    void write_chapter_opening(std::string& out, const ChapterOpening& opening) const {
        const std::string& clean = opening.clean;
        out += "#v(" + before_ + ")\n";
        // The contents lists the label and the title together: a
        // heading of its own that takes no room and shows nothing.
        const std::string entry = entry_of(opening.unit, "chapter", opening.chapter);
        const bool hidden_entry = !entry.empty() && !clean.empty();
        if (hidden_entry) {
            // A Hebrew or Arabic title at the end of a left-to-right
            // entry would take the page number with it.
            const bool mixed = !right_to_left_book_ && has_right_to_left_letters(entry);
            std::string markup;
            if (opening.title_from_heading) {
                // The label and what joins it to the title, as the entry has them.
                if (entry.ends_with(clean) && entry.size() > clean.size())
                    markup = "#folionest-text(" +
                             printed(entry.substr(0, entry.size() - clean.size()), Face::body_regular) + ")";
                markup += opening.title_markup.entry;
                if (mixed) markup += "#folionest-text(\"\u200E\")";
            } else {
                markup = "#folionest-text(" + printed(mixed ? entry + "\u200E" : entry, Face::body_regular) + ")";
            }
            out += "#place(hide[#heading(level: 1, outlined: true)[" + markup + "]])\n";
        }
        // The label stands centred over the title.
        if (show_number_ && !opening.unnumbered) {
            out += "#align(center)[#heading(level: 1, outlined: " +
                   std::string(include_chapters_ && !hidden_entry ? "true" : "false") + ")[#folionest-text(" +
                   printed(chapter_label(language_, opening.chapter)) + ")]]\n";
        }
        if (opening.title_from_heading) out += "#folionest-chapter-title[" + opening.title_markup.title + "]\n";
        else if (!clean.empty()) out += "#folionest-chapter-title[#folionest-text(" + printed(clean) + ")]\n";
        out += "\n#v(" + after_ + ")\n\n";
    }

    void note_unplaced_pictures(const BookPreviewUnit& unit, const std::vector<UnplacedPicture>& unplaced) const {
        const std::string clean = project::clean_chapter_title(unit.title);
        const std::string where = core::trim(clean).empty() ? unit.relativePath : clean;
        for (const UnplacedPicture& picture : unplaced) {
            std::string warning =
                picture.problem.empty()
                    ? "The picture " + picture.name + " in \u201C" + where + "\u201D is missing from the book, so it prints as a box."
                    : "The picture " + picture.name + " in \u201C" + where + "\u201D cannot be printed, so it prints as a box: " +
                          picture.problem;
            // A picture used twice in a chapter is named once.
            auto& warnings = *options_.picture_warnings;
            if (std::ranges::find(warnings, warning) == warnings.end()) warnings.push_back(std::move(warning));
        }
    }

    const fs::path& root_;
    const Json& s_;
    std::string_view title_;
    std::string_view author_;
    const BookSourceOptions& options_;
    const std::optional<BookLanguage> language_;
    const QuoteMarks& marks_;
    bool right_to_left_book_ = false;
    bool include_acts_ = false;
    bool include_chapters_ = false;
    bool show_title_ = false;
    bool show_number_ = false;
    bool drop_caps_ = false;
    bool numbered_ = false;
    std::string number_style_;
    TrimSize size_;
    std::string margin_unit_;
    bool right_page_ = false;
    std::string odd_page_break_;
    std::string before_;
    std::string after_;
    std::string scene_break_;
};

}  // namespace

std::string generate_book_typst_source(const fs::path& book_root, const Json& settings,
                                       const std::vector<BookPreviewUnit>& units, std::string_view title,
                                       std::string_view author, const ImageLayoutLookup& lookup,
                                       const BookSourceOptions& options) {
    return BookSourceWriter(book_root, settings, title, author, options).write(units, lookup);
}

std::string generate_book_typst_source(const fs::path& book_root, const Json& settings,
                                       const std::vector<BookPreviewUnit>& units, std::string_view title,
                                       std::string_view author) {
    return generate_book_typst_source(book_root, settings, units, title, author,
                                      [&book_root](std::string_view document) {
                                          return load_document_image_layouts(book_root, document);
                                      });
}

}  // namespace folionest::layout
