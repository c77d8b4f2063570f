/*
 * Parses Markdown with cmark-gfm and hands the result on in three forms: a tree of plain values, a
 * stream of text pieces, or the printed text of one heading. Every entry point goes through
 * parse_document, which sets up the extensions on first use and returns the parser's tree under a
 * single owner. The tree form is copied recursively down to a depth limit, while the other two
 * walk the parser's nodes with an iterator. No parser pointer leaves this code, so callers have
 * nothing to free.
 */
#include "core/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>

#include "core/html_tags.hpp"
#include "core/text.hpp"

namespace folionest::core {

namespace {
// The extensions belong to cmark's registry and are not freed here. Either pointer may be null,
// which parse_document checks before attaching.
struct Extensions {
    cmark_syntax_extension* table = nullptr;
    cmark_syntax_extension* strikethrough = nullptr;
};

// The extension registry is process-wide and not thread-safe while it is
// filled, so it is filled once; afterwards it is only read.
const Extensions& extensions() {
    static const Extensions ext = [] {
        // Registration has to come first, as a lookup by name finds only registered extensions.
        cmark_gfm_core_extensions_ensure_registered();
        Extensions e;
        e.table = cmark_find_syntax_extension("table");
        e.strikethrough = cmark_find_syntax_extension("strikethrough");
        return e;
    }();
    return ext;
}

// These deleters let unique_ptr free cmark objects on every path, including early returns and
// exceptions thrown by string or vector growth.
struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
// Freeing a node frees its whole subtree, so only the document root may be held this way. Child
// pointers are borrowed from it.
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// Maps the parser's node types to the program's own. The built-in ones are constants and fit a
// switch; those of the extensions are recognised by name after it, and unknown ones become
// "other".
MarkdownNodeType node_type(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT: return MarkdownNodeType::document;
        case CMARK_NODE_PARAGRAPH: return MarkdownNodeType::paragraph;
        case CMARK_NODE_HEADING: return MarkdownNodeType::heading;
        case CMARK_NODE_BLOCK_QUOTE: return MarkdownNodeType::block_quote;
        case CMARK_NODE_LIST: return MarkdownNodeType::list;
        case CMARK_NODE_ITEM: return MarkdownNodeType::item;
        case CMARK_NODE_CODE_BLOCK: return MarkdownNodeType::code_block;
        case CMARK_NODE_HTML_BLOCK: return MarkdownNodeType::html_block;
        case CMARK_NODE_THEMATIC_BREAK: return MarkdownNodeType::thematic_break;
        case CMARK_NODE_FOOTNOTE_DEFINITION: return MarkdownNodeType::footnote_definition;
        case CMARK_NODE_TEXT: return MarkdownNodeType::text;
        case CMARK_NODE_SOFTBREAK: return MarkdownNodeType::softbreak;
        case CMARK_NODE_LINEBREAK: return MarkdownNodeType::linebreak;
        case CMARK_NODE_CODE: return MarkdownNodeType::code;
        case CMARK_NODE_HTML_INLINE: return MarkdownNodeType::html_inline;
        case CMARK_NODE_EMPH: return MarkdownNodeType::emph;
        case CMARK_NODE_STRONG: return MarkdownNodeType::strong;
        case CMARK_NODE_LINK: return MarkdownNodeType::link;
        case CMARK_NODE_IMAGE: return MarkdownNodeType::image;
        case CMARK_NODE_FOOTNOTE_REFERENCE: return MarkdownNodeType::footnote_reference;
        default: break;
    }
    // The extensions' node types are numbered at registration.
    const std::string_view name = cmark_node_get_type_string(node);
    if (name == "table") return MarkdownNodeType::table;
    // Header and body rows share one type here. copy_node tells them apart through the header
    // flag.
    if (name == "table_row" || name == "table_header") return MarkdownNodeType::table_row;
    if (name == "table_cell") return MarkdownNodeType::table_cell;
    if (name == "strikethrough") return MarkdownNodeType::strikethrough;
    return MarkdownNodeType::other;
}

// Constructing a std::string from a null pointer is undefined, so null becomes an empty string.
std::string cstr_text(const char* text) { return text ? std::string(text) : std::string(); }

// Past this depth a subtree arrives as one paragraph of its text, so that
// walking the copy never runs out of stack.
constexpr int kMaxDepth = 200;

// Joins the readable text below a node. Breaks and paragraph starts each add a space so that words
// do not run together: two paragraphs "a" and "b" give " a b", with a leading space that callers
// may have to trim. HTML blocks add nothing. The iterator keeps its place in the tree without
// recursion, so the depth of the subtree does not matter.
std::string subtree_text(cmark_node* node) {
    std::string text;
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(node));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        // Nodes with children are reported on entry and again on exit. Counting entries alone
        // takes each node once.
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* n = cmark_iter_get_node(iter.get());
        const cmark_node_type type = cmark_node_get_type(n);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE || type == CMARK_NODE_CODE_BLOCK) {
            text += cstr_text(cmark_node_get_literal(n));
        } else if (type == CMARK_NODE_HTML_INLINE) {
            const std::string raw = cstr_text(cmark_node_get_literal(n));
            if (!is_hidden_html(raw)) text += raw;
        } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK || type == CMARK_NODE_PARAGRAPH) {
            text += ' ';
        }
    }
    return text;
}

// Copies a node with its children into plain values. The root has depth 0, so nodes down to depth
// 200 are copied as they are, and one at depth 201 is replaced by a paragraph of its text.
MarkdownNode copy_node(cmark_node* node, int depth) {
    MarkdownNode out;
    if (depth > kMaxDepth) {
        // A paragraph of that text, which reads as a block, a list item or an inline.
        out.type = MarkdownNodeType::paragraph;
        MarkdownNode& text = out.children.emplace_back();
        text.type = MarkdownNodeType::text;
        // This text already covers all descendants, which is why the function returns before the
        // loop over the children.
        text.literal = subtree_text(node);
        return out;
    }
    out.type = node_type(node);
    switch (out.type) {
        case MarkdownNodeType::text:
        case MarkdownNodeType::code:
        case MarkdownNodeType::html_inline:
        case MarkdownNodeType::html_block:
        case MarkdownNodeType::footnote_reference: out.literal = cstr_text(cmark_node_get_literal(node)); break;
        case MarkdownNodeType::code_block:
            out.literal = cstr_text(cmark_node_get_literal(node));
            // An indented code block has no info string, which leaves info empty.
            out.info = cstr_text(cmark_node_get_fence_info(node));
            break;
        case MarkdownNodeType::heading: out.level = cmark_node_get_heading_level(node); break;
        case MarkdownNodeType::list:
            out.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            // The start number has meaning for ordered lists only, so readers should test ordered
            // first.
            out.start = cmark_node_get_list_start(node);
            out.tight = cmark_node_get_list_tight(node) != 0;
            break;
        case MarkdownNodeType::link:
        case MarkdownNodeType::image:
            out.url = cstr_text(cmark_node_get_url(node));
            out.title = cstr_text(cmark_node_get_title(node));
            break;
        case MarkdownNodeType::table_row: out.header = cmark_gfm_extensions_get_table_row_is_header(node) != 0; break;
        case MarkdownNodeType::table: {
            const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
            const uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(node);
            // One entry is added per column even without alignment data, so alignments is as long
            // as the table is wide. The parser stores each alignment as a letter, with zero for
            // none.
            for (uint16_t i = 0; i < columns; ++i) {
                const char a = aligns ? static_cast<char>(aligns[i]) : 0;
                out.alignments.push_back(a == 'l'   ? TableAlignment::left
                                         : a == 'c' ? TableAlignment::center
                                         : a == 'r' ? TableAlignment::right
                                                    : TableAlignment::none);
            }
            break;
        }
        default: break;
    }
    // Children are added in document order. Each level of nesting takes one stack frame, which the
    // depth check above bounds.
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        out.children.push_back(copy_node(child, depth + 1));
    return out;
}

// Returns the root of the parsed document, or null when no parser could be made. Callers must test
// for null before they use it.
std::unique_ptr<cmark_node, NodeDeleter> parse_document(std::string_view markdown) {
    const Extensions& ext = extensions();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES));
    if (!parser) return nullptr;
    // Extensions must be attached before any text is fed in. Without the table extension, a table
    // would be read as an ordinary paragraph.
    if (ext.table) cmark_parser_attach_syntax_extension(parser.get(), ext.table);
    if (ext.strikethrough) cmark_parser_attach_syntax_extension(parser.get(), ext.strikethrough);
    // The length is passed along, so the view needs no terminating zero.
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    // Finishing hands the tree over to the caller, so it survives the parser, which is freed on
    // return.
    return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()));
}
}  // namespace

// Without a parse result the caller still gets a document node, with no children, so it needs no
// error path.
MarkdownNode parse_markdown(std::string_view markdown) {
    auto doc = parse_document(markdown);
    if (!doc) {
        MarkdownNode empty;
        empty.type = MarkdownNodeType::document;
        return empty;
    }
    MarkdownNode tree = copy_node(doc.get(), 0);
    // The parser numbers references but keeps the definitions' numbers to itself.
    int number = 0;
    // Definitions are top-level children standing in reference order, so counting them gives the
    // numbers their references show. copy_node leaves their literal empty, and nothing is
    // overwritten here.
    for (MarkdownNode& child : tree.children)
        if (child.type == MarkdownNodeType::footnote_definition) child.literal = std::to_string(++number);
    return tree;
}

// Finds the last "{" and removes the group if it looks like attributes. "Intro {.unnumbered}"
// becomes "Intro", while "Set {a, b}" and "x {}" come back unchanged, including their trailing
// space. The result is a view into the argument and is valid only as long as that text is.
std::string_view without_heading_attributes(std::string_view text) {
    const std::string_view t = trim_end(text);
    if (!t.ends_with('}')) return text;
    const std::size_t open = t.rfind('{');
    if (open == std::string_view::npos) return text;
    // The text ends in "}" and the "{" stands before it, so the length is at least open + 2 and
    // the subtraction cannot wrap. For "Intro {.unnumbered}" it is 19 - 6 - 2 = 11, the length of
    // ".unnumbered".
    const std::string_view inner = trim(t.substr(open + 1, t.size() - open - 2));
    const bool attributes = inner == "-" || (!inner.empty() && (inner.front() == '.' || inner.front() == '#' ||
                                                                inner.find('=') != std::string_view::npos));
    return attributes ? trim_end(t.substr(0, open)) : text;
}

// Parses the heading as a document of one line: "Foo *bar* {#x}" becomes "# Foo *bar* {#x}", its
// text is read as "Foo bar {#x}", and removing the attributes leaves "Foo bar".
std::string heading_plain_text(std::string_view heading) {
    std::string line = "# ";
    // A heading of this form ends with its line, so a line break inside would push the rest into a
    // separate block and lose it.
    for (char c : heading) line += (c == '\n' || c == '\r') ? ' ' : c;
    auto doc = parse_document(line);
    cmark_node* node = doc ? cmark_node_first_child(doc.get()) : nullptr;
    // If no heading comes out, the source text is returned trimmed, with its markup and attributes
    // still in place.
    if (!node || cmark_node_get_type(node) != CMARK_NODE_HEADING) return std::string(trim(heading));
    // The views point into the temporary string from subtree_text, which lives until the end of
    // this statement. The copy into a std::string must therefore happen here.
    return std::string(trim(without_heading_attributes(subtree_text(node))));
}

// Walks the document in reading order and passes on each piece of text. The views are valid only
// during the callback, because they point into the tree or a local string; a callback that keeps
// the text must copy it. Line breaks produce no call, so the two lines of a paragraph arrive as
// separate pieces with nothing between them.
void for_each_markdown_text(std::string_view markdown,
                            const std::function<void(MarkdownTextKind, std::string_view)>& on_text) {
    auto doc = parse_document(markdown);
    if (!doc) return;
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(doc.get()));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* node = cmark_iter_get_node(iter.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE_BLOCK) {
            if (const char* lit = cmark_node_get_literal(node)) on_text(MarkdownTextKind::text, lit);
        } else if (type == CMARK_NODE_CODE) {
            if (const char* lit = cmark_node_get_literal(node)) on_text(MarkdownTextKind::code, lit);
        } else if (type == CMARK_NODE_HTML_INLINE) {
            const char* lit = cmark_node_get_literal(node);
            if (lit && !is_hidden_html(lit)) on_text(MarkdownTextKind::text, lit);
        } else if (type == CMARK_NODE_HTML_BLOCK) {
            // A line of "<sigh>" is a block of HTML to the parser and text to
            // a reader: a block opened by a tag naming no HTML element is
            // text, and only markup naming HTML is left out of it.
            const std::string raw = cstr_text(cmark_node_get_literal(node));
            if (is_hidden_html(raw)) continue;
            std::size_t from = 0;
            for (std::size_t pos = 0; pos < raw.size();) {
                // Only a "<" can open hidden markup. A length of zero means that this position is
                // text to be passed on.
                const std::size_t hidden = raw[pos] == '<' ? hidden_html_length(std::string_view(raw).substr(pos)) : 0;
                if (hidden == 0) {
                    ++pos;
                    continue;
                }
                // Passes on the text gathered since the last hidden tag. In "<sigh>\n<b>x</b>", if
                // "<b>" measures 3, the first piece is bytes 0 to 7, "<sigh>\n", and scanning
                // resumes at 10 with "x". Two hidden tags in a row have nothing between them and
                // cause no call.
                if (pos > from) on_text(MarkdownTextKind::text, std::string_view(raw).substr(from, pos - from));
                pos += hidden;
                from = pos;
            }
            // Text after the last hidden tag has no tag behind it to trigger the call in the loop.
            if (from < raw.size()) on_text(MarkdownTextKind::text, std::string_view(raw).substr(from));
        }
    }
}

}  // namespace folionest::core
