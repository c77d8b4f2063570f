/*
 * Turns the Markdown files of the codex folders into entry records and ranks them against a name
 * or a query. A file first passes a test on its path alone; then its front matter is split off and
 * title, name, summary and excerpt are derived, each from a chain of fallbacks. Scores compare
 * normalized match keys, so ASCII case and punctuation do not count. Listing, name matching and
 * search share that path and differ in what they do with the record, and the lookup of one entry
 * walks the project and keeps the best name match. No state is kept between calls.
 */
#include "codex/entries.hpp"

#include <algorithm>

#include "codex/headings.hpp"
#include "codex/types.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/titles.hpp"

namespace folionest::codex {

namespace fs = std::filesystem;

namespace {

// Limits only the summary joined from body lines; a front matter value or a logline is returned at
// full length.
constexpr std::size_t kBodySummaryLimit = 700;

// The result is a view into the argument, which must outlive it. A path without '/' is returned
// whole.
std::string_view last_part(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Suffixes are removed repeatedly and case-sensitively: "people/mara.md.md" gives "mara", while
// "Mara.MD" keeps its ending.
std::string_view file_stem(std::string_view path) {
    std::string_view name = last_part(path);
    while (name.ends_with(".md")) name.remove_suffix(3);
    while (name.ends_with(".mdx")) name.remove_suffix(4);
    return name;
}

std::string_view without_leading_hashes(std::string_view line) {
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    return core::trim(line);
}

// Takes a heading of any depth, even beyond six '#', and passes over lines that hold nothing but
// hashes.
std::optional<std::string> first_heading_of(std::string_view text) {
    for (std::string_view line : core::split_lines(text)) {
        std::string_view t = core::trim_start(line);
        if (!t.starts_with('#')) continue;
        std::string_view rest = without_leading_hashes(t);
        if (!rest.empty()) return std::string(rest);
    }
    return std::nullopt;
}

// "Planet: Arrakis" and the like, for a location named only in a heading.
std::optional<std::string> location_heading_name(std::string_view body) {
    for (std::string_view line : core::split_lines(body)) {
        std::string_view t = core::trim_start(line);
        if (!t.starts_with('#')) continue;
        std::string_view text = without_leading_hashes(t);
        // Labels match with exact case, unlike those of labeled_line_value. A label with nothing
        // after it does not end the search: later headings are still tried.
        for (std::string_view label : {"Planet:", "Location:", "Place:"}) {
            if (!text.starts_with(label)) continue;
            std::string rest = strip_markdown_emphasis(core::trim(text.substr(label.size())));
            if (!rest.empty()) return rest;
        }
    }
    return std::nullopt;
}

// 0x2013 and 0x2014 are the en dash and the em dash, so a dash typed either way between prefix and
// name is skipped.
bool is_name_separator(char32_t cp) {
    return core::is_white_space(cp) || cp == ':' || cp == '-' || cp == 0x2013 || cp == 0x2014;
}

// "Character Dossier: Mara Venn" gives "Mara Venn"; a plain title is cleaned.
std::optional<std::string> name_from_title(std::string_view title) {
    std::string_view t = core::trim(title);
    for (std::string_view prefix : {"character dossier", "location dossier", "codex"}) {
        if (!core::starts_with_ascii_ci(t, prefix)) continue;
        std::string_view rest = t.substr(prefix.size());
        std::size_t i = 0;
        while (i < rest.size()) {
            // decode_utf8 moves p past one character; i follows only when that character is a
            // separator, so it stops at the first byte of the name.
            std::size_t p = i;
            if (!is_name_separator(core::decode_utf8(rest, p))) break;
            i = p;
        }
        rest = core::trim(rest.substr(i));
        // A title that is only the prefix, such as "Codex:", names nothing, and entry_name then
        // falls back on the file name.
        if (rest.empty()) return std::nullopt;
        return std::string(rest);
    }
    std::string cleaned = strip_markdown_emphasis(t);
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

// Sources are tried from the most explicit to the least: front matter, a "Name" line, the
// location-only labels, the title, and at last the file name. The first hit wins, so changing the
// order renames existing entries in lists and matches.
std::string entry_name(const project::FrontMatter& fm, std::string_view folder,
                       const std::optional<std::string>& title, std::string_view path) {
    if (auto name = project::front_matter_value(fm.entries, "name")) return *name;
    if (auto name = labeled_line_value(fm.body, "Name")) return *name;
    if (folder == "locations") {
        if (auto name = labeled_line_value(fm.body, "Common Name")) return *name;
        if (auto name = labeled_line_value(fm.body, "Title")) return *name;
        if (auto name = location_heading_name(fm.body)) return *name;
    }
    if (title)
        if (auto name = name_from_title(*title)) return *name;
    return project::title_from_name(file_stem(path));
}

// A front matter field wins, in the order of the keys below. Otherwise a logline found anywhere in
// the body is returned, and failing that the first three content lines joined by blanks.
std::string entry_summary(const project::FrontMatter& fm) {
    for (std::string_view key : {"ai_context", "short_description", "description"})
        if (auto value = project::front_matter_value(fm.entries, key)) return *value;
    std::vector<std::string_view> content;
    for (std::string_view line : core::split_lines(fm.body)) {
        std::string_view t = core::trim(line);
        // Headings, images and lines that open with a "[[" link are not prose, so they neither
        // count toward the three lines nor get searched for a logline.
        if (t.empty() || t.starts_with('#') || t.starts_with("![") || t.starts_with("[[")) continue;
        // Stored before the list markers are peeled off, so a bullet keeps its "- " in the joined
        // summary. The views point into fm.body, which outlives this vector.
        content.push_back(t);
        std::string_view reduced = t;
        while (reduced.starts_with("- ")) reduced.remove_prefix(2);
        while (reduced.starts_with("* ")) reduced.remove_prefix(2);
        reduced = core::trim(reduced);
        if (reduced.empty()) continue;
        // 8 is the length of "logline:". The scan runs through the whole body for this, even after
        // three content lines have been collected.
        if (core::starts_with_ascii_ci(reduced, "logline:")) return std::string(core::trim(reduced.substr(8)));
    }
    std::string joined;
    for (std::size_t i = 0; i < content.size() && i < 3; ++i) {
        if (i > 0) joined += ' ';
        joined += content[i];
    }
    return std::string(core::trim(core::utf8_prefix(joined, kBodySummaryLimit)));
}

// Empty pieces are dropped, so an empty key gives an empty list, which search_codex_entry_file
// relies on to reject a blank query.
std::vector<std::string> split_words(std::string_view key) {
    std::vector<std::string> words;
    for (std::string_view w : core::split_on(key, ' '))
        if (!w.empty()) words.emplace_back(w);
    return words;
}

// Without a folder, an entry of any codex folder qualifies; with one, the names must be equal.
bool qualifies(std::string_view relative, std::optional<std::string_view> folder) {
    if (!is_codex_entry_path(relative)) return false;
    if (!folder) return true;
    auto found = project::codex_folder_of_path(relative);
    return found && *found == *folder;
}

}  // namespace

bool is_codex_entry_path(std::string_view relative) {
    if (!project::codex_folder_of_path(relative)) return false;
    // Lower-cased so that "City-Compilation.MDX" is excluded too. The hyphen belongs to the tested
    // suffix, so "recompilation.md" remains an entry.
    const std::string name = core::ascii_lower(last_part(relative));
    return name != "compilation.md" && name != "compilation.mdx" && !name.ends_with("-compilation.md") &&
           !name.ends_with("-compilation.mdx");
}

// Traced for "- **Name:** Elena": the bullet and the opening "**" go, the first colon splits off
// the key "Name", and the value "** Elena" is cleaned to "Elena". For "**Name**: Elena" the stars
// trailing the key are removed instead. A matching line with an empty value is passed over, so a
// later one can still answer.
std::optional<std::string> labeled_line_value(std::string_view body, std::string_view label) {
    for (std::string_view line : core::split_lines(body)) {
        std::string_view t = core::trim(line);
        if (t.starts_with("- ") || t.starts_with("* ")) t = core::trim(t.substr(2));
        while (t.starts_with("**")) t.remove_prefix(2);
        const std::size_t colon = t.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = core::trim(t.substr(0, colon));
        while (key.ends_with('*')) key.remove_suffix(1);
        if (!core::equals_ascii_ci(key, label)) continue;
        std::string value = strip_markdown_emphasis(core::trim(t.substr(colon + 1)));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

CodexEntryContext parse_codex_entry_file(const fs::path& project, const project::MarkdownFile& file,
                                         std::string_view folder) {
    const project::FrontMatter fm = project::parse_front_matter(file.text);
    CodexEntryContext e;
    e.projectPath = core::path_text(project);
    e.path = file.relative_path;
    e.entryType = std::string(codex_entry_type_for_folder(folder));
    // Set before the name, because entry_name may draw on the title.
    e.title = first_heading_of(file.text);
    if (!e.title) e.title = project::derive_document_title(file.relative_path, file.text);
    e.aliases = project::front_matter_list(fm.entries, "aliases");
    e.name = entry_name(fm, folder, e.title, file.relative_path);
    e.summary = entry_summary(fm);
    // An entry with nothing but front matter gets an excerpt of the whole file, so the excerpt is
    // not left empty.
    e.sourceExcerpt = excerpt_text(core::trim(fm.body).empty() ? std::string_view(file.text)
                                                                  : std::string_view(fm.body));
    return e;
}

int score_codex_entry_match(std::string_view query, const CodexEntryContext& entry) {
    const std::string key = normalize_match_key(query);
    // An empty key is contained in every string and would score 80 against any entry.
    if (key.empty()) return 0;
    std::vector<std::string> candidates;
    auto add = [&](std::string_view text) {
        std::string c = normalize_match_key(text);
        if (!c.empty()) candidates.push_back(std::move(c));
    };
    add(file_stem(entry.path));
    add(entry.name);
    if (entry.title) add(*entry.title);
    for (const std::string& alias : entry.aliases) add(alias);

    // Each tier is tried on all candidates before the next one, so an alias that equals the key
    // beats a name that merely contains it. For "Harbor Keeper", the query "harbor" gives 80 and
    // "keeper harbor" gives 60.
    if (std::ranges::any_of(candidates, [&](const std::string& c) { return c == key; })) return 100;
    if (std::ranges::any_of(candidates, [&](const std::string& c) { return c.find(key) != std::string::npos; }))
        return 80;
    const std::vector<std::string> words = split_words(key);
    // One candidate has to hold all the words; words spread over the name and an alias do not
    // count. They are found as substrings, so "art" matches "martha".
    if (std::ranges::any_of(candidates, [&](const std::string& c) {
            return std::ranges::all_of(words, [&](const std::string& w) { return c.find(w) != std::string::npos; });
        }))
        return 60;
    return 0;
}

std::optional<CodexEntryListItem> read_codex_folder_entry(const fs::path& project, std::string_view folder,
                                                          const project::MarkdownFile& file) {
    if (!qualifies(file.relative_path, folder)) return std::nullopt;
    CodexEntryContext e = parse_codex_entry_file(project, file, folder);
    // Initialised by position, and several neighbouring fields are strings, so a changed field
    // order in CodexEntryListItem would still compile but mix up the values.
    return CodexEntryListItem{std::move(e.path),  std::move(e.entryType), std::move(e.name),
                              std::move(e.title), std::move(e.aliases),   std::move(e.summary)};
}

std::optional<ScoredCodexEntry> match_codex_entry_file(const fs::path& project, std::string_view folder,
                                                       std::string_view name, const project::MarkdownFile& file) {
    if (!qualifies(file.relative_path, folder)) return std::nullopt;
    CodexEntryContext e = parse_codex_entry_file(project, file, folder);
    const int score = score_codex_entry_match(name, e);
    if (score == 0) return std::nullopt;
    return ScoredCodexEntry{score, std::move(e)};
}

std::optional<ScoredCodexEntry> search_codex_entry_file(const fs::path& project, std::string_view query,
                                                        std::optional<std::string_view> folder,
                                                        const project::MarkdownFile& file) {
    if (!qualifies(file.relative_path, folder)) return std::nullopt;
    // Looked up again because the caller may give no folder, while parsing needs one; qualifies
    // has already established that the path has one.
    const auto found = project::codex_folder_of_path(file.relative_path);
    CodexEntryContext e = parse_codex_entry_file(project, file, *found);
    const std::string key = normalize_match_key(query);
    const std::vector<std::string> words = split_words(key);
    // Needed before scoring: with no words, "all" would stay true and every entry would gain
    // points.
    if (words.empty()) return std::nullopt;
    int score = score_codex_entry_match(query, e);
    // The blanks keep the end of one field from fusing with the start of the next into a word that
    // neither holds.
    const std::string haystack = normalize_match_key(e.name + " " + e.title.value_or("") + " " + e.entryType + " " +
                                                     e.path + " " + e.summary + " " + e.sourceExcerpt);
    bool all = true;
    // For the query "harbor keeper" on an entry of that name: 100 for the match, 10 for each of
    // two words and 25 for both make 145, or 165 if the summary holds the phrase. A word repeated
    // in the query counts each time.
    for (const std::string& w : words) {
        if (haystack.find(w) != std::string::npos) score += 10;
        else all = false;
    }
    if (all) score += 25;
    if (normalize_match_key(e.summary).find(key) != std::string::npos) score += 20;
    // One word found anywhere in the entry is enough to stay, with a score of 10.
    if (score == 0) return std::nullopt;
    return ScoredCodexEntry{score, std::move(e)};
}

std::expected<std::optional<CodexEntryContext>, std::string> find_codex_entry(const fs::path& project,
                                                                               std::string_view folder,
                                                                               std::string_view name) {
    auto files = project::collect_markdown_files(project);
    if (!files) return std::unexpected(files.error());
    std::optional<ScoredCodexEntry> best;
    // The tie rule makes the result independent of the order in which the walk returns the files.
    for (const project::MarkdownFile& file : *files) {
        auto scored = match_codex_entry_file(project, folder, name, file);
        if (!scored) continue;
        // Strictly better, or as good with a smaller path (bytewise).
        if (!best || scored->score > best->score ||
            (scored->score == best->score && scored->entry.path < best->entry.path))
            best = std::move(scored);
    }
    // Success holding nothing, so a caller must test both the expected and the optional inside it.
    if (!best) return std::optional<CodexEntryContext>{};
    return std::optional<CodexEntryContext>{std::move(best->entry)};
}

std::string codex_entry_not_found_message(const fs::path& project, std::string_view folder, std::string_view name) {
    return "No " + std::string(codex_entry_type_for_folder(folder)) + " entry found for \"" + std::string(name) +
           "\" in " + core::path_text(project);
}

}  // namespace folionest::codex
