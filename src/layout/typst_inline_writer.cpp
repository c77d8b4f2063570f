// The body writer's inlines: text and its styles, Pandoc spans, notes,
// and the drop cap that sets a paragraph's first words beside its letter.
#include "layout/typst_writer.hpp"

namespace folionest::layout::typst_detail {

// An empty result means that no drop cap can be set: the run has no initial, or something in it
// blocked the split.
std::string BodyWriter::drop_cap(const std::vector<const MarkdownNode*>& given) {
    // The returned run may point into this list, so it must live until the words are split.
    std::list<MarkdownNode> copies;
    const std::vector<const MarkdownNode*> run = without_span_markup(given, copies);
    smart_.restart();
    Words words{*this};
    split_words(run, words);
    // The last word has no break after it, so it is ended by hand.
    words.end_word("");
    if (words.initial.empty() || words.blocked) return std::string();
    std::string call = "#folionest-drop-cap(" + typst_string_literal(words.lead) + ", " +
                       typst_string_literal(words.initial) + ", (";
    // Each pair ends in a comma, which Typst needs to read a list of one pair as an array.
    for (const auto& [markup, after] : words.done)
        call += "([" + markup + "], " + typst_string_literal(after) + "), ";
    return call + (words.initial_alone ? "), alone: true)" : "))");
}

void BodyWriter::split_words(const std::vector<const MarkdownNode*>& nodes, Words& words) {
    for (const MarkdownNode* node : nodes) {
        std::list<MarkdownNode> copies;
        const std::vector<const MarkdownNode*> children = without_span_markup(children_of(*node), copies);
        // Text gathered so far is flushed before the style is pushed, and the styled text before
        // it is popped; otherwise words would take the style of their neighbours. The depth
        // counters change between the same flushes, so the style notes agree.
        const auto styled = [&](std::string_view open, int* depth) {
            // Past the nesting limit the style is dropped, but its words are still split and kept.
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
                // HTML that is not hidden counts as the writer's words. Of the hidden tags only a
                // line break has an effect, and it ends the word.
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
            // Other nodes, such as links, add only their children's words.
            default: split_words(children, words); break;
        }
    }
}

// Only the list of pointers is shortened, in place; the nodes are untouched. A run of nothing but
// blanks and breaks ends up empty.
void BodyWriter::trim_run(std::vector<const MarkdownNode*>& run) {
    const auto blank = [](const MarkdownNode* n) {
        if (n->type == MarkdownNodeType::softbreak || n->type == MarkdownNodeType::linebreak) return true;
        return n->type == MarkdownNodeType::text && trim(n->literal).empty();
    };
    while (!run.empty() && blank(run.front())) run.erase(run.begin());
    while (!run.empty() && blank(run.back())) run.pop_back();
}

std::string BodyWriter::inline_markup(const std::vector<const MarkdownNode*>& nodes) {
    std::string out;
    std::string text;
    // Each run starts its punctuation afresh, so an unclosed quote in one paragraph cannot turn
    // the quotes of the next.
    smart_.restart();
    inlines(out, text, nodes, true);
    // inlines leaves its last stretch of plain text in the buffer, so it has to be written out
    // here.
    out += text_piece(text);
    return out;
}

// This empties the caller's buffer as it writes it, and gives nothing for an empty one. The style
// is noted from the printed form, so curly quotes and dashes made by the punctuation step are
// counted too. Call it before emph_ or strong_ changes, since the note reads them.
std::string BodyWriter::text_piece(std::string& text) {
    if (text.empty()) return std::string();
    const std::string printed = smart_.apply(text);
    note_style(printed);
    text.clear();
    return text_call(printed);
}

std::string BodyWriter::printed_text(std::string_view text) {
    // This goes through the free function, not smart_, so the running state of a paragraph is left
    // alone.
    std::string printed = smart_punctuation(text, marks_);
    note_style(printed);
    return printed;
}

void BodyWriter::note_style(std::string_view printed) {
    if (!styles_) return;
    FaceStyleUse& use = heading_ > 0 ? styles_->heading : styles_->body;
    // Headings count as bold even without strong markup, so emphasis inside one is noted as bold
    // italic.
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

std::vector<const MarkdownNode*> BodyWriter::children_of(const MarkdownNode& node) {
    std::vector<const MarkdownNode*> children;
    for (const MarkdownNode& child : node.children) children.push_back(&child);
    return children;
}

// Gives the length of an attribute group that starts exactly at this offset, both braces included,
// or 0. "{.x}" counts as 4 if the heading attribute rule strips it; braces that rule leaves alone
// are ordinary text.
std::size_t BodyWriter::attribute_group(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '{') return 0;
    const std::size_t close = text.find('}', at);
    if (close == std::string_view::npos) return 0;
    const std::string_view group = text.substr(at, close + 1 - at);
    return core::without_heading_attributes(group) == group ? 0 : group.size();
}

// Removes the brackets and attributes of Pandoc spans and keeps the words between. In "[word]{.x}"
// the cuts are 1 character at 0 and 5 characters at 5, leaving "word". The parsed nodes are never
// changed: a node with a cut is replaced by a copy in the caller's list, which must outlive the
// result. A std::list keeps its elements in place as it grows, so earlier pointers stay good.
std::vector<const MarkdownNode*> BodyWriter::without_span_markup(const std::vector<const MarkdownNode*>& nodes,
                                                            std::list<MarkdownNode>& copies) {
    struct Cut {
        std::size_t node, at, length;
    };
    std::vector<Cut> cuts;
    // Open brackets wait here as node and offset, across siblings, so a span may open in one text
    // node and close in another with emphasis between them.
    std::vector<std::pair<std::size_t, std::size_t>> open;
    std::size_t from = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i, from = 0) {
        const MarkdownNode& node = *nodes[i];
        // The parser has already turned this bracket pair into a link, so only the attribute group
        // after it is cut. The scan then goes on in that same text node, just past the group.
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
                // Each closing bracket takes the latest open one, with or without attributes after
                // it, so nested brackets pair up correctly.
                const auto [opened, at] = open.back();
                open.pop_back();
                if (const std::size_t group = attribute_group(text.literal, k + 1)) {
                    cuts.push_back({opened, at, 1});
                    cuts.push_back({i, k, 1 + group});
                    // This lands on the closing brace, and the loop's own step moves past it.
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
        // All cuts in one node share one copy; a second copy would bring back what the first had
        // lost.
        MarkdownNode*& copy = copied[cut.node];
        if (!copy) copy = &copies.emplace_back(*nodes[cut.node]);
        copy->literal.erase(cut.at, cut.length);
        out[cut.node] = copy;
    }
    return out;
}

// Finished markup goes to out, while plain text gathers in text across nodes until something else
// must be written. The caller flushes what is left. With ends set, the first and last text nodes
// lose their outer blanks; nested calls pass false, as their edges lie inside the line.
void BodyWriter::inlines(std::string& out, std::string& text, const std::vector<const MarkdownNode*>& given, bool ends) {
    std::list<MarkdownNode> copies;
    const std::vector<const MarkdownNode*> nodes = without_span_markup(given, copies);
    const auto flush = [&] { out += text_piece(text); };
    const auto add_text = [&](std::string_view piece) {
        for (char c : piece) {
            if (is_markdown_space(c)) {
                // Runs of white space become one space. With an empty buffer the space is also
                // dropped at the start of the output, or right after a call that printed a lone
                // space.
                const bool after_space = text.empty() ? (out.empty() || out.ends_with("\" \")")) : text.back() == ' ';
                if (!after_space) text += ' ';
            } else {
                text += c;
            }
        }
    };
    const auto styled = [&](std::string_view open, const MarkdownNode& node, int* depth) {
        // Too deep a nesting loses the style but keeps the text, which bounds this recursion.
        if (nesting_ >= kMaxNesting) {
            inlines(out, text, children_of(node), false);
            return;
        }
        Nested nested(nesting_);
        // Pending text belongs to the outer style, so it is written before the depth goes up. The
        // inner text is likewise written before the depth comes down.
        flush();
        if (depth) ++*depth;
        std::string inner;
        std::string inner_text;
        inlines(inner, inner_text, children_of(node), false);
        inner += text_piece(inner_text);
        if (depth) --*depth;
        // A style around nothing printable leaves no empty call behind.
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
                // Code skips text_piece, so the punctuation state is told of it here for the
                // quotes that follow.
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

// The first reference writes the whole note with a label, and later ones point to that label, so
// the note prints once. An unknown key, or a note reached from within itself, prints nothing.
std::string BodyWriter::footnote(const std::string& key) {
    if (without_notes_) return std::string();
    const auto it = notes_.find(key);
    // A note that refers to itself would never end.
    if (it == notes_.end() || open_notes_.contains(key)) return std::string();
    const std::string label = "<" + note_label(key) + ">";
    if (printed_notes_.contains(key)) return "#footnote(" + label + ")";
    if (nesting_ >= kMaxNesting) return std::string();
    Nested nested(nesting_);
    open_notes_.insert(key);
    // The note's blocks are written in the middle of a sentence. The punctuation state and style
    // depths are set aside, so that emphasis or a heading around the reference does not count for
    // the note's text, and are put back afterwards.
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

// The document's path is part of the label, so the same key in two chapters gives two labels.
// Other bytes than letters and digits become "_" and two hex digits: "a/b" turns into "a_2fb". The
// underscore is escaped too, which keeps different paths apart.
std::string BodyWriter::note_label(const std::string& key) const {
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


}  // namespace folionest::layout::typst_detail
