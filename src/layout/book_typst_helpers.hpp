#pragma once
// The Typst functions and state marks that book.typ defines before its
// text: page numbers that skip blank pages, chapter titles, pictures, scene
// breaks, tables and the drop cap.
#include <string_view>

namespace folionest::layout {

// Typst has no way to leave out the header and footer of the blank page that
// `pagebreak(to: "odd")` inserts. Each such break notes the page it leaves
// and clears the note on the page it reaches: a page that finds a note from
// an earlier page is that blank. (A query of break marks in every footer
// doubled the time of a long book.) The side of an outside number follows
// the physical page: right-hand pages are odd.
inline constexpr std::string_view kPageNumberHelpers =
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
inline constexpr std::string_view kChapterTitleHelper =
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
inline constexpr std::string_view kPictureHelper =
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
inline constexpr std::string_view kBlankBreakHelper =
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
inline constexpr std::string_view kTableHelper =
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
inline constexpr std::string_view kTableKeepHelper =
    "#let folionest-table-keep(body) = layout(size => context {\n"
    "  if measure(block(width: size.width, body)).height <= size.height { block(width: 100%, breakable: false, body) } else { body }\n"
    "})\n";

inline constexpr std::string_view kBreakLeaves = "#context state(\"folionest-break\").update(here().page())\n";
inline constexpr std::string_view kBreakArrives = "#state(\"folionest-break\").update(none)\n";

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
inline constexpr std::string_view kDropCapHelper =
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

}  // namespace folionest::layout
