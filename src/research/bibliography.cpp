/*
 * Turns BibTeX, RIS and CSL-JSON text into ImportedResearchSource records. Each format has a
 * parser that splits the input and a mapper that fills one source; BibTeX needs a second pass,
 * because a crossref can name an entry that comes later. Page ranges and dates from the three
 * formats meet in research_page_range and research_date_text, which leave alone what they do not
 * recognise. Every source also keeps its fields as JSON in rawImportJson, and RIS and CSL titles
 * supply a citation key where none is given.
 */
#include "research/bibliography.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "research/tex_text.hpp"

namespace folionest::research {

namespace {

using core::trim;

bool is_blank(std::string_view text) { return trim(text).empty(); }

// Blank text becomes no value, so the fields filled through this are either absent or have
// something to show.
std::optional<std::string> non_empty(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}


// Compares in lower case, which entry_type_and_body has already seen to. An unlisted type such as
// "phdthesis" is "other".
std::string bibtex_source_type(std::string_view type) {
    if (type == "article" || type == "conference" || type == "proceedings" || type == "inproceedings")
        return "article";
    if (type == "book" || type == "inbook" || type == "booklet") return "book";
    if (type == "misc" || type == "online") return "website";
    return "other";
}

std::string ris_source_type(const std::optional<std::string>& ty) {
    if (!ty) return "other";
    std::string upper;
    // RIS values arrive as written, so the letters are raised first and "Jour" counts as JOUR.
    for (const char c : *ty) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "JOUR" || upper == "JFULL" || upper == "CONF" || upper == "CHAP") return "article";
    if (upper == "BOOK") return "book";
    if (upper == "WEB" || upper == "ELEC") return "website";
    if (upper == "VIDEO") return "video";
    if (upper == "IMG") return "image";
    return "other";
}

std::string csl_source_type(std::string_view type) {
    if (type == "article" || type == "article-journal" || type == "article-magazine" ||
        type == "article-newspaper" || type == "paper-conference")
        return "article";
    if (type == "book" || type == "chapter") return "book";
    if (type == "webpage" || type == "post-weblog") return "website";
    if (type == "video" || type == "motion_picture") return "video";
    if (type == "image" || type == "graphic") return "image";
    if (type == "interview") return "interview";
    return "other";
}

// Returns a copy, so that map_ris_record can move the names out of it while the table stays whole
// for the raw record.
std::vector<std::string> ris_values(const RisTagTable& table, std::string_view tag) {
    auto it = table.find(std::string(tag));
    return it == table.end() ? std::vector<std::string>{} : it->second;
}

// The pages of a RIS record: start and end page joined by an en dash; a
// start page that is already a range, or equals the end page, stays alone.
std::optional<std::string> ris_page_range(const std::optional<std::string>& start,
                                          const std::optional<std::string>& end) {
    // SP 12 with EP 18 gives "12–18". SP "12-18" with EP 18 is already a range, so EP is dropped
    // and just the dash is normalised. With EP alone, that page is returned as it stands.
    if (!start) return end;
    if (!end || *end == *start || start->find('-') != std::string::npos ||
        start->find("\u2013") != std::string::npos)
        return research_page_range(*start);
    return *start + "\u2013" + *end;
}

std::optional<std::string> page_range_or_none(const std::optional<std::string>& pages) {
    if (!pages) return std::nullopt;
    return research_page_range(*pages);
}

// A RIS date ("1948/07/01/", "1948///") in ISO form; one with text in its
// last part ("1948///Spring"), or in no RIS form, stays as written.
std::optional<std::string> ris_date(const std::optional<std::string>& date) {
    if (!date) return std::nullopt;
    if (date->find('/') == std::string::npos) return research_date_text(*date);
    std::vector<std::string_view> parts;
    std::string_view rest = *date;
    // Cuts at each slash and keeps empty parts: "1948/07/01/" gives 1948, 07, 01 and an empty
    // fourth, and "1948///" gives 1948 and three empty ones.
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
        parts.push_back(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    parts.push_back(rest);
    // An empty part passes this test, which is what lets "1948///" through; the year is checked
    // for emptiness separately.
    auto digits = [](std::string_view part, std::size_t most) {
        return part.size() <= most &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (parts.size() > 4 || parts[0].empty() || !digits(parts[0], 8)) return date;
    if (parts.size() == 4 && !trim(parts[3]).empty()) return date;
    std::string iso(parts[0]);
    for (std::size_t i = 1; i < std::min<std::size_t>(parts.size(), 3); ++i) {
        if (!digits(parts[i], 2)) return date;
        // The first empty part ends the date, so "1948///" becomes "1948" and "1948/07//" becomes
        // "1948-07".
        if (parts[i].empty()) break;
        iso += '-';
        iso += parts[i];
    }
    return research_date_text(iso);
}

// Latin letters without marks for a word in any script, as ICU spells it
// ("Über" as Uber, "Straße" as Strasse, Russian as BGN writes it, Greek
// as scholars do); none when ICU has no transliterator.
std::optional<std::string> ascii_spelling(std::string_view word) {
    // A transliterator keeps state while it works: one for each thread.
    thread_local const std::unique_ptr<icu::Transliterator> transliterator = [] {
        // Runs once in each thread, at its first call. A failure leaves a null pointer that is not
        // tried again, and derive_citation_key then goes on with the word as written.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Russian-Latin/BGN; Any-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    if (!transliterator) return std::nullopt;
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    transliterator->transliterate(text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The tag of a tagged RIS line: two letters or digits, then blanks and a
// hyphen ("TY  - JOUR", "ER  -"). Any other line continues the value before.
std::optional<std::string> ris_tag(std::string_view line) {
    // The tag has to begin the line, so an indented line is taken as a continuation. The casts
    // matter because the character functions are undefined for negative char values.
    if (line.size() < 2 || !std::isalpha(static_cast<unsigned char>(line[0])) ||
        !std::isalnum(static_cast<unsigned char>(line[1])))
        return std::nullopt;
    std::string_view rest = line.substr(2);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.starts_with('-')) return std::nullopt;
    return std::string(line.substr(0, 2));
}

// Where the group opened at `open` closes, or npos.
std::size_t matching_brace(std::string_view text, std::size_t open) {
    // The scan starts on the opening brace itself, which raises depth to 1. For "{A} and {B}" it
    // returns 2, the end of the first group, by which clean_bibtex_value sees that the braces do
    // not enclose the whole value.
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        else if (text[i] == '}' && --depth == 0) return i;
    }
    return std::string_view::npos;
}

// The quote that closes the one at 0: the next one outside braces.
std::size_t closing_quote(std::string_view text) {
    // Starts at 1 to pass over the opening quote. In "H{\"o}st" the inner quote stands at depth 1
    // and is skipped.
    int depth = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        else if (text[i] == '}') --depth;
        else if (text[i] == '"' && depth <= 0) return i;
    }
    return std::string_view::npos;
}

// Whether the "@" at `at` begins a line (after blanks) and is followed by a
// type and "{": how reference managers start every entry.
bool starts_bibtex_entry_line(std::string_view text, std::size_t at) {
    // Walks back over blanks to the line's start, then forward over the type. An address such as
    // me@example inside a field has a letter before the "@" and is no entry start.
    std::size_t start = at;
    while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
    if (start > 0 && text[start - 1] != '\n') return false;
    std::size_t i = at + 1;
    const std::size_t letters = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    if (i == letters) return false;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i < text.size() && text[i] == '{';
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
    // Left in place, the mark would be the first character of the first RIS line, and ris_tag
    // would not recognise that line's tag.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

std::string clean_bibtex_value(std::string_view value) {
    std::string_view v = trim(value);
    while (v.starts_with(',')) v.remove_prefix(1);
    while (v.ends_with(',')) v.remove_suffix(1);
    v = trim(v);
    // Only a pair that encloses the whole value comes off, so an inner group
    // such as {B}ayesian keeps both its braces.
    for (;;) {
        // Each round takes off one enclosing pair and trims, so "{{Dune}}," becomes "Dune" after
        // the comma and two rounds. The size test keeps a lone brace or quote from being read as
        // both ends of a pair.
        if (v.size() >= 2 && v.front() == '{' && matching_brace(v, 0) == v.size() - 1) {
            v = trim(v.substr(1, v.size() - 2));
        } else if (v.size() >= 2 && v.front() == '"' && closing_quote(v) == v.size() - 1) {
            v = trim(v.substr(1, v.size() - 2));
        } else {
            break;
        }
    }
    return std::string(v);
}

// Names are stored in lower case. A repeated field overwrites the earlier one, but a blank repeat
// changes nothing, as it returns before the assignment.
void insert_bibtex_field(BibtexFieldTable& table, std::string_view name, std::string_view value) {
    const std::string key = core::ascii_lower(trim(name));
    if (key.empty()) return;
    std::string cleaned = clean_bibtex_value(value);
    if (cleaned.empty()) return;
    table[key] = std::move(cleaned);
}

namespace {

// The text of an entry after its type: from the first "{" to the last "}".
std::optional<std::pair<std::string, std::string_view>> entry_type_and_body(std::string_view entry) {
    const std::string_view text = trim(entry);
    if (text.empty() || text.front() != '@') return std::nullopt;
    const std::size_t brace = text.find('{');
    if (brace == std::string_view::npos) return std::nullopt;
    std::string type = core::ascii_lower(trim(text.substr(1, brace - 1)));
    const std::size_t last = text.rfind('}');
    // With no closing brace at all, the body runs to the end of the text, so an unfinished entry
    // can still be read. A last "}" that stands before the first "{" encloses nothing and is
    // refused. The body is a view into the caller's text and must not outlive it.
    if (last != std::string_view::npos && last < brace) return std::nullopt;
    const std::string_view body =
        last == std::string_view::npos ? text.substr(brace + 1) : text.substr(brace + 1, last - brace - 1);
    return std::pair{std::move(type), body};
}

// An @string entry adds its abbreviation, expanded by those before it.
void read_bibtex_macro(std::string_view entry, BibtexMacros& macros) {
    auto parts = entry_type_and_body(entry);
    if (!parts || parts->first != "string") return;
    const std::string_view body = parts->second;
    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) return;
    const std::string name = core::ascii_lower(trim(body.substr(0, equals)));
    if (name.empty()) return;
    const std::string_view value = body.substr(equals + 1);
    // The right side is evaluated before macros[name] exists or changes, so a definition that uses
    // its own name sees the earlier meaning. A value that cannot be expanded is kept as cleaned
    // text.
    macros[name] = expand_bibtex_value(value, macros).value_or(clean_bibtex_value(value));
}

// One work's entry as read: its fields as written (cleaned) for the raw
// record, and as BibTeX reads them (abbreviations and "#" expanded) for
// the shown fields.
struct BibtexEntry {
    std::string type;
    std::string key;
    BibtexFieldTable written;
    BibtexFieldTable expanded;
    // Every field the entry gives, an empty one too: BibTeX inherits none of these.
    std::vector<std::string> given;
};

// Reads one entry in a single pass that switches between collecting a name and collecting a value:
// "=" starts the value, and a comma outside braces and quotes ends it. In "title = {A, B}, year =
// 1999" the first comma is at depth 1 and stays in the title, the second ends the field.
std::optional<BibtexEntry> read_bibtex_entry(std::string_view text, const BibtexMacros& macros) {
    auto parts = entry_type_and_body(text);
    if (!parts) return std::nullopt;
    // Abbreviations, preambles and comments are not works.
    if (parts->first == "string" || parts->first == "preamble" || parts->first == "comment") return std::nullopt;
    const std::string_view body = parts->second;
    const std::size_t comma = body.find(',');
    // The key ends at the first comma, so an entry without one has no fields and gives no source.
    if (comma == std::string_view::npos) return std::nullopt;
    BibtexEntry entry;
    entry.type = std::move(parts->first);
    entry.key = std::string(trim(body.substr(0, comma)));
    const std::string_view fields = body.substr(comma + 1);

    auto add = [&](std::string_view name, std::string_view value) {
        const std::string lowered = core::ascii_lower(trim(name));
        if (lowered.empty()) return;
        // Recorded before the test for emptiness: a field written as "{}" is not stored, but it
        // still keeps inherit_crossref from filling it.
        entry.given.push_back(lowered);
        if (clean_bibtex_value(value).empty()) return;
        insert_bibtex_field(entry.written, name, value);
        entry.expanded[lowered] = expand_bibtex_value(value, macros).value_or(clean_bibtex_value(value));
    };
    bool value_mode = false;
    bool in_quotes = false;
    std::int32_t depth = 0;
    std::string name, value;
    for (const char c : fields) {
        if (!value_mode) {
            // Skips doubled commas and the one left before the next name.
            if (c == ',') continue;
            if (c == '=') { value_mode = true; continue; }
            name += c;
            continue;
        }
        // A quote inside braces is text (H{\"o}st), not the end of the value.
        if (c == '{') ++depth;
        else if (c == '}') --depth;
        else if (c == '"' && depth <= 0) in_quotes = !in_quotes;
        else if (c == ',' && depth <= 0 && !in_quotes) {
            add(name, value);
            name.clear();
            value.clear();
            value_mode = false;
            continue;
        }
        // Quotes and braces stay in the collected value, because clean_bibtex_value and
        // expand_bibtex_value need them to tell quoted text from an abbreviation.
        value += c;
    }
    // The last field need not end in a comma. If it did, name is blank here and add returns at
    // once.
    add(name, value);
    return entry;
}

// What BibTeX takes from the entry a `crossref` names: every field the
// entry lacks, by name, and the book title from that entry's title (a
// paper's proceedings, a chapter's collection).
void inherit_crossref(BibtexEntry& entry, const BibtexEntry& parent) {
    // Looks in given and not in expanded, so a field the entry deliberately left empty stays
    // empty.
    auto lacks = [&](const std::string& name) {
        return std::find(entry.given.begin(), entry.given.end(), name) == entry.given.end();
    };
    for (const auto& [name, value] : parent.expanded) {
        // The parent's own crossref is not handed down; following it would make the chain longer
        // than one level.
        if (name == "crossref" || !lacks(name)) continue;
        entry.expanded[name] = value;
    }
    // A paper with its own title, whose crossref names an entry titled "Proceedings", gets
    // "Proceedings" as its booktitle. A booktitle in the parent itself has already been copied
    // above.
    if (lacks("booktitle") && !parent.expanded.contains("booktitle"))
        if (auto title = parent.expanded.find("title"); title != parent.expanded.end())
            entry.expanded["booktitle"] = title->second;
}

// Reads fields in different ways by their use: text for display is decoded from TeX, addresses and
// identifiers are expanded but not decoded, and name lists are split while still TeX. It works
// from the expanded fields, so it has to run after inherit_crossref for inherited values to
// appear.
ImportedResearchSource bibtex_source(const BibtexEntry& entry) {
    auto expanded = [&](const char* field_name) -> std::optional<std::string> {
        auto it = entry.expanded.find(field_name);
        if (it == entry.expanded.end()) return std::nullopt;
        return it->second;
    };
    // What the writer sees and searches: the TeX read as text.
    auto shown = [&](const char* field_name) -> std::optional<std::string> {
        auto value = expanded(field_name);
        return value ? non_empty(decode_tex_text(*value)) : std::nullopt;
    };
    // Addresses and identifiers: expanded, never decoded ("~" and "_" are theirs).
    auto literal = [&](const char* field_name) -> std::optional<std::string> {
        auto value = expanded(field_name);
        return value ? non_empty(*value) : std::nullopt;
    };
    auto names = [&](const char* field_name) {
        auto value = expanded(field_name);
        return value ? split_bibtex_names(*value) : std::vector<std::string>{};
    };

    ImportedResearchSource source;
    // Uses the written fields, so the raw record holds neither expanded abbreviations nor anything
    // inherited.
    source.rawImportJson = core::to_compact_json(
        Json{{"citationKey", entry.key}, {"fields", entry.written}, {"format", "bibtex"}, {"type", entry.type}});
    source.citationKey = entry.key;
    source.title = shown("title");
    source.authors = names("author");
    source.editors = names("editor");
    // The first of journal, journaltitle and booktitle that has text wins.
    source.containerTitle = shown("journal");
    if (!source.containerTitle) source.containerTitle = shown("journaltitle");
    if (!source.containerTitle) source.containerTitle = shown("booktitle");
    source.publisher = shown("publisher");
    source.issuedDate = shown("year");
    // "date" is consulted only when "year" shows nothing.
    if (!source.issuedDate) {
        if (auto date = expanded("date")) source.issuedDate = biblatex_date_start(*date);
    }
    source.url = literal("url");
    source.doi = literal("doi");
    source.isbn = literal("isbn");
    // TeX is decoded before the dashes are normalised, so "12--18" ends as "12–18" whether or not
    // decoding has already joined the hyphens.
    source.pageRange = page_range_or_none(shown("pages"));
    source.volume = shown("volume");
    source.issue = shown("number");
    source.sourceType = bibtex_source_type(entry.type);
    return source;
}

}  // namespace

// Reads with no abbreviations defined. A lone entry has no others beside it, so a crossref is not
// followed on this path.
std::optional<ImportedResearchSource> map_bibtex_entry(std::string_view entry) {
    return map_bibtex_entry(entry, BibtexMacros{});
}

std::optional<ImportedResearchSource> map_bibtex_entry(std::string_view entry, const BibtexMacros& macros) {
    auto read = read_bibtex_entry(entry, macros);
    if (!read) return std::nullopt;
    return bibtex_source(*read);
}

// First cuts the text into entries by counting braces, then resolves crossrefs, and converts to
// sources at the end. Abbreviations are collected on the way, so one applies to the entries after
// it and not to those before. Pass null for warnings to go without them.
std::vector<ImportedResearchSource> parse_bibtex_sources(std::string_view input,
                                                         std::vector<ResearchImportWarning>* warnings) {
    const std::string_view text = without_byte_order_mark(input);
    std::vector<BibtexEntry> entries;
    std::string buffer;
    bool collecting = false;
    std::int32_t depth = 0;
    BibtexMacros macros;
    // The buffer is offered to both readers, since each turns down what belongs to the other: an
    // @string gives no entry, and a work defines no abbreviation.
    auto flush = [&] {
        read_bibtex_macro(buffer, macros);
        if (auto entry = read_bibtex_entry(buffer, macros)) entries.push_back(std::move(*entry));
        buffer.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '@') {
            // An "@" at depth 0 ends leftover text such as a remark without braces. One inside
            // braces is ordinary text unless it begins a line like an entry, which means that a
            // brace before it was not closed.
            if (depth == 0 && !is_blank(buffer)) {
                flush();
            } else if (depth > 0 && collecting && starts_bibtex_entry_line(text, i)) {
                // One unbalanced brace would otherwise swallow every later entry.
                const std::size_t before = entries.size();
                flush();
                // The flushed text may have been an abbreviation or a preamble, which adds no
                // entry; entries.back() would then be the wrong one to report, or would not exist.
                if (warnings && entries.size() > before) {
                    const ImportedResearchSource open = bibtex_source(entries.back());
                    warnings->push_back({open.citationKey, open.title,
                                         "The entry " + open.citationKey.value_or("") +
                                             " has an unclosed brace; it was ended where the next entry begins."});
                }
                // The count starts afresh for the new entry, whose first brace has not been read
                // yet.
                depth = 0;
            }
            collecting = true;
        }
        // Text between entries is not buffered, so remarks there do not end up in the next entry.
        if (collecting) buffer += c;
        if (c == '}') {
            --depth;
            // For "@book{k, title={A}}" depth runs 1, 2, 1, 0, and the entry is handed on at its
            // last brace.
            if (depth <= 0 && !is_blank(buffer)) {
                flush();
                collecting = false;
                depth = 0;
            }
        } else if (c == '{') {
            ++depth;
        }
    }
    // Takes in an entry that is still open when the text ends.
    flush();

    // A crossref may name an entry before or after it; keys compare without
    // case, as BibTeX's do, and the first entry of a key is the one named.
    // Only the entries as written are inherited from, never what they took
    // from their own crossref: BibTeX follows one level.
    std::map<std::string, std::size_t> by_key;
    // emplace leaves an existing key alone, which is what makes the first entry of a key the one
    // that counts.
    for (std::size_t i = 0; i < entries.size(); ++i) by_key.emplace(core::ascii_lower(entries[i].key), i);
    // A copy receives the inherited fields while entries stays as read. With A naming B and B
    // naming C, A gets B's own fields but not those B took from C, whatever their order in the
    // file.
    std::vector<BibtexEntry> resolved = entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto named = entries[i].expanded.find("crossref");
        if (named == entries[i].expanded.end()) continue;
        auto parent = by_key.find(core::ascii_lower(trim(named->second)));
        // An unknown key or an entry that names itself is left without inheritance, and no warning
        // is given.
        if (parent == by_key.end() || parent->second == i) continue;
        inherit_crossref(resolved[i], entries[parent->second]);
    }
    std::vector<ImportedResearchSource> out;
    out.reserve(resolved.size());
    for (const auto& entry : resolved) out.push_back(bibtex_source(entry));
    return out;
}

// The order of tags is the order of preference, and only the first value of a repeated tag is
// returned.
std::optional<std::string> first_ris_value(const RisTagTable& table, std::initializer_list<std::string_view> tags) {
    for (const auto tag : tags) {
        auto it = table.find(std::string(tag));
        if (it != table.end() && !it->second.empty()) return it->second.front();
    }
    return std::nullopt;
}

std::optional<ImportedResearchSource> map_ris_record(const RisTagTable& table) {
    // No tags means no record, so blank stretches and the final flush after a closing ER add
    // nothing.
    if (table.empty()) return std::nullopt;
    ImportedResearchSource source;
    source.title = first_ris_value(table, {"TI", "T1", "CT"});
    source.citationKey = first_ris_value(table, {"ID"});
    // The flag tells a key made up here from one that came with the file. Without a title both
    // stay unset.
    if (!source.citationKey && source.title) {
        source.citationKey = derive_citation_key(*source.title);
        source.citationKeyDerived = true;
    }
    source.authors = ris_values(table, "AU");
    // A1 authors follow the AU ones, and A2 editors the ED ones. Names given under both tags are
    // kept twice.
    for (auto& a : ris_values(table, "A1")) source.authors.push_back(std::move(a));
    source.editors = ris_values(table, "ED");
    for (auto& e : ris_values(table, "A2")) source.editors.push_back(std::move(e));
    source.containerTitle = first_ris_value(table, {"JO", "JF", "T2"});
    source.publisher = first_ris_value(table, {"PB"});
    // PY is preferred to Y1 and Y1 to DA; the chosen one alone is read, even if another would give
    // a fuller date.
    source.issuedDate = ris_date(first_ris_value(table, {"PY", "Y1", "DA"}));
    source.accessedDate = ris_date(first_ris_value(table, {"Y2"}));
    source.url = first_ris_value(table, {"UR"});
    source.doi = first_ris_value(table, {"DO"});
    source.isbn = first_ris_value(table, {"SN"});
    source.pageRange = ris_page_range(first_ris_value(table, {"SP"}), first_ris_value(table, {"EP"}));
    source.volume = first_ris_value(table, {"VL"});
    source.issue = first_ris_value(table, {"IS"});
    source.summary = first_ris_value(table, {"AB", "N2"});
    source.sourceType = ris_source_type(first_ris_value(table, {"TY"}));
    source.rawImportJson = core::to_compact_json(Json{{"fields", table}, {"format", "ris"}});
    return source;
}

// Gathers tagged lines into a table until ER, then maps that table to one source. last_value
// points at the text that an untagged line would continue.
std::vector<ImportedResearchSource> parse_ris_sources(std::string_view input) {
    std::string_view text = without_byte_order_mark(input);
    std::vector<ImportedResearchSource> out;
    RisTagTable table;
    std::string* last_value = nullptr;
    auto flush = [&] {
        if (auto source = map_ris_record(table)) out.push_back(std::move(*source));
        table.clear();
        // The pointer led into the table just cleared; left set, the next untagged line would
        // write to freed memory.
        last_value = nullptr;
    };
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = lf == std::string_view::npos ? text : text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        // Takes off the carriage return of a CRLF line end.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (is_blank(line)) continue;
        const auto tag = ris_tag(line);
        // The continuation is joined by a single space. With nothing to continue, as before the
        // first tag, after ER or after a tag without a value, the line is dropped.
        if (!tag) {
            // A wrapped value: the line goes on from the one before.
            if (last_value) *last_value += " " + std::string(trim(line));
            continue;
        }
        if (*tag == "ER") {
            flush();
            continue;
        }
        std::string_view value = trim(line.substr(2));
        // ris_tag has made sure that the hyphen comes first after the blanks, so substr(1) is in
        // range: "TY  - JOUR" becomes "- JOUR" and then "JOUR".
        value = trim(value.substr(1));  // after the hyphen
        if (value.empty()) {
            // An empty tag is not stored, and clearing the pointer keeps the lines after it from
            // being added to the value of an earlier tag.
            last_value = nullptr;
            continue;
        }
        auto& values = table[*tag];
        values.emplace_back(value);
        // Set anew after each insertion, since growing the vector can move its strings and leave
        // the old pointer invalid.
        last_value = &values.back();
    }
    flush();
    return out;
}

std::optional<std::string> json_value_text(const Json& value) {
    // Numbers are taken too, so a volume given as 12 reads the same as "12". Booleans, null, lists
    // and objects give none.
    if (value.is_number()) return value.dump();
    if (value.is_string()) return non_empty(value.get_ref<const std::string&>());
    return std::nullopt;
}

// A "literal" string, as used for institutions, wins over the parts. Otherwise given and family
// name are joined in that order, and one of them alone is enough.
std::optional<std::string> csl_name_to_string(const Json& name) {
    if (!name.is_object()) return std::nullopt;
    if (auto it = name.find("literal"); it != name.end() && it->is_string())
        return std::string(trim(it->get_ref<const std::string&>()));
    auto part = [&](const char* key) -> std::string {
        auto it = name.find(key);
        if (it == name.end() || !it->is_string()) return {};
        return std::string(trim(it->get_ref<const std::string&>()));
    };
    const std::string given = part("given"), family = part("family");
    if (given.empty() && family.empty()) return std::nullopt;
    if (given.empty()) return family;
    if (family.empty()) return given;
    return given + " " + family;
}

namespace {

// The text of a CSL rich-text value: its formatting tags (italic, bold,
// super- and subscript, small caps, "nocase") are marks, not words, and go;
// any other "<" is the writer's own and stays.
std::string csl_rich_text(std::string_view text) {
    // Matched letter for letter, so a tag in capitals or with other spacing stays in the text.
    // "</span>" is not listed because it goes only when it closes a span that was taken out.
    static constexpr std::string_view kMarks[] = {
        "<i>", "</i>", "<b>", "</b>", "<sup>", "</sup>", "<sub>", "</sub>",
        "<span class=\"nocase\">", "<span style=\"font-variant:small-caps;\">",
        "<span style=\"font-variant: small-caps;\">"};
    std::string out;
    out.reserve(text.size());
    std::size_t open_spans = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            const std::string_view rest = text.substr(i);
            bool mark = false;
            for (std::string_view m : kMarks)
                if (rest.starts_with(m)) {
                    if (m.starts_with("<span")) ++open_spans;
                    i += m.size();
                    mark = true;
                    break;
                }
            // <span class="nocase">DNA</span> becomes "DNA", the counter going to 1 and back to 0;
            // a "</span>" met at 0 is the writer's own and is copied.
            if (!mark && open_spans > 0 && rest.starts_with("</span>")) {
                --open_spans;
                i += 7;
                mark = true;
            }
            if (mark) continue;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

// Accepts null for an absent date. Just the first entry of date-parts is read, so a range gives
// its start: [[1948,7,1],[1949]] is joined to "1948-7-1" and comes out as "1948-07-01".
std::optional<std::string> csl_date_to_string(const Json* date) {
    if (!date || !date->is_object()) return std::nullopt;
    auto parts = date->find("date-parts");
    if (parts == date->end() || !parts->is_array() || parts->empty()) return std::nullopt;
    const Json& first = parts->front();
    if (!first.is_array()) return std::nullopt;
    std::string out;
    for (const auto& part : first) {
        auto text = json_value_text(part);
        if (!text) continue;
        if (!out.empty()) out += '-';
        out += *text;
    }
    if (out.empty()) return std::nullopt;
    return research_date_text(out);
}

// Returns a source for whatever value it is given. If that is no object, lookup finds nothing, the
// mapped fields stay unset and the raw record still holds the value.
ImportedResearchSource map_csl_item(const Json& item) {
    auto lookup = [&](const char* key) -> const Json* {
        if (!item.is_object()) return nullptr;
        auto it = item.find(key);
        return it == item.end() ? nullptr : &*it;
    };
    auto text = [&](const char* key) -> std::optional<std::string> {
        const Json* v = lookup(key);
        return v ? json_value_text(*v) : std::nullopt;
    };
    // The choice depends on the key being present: an upper-case key with an unusable value gives
    // none, and the lower-case one is not tried.
    auto preferred = [&](const char* upper, const char* lower) {
        return lookup(upper) ? text(upper) : text(lower);
    };
    auto names = [&](const char* key) {
        std::vector<std::string> out;
        const Json* v = lookup(key);
        if (!v || !v->is_array()) return out;
        for (const auto& name : *v)
            if (auto rendered = csl_name_to_string(name)) out.push_back(std::move(*rendered));
        return out;
    };
    ImportedResearchSource source;
    auto rich = [&](const char* key) -> std::optional<std::string> {
        auto value = text(key);
        if (value) value = non_empty(csl_rich_text(*value));
        return value;
    };
    source.title = rich("title");
    source.citationKey = text("id");
    if (!source.citationKey) source.citationKey = text("citation-key");
    if (!source.citationKey && source.title) {
        source.citationKey = derive_citation_key(*source.title);
        source.citationKeyDerived = true;
    }
    source.authors = names("author");
    source.editors = names("editor");
    source.containerTitle = rich("container-title");
    source.publisher = text("publisher");
    source.issuedDate = csl_date_to_string(lookup("issued"));
    source.accessedDate = csl_date_to_string(lookup("accessed"));
    source.url = preferred("URL", "url");
    source.doi = preferred("DOI", "doi");
    source.isbn = preferred("ISBN", "isbn");
    source.pageRange = page_range_or_none(text("page"));
    source.volume = text("volume");
    source.issue = text("issue");
    source.summary = text("abstract");
    // Without a type the source keeps the default sourceType of its struct.
    if (auto type = text("type")) source.sourceType = csl_source_type(*type);
    source.rawImportJson = core::to_compact_json(item);
    return source;
}

std::expected<std::vector<ImportedResearchSource>, std::string> parse_csl_json_sources(std::string_view input) {
    const std::string_view text = without_byte_order_mark(input);
    // The depth is measured on the text, before a document is built, so deep nesting ends in a
    // plain message.
    if (core::json_nesting_exceeds(text)) return std::unexpected(std::string("The CSL-JSON file is nested too deeply to import."));
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    std::vector<ImportedResearchSource> out;
    // A single item outside a list is read as a list of one.
    if (document.is_array()) {
        out.reserve(document.size());
        for (const auto& item : document) out.push_back(map_csl_item(item));
    } else {
        out.push_back(map_csl_item(document));
    }
    return out;
}

// Builds a key from the first four words of the title: "The Old Man and the Sea" gives
// "the_old_man_and".
std::string derive_citation_key(std::string_view title) {
    std::vector<std::string> words;
    std::size_t pos = 0, taken = 0;
    std::string word;
    bool in_word = false, ascii = true;
    // A word keeps its ASCII letters and digits, lowered, after letters of
    // other scripts and with marks are spelled in ASCII.
    auto end_word = [&] {
        if (!in_word) return;
        in_word = false;
        // Counted before the word is filtered, so a word that leaves nothing still uses up one of
        // the four: "War & Peace" takes three and gives "war_peace".
        ++taken;
        // Plain ASCII words skip the transliterator. If that is missing, the word is used as
        // written and its other characters fall away below.
        std::string spelled = ascii ? word : ascii_spelling(word).value_or(word);
        std::string kept;
        for (const char c : spelled)
            if (static_cast<unsigned char>(c) < 0x80 && std::isalnum(static_cast<unsigned char>(c)))
                kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!kept.empty()) words.push_back(std::move(kept));
        word.clear();
        ascii = true;
    };
    while (pos < title.size() && taken < 4) {
        const std::size_t start = pos;
        const char32_t cp = core::decode_utf8(title, pos);
        if (core::is_white_space(cp)) {
            end_word();
            continue;
        }
        in_word = true;
        ascii = ascii && cp < 0x80;
        word.append(title.substr(start, pos - start));
    }
    // A title that ends inside a word has no blank to close it. With four words taken the loop has
    // stopped right after closing the fourth, so nothing is pending.
    if (taken < 4) end_word();
    if (!words.empty()) return core::join(words, "_");
    // No usable word is left, so a random part stands in; calling again with the same title gives
    // a different key.
    return "source_" + core::new_uuid_v4().substr(0, 8);
}

std::string research_page_range(std::string_view pages) {
    // Hyphens, dashes and minus signs between two page numbers, with any
    // spaces around them, are the range's one en dash.
    static constexpr std::string_view kDashes[] = {"\u2010", "\u2011", "\u2012", "\u2013",
                                                   "\u2014", "\u2015", "\u2212", "-"};
    // Letters count as well as digits, so "xii-xv" and "e12-e15" are ranges too.
    auto is_page_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const std::string_view text = trim(pages);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && text[j] == ' ') ++j;
        bool dash = false;
        // Repeats until no dash matches, so "--" or a mixed run counts as one. In "12 -- 18" the
        // scan from index 2 passes the blank, both hyphens and the next blank, then writes one en
        // dash and goes on at "18".
        for (bool more = true; more;) {
            more = false;
            for (const auto d : kDashes) {
                if (text.substr(j, d.size()) == d) {
                    j += d.size();
                    dash = more = true;
                    break;
                }
            }
        }
        if (dash) {
            std::size_t k = j;
            while (k < text.size() && text[k] == ' ') ++k;
            // A dash without a page character on both sides, such as the one in "-5" or a trailing
            // one, is not a range. It is copied byte by byte below, with the blanks around it.
            if (!out.empty() && is_page_char(out.back()) && k < text.size() && is_page_char(text[k])) {
                out += "\u2013";
                i = k;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

std::string research_date_text(std::string_view date) {
    // [-]Y, [-]Y-M or [-]Y-M-D in digits; anything else stays as it is.
    std::string_view rest = trim(date);
    std::string out;
    // A leading minus belongs to the year, so it comes off before the text is cut at hyphens:
    // "-44-3-15" becomes "-44-03-15".
    if (rest.starts_with('-')) {
        out += '-';
        rest.remove_prefix(1);
    }
    auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::size_t part = 0;
    for (;; ++part) {
        const std::size_t dash = rest.find('-');
        const std::string_view piece = rest.substr(0, dash);
        // One unfit piece gives up the whole conversion and returns the trimmed input, dropping
        // what was built so far: "Spring 1948", a fourth piece, or a month or day of more than two
        // digits.
        if (!digits(piece) || part > 2 || (part > 0 && piece.size() > 2)) return std::string(trim(date));
        // Pads a month or day of one digit, so "1948-7-1" becomes "1948-07-01"; the year is not
        // padded.
        if (part > 0) out += piece.size() == 1 ? "-0" : "-";
        out += piece;
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    return out;
}

}  // namespace folionest::research
