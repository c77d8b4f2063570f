#include "core/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>

namespace folionest::core {

namespace {
struct Extensions {
    cmark_syntax_extension* table = nullptr;
    cmark_syntax_extension* strikethrough = nullptr;
};

// The extension registry is process-wide and not thread-safe while it is
// filled, so it is filled once; afterwards it is only read.
const Extensions& extensions() {
    static const Extensions ext = [] {
        cmark_gfm_core_extensions_ensure_registered();
        Extensions e;
        e.table = cmark_find_syntax_extension("table");
        e.strikethrough = cmark_find_syntax_extension("strikethrough");
        return e;
    }();
    return ext;
}

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};
}  // namespace

void for_each_markdown_text(std::string_view markdown,
                            const std::function<void(MarkdownTextKind, std::string_view)>& on_text) {
    const Extensions& ext = extensions();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES));
    if (!parser) return;
    if (ext.table) cmark_parser_attach_syntax_extension(parser.get(), ext.table);
    if (ext.strikethrough) cmark_parser_attach_syntax_extension(parser.get(), ext.strikethrough);
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));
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
        }
    }
}

}  // namespace folionest::core
