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

// Typst has no way to leave out the header and footer of the blank page that
// `pagebreak(to: "odd")` inserts. Each such break notes the page it leaves
// and clears the note on the page it reaches: a page that finds a note from
// an earlier page is that blank. (A query of break marks in every footer
// doubled the time of a long book.) The side of an outside number follows
// the physical page: right-hand pages are odd.
constexpr std::string_view kPageNumberHelpers =
    "#let folionest-page-number(place) = context {\n"
    "  let at = here().page()\n"
    "  let left-from = state(\"folionest-break\").get()\n"
    "  if left-from == none or left-from >= at {\n"
    "    let side = if place == \"outside\" { if calc.odd(at) { right } else { left } } else { center }\n"
    "    align(side, counter(page).display(\"1\"))\n"
    "  }\n"
    "}\n";

// A chapter's title: centred lines in the heading face, never hyphenated,
// a size above the label's whatever the body's size.
constexpr std::string_view kChapterTitleHelper =
    "#let folionest-chapter-title(body) = block(width: 100%, {\n"
    "  set align(center)\n"
    "  set par(justify: false)\n"
    "  set text(font: folionest-heading-font, size: 1.45em, weight: \"bold\", hyphenate: false)\n"
    "  body\n"
    "})\n";

// A picture no wider than the text, and no taller than the text area
// leaves it once its caption (and the gap before it) is set: Typst would
// shrink a tall picture to the page but set its caption below, on the
// folio. The caption here is only measured; the figure or the laid-out
// block sets it.
constexpr std::string_view kPictureHelper =
    "#let folionest-picture(path, caption: none, gap: 0.65em, ..args) = layout(size => {\n"
    "  let room = size.height\n"
    "  if caption != none { room -= measure(block(width: size.width, caption)).height + gap.to-absolute() }\n"
    "  let named = args.named()\n"
    "  let width = named.at(\"width\", default: auto)\n"
    "  if type(width) == length and width.to-absolute() > size.width { named.insert(\"width\", size.width) }\n"
    "  if measure(image(path, ..named), width: size.width).height > room {\n"
    "    if \"height\" not in named { let _ = named.remove(\"width\", default: none) }\n"
    "    named.insert(\"height\", calc.max(room, 12pt))\n"
    "  }\n"
    "  image(path, ..named)\n"
    "})\n";

// A blank line between scenes, or the ornament where it would fall at the
// top or the foot of a page (`top` and `bottom` are where the text area
// starts and ends).
constexpr std::string_view kBlankBreakHelper =
    "#let folionest-blank-break(marker, top, bottom) = context {\n"
    "  let y = here().position().y\n"
    "  let line = measure(text(\"X\")).height + par.leading.to-absolute()\n"
    "  if y <= top + 0.5pt or y + 1.2em.to-absolute() + 2 * line > bottom { folionest-scene-break(marker) } else { v(1.2em) }\n"
    "}\n";

// A table's cells are set ragged and whole. When the longest words of its
// columns (`words`, a few of each) cannot stand side by side within the
// measure, the table's text is set smaller until they can, so that no word
// runs over the next cell; below two fifths of its size a word wider than
// its cell breaks inside itself instead.
constexpr std::string_view kTableHelper =
    "#let folionest-table(words, body) = layout(size => context {\n"
    "  let inset = 10pt\n"
    "  let fixed = inset * words.len()\n"
    "  let need = words.map(column => calc.max(0pt, ..column.map(w => measure(strong(w)).width))).sum(default: 0pt)\n"
    "  if need + fixed <= size.width or need == 0pt { body } else {\n"
    "    let scale = (size.width - fixed) / need\n"
    "    set text(size: text.size * calc.max(scale, 0.4))\n"
    "    if scale >= 0.4 { body } else {\n"
    "      show table.cell: cell => layout(room => {\n"
    "        show regex(\"\\\\S+\"): word => context if measure(word).width > room.width - inset { word.text.clusters().join(sym.zws) } else { word }\n"
    "        cell\n"
    "      })\n"
    "      body\n"
    "    }\n"
    "  }\n"
    "})\n";

// A table (with its caption) that fits on a page is kept whole on one; a
// longer one breaks between rows, its header repeated.
constexpr std::string_view kTableKeepHelper =
    "#let folionest-table-keep(body) = layout(size => context {\n"
    "  if measure(block(width: size.width, body)).height <= size.height { block(width: 100%, breakable: false, body) } else { body }\n"
    "})\n";

constexpr std::string_view kBreakLeaves = "#context state(\"folionest-break\").update(here().page())\n";
constexpr std::string_view kBreakArrives = "#state(\"folionest-break\").update(none)\n";

// The first letter three lines high, the words that fit beside it, and the
// rest of the paragraph below, all made here rather than by a package the
// preview would have to download. An opening quote before the letter stays
// at the text's size, hung in the margin beside the letter's top. A tail
// below the baseline (Q, J) gets room, so the next line never runs into it.
// Each word comes with what follows it: a space, a line break ("\n") or
// nothing (between Chinese characters). Right to left, the letter stands at
// the right: the grid follows the text's direction. The letter and the mark
// are drawn as patterns, no text of their own: an unseen copy before the
// first word gives the PDF's text the word whole ("Well", not "W ell").
// A pattern's body is laid out without the text's settings, so the book's
// faces, size, colour and language go in with it (else an Arabic letter
// falls back to a sans face). A line is as high as the letter's own face
// sets it: an Arabic line stands taller than a Latin one, and three of them
// go beside the cap. The unseen copy is boxed: its space must not stretch
// with a justified line, or the first line would stand short of the rest.
constexpr std::string_view kDropCapHelper =
    "#let folionest-drop-cap(lead, initial, words, lines: 3, gap: 2pt, alone: false) = context {\n"
    "  let drawn(body) = {\n"
    "    let body = text(font: text.font, fallback: text.fallback, lang: text.lang, region: text.region,\n"
    "      script: text.script, dir: text.dir, weight: text.weight, style: text.style, stretch: text.stretch,\n"
    "      size: text.size, fill: text.fill, features: text.features, body)\n"
    "    let m = measure(body)\n"
    "    let pad = m.height\n"
    "    box(width: m.width, height: m.height, place(top + left, dx: -pad, dy: -pad, rect(width: m.width + 2 * pad,\n"
    "      height: m.height + 2 * pad, inset: 0pt, stroke: none,\n"
    "      fill: tiling(size: (m.width + 3 * pad, m.height + 3 * pad), place(top + left, dx: pad, dy: pad, body)))))\n"
    "  }\n"
    "  let unseen = text(fill: rgb(0, 0, 0, 0), lead + initial + if alone { \" \" } else { \"\" })\n"
    "  let ghost = h(-measure(unseen).width) + box(unseen)\n"
    "  let run(from, to) = for i in range(from, to) {\n"
    "    if i == 0 { ghost }\n"
    "    words.at(i).at(0)\n"
    "    if i + 1 < to { let after = words.at(i).at(1); if after == \"\\n\" { linebreak() } else { after } }\n"
    "  }\n"
    "  let leading = par.leading.to-absolute()\n"
    "  let line = measure(text(initial)).height\n"
    "  let height = lines * line + (lines - 1) * leading\n"
    "  let size = text.size * (height / line)\n"
    "  let letter = drawn(text(size: size, top-edge: \"cap-height\", bottom-edge: \"baseline\", initial))\n"
    "  let width = measure(letter).width + gap\n"
    "  let below = measure(text(size: size, top-edge: \"cap-height\", bottom-edge: \"bounds\", initial)).height - height\n"
    "  let room = calc.max(below - leading / 2, 0pt)\n"
    "  let mark = drawn(text(top-edge: \"cap-height\", bottom-edge: \"baseline\", lead))\n"
    "  let backwards = text.dir == rtl or (text.dir == auto and text.lang in (\"ar\", \"fa\", \"he\", \"ur\", \"yi\", \"ps\", \"sd\", \"ug\"))\n"
    "  let hung = if backwards { place(top + right, dx: measure(mark).width, mark) } else { place(top + left, dx: -measure(mark).width, mark) }\n"
    "  let cell = if lead == \"\" { letter } else { hung + letter }\n"
    "  let beside(k) = par(first-line-indent: 0pt, run(0, k))\n"
    "  layout(size => {\n"
    "    let fits(k) = measure(block(width: size.width - width, beside(k))).height <= height + line / 2\n"
    "    let low = 0\n"
    "    let high = calc.min(words.len(), 160)\n"
    "    while low < high {\n"
    "      let middle = calc.div-euclid(low + high + 1, 2)\n"
    "      if fits(middle) { low = middle } else { high = middle - 1 }\n"
    "    }\n"
    "    let more = low < words.len()\n"
    "    let broken = low > 0 and words.at(low - 1).at(1) == \"\\n\"\n"
    "    let head = run(0, low)\n"
    "    grid(columns: (width, 1fr), box(height: height + room, cell),\n"
    "      par(first-line-indent: 0pt, if more and par.justify and not broken { head + linebreak(justify: true) } else { head }))\n"
    "    if more { par(first-line-indent: 0pt, run(low, words.len())) }\n"
    "  })\n"
    "}\n";

// The chapter label ("{}" stands for the number) and the contents' title
// in the book's language; English for a language missing here.
struct LanguageWords {
    std::string_view language;
    std::string_view chapter;
    std::string_view contents;
};
constexpr LanguageWords kLanguageWords[] = {
    {"en", "Chapter {}", "Contents"},
    {"de", "Kapitel {}", "Inhalt"},
    {"fr", "Chapitre {}", "Table des matières"},
    {"ru", "Глава {}", "Содержание"},
    {"uk", "Розділ {}", "Зміст"},
    {"be", "Раздзел {}", "Змест"},
    {"bg", "Глава {}", "Съдържание"},
    {"es", "Capítulo {}", "Índice"},
    {"it", "Capitolo {}", "Indice"},
    {"pt", "Capítulo {}", "Sumário"},
    {"ca", "Capítol {}", "Índex"},
    {"nl", "Hoofdstuk {}", "Inhoud"},
    {"sv", "Kapitel {}", "Innehåll"},
    {"da", "Kapitel {}", "Indhold"},
    {"no", "Kapittel {}", "Innhold"},
    {"nb", "Kapittel {}", "Innhold"},
    {"nn", "Kapittel {}", "Innhald"},
    {"fi", "Luku {}", "Sisällys"},
    {"is", "Kafli {}", "Efnisyfirlit"},
    {"pl", "Rozdział {}", "Spis treści"},
    {"cs", "Kapitola {}", "Obsah"},
    {"sk", "Kapitola {}", "Obsah"},
    {"sl", "Poglavje {}", "Kazalo"},
    {"hr", "Poglavlje {}", "Sadržaj"},
    {"bs", "Poglavlje {}", "Sadržaj"},
    {"sr", "Поглавље {}", "Садржај"},
    {"hu", "{}. fejezet", "Tartalom"},
    {"ro", "Capitolul {}", "Cuprins"},
    {"et", "Peatükk {}", "Sisukord"},
    {"lt", "{} skyrius", "Turinys"},
    {"lv", "{}. nodaļa", "Saturs"},
    {"el", "Κεφάλαιο {}", "Περιεχόμενα"},
    {"tr", "Bölüm {}", "İçindekiler"},
    {"he", "פרק {}", "תוכן העניינים"},
    {"ar", "الفصل {}", "المحتويات"},
    {"ja", "第{}章", "目次"},
    {"zh", "第{}章", "目录"},
    {"ko", "제{}장", "목차"},
};

const LanguageWords& language_words(const std::optional<BookLanguage>& language) {
    if (language)
        for (const LanguageWords& words : kLanguageWords)
            if (words.language == language->language) return words;
    return kLanguageWords[0];
}

std::string chapter_label(const std::optional<BookLanguage>& language, std::int64_t number) {
    return core::replace_all(language_words(language).chapter, "{}", std::to_string(number));
}

// How the contents joins a chapter's label and its title: Japanese and
// Chinese with a full-width space, French with a narrow no-break space
// before the colon, Korean with a space.
std::string_view contents_joint(const std::optional<BookLanguage>& language) {
    if (language && (language->language == "ja" || language->language == "zh")) return "\u3000";
    if (language && language->language == "ko") return " ";
    if (language && language->language == "fr") return "\u202F: ";
    return ": ";
}

// The contents' title as stored; the stored default in the book's language.
std::string contents_title(const std::optional<BookLanguage>& language, const std::string& stored) {
    if (stored != kLanguageWords[0].contents) return stored;
    if (language && language->language == "zh" && language->traditional) return "目錄";
    return std::string(language_words(language).contents);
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

std::string generate_book_typst_source(const fs::path& book_root, const Json& settings,
                                       const std::vector<BookPreviewUnit>& units, std::string_view title,
                                       std::string_view author, const ImageLayoutLookup& lookup,
                                       const BookSourceOptions& options) {
    const auto lit = [](std::string_view text) { return typst_string_literal(text); };
    const std::optional<BookLanguage> language = parse_book_language(options.language);
    const QuoteMarks& marks = quote_marks(language);
    // What a title, a label or the author prints as.
    // The title page, chapter titles and labels print in the heading face,
    // bold unless said; contents entries in the body face.
    enum class Face { heading_bold, heading_regular, body_regular };
    const auto printed = [&](std::string_view text, Face face = Face::heading_bold) {
        const std::string typeset = smart_punctuation(text, marks);
        if (options.styles) {
            if (face == Face::heading_bold) options.styles->heading.bold_text.add(typeset);
            else if (face == Face::heading_regular) options.styles->heading.regular_text.add(typeset);
            else options.styles->body.regular_text.add(typeset);
        }
        return lit(typeset);
    };
    if (options.styles) options.styles->heading.bold = true;
    const auto pt = [](double value) { return format_typst_length(value, "pt"); };
    const Json& s = settings;
    std::string out;
    out.reserve(4096);

    out += "// Generated by Folionest. Edit manuscript Markdown or layout settings instead.\n";
    out += "#set document(title: " + lit(title) + ", author: " + lit(author) + ")\n";

    const TrimSize size = trim_size(s);
    const std::string margin_unit = text_of(s, "margins", "unit");
    out += "#set page(width: " + format_typst_length(size.width, size.unit) +
           ", height: " + format_typst_length(size.height, size.unit) +
           ", margin: (top: " + format_typst_length(number_of(s, "margins", "top"), margin_unit) +
           ", bottom: " + format_typst_length(number_of(s, "margins", "bottom"), margin_unit) +
           ", inside: " + format_typst_length(number_of(s, "margins", "inside"), margin_unit) +
           ", outside: " + format_typst_length(number_of(s, "margins", "outside"), margin_unit) +
           "), numbering: none)\n";

    std::string lang;
    if (language) {
        lang = ", lang: " + lit(language->language);
        if (!language->region.empty()) lang += ", region: " + lit(language->region);
    }
    out += "#set text(font: " + typst_font_value(text_of(s, "typography", "bodyFontFamily"), language) +
           ", size: " + shortest_decimal(number_of(s, "typography", "fontSizePt")) +
           "pt, fill: rgb(\"#171717\")" + lang + ")\n";
    // Typst's paragraph spacing is the whole gap between two paragraphs: the
    // leading keeps their lines as far apart as those within one.
    const double spacing = number_of(s, "typography", "paragraphSpacingPt");
    const std::string body_leading = paragraph_leading_em(number_of(s, "typography", "lineHeight"));
    out += "#set par(leading: " + body_leading + "em, spacing: " + body_leading + "em + " + pt(spacing) +
           ", justify: " + (text_of(s, "typography", "textAlign") == "justify" ? "true" : "false") +
           ", first-line-indent: " +
           (spacing > 0 ? std::string("0in") : format_typst_length(number_of(s, "typography", "paragraphIndentIn"), "in")) +
           ")\n";
    out += "#let folionest-heading-font = " + typst_font_value(text_of(s, "typography", "headingFontFamily"), language) +
           "\n";
    // Titles and headings are set ragged and whole: a heading broken as
    // "Mi- / gration", or stretched to the measure, reads as a fault.
    out += "#show heading: set text(font: folionest-heading-font, hyphenate: false)\n";
    out += "#show heading: set par(justify: false)\n";
    // Punctuation inside a run of Chinese, Japanese or Korean in another
    // language's book is that run's: set in the CJK face.
    const bool cjk_book = language && (language->language == "ja" || language->language == "zh" || language->language == "ko");
    if (!cjk_book && std::ranges::any_of(units, [](const BookPreviewUnit& unit) {
            return has_cjk_letters(unit.body) || has_cjk_letters(unit.title);
        })) {
        const std::string punctuation(kCjkPunctuation);
        out += "#show regex(" +
               lit(punctuation + "*[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}]+" + punctuation + "*") +
               "): it => text(font: " + lit(cjk_family(FaceKind::serif, language)) + ", it)\n";
    }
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
    const bool drop_caps = flag_of(s, "chapters", "dropCapFirstParagraph");
    out += "#let folionest-text(value) = text(value)\n";
    out += "#let folionest-scene-break(value) = align(center)[#v(1.2em)#text(value)#v(1.2em)]\n";
    if (text_of(s, "sceneBreak", "style") == "blank-line") out += kBlankBreakHelper;
    out += kChapterTitleHelper;
    out += kPictureHelper;
    out += kTableHelper;
    out += kTableKeepHelper;
    const std::string number_style = text_of(s, "pageNumbers", "style");
    const bool numbered = flag_of(s, "pageNumbers", "enabled") && number_style != "none";
    if (numbered) out += kPageNumberHelpers;
    if (drop_caps) out += kDropCapHelper;
    out += "\n";

    // A title broken as "Mi- / gration", or stretched to the measure, reads
    // as a fault on the page a reader sees first.
    out += "#align(center + horizon)[\n";
    out += "  #set par(justify: false)\n";
    out += "  #set text(font: folionest-heading-font, hyphenate: false)\n";
    out += "  #text(size: 24pt, weight: \"bold\")[#folionest-text(" + printed(title) + ")]\n";
    if (!core::trim(author).empty()) {
        out += "  #v(1em)\n";
        out += "  #text(size: 14pt)[#folionest-text(" + printed(author, Face::heading_regular) + ")]\n";
    }
    static constexpr std::array<std::string_view, 5> kRightToLeft{"ar", "fa", "he", "ur", "yi"};
    const bool right_to_left_book = language && std::ranges::find(kRightToLeft, language->language) != kRightToLeft.end();
    const bool include_acts = flag_of(s, "tableOfContents", "includeActs");
    const bool include_chapters = flag_of(s, "tableOfContents", "includeChapters");
    const bool show_title = flag_of(s, "chapters", "showChapterTitle");
    const bool show_number = flag_of(s, "chapters", "showChapterNumber");
    // What the contents lists for a unit: an act's or a page's title, a
    // chapter's number and title; nothing when empty.
    const auto entry_of = [&](const BookPreviewUnit& unit, const std::string& level, std::int64_t number) {
        if (level == "act") return include_acts ? std::string(core::trim(unit.title)) : std::string();
        if (level == "page") return include_chapters ? std::string(core::trim(unit.title)) : std::string();
        if (level != "chapter" || !show_title || !include_chapters) return std::string();
        const std::string clean = project::clean_chapter_title(unit.title);
        if (!show_number || unnumbered_chapter(unit)) return clean;
        const std::string label = chapter_label(language, number);
        return clean.empty() ? label : label + std::string(contents_joint(language)) + clean;
    };
    // A contents with nothing to list is left out.
    bool listed = false;
    std::int64_t counted = 0;
    for (const BookPreviewUnit& unit : units) {
        const std::string level = manuscript::structural_unit_level(unit.unitType);
        if (level == "chapter" && !unnumbered_chapter(unit)) ++counted;
        if (!entry_of(unit, level, counted).empty()) {
            listed = true;
            break;
        }
    }
    const bool contents = flag_of(s, "tableOfContents", "enabled") && listed;
    out += contents ? "]\n#pagebreak()\n\n" : "]\n";

    if (contents) {
        const std::string leading = paragraph_leading_em(number_of(s, "tableOfContents", "lineHeight"));
        out += "#{\n";
        out += "  set text(size: " + shortest_decimal(number_of(s, "tableOfContents", "fontSizePt")) + "pt)\n";
        out += "  set par(leading: " + leading + "em)\n";
        out += "  set outline(indent: 0pt)\n";
        // As between paragraphs: the spacing comes on top of the leading. An
        // entry indents on the side it reads from, its wrapped lines more.
        out += "  show outline.entry: it => block(above: 0pt, below: " + leading + "em + " +
               pt(number_of(s, "tableOfContents", "entrySpacingPt")) +
               ", inset: (" + (right_to_left_book ? "right" : "left") + ": " +
               pt(number_of(s, "tableOfContents", "indentPt")) + "))[\n    #set par(leading: " + leading +
               "em)\n    #par(justify: false, hanging-indent: 1.5em, link(it.element.location(), " +
               (flag_of(s, "tableOfContents", "showPageNumbers") ? "it.inner()" : "it.body()") + "))\n  ]\n";
        out += "  heading(numbering: none, outlined: false)[#folionest-text(" +
               printed(contents_title(language, text_of(s, "tableOfContents", "title"))) + ")]\n";
        out += "  v(" + pt(number_of(s, "tableOfContents", "titleSpacingPt")) + ")\n";
        out += "  outline(title: none)\n";
        out += "}\n";
    }

    // The main matter opens on a right-hand page, so its odd numbers stand
    // on right-hand pages. Its counter starts before its page set-up, or a
    // header on its first page would still count the pages before.
    out += std::string(kBreakLeaves) + "#pagebreak(to: \"odd\")\n" + std::string(kBreakArrives);
    if (!numbered) {
        out += "#set page(numbering: none)\n";
    } else {
        // A header of its own replaces only the header: the footer goes too,
        // or the number stands twice.
        std::string placement;
        if (number_style == "top-outside") placement = ", header: folionest-page-number(\"outside\"), footer: none";
        else if (number_style == "bottom-outside") placement = ", footer: folionest-page-number(\"outside\")";
        else placement = ", footer: folionest-page-number(\"center\")";
        out += "#counter(page).update(1)\n";
        out += "#set page(numbering: \"1\"" + placement + ")\n";
    }
    out += "\n";

    const bool right_page = text_of(s, "chapters", "startBehavior") == "right-page";
    // A header sees only what comes before its page's set-up: with the number
    // in the header, each break starts the page run afresh.
    std::string odd_page_break = std::string(kBreakLeaves) + "#pagebreak(to: \"odd\")\n" + std::string(kBreakArrives);
    if (numbered && number_style == "top-outside") odd_page_break += "#set page(numbering: \"1\")\n";
    const std::string before = pt(number_of(s, "chapters", "spacingBeforePt"));
    const std::string after = pt(number_of(s, "chapters", "spacingAfterPt"));
    const std::string scene_style = text_of(s, "sceneBreak", "style");
    std::string marker = "* * *";
    if (scene_style == "custom") {
        const std::string custom = text_of(s, "sceneBreak", "customText");
        if (!core::trim(custom).empty()) marker = custom;
    }
    // A blank line that falls at a page turn would not show: the helper sets
    // the ornament there.
    const std::string scene_break =
        scene_style == "blank-line"
            ? "#folionest-blank-break(" + lit("* * *") + ", " +
                  format_typst_length(number_of(s, "margins", "top"), margin_unit) + ", " +
                  format_typst_length(size.height, size.unit) + " - " +
                  format_typst_length(number_of(s, "margins", "bottom"), margin_unit) + ")\n\n"
            : "#folionest-scene-break(" + lit(marker) + ")\n\n";

    PreviewPictures pictures(book_root);
    std::int64_t chapter = 0;
    for (std::size_t index = 0; index < units.size(); ++index) {
        const BookPreviewUnit& unit = units[index];
        const std::string level = manuscript::structural_unit_level(unit.unitType);
        if (index > 0 && (level == "act" || level == "chapter" || level == "page")) {
            out += right_page ? odd_page_break : "#pagebreak()\n";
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
        const bool title_from_heading = level == "chapter" && show_title && body.size() != unit.body.size() &&
                                        heading && !clean_title.empty() &&
                                        core::heading_plain_text(heading->text) == clean_title;
        BodyOptions body_options;
        body_options.scene_break = scene_break;
        body_options.quotes = &marks;
        body_options.styles = options.styles;
        std::vector<UnplacedPicture> unplaced;
        body_options.unplaced = &unplaced;
        if (title_from_heading) body_options.title = &title_markup;
        body_options.right_to_left = right_to_left_book;
        const std::string body_markup =
            typst_body_markup(book_root, unit.relativePath, title_from_heading ? std::string(unit.body) : body,
                              drop_caps && level == "chapter", layouts, pictures, body_options);

        // Act and page titles stand centred, as chapter titles do.
        if (level == "act") {
            out += "#align(center)[#heading(level: 1, outlined: " + std::string(include_acts ? "true" : "false") +
                   ")[#folionest-text(" + printed(unit.title) + ")]]\n\n";
        } else if (level == "page") {
            out += "#v(" + before + ")\n";
            out += "#align(center)[#heading(level: 1, outlined: " + std::string(include_chapters ? "true" : "false") +
                   ")[#folionest-text(" + printed(unit.title) + ")]]\n";
            out += "\n#v(" + after + ")\n\n";
        } else if (level == "chapter") {
            if (show_title) {
                out += "#v(" + before + ")\n";
                const std::string& clean = clean_title;
                // The contents lists the label and the title together: a
                // heading of its own that takes no room and shows nothing.
                const std::string entry = entry_of(unit, level, chapter);
                const bool hidden_entry = !entry.empty() && !clean.empty();
                if (hidden_entry) {
                    // A Hebrew or Arabic title at the end of a left-to-right
                    // entry would take the page number with it.
                    const bool mixed = !right_to_left_book && has_right_to_left_letters(entry);
                    std::string markup;
                    if (title_from_heading) {
                        // The label and what joins it to the title, as the entry has them.
                        if (entry.ends_with(clean) && entry.size() > clean.size())
                            markup = "#folionest-text(" + printed(entry.substr(0, entry.size() - clean.size()), Face::body_regular) + ")";
                        markup += title_markup.entry;
                        if (mixed) markup += "#folionest-text(\"\u200E\")";
                    } else {
                        markup = "#folionest-text(" + printed(mixed ? entry + "\u200E" : entry, Face::body_regular) + ")";
                    }
                    out += "#place(hide[#heading(level: 1, outlined: true)[" + markup + "]])\n";
                }
                // The label stands centred over the title.
                if (show_number && !unnumbered) {
                    out += "#align(center)[#heading(level: 1, outlined: " +
                           std::string(include_chapters && !hidden_entry ? "true" : "false") + ")[#folionest-text(" +
                           printed(chapter_label(language, chapter)) + ")]]\n";
                }
                if (title_from_heading) out += "#folionest-chapter-title[" + title_markup.title + "]\n";
                else if (!clean.empty()) out += "#folionest-chapter-title[#folionest-text(" + printed(clean) + ")]\n";
                out += "\n#v(" + after + ")\n\n";
            }
        } else {
            out += scene_break;
        }

        out += layouts_problem;
        out += body_markup;
        out += "\n";
        if (options.picture_warnings) {
            const std::string clean = project::clean_chapter_title(unit.title);
            const std::string where = core::trim(clean).empty() ? unit.relativePath : clean;
            for (const UnplacedPicture& picture : unplaced) {
                std::string warning =
                    picture.problem.empty()
                        ? "The picture " + picture.name + " in \u201C" + where + "\u201D is missing from the book, so it prints as a box."
                        : "The picture " + picture.name + " in \u201C" + where + "\u201D cannot be printed, so it prints as a box: " +
                              picture.problem;
                // A picture used twice in a chapter is named once.
                auto& warnings = *options.picture_warnings;
                if (std::ranges::find(warnings, warning) == warnings.end()) warnings.push_back(std::move(warning));
            }
        }
    }
    return out;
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
