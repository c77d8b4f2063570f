// Text as it reaches the writer: embeds rewritten as images, div fences
// dropped, entities decoded, HTML reduced to its text, and the letter
// facts the drop cap and a paragraph's direction need.
#include "layout/typst_writer.hpp"

namespace folionest::layout::typst_detail {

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


}  // namespace folionest::layout::typst_detail
