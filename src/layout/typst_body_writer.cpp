// The body writer's blocks: paragraphs and their pictures, lists, quotes,
// code blocks, headings and tables, each as Typst markup.
#include "layout/typst_writer.hpp"

namespace folionest::layout::typst_detail {

// Turns a parsed Markdown document into Typst markup. Footnote definitions are gathered first,
// because a reference can stand before its note; then a leading heading goes to title_ when that
// is set, and the remaining blocks are written in order. Top-level blocks go through top_block,
// which settles indents, the drop cap and scene breaks; what stands inside a list or quote goes
// through block and blocks, which call each other and leave the indent flags alone. A table's
// caption is found by take_table_caption before the table is written and reaches it through
// table_caption_.
std::string BodyWriter::write(const MarkdownNode& doc) {
    // Pointers into `doc` are stored, so it has to outlive the lookups in notes_.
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
        // Skips a caption the table above has already printed; for a table it also notes the
        // caption below, so it has to run before top_block.
        if (take_table_caption(doc.children, i)) continue;
        top_block(out, doc.children[i]);
    }
    return out;
}

// Writes the heading twice, since the two forms differ: entry with without_notes_ set, then title
// with it cleared again and heading_ held by the guard.
void BodyWriter::chapter_title(const MarkdownNode& heading) {
    without_notes_ = true;
    title_->entry = heading_inlines(heading);
    without_notes_ = false;
    Nested nested(heading_);
    title_->title = heading_inlines(heading);
}

void BodyWriter::top_block(std::string& out, const MarkdownNode& node) {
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
            // With no markup set for the break, control leaves the switch and block below writes
            // the three asterisks.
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

// Gives the text after the caption's mark, as a view into the node: "Table: Sales" and ": Sales"
// both give "Sales". A bare colon needs a space or the end of the text after it, so ":)" is no
// caption. A result holding an empty text still means a caption, as when its words start in a
// later, emphasised node.
std::optional<std::string_view> BodyWriter::caption_start(const MarkdownNode& node) {
    if (node.type != MarkdownNodeType::paragraph || node.children.empty()) return std::nullopt;
    const MarkdownNode& first = node.children.front();
    if (first.type != MarkdownNodeType::text) return std::nullopt;
    std::string_view text = first.literal;
    if (core::starts_with_ascii_ci(text, "table:")) text.remove_prefix(6);
    else if (text.starts_with(':') && (text.size() == 1 || is_markdown_space(text[1]))) text.remove_prefix(1);
    else return std::nullopt;
    return core::trim_start(text);
}

// True means skip this node. The look back comes first, so a caption between two tables belongs to
// the one above. Otherwise table_caption_ is cleared before it is set, so no table inherits the
// caption of an earlier one.
bool BodyWriter::take_table_caption(const std::vector<MarkdownNode>& nodes, std::size_t i) {
    if (i > 0 && nodes[i - 1].type == MarkdownNodeType::table && caption_start(nodes[i])) return true;
    table_caption_ = nullptr;
    if (nodes[i].type == MarkdownNodeType::table && i + 1 < nodes.size() && caption_start(nodes[i + 1]))
        table_caption_ = &nodes[i + 1];
    return false;
}

// Needs a node for which caption_start gives a value. The document stays as it is: the first and
// last nodes are copied and edited, and a list holds the copies because its elements keep their
// addresses while `run` points at them.
std::string BodyWriter::table_caption_markup(const MarkdownNode& caption) {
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

// A link counts as a picture when it holds exactly one image and otherwise only blank text; a word
// or a second image makes it ordinary text. The image is returned, not the link, so callers do not
// see the link's target.
const MarkdownNode* BodyWriter::picture_of(const MarkdownNode& node) {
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

std::string BodyWriter::picture(const MarkdownNode& image) {
    const std::string alt = node_plain_text(image);
    return image_block(root_, document_, trim(alt).empty() ? image.title : alt, image.url, layouts_, pictures_,
                       marks_, unplaced_);
}

void BodyWriter::top_paragraph(std::string& out, const std::vector<MarkdownNode>& inlines) {
    std::vector<const MarkdownNode*> run;
    const auto flush = [&] {
        trim_run(run);
        if (!run.empty()) text_paragraph(out, run);
        run.clear();
    };
    // Holds the edited copies `run` points at, so it has to live until the last flush; a list,
    // because a vector could move them as it grows.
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

// Drops an attribute group typed right after a picture: "{#map} and on" leaves " and on". The
// group runs to the first closing brace, and without_heading_attributes decides whether it is one:
// if it returns the group unchanged, the braces print as text.
const MarkdownNode* BodyWriter::without_picture_attributes(const MarkdownNode& node, bool after_picture,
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

void BodyWriter::text_paragraph(std::string& out, const std::vector<const MarkdownNode*>& run) {
    std::string plain;
    for (const MarkdownNode* node : run) plain += node_plain_text(*node);
    const bool right_to_left = mostly_right_to_left(plain).value_or(right_to_left_);
    std::string written;
    if (drop_cap_) {
        // drop_cap may mark notes as printed and still return nothing. The set is then put back,
        // so that inline_markup below starts from the same notes as if the cap had not been tried.
        const std::set<std::string> printed = printed_notes_;
        if (const std::string cap = drop_cap(run); !cap.empty()) {
            opened_with_drop_cap(written, cap);
        } else {
            printed_notes_ = printed;
            drop_cap_ = false;
        }
    }
    if (written.empty()) paragraph(written, inline_markup(run));
    // Only a paragraph that runs against right_to_left_ is wrapped. The blank line is cut off and
    // put back outside the bracket; a paragraph that wrote nothing has none and gets no wrapper.
    if (right_to_left != right_to_left_ && written.ends_with("\n\n")) {
        written.resize(written.size() - 2);
        written = std::string(right_to_left ? "#text(dir: rtl)[" : "#text(dir: ltr)[") + written + "]\n\n";
    }
    out += written;
}

void BodyWriter::opened_with_drop_cap(std::string& out, const std::string& cap) {
    drop_cap_ = false;
    flush_next_ = false;
    indent_next_ = true;
    out += cap + "\n\n";
}

// An empty markup leaves both flags for the next paragraph that prints. flush_next_ wins over
// indent_next_, and either is used up by one paragraph.
void BodyWriter::paragraph(std::string& out, const std::string& markup) {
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

void BodyWriter::block(std::string& out, const MarkdownNode& node) {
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
            // Raised only while the inlines are written, so that they know they already stand in
            // bold.
            ++strong_;
            out += "#strong[" + heading_inlines(node) + "]";
            --strong_;
            return;
        }
        case MarkdownNodeType::block_quote: {
            // At the limit the quote's contents are written without the wrapper, so the text still
            // prints but the markup nests no deeper.
            if (nesting_ >= kMaxNesting) {
                out += blocks(node.children);
                return;
            }
            Nested nested(nesting_);
            // The line feed ends the set rule, and the bracket limits it to the quote.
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
            // A tight ordered list of two items starting at 3 gives #enum(tight: true, start: 3,
            // [..], [..]); 1 is Typst's own default and is left out.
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

std::string BodyWriter::blocks(const std::vector<MarkdownNode>& nodes, std::string_view separator) {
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

void BodyWriter::table(std::string& out, const MarkdownNode& node) {
    // Taken and cleared at once, so that nothing written from here on can use it a second time.
    const MarkdownNode* caption = table_caption_;
    table_caption_ = nullptr;
    // A caption line right below the rows, with no blank line between,
    // is read by the parser as one more row of a single cell.
    std::size_t rows = node.children.size();
    // Declared out here because `caption` may point at it until the caption is written near the
    // end.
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
    // Typst reads (left) as a plain value and (left,) as an array, so a single column needs the
    // comma. The table call stays open here and is closed after the rows.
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
                // Measured as it prints, since the marks can change a word's length: three dots
                // become one character.
                kept.emplace_back(smart_punctuation(word, marks_));
                std::ranges::sort(kept, [](const std::string& a, const std::string& b) {
                    return core::utf8_length(a) > core::utf8_length(b);
                });
                // At most three words stand here, the two kept and the new one, longest first:
                // with harvest and barley kept, orchards pushes barley out, while wheat drops at
                // once.
                kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
                if (kept.size() > 2) kept.pop_back();
            }
        }
    }
    std::string widest = "(";
    for (const auto& kept : longest) {
        std::vector<std::string> literals;
        for (const std::string& word : kept) literals.push_back(typst_string_literal(word));
        // One array for each column, such as ("Name",) for one word, ("Price", "Cost") for two and
        // () for none.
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
        // The row now has exactly `columns` cells. Typst fills a table cell by cell, so a short
        // row left unpadded would pull up the cells of the next.
        call += row.header ? ", table.header(" + core::join(cells, ", ") + ")" : ", " + core::join(cells, ", ");
    }
    call += ")";
    const std::string printed = caption ? table_caption_markup(*caption) : std::string();
    call = "folionest-table(" + widest + ", " + call + ")";
    // A caption whose markup is empty gives a table without a figure.
    out += printed.empty() ? "#folionest-table-keep(" + call + ")"
                           : "#folionest-table-keep(figure(kind: table, caption: [" + printed + "], " + call + "))";
}

std::string BodyWriter::heading_inlines(const MarkdownNode& node) {
    // Copied because the last text is edited; `run` points into the copy, which must not change
    // size before the markup is made.
    std::vector<MarkdownNode> copy = node.children;
    // Pandoc's attributes after a heading's text.
    if (!copy.empty() && copy.back().type == MarkdownNodeType::text)
        copy.back().literal = std::string(core::without_heading_attributes(copy.back().literal));
    std::vector<const MarkdownNode*> run;
    for (const MarkdownNode& child : copy) run.push_back(&child);
    trim_run(run);
    return inline_markup(run);
}


}  // namespace folionest::layout::typst_detail
