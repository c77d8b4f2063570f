#include "project/front_matter.hpp"

#include "project/text.hpp"

namespace folionest::project {

namespace {
bool is_quote(char c) { return c == '"' || c == '\''; }

std::string_view strip_quotes(std::string_view v) {
    while (!v.empty() && is_quote(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_quote(v.back())) v.remove_suffix(1);
    return v;
}

// A value wrapped in one pair of double quotes loses exactly that pair and
// its escapes; any other value loses the quote characters at both ends.
std::string read_value(std::string_view raw) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string_view inner = raw.substr(1, raw.size() - 2);
        std::string out;
        out.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '"' || inner[i + 1] == '\\')) {
                out.push_back(inner[i + 1]);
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

struct Split {
    bool has_block = false;
    std::string_view block;
    std::string_view body;
};

Split split_front_matter(std::string_view text) {
    Split s;
    s.body = text;
    if (text.size() < 4 || text.substr(0, 4) != "---\n") return s;
    std::size_t close = text.find("\n---", 4);
    if (close == std::string_view::npos) return s;
    s.has_block = true;
    s.block = text.substr(4, close - 4);
    std::string_view body = text.substr(close + 4);
    while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
    s.body = body;
    return s;
}

std::string join_views(const std::vector<std::string>& lines) { return join(lines, "\n"); }
}  // namespace

FrontMatter parse_front_matter(std::string_view text) {
    FrontMatter fm;
    Split s = split_front_matter(text);
    fm.body = std::string(s.body);
    if (!s.has_block) return fm;
    std::optional<std::string> list_key;
    for (std::string_view line : split_lines(s.block)) {
        std::string_view start = trim_start(line);
        if (list_key && start.starts_with("- ")) {
            std::string item = read_value(trim(start.substr(2)));
            for (auto& [key, value] : fm.entries) {
                if (key != *list_key) continue;
                if (!value.empty()) value += ", ";
                value += item;
                break;
            }
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            list_key.reset();
            continue;
        }
        std::string key(trim(line.substr(0, colon)));
        std::string value = read_value(trim(line.substr(colon + 1)));
        if (value.empty() || value == "[]") {
            fm.entries.emplace_back(key, std::string());
            list_key = key;
        } else {
            fm.entries.emplace_back(std::move(key), std::move(value));
            list_key.reset();
        }
    }
    return fm;
}

std::optional<std::string> front_matter_value(const FrontMatterEntries& entries, std::string_view key) {
    for (const auto& [k, v] : entries)
        if (k == key && !v.empty()) return v;
    return std::nullopt;
}

bool front_matter_flag(const FrontMatterEntries& entries, std::string_view key) {
    auto v = front_matter_value(entries, key);
    return v && equals_ascii_ci(*v, "true");
}

std::vector<std::string> front_matter_list(const FrontMatterEntries& entries, std::string_view key) {
    std::vector<std::string> items;
    auto v = front_matter_value(entries, key);
    if (!v) return items;
    std::string_view t = trim(*v);
    while (!t.empty() && t.front() == '[') t.remove_prefix(1);
    while (!t.empty() && t.back() == ']') t.remove_suffix(1);
    for (std::string_view piece : split_on(t, ',')) {
        std::string_view item = strip_quotes(trim(piece));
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
    std::string_view t = trim(flat);
    if (t.empty()) return {};
    // Quote characters at either end would be lost on reading, so such a
    // value is quoted too.
    const bool needs_quotes = t.find(':') != std::string_view::npos || t.find('#') != std::string_view::npos ||
                              is_quote(t.front()) || is_quote(t.back());
    if (!needs_quotes) return std::string(t);
    return double_quoted(t);
}

std::string set_front_matter_field(std::string_view text, std::string_view key, std::string_view value) {
    std::vector<std::string> lines;
    for (std::string_view l : split_lines(text)) lines.emplace_back(l);
    if (lines.empty() || lines[0] != "---") return std::string(text);
    std::size_t close = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (trim(lines[i]) == "---") {
            close = i;
            break;
        }
    }
    if (close == 0) return std::string(text);
    std::string new_line = std::string(key) + ": " + single_line(value);
    std::string prefix = std::string(key) + ":";
    bool replaced = false;
    for (std::size_t i = 1; i < close; ++i) {
        if (trim_start(lines[i]).starts_with(prefix)) {
            lines[i] = new_line;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(close), new_line);
    std::string out = join_views(lines);
    if (text.ends_with('\n')) out.push_back('\n');
    return out;
}

std::string put_front_matter_field(std::string_view text, std::string_view key, std::string_view value) {
    if (text.starts_with("---\n")) return set_front_matter_field(text, key, value);
    return "---\n" + std::string(key) + ": " + single_line(value) + "\n---\n\n" + std::string(text);
}

void set_front_matter_line(std::vector<std::string>& lines, std::string_view key, std::string_view value) {
    std::string new_line = std::string(key) + ": " + single_line(value);
    for (auto& line : lines) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (trim(std::string_view(line).substr(0, colon)) == key) {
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
        for (std::string_view l : split_lines(s.block))
            if (!trim(l).empty()) block.emplace_back(l);
    for (const auto& [k, v] : extras) set_front_matter_line(block, k, v);
    set_front_matter_line(block, "title", double_quoted(title));

    std::string heading = "# " + single_line(title);
    std::vector<std::string> body;
    for (std::string_view l : split_lines(s.body)) body.emplace_back(l);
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
    std::string joined = join_views(body);
    return "---\n" + join_views(block) + "\n---\n\n" + std::string(trim_start(joined)) + "\n";
}

}  // namespace folionest::project
