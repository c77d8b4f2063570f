#include "project/front_matter.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/text.hpp"

namespace folionest::project {

namespace {
bool is_quote(char c) { return c == '"' || c == '\''; }

std::string_view strip_quotes(std::string_view v) {
    while (!v.empty() && is_quote(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_quote(v.back())) v.remove_suffix(1);
    return v;
}

// A value wrapped in one pair of double quotes loses exactly that pair and
// its escapes ("\n" is a line break the writer typed, as in a blurb); any
// other value loses the quote characters at both ends.
std::string read_value(std::string_view raw) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string_view inner = raw.substr(1, raw.size() - 2);
        std::string out;
        out.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const char next = i + 1 < inner.size() ? inner[i + 1] : '\0';
            if (inner[i] == '\\' && (next == '"' || next == '\\' || next == 'n')) {
                out.push_back(next == 'n' ? '\n' : next);
                ++i;
            } else {
                out.push_back(inner[i]);
            }
        }
        return out;
    }
    return std::string(strip_quotes(raw));
}

std::string single_line(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\r') {
            if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out.push_back(' ');
        } else if (c == '\n') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::size_t mark_length(std::string_view text) { return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0; }

// The line break a new line should get: the first one the text uses.
std::string_view line_break_of(std::string_view text) {
    const std::size_t lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The reader's split. Windows editors, synced folders and git's autocrlf
// write "---\r\n"; some editors start the file with a byte-order mark. Both
// are the same block as far as every reader and writer is concerned.
struct Split {
    bool has_block = false;
    std::string_view mark;       // the byte-order mark, if any
    std::string_view line_break = "\n";
    std::string_view block;
    std::string_view body;
    std::size_t body_start = 0;  // byte offset of the body in the whole text
};

Split split_front_matter(std::string_view text) {
    Split s;
    s.mark = text.substr(0, mark_length(text));
    const std::string_view rest = text.substr(s.mark.size());
    s.body = rest;
    s.body_start = s.mark.size();
    s.line_break = line_break_of(rest);
    std::size_t open = 0;
    if (rest.starts_with("---\n")) open = 4;
    else if (rest.starts_with("---\r\n")) open = 5;
    else return s;
    const std::size_t close = rest.find("\n---", open);
    if (close == std::string_view::npos) return s;
    s.has_block = true;
    s.line_break = open == 5 ? "\r\n" : "\n";
    s.block = rest.substr(open, close - open);
    if (s.block.ends_with('\r')) s.block.remove_suffix(1);
    std::size_t start = close + 4;
    while (start < rest.size() && (rest[start] == '\r' || rest[start] == '\n')) ++start;
    s.body = rest.substr(start);
    s.body_start = s.mark.size() + start;
    return s;
}

}  // namespace

FrontMatter parse_front_matter(std::string_view text) {
    FrontMatter fm;
    fm.entries = front_matter_entries(text);
    fm.body = std::string(split_front_matter(text).body);
    return fm;
}

FrontMatterEntries front_matter_entries(std::string_view text) {
    FrontMatterEntries entries;
    Split s = split_front_matter(text);
    if (!s.has_block) return {};
    // A list's items join the first entry of its key; where that entry is
    // is remembered per key, so a long block is read in one pass.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::unordered_map<std::string, std::size_t> first_of_key;
    std::size_t list_entry = kNone;
    for (std::string_view line : core::split_lines(s.block)) {
        std::string_view start = core::trim_start(line);
        if (list_entry != kNone && start.starts_with("- ")) {
            std::string item = read_value(core::trim(start.substr(2)));
            std::string& value = entries[list_entry].second;
            if (!value.empty()) value += ", ";
            value += item;
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            list_entry = kNone;
            continue;
        }
        std::string key(core::trim(line.substr(0, colon)));
        std::string value = read_value(core::trim(line.substr(colon + 1)));
        const std::size_t first = first_of_key.try_emplace(key, entries.size()).first->second;
        if (value.empty() || value == "[]") {
            entries.emplace_back(std::move(key), std::string());
            list_entry = first;
        } else {
            entries.emplace_back(std::move(key), std::move(value));
            list_entry = kNone;
        }
    }
    return entries;
}

std::optional<std::string> front_matter_value(const FrontMatterEntries& entries, std::string_view key) {
    for (const auto& [k, v] : entries)
        if (k == key && !v.empty()) return v;
    return std::nullopt;
}

bool front_matter_flag(const FrontMatterEntries& entries, std::string_view key) {
    auto v = front_matter_value(entries, key);
    return v && core::equals_ascii_ci(*v, "true");
}

std::vector<std::string> front_matter_list(const FrontMatterEntries& entries, std::string_view key) {
    std::vector<std::string> items;
    auto v = front_matter_value(entries, key);
    if (!v) return items;
    std::string_view t = core::trim(*v);
    while (!t.empty() && t.front() == '[') t.remove_prefix(1);
    while (!t.empty() && t.back() == ']') t.remove_suffix(1);
    for (std::string_view piece : core::split_on(t, ',')) {
        std::string_view item = strip_quotes(core::trim(piece));
        if (!item.empty()) items.emplace_back(item);
    }
    return items;
}

std::string escape_quoted_front_matter_value(std::string_view value) {
    std::string flat = single_line(value);
    std::string out;
    out.reserve(flat.size() + 2);
    for (char c : flat) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace {
std::string double_quoted(std::string_view value) {
    std::string out(1, '"');
    out += escape_quoted_front_matter_value(value);
    out.push_back('"');
    return out;
}
}  // namespace

std::string quote_front_matter_value(std::string_view value) {
    std::string flat = single_line(value);
    std::string_view t = core::trim(flat);
    if (t.empty()) return {};
    // Quote characters at either end would be lost on reading, so such a
    // value is quoted too.
    const bool needs_quotes = t.find(':') != std::string_view::npos || t.find('#') != std::string_view::npos ||
                              is_quote(t.front()) || is_quote(t.back());
    if (!needs_quotes) return std::string(t);
    return double_quoted(t);
}

std::string set_front_matter_field(std::string_view text, std::string_view key, std::string_view value) {
    // Only the one line changes: every other byte of the file stays as it
    // was, its line breaks and byte-order mark included.
    struct Line {
        std::size_t start;
        std::string_view content;  // without its line break
    };
    const std::size_t lead = mark_length(text);
    std::vector<Line> lines;
    std::size_t close = 0;
    for (std::size_t at = lead; at < text.size();) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
        std::string_view content = text.substr(at, stop - at);
        if (lf != std::string_view::npos && content.ends_with('\r')) content.remove_suffix(1);
        if (lines.empty() && content != "---") return std::string(text);
        if (!lines.empty() && core::trim(content) == "---") {
            close = lines.size();
            lines.push_back({at, content});
            break;
        }
        lines.push_back({at, content});
        at = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    if (close == 0) return std::string(text);
    const std::string new_line = std::string(key) + ": " + single_line(value);
    const std::string prefix = std::string(key) + ":";
    std::string out(text);
    for (std::size_t i = 1; i < close; ++i) {
        if (!core::trim_start(lines[i].content).starts_with(prefix)) continue;
        out.replace(lines[i].start, lines[i].content.size(), new_line);
        return out;
    }
    out.insert(lines[close].start, new_line + std::string(line_break_of(text.substr(lead))));
    return out;
}

std::string put_front_matter_field(std::string_view text, std::string_view key, std::string_view value) {
    const std::size_t lead = mark_length(text);
    const std::string_view rest = text.substr(lead);
    // A text that already opens with a fence line never gets a second block
    // in front: that would turn the writer's own block into prose.
    std::string_view first = rest.substr(0, std::min(rest.find('\n'), rest.size()));
    if (core::trim(first) == "---") return set_front_matter_field(text, key, value);
    const std::string_view br = line_break_of(rest);
    std::string out(text.substr(0, lead));
    out += "---";
    out += br;
    out += std::string(key) + ": " + single_line(value);
    out += br;
    out += "---";
    out += br;
    out += br;
    out += rest;
    return out;
}

void set_front_matter_line(std::vector<std::string>& lines, std::string_view key, std::string_view value) {
    std::string new_line = std::string(key) + ": " + single_line(value);
    for (auto& line : lines) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (core::trim(std::string_view(line).substr(0, colon)) == key) {
            line = new_line;
            return;
        }
    }
    lines.push_back(new_line);
}

std::string set_front_matter_title(std::string_view text, std::string_view title,
                                   const std::vector<FrontMatterEntry>& extras) {
    Split s = split_front_matter(text);
    std::vector<std::string> block;
    if (s.has_block)
        for (std::string_view l : core::split_lines(s.block))
            if (!core::trim(l).empty()) block.emplace_back(l);
    for (const auto& [k, v] : extras) set_front_matter_line(block, k, v);
    set_front_matter_line(block, "title", double_quoted(title));

    std::string heading = "# " + single_line(title);
    std::vector<std::string> body;
    for (std::string_view l : core::split_lines(s.body)) body.emplace_back(l);
    bool replaced = false;
    for (auto& line : body) {
        if (line.starts_with("# ")) {
            line = heading;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        body.insert(body.begin(), std::string());
        body.insert(body.begin(), heading);
    }
    // The document keeps its byte-order mark and its kind of line break.
    const std::string br(s.line_break);
    const std::string joined = core::join(body, br);
    return std::string(s.mark) + "---" + br + core::join(block, br) + br + "---" + br + br +
           std::string(core::trim_start(joined)) + br;
}

std::size_t front_matter_body_start(std::string_view text) { return split_front_matter(text).body_start; }

}  // namespace folionest::project
