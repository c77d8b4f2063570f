/*
 * Works out titles from document text and from file names, and finds free names for new files.
 * derive_document_title looks in the front matter, then the headings, then the file name, and
 * read_project_title adds a fallback for whole projects. The chapter functions remove labels such
 * as "Chapter 3:" from a title, and the name functions turn hyphenated names into capitalized
 * words. The unique_ functions only look at the disk and create nothing, so the same call gives
 * the same answer until the caller makes the entry.
 */
#include "project/titles.hpp"

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"

namespace folionest::project {

namespace {
std::string_view last_part(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Repeated suffixes all go: "a.md.md" gives "a". The .md loop runs first, so "a.mdx.md" also ends
// as "a".
std::string_view strip_md_suffixes(std::string_view name) {
    while (name.ends_with(".md")) name.remove_suffix(3);
    while (name.ends_with(".mdx")) name.remove_suffix(4);
    return name;
}

// The words are views into text, which must outlive them. Text is read by code point, so white
// space outside ASCII separates words too, and runs of it give no empty words.
std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < text.size()) {
        std::size_t p = i;
        char32_t cp = core::decode_utf8(text, p);
        if (core::is_white_space(cp)) {
            if (in_word) words.push_back(text.substr(start, i - start));
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            start = i;
        }
        i = p;
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

std::string capitalized_words(const std::string& spaced) {
    std::vector<std::string> words;
    for (std::string_view w : split_white(spaced)) words.push_back(capitalize_first(w));
    return core::join(words, " ");
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string derive_document_title(std::string_view relative, std::string_view text) {
    const FrontMatterEntries entries = front_matter_entries(text);
    // In a codex folder the name is tried first, even when a title stands above it in the front
    // matter.
    if (codex_folder_of_path(relative))
        if (auto name = front_matter_value(entries, "name")) return *name;
    // Elsewhere the first non-empty title or name wins, in the order the front matter lists them.
    for (const auto& [key, value] : entries)
        if ((key == "title" || key == "name") && !value.empty()) return value;
    // Line by line where the body stands: a chapter may be very large.
    const std::string_view body = text.substr(front_matter_body_start(text));
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t lf = body.find('\n', at);
        std::string_view line = body.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // Only a level one heading at the very start of a line counts. A bare "# " gives an empty
        // title, which read_project_title replaces with its fallback.
        if (line.starts_with("# ")) return std::string(core::trim(line.substr(2)));
        if (lf == std::string_view::npos) break;
        at = lf + 1;
    }
    return std::string(strip_md_suffixes(last_part(relative)));
}

// The fallback is the folder's name, and default_title only when that name is empty or not valid
// UTF-8.
std::expected<std::string, std::string> read_project_title(const fs::path& folder, std::string_view main_file,
                                                           std::string_view default_title) {
    auto text = core::read_utf8_file(folder / std::string(main_file));
    if (!text) return std::unexpected(text.error());
    std::string fallback(default_title);
    fs::path name = folder.filename();
    // A path that ends in a separator has an empty filename, so the name comes from the part
    // before it.
    if (name.empty()) name = folder.parent_path().filename();
    if (!name.empty() && core::is_valid_utf8(name.native())) fallback = name.native();
    std::string title = derive_document_title(main_file, *text);
    if (title.empty()) return fallback;
    std::string_view t = core::trim(title);
    // A title that is really a path is not shown. "C:/Books" counts as one, but "A: Life" does
    // not, because its third character is a space. The size test guards the three indexes.
    const bool looks_like_path =
        t.starts_with("\\\\") || t.starts_with('/') || t.starts_with("~/") ||
        (t.size() >= 3 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z')) && t[1] == ':' &&
         (t[2] == '/' || t[2] == '\\'));
    if (looks_like_path) return fallback;
    return title;
}

std::optional<HeadingText> first_heading_text(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t nl = text.find('\n', offset);
        std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(offset, (nl == std::string_view::npos ? text.size() : nl) - offset);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (core::trim(line).empty()) {
            offset = next;
            continue;
        }
        std::string_view t = core::trim_start(line);
        std::size_t hashes = 0;
        while (hashes < t.size() && t[hashes] == '#') ++hashes;
        if (hashes < 1 || hashes > 2 || hashes >= t.size() || t[hashes] != ' ') return std::nullopt;
        std::string_view rest = core::trim(t.substr(hashes + 1));
        while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
        return HeadingText{std::string(core::trim(rest)), offset, next};
    }
    return std::nullopt;
}

std::string clean_chapter_title(std::string_view title) {
    std::string_view t = core::trim(title);
    // A generated name, "chapter-c" and seven hex digits as in "chapter-c12ab34f", is no title, so
    // the answer is empty.
    if (t.size() == 16 && t.starts_with("chapter-c")) {
        bool hex = true;
        for (char c : t.substr(9)) hex = hex && is_hex(c);
        if (hex) return {};
    }
    // A label with nothing after it, such as "Chapter 3", also gives an empty title here.
    if (auto rest = strip_chapter_label(t)) return *rest;
    return std::string(t);
}

// Removes "chapter" in any case, white space, a number and the punctuation after it: "Chapter 12 -
// Home" gives "Home". No value means there was no such label, as in "Chapterhouse" or "Chapter
// One"; an empty string means the label was all there was.
std::optional<std::string> strip_chapter_label(std::string_view title) {
    std::string_view t = core::trim_start(title);
    if (t.size() <= 7 || !core::equals_ascii_ci(t.substr(0, 7), "chapter")) return std::nullopt;
    std::size_t p = 7;
    char32_t cp = core::decode_utf8(t, p);
    if (!core::is_white_space(cp)) return std::nullopt;
    std::string_view rest = core::trim_start(t.substr(p));
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    rest = core::trim_start(rest.substr(digits));
    while (true) {
        if (!rest.empty() && (rest[0] == '-' || rest[0] == '.' || rest[0] == ':')) {
            rest.remove_prefix(1);
        } else if (rest.starts_with("\u2013") || rest.starts_with("\u2014")) {
            // The en dash and the em dash each take three bytes in UTF-8.
            rest.remove_prefix(3);
        } else {
            break;
        }
    }
    return std::string(core::trim_start(rest));
}

// The first code point may span several bytes, so it is decoded to find where the rest begins; the
// rest keeps its case.
std::string capitalize_first(std::string_view word) {
    if (word.empty()) return {};
    std::size_t p = 0;
    core::decode_utf8(word, p);
    return core::unicode_upper(word.substr(0, p)) + std::string(word.substr(p));
}

// Only hyphens become spaces: "the-long-road" gives "The Long Road", while underscores and
// extensions stay.
std::string title_from_name(std::string_view name) {
    return capitalized_words(core::replace_all(last_part(name), "-", " "));
}

// Drops the Markdown suffix and treats underscores like hyphens: "02_old-harbour.md" gives "02 Old
// Harbour".
std::string title_from_file_name(std::string_view name) {
    std::string spaced(strip_md_suffixes(last_part(name)));
    for (char& c : spaced)
        if (c == '-' || c == '_') c = ' ';
    return capitalized_words(spaced);
}

// No value means the name is not Markdown. Just one suffix goes, so "a.md.md" gives "a.md", and
// the match is case-sensitive.
std::optional<std::string> strip_markdown_extension(std::string_view file_name) {
    for (std::string_view suffix : {".markdown", ".mdown", ".md", ".mdx"})
        if (file_name.ends_with(suffix)) return std::string(file_name.substr(0, file_name.size() - suffix.size()));
    return std::nullopt;
}

// Counts from 2 when the name is taken: "act-1", then "act-1-2", then "act-1-3".
fs::path unique_path(const fs::path& folder, std::string_view name) {
    fs::path first = folder / std::string(name);
    if (!core::entry_exists(first)) return first;
    for (std::uint64_t n = 2;; ++n) {
        fs::path candidate = folder / (std::string(name) + "-" + std::to_string(n));
        if (!core::entry_exists(candidate)) return candidate;
    }
}

// The number goes before the suffix so that the file stays Markdown: "chapter-3.md" becomes
// "chapter-3-2.md".
fs::path unique_document_path(const fs::path& folder, std::string_view file_name) {
    fs::path first = folder / std::string(file_name);
    if (!core::entry_exists(first)) return first;
    std::string_view stem = file_name;
    while (stem.ends_with(".md")) stem.remove_suffix(3);
    for (std::uint64_t n = 2;; ++n) {
        fs::path candidate = folder / (std::string(stem) + "-" + std::to_string(n) + ".md");
        if (!core::entry_exists(candidate)) return candidate;
    }
}

fs::path unique_asset_path(const fs::path& folder, std::string_view file_name) {
    fs::path first = folder / std::string(file_name);
    if (!core::entry_exists(first)) return first;
    std::string stem(file_name), ext;
    const std::size_t dot = file_name.rfind('.');
    // Splits at the last dot, so "cover.png" becomes "cover-2.png". A leading dot is part of the
    // name: ".env" becomes ".env-2".
    if (dot != std::string_view::npos && dot != 0) {
        stem = std::string(file_name.substr(0, dot));
        ext = std::string(file_name.substr(dot + 1));
    }
    if (stem.empty()) stem = "asset";
    for (std::uint64_t n = 2;; ++n) {
        std::string name = stem + "-" + std::to_string(n);
        if (!ext.empty()) name += "." + ext;
        fs::path candidate = folder / name;
        if (!core::entry_exists(candidate)) return candidate;
    }
}

}  // namespace folionest::project
