#include "research/import.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/text.hpp"
#include "research/bibliography.hpp"
#include "research/store.hpp"

namespace folionest::research {

namespace fs = std::filesystem;
using notes::bind_text;
using notes::prepare_statement;
using notes::StoreStatement;
using core::trim;

namespace {

// What the checks compare: a work of the same kind by the same people. A
// chapter shares its book's ISBN, a translation its title; two articles of
// one title in two journals differ in their pages. The item it is stored as
// names it in the warning and takes a skipped entry's key.
struct StoredWork {
    std::string type;
    std::string authors;
    std::string doi;
    std::string isbn;
    std::string title_key;
    std::string date;
    std::string volume;
    std::string pages;
    std::string item_id;
    std::string name;
};

// The item an entry was found to repeat.
struct MatchedWork {
    std::string item_id;
    std::string name;
};

struct Skip {
    std::string message;
    std::optional<MatchedWork> repeats;
};

// The key the entry's own file gave it, in its stored form; none for a key
// made from the title, which no chapter cites.
std::string own_citation_key(const ImportedResearchSource& entry) {
    if (!entry.citationKey || entry.citationKeyDerived) return {};
    return stored_citation_key(*entry.citationKey);
}

// One vocabulary for the entry types of the three formats, so a book read
// from BibTeX meets the same book read from CSL-JSON or RIS.
std::string canonical_work_type(std::string_view format, std::string_view type) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"bibtex:mvbook", "book"}, {"bibtex:booklet", "book"}, {"bibtex:inbook", "chapter"},
        {"bibtex:incollection", "chapter"}, {"bibtex:bookinbook", "chapter"}, {"bibtex:suppbook", "chapter"},
        {"bibtex:inproceedings", "paper"}, {"bibtex:conference", "paper"}, {"bibtex:mvcollection", "collection"},
        {"bibtex:mvproceedings", "proceedings"}, {"bibtex:phdthesis", "thesis"}, {"bibtex:mastersthesis", "thesis"},
        {"bibtex:online", "webpage"}, {"bibtex:www", "webpage"}, {"bibtex:electronic", "webpage"},
        {"csl_json:article-journal", "article"}, {"csl_json:paper-conference", "paper"},
        {"csl_json:post-weblog", "webpage"}, {"ris:jour", "article"}, {"ris:jfull", "article"},
        {"ris:chap", "chapter"}, {"ris:conf", "paper"}, {"ris:cpaper", "paper"}, {"ris:thes", "thesis"},
        {"ris:elec", "webpage"}, {"ris:web", "webpage"}, {"ris:edbook", "book"}, {"manual:website", "webpage"},
    };
    const std::string lowered = core::ascii_lower(trim(type));
    const std::string tagged = std::string(format) + ":" + lowered;
    for (const auto& [from, to] : kTypes)
        if (from == tagged) return std::string(to);
    return lowered;
}

// The entry type of a stored or parsed source: the type its file gave, or
// for an item made by hand its source type.
std::string work_type(std::string_view format, std::string_view raw_json, std::string_view source_type) {
    Json raw = Json::parse(raw_json, nullptr, false);
    const Json* type = nullptr;
    if (raw.is_object()) {
        if (format == "bibtex" || format == "csl_json") {
            if (auto it = raw.find("type"); it != raw.end()) type = &*it;
        } else if (format == "ris") {
            if (auto fields = raw.find("fields"); fields != raw.end() && fields->is_object())
                if (auto ty = fields->find("TY"); ty != fields->end() && ty->is_array() && !ty->empty())
                    type = &ty->front();
        }
    }
    if (type && type->is_string()) return canonical_work_type(format, type->get_ref<const std::string&>());
    return canonical_work_type("manual", source_type);
}

// Names compared as the store keeps them: trimmed, once each, in order.
std::string authors_key(const std::vector<std::string>& names) {
    std::vector<std::string> keys;
    for (const auto& name : names) {
        std::string key = core::unicode_lower(trim(name));
        if (key.empty()) continue;
        bool seen = false;
        for (const auto& k : keys) seen = seen || k == key;
        if (!seen) keys.push_back(std::move(key));
    }
    return core::join(keys, "\n");
}

std::string authors_key(std::string_view authors_json) {
    std::vector<std::string> names;
    const Json parsed = Json::parse(authors_json, nullptr, false);
    if (parsed.is_array())
        for (const auto& name : parsed)
            if (name.is_string()) names.push_back(name.get<std::string>());
    return authors_key(names);
}

// Volumes and pages as compared: "379-423" and "379 – 423" are one range.
std::string volume_key(std::string_view volume) {
    std::string out;
    for (const char c : core::ascii_lower(trim(volume)))
        if (c != ' ') out += c;
    return out;
}

std::string pages_key(std::string_view pages) { return volume_key(research_page_range(pages)); }

// Both records give it, and differently.
bool both_give_differently(const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a != b; }

// Two records of one title, date and authors are two works when their
// DOIs, volumes or pages (each given by both) differ. Container titles do
// not tell: exports spell one proceedings in many ways.
bool distinct_works(const StoredWork& a, const StoredWork& b) {
    return both_give_differently(a.doi, b.doi) || both_give_differently(a.volume, b.volume) ||
           both_give_differently(a.pages, b.pages);
}

// How the fields a skipped record added are listed: "a", "a and b", "a, b and c".
std::string spoken_list(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
        out += words[i];
    }
    return out;
}

// How a stored item is named in a warning: its citation key, else its title.
std::string work_name(std::string_view citation_key, std::string_view title) {
    if (!trim(citation_key).empty()) return std::string(trim(citation_key));
    if (!trim(title).empty()) return std::string(trim(title));
    return "an untitled source";
}

struct DuplicateChecks {
    sqlite3* db;
    StoreStatement by_key, add_alias;
    // Every stored work, held in memory and looked up by DOI, by ISBN and by
    // title and date, so the checks are not a query per entry. DOIs are
    // compared in their normal form whichever form the store holds.
    std::vector<StoredWork> works;
    std::unordered_multimap<std::string, std::size_t> by_doi, by_isbn, by_title_date;
    std::unordered_map<std::string, std::size_t> by_item;

    static std::expected<DuplicateChecks, std::string> prepare(sqlite3* db) {
        DuplicateChecks checks{db, {}, {}, {}, {}, {}, {}, {}};
        // A key is taken when an item has it as its own or as another key.
        const char* sqls[] = {
            "SELECT 1 FROM research_source_metadata WHERE citation_key = ?1"
            " UNION ALL SELECT 1 FROM research_citation_aliases WHERE citation_key = ?1 LIMIT 1",
            "INSERT OR IGNORE INTO research_citation_aliases (citation_key, research_item_id, created_at)"
            " VALUES (?1, ?2, ?3)",
        };
        StoreStatement* targets[] = {&checks.by_key, &checks.add_alias};
        for (int i = 0; i < 2; ++i) {
            auto statement = prepare_statement(db, sqls[i]);
            if (!statement) return std::unexpected(statement.error());
            *targets[i] = std::move(*statement);
        }
        auto stored = prepare_statement(
            db, "SELECT COALESCE(sm.title, ''), COALESCE(sm.issued_date, ''), COALESCE(sm.isbn, ''),"
                " COALESCE(sm.authors_json, '[]'), COALESCE(sm.raw_import_json, ''), COALESCE(sm.source_format, ''),"
                " COALESCE(i.source_type, ''), sm.research_item_id, COALESCE(sm.citation_key, ''),"
                " COALESCE(i.title, ''), COALESCE(sm.doi, ''), COALESCE(sm.volume, ''), COALESCE(sm.page_range, '')"
                " FROM research_source_metadata sm LEFT JOIN research_items i ON i.id = sm.research_item_id"
                " ORDER BY sm.rowid");
        if (!stored) return std::unexpected(stored.error());
        constexpr int kColumns = 13;
        for (;;) {
            const int rc = sqlite3_step(stored->get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return std::unexpected(research_sqlite_error_text(db));
            std::string columns[kColumns];
            for (int c = 0; c < kColumns; ++c) {
                auto text = notes::column_text(stored->get(), c);
                if (!text) return std::unexpected(text.error());
                columns[c] = std::move(*text);
            }
            StoredWork work{work_type(columns[5], columns[4], columns[6]),
                            authors_key(columns[3]),
                            normalize_research_identifier(columns[10]),
                            normalize_research_identifier(columns[2]),
                            research_title_key(columns[0]),
                            research_date_text(trim(columns[1])),
                            volume_key(columns[11]),
                            pages_key(columns[12]),
                            columns[7],
                            work_name(columns[8], columns[0].empty() ? columns[9] : columns[0])};
            checks.add(std::move(work));
        }
        return checks;
    }

    static StoredWork work_of(const ImportedResearchSource& entry, std::string_view format) {
        return {work_type(format, entry.rawImportJson, entry.sourceType.value_or("other")),
                authors_key(entry.authors),
                entry.doi ? normalize_research_identifier(*entry.doi) : std::string{},
                entry.isbn ? normalize_research_identifier(*entry.isbn) : std::string{},
                entry.title ? research_title_key(*entry.title) : std::string{},
                research_date_text(trim(entry.issuedDate.value_or(""))),
                volume_key(entry.volume.value_or("")),
                pages_key(entry.pageRange.value_or("")),
                {},
                {}};
    }

    static std::string title_date_key(const StoredWork& work) { return work.title_key + '\n' + work.date; }

    // Indexes the work under each key it has; `before` holds the keys it
    // was already indexed under (a work filled in gains keys, never changes one).
    void index(std::size_t at, const StoredWork* before) {
        const StoredWork& work = works[at];
        if (!work.doi.empty() && (!before || before->doi.empty())) by_doi.emplace(work.doi, at);
        if (!work.isbn.empty() && (!before || before->isbn.empty())) by_isbn.emplace(work.isbn, at);
        const bool dated = !work.title_key.empty() && !work.date.empty();
        if (dated && (!before || before->title_key.empty() || before->date.empty()))
            by_title_date.emplace(title_date_key(work), at);
    }

    void add(StoredWork work) {
        by_item.emplace(work.item_id, works.size());
        works.push_back(std::move(work));
        index(works.size() - 1, nullptr);
    }

    void remember(const ImportedResearchSource& entry, std::string_view format, const std::string& item_id,
                  const std::string& title) {
        StoredWork work = work_of(entry, format);
        work.item_id = item_id;
        work.name = work_name(entry.citationKey ? stored_citation_key(*entry.citationKey) : "", title);
        add(std::move(work));
    }

    MatchedWork matched(std::size_t at) const { return MatchedWork{works[at].item_id, works[at].name}; }

    // The first stored work under `key` of the same kind by the same people
    // that is not told apart by its DOI, volume or pages; under an ISBN also
    // of the same title, since a story or one book of an omnibus is often
    // filed under the ISBN of the volume that holds it.
    std::optional<MatchedWork> same_work_under(const std::unordered_multimap<std::string, std::size_t>& index,
                                               const std::string& key, const StoredWork& work,
                                               bool same_title) const {
        auto [from, to] = index.equal_range(key);
        std::optional<std::size_t> first;
        for (auto it = from; it != to; ++it) {
            const StoredWork& other = works[it->second];
            if (other.type != work.type || other.authors != work.authors) continue;
            if (same_title && other.title_key != work.title_key) continue;
            if (distinct_works(other, work)) continue;
            if (!first || it->second < *first) first = it->second;
        }
        if (!first) return std::nullopt;
        return matched(*first);
    }

    std::expected<bool, std::string> found(StoreStatement& statement) {
        const int rc = sqlite3_step(statement.get());
        sqlite3_reset(statement.get());
        sqlite3_clear_bindings(statement.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return std::unexpected(research_sqlite_error_text(db));
    }

    std::expected<bool, std::string> key_taken(const std::string& key) {
        bind_text(by_key.get(), 1, stored_citation_key(key));
        return found(by_key);
    }

    // A key made from a title names the work only as far as the title's
    // first words do: the first free of key, key_2, key_3, ...
    std::expected<std::string, std::string> free_derived_key(const std::string& key) {
        for (std::uint64_t n = 1;; ++n) {
            std::string candidate = n == 1 ? key : key + "_" + std::to_string(n);
            auto taken = key_taken(candidate);
            if (!taken) return std::unexpected(taken.error());
            if (!*taken) return candidate;
        }
    }

    // The warning of a skipped entry, when one of the checks finds the work
    // stored, and the item it repeats when the check found one.
    std::expected<std::optional<Skip>, std::string> skipped(const ImportedResearchSource& entry,
                                                            std::string_view format) {
        const std::string own_key = own_citation_key(entry);
        if (!own_key.empty()) {
            // Compared in the form the key is stored in, so "@smith2020"
            // meets a stored "smith2020" here rather than on the unique index.
            auto hit = key_taken(own_key);
            if (!hit) return std::unexpected(hit.error());
            if (*hit) return std::optional<Skip>(Skip{"Skipped duplicate citation key " + *entry.citationKey + ".", {}});
        }
        auto match = matched_work(entry, format);
        if (!match) return std::optional<Skip>{};
        const std::string name = !own_key.empty() ? *entry.citationKey
                                 : entry.title    ? *entry.title
                                                  : std::string("an untitled source");
        return std::optional<Skip>(Skip{"Skipped " + name + ": the same work as " + match->name + ".", *match});
    }

    // A skipped entry's key becomes another key of the item it repeats, so
    // a chapter citing either key finds the work.
    std::expected<void, std::string> keep_key(const std::string& key, const std::string& item_id) {
        sqlite3_stmt* s = add_alias.get();
        bind_text(s, 1, key);
        bind_text(s, 2, item_id);
        bind_text(s, 3, research_timestamp_now());
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db));
        return {};
    }

    // The stored item the entry repeats by DOI, by ISBN and title, or by
    // title and date; an ISBN or a title and date name the same work only
    // for the same kind of entry by the same people; a missing date matches
    // nothing.
    std::optional<MatchedWork> matched_work(const ImportedResearchSource& entry, std::string_view format) const {
        const StoredWork work = work_of(entry, format);
        if (!work.doi.empty()) {
            auto [from, to] = by_doi.equal_range(work.doi);
            std::optional<std::size_t> first;
            for (auto it = from; it != to; ++it)
                if (!first || it->second < *first) first = it->second;
            if (first) return matched(*first);
        }
        if (!work.isbn.empty() && !work.title_key.empty())
            if (auto hit = same_work_under(by_isbn, work.isbn, work, true)) return hit;
        if (!work.title_key.empty() && !work.date.empty())
            if (auto hit = same_work_under(by_title_date, title_date_key(work), work, false)) return hit;
        return std::nullopt;
    }

    // What a skipped record of a stored work adds to it: every field the
    // stored record lacks and the skipped one gives (a publisher's export
    // after a short one). Answers the names of the fields added.
    std::expected<std::vector<std::string>, std::string> fill_in(const ImportedResearchSource& entry,
                                                                 const std::string& item_id) {
        auto detail = load_research_item_detail(db, item_id);
        if (!detail) return std::unexpected(detail.error());
        std::vector<std::string> added;
        if (!detail->sourceMetadata) return added;
        const ResearchSourceMetadata& m = *detail->sourceMetadata;
        ResearchSourceMetadataInput merged{m.citationKey, m.authors,     m.editors,       m.title,
                                           m.containerTitle, m.publisher, m.issuedDate,   m.accessedDate,
                                           m.url,         m.doi,         m.isbn,          m.pageRange,
                                           m.volume,      m.issue,       m.sourceFormat,  m.rawImportJson};
        auto text = [&](const char* label, std::optional<std::string>& kept, const std::optional<std::string>& given) {
            if (kept && !trim(*kept).empty()) return;
            if (!given || trim(*given).empty()) return;
            kept = given;
            added.push_back(label);
        };
        auto names = [&](const char* label, std::optional<std::vector<std::string>>& kept,
                         const std::vector<std::string>& given) {
            if (!authors_key(*kept).empty() || authors_key(given).empty()) return;
            kept = given;
            added.push_back(label);
        };
        names("authors", merged.authors, entry.authors);
        names("editors", merged.editors, entry.editors);
        text("container title", merged.containerTitle, entry.containerTitle);
        text("publisher", merged.publisher, entry.publisher);
        text("date", merged.issuedDate, entry.issuedDate);
        text("date accessed", merged.accessedDate, entry.accessedDate);
        text("URL", merged.url, entry.url);
        text("DOI", merged.doi, entry.doi);
        text("ISBN", merged.isbn, entry.isbn);
        text("pages", merged.pageRange, entry.pageRange);
        text("volume", merged.volume, entry.volume);
        text("issue", merged.issue, entry.issue);
        const bool metadata_changed = !added.empty();
        std::optional<std::string> summary = detail->item.summary;
        text("abstract", summary, entry.summary);
        if (added.empty()) return added;
        if (metadata_changed)
            if (auto written = upsert_research_source_metadata(db, item_id, merged); !written)
                return std::unexpected(written.error());
        auto touched = prepare_statement(db, "UPDATE research_items SET summary = ?1, updated_at = ?2 WHERE id = ?3");
        if (!touched) return std::unexpected(touched.error());
        bind_optional(touched->get(), 1, summary);
        bind_text(touched->get(), 2, research_timestamp_now());
        bind_text(touched->get(), 3, item_id);
        if (sqlite3_step(touched->get()) != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db));

        // Later entries meet the work as it now is.
        if (auto at = by_item.find(item_id); at != by_item.end()) {
            StoredWork& work = works[at->second];
            const StoredWork before = work;
            work.authors = authors_key(*merged.authors);
            work.doi = normalize_research_identifier(merged.doi.value_or(""));
            work.isbn = normalize_research_identifier(merged.isbn.value_or(""));
            work.date = research_date_text(trim(merged.issuedDate.value_or("")));
            work.volume = volume_key(merged.volume.value_or(""));
            work.pages = pages_key(merged.pageRange.value_or(""));
            index(at->second, &before);
        }
        return added;
    }
};


}  // namespace

std::string research_title_key(std::string_view title) {
    std::string kept;
    std::size_t pos = 0;
    while (pos < title.size()) {
        const std::size_t start = pos;
        const char32_t cp = core::decode_utf8(title, pos);
        if (core::is_unicode_alphabetic(cp) || core::is_unicode_numeric(cp))
            kept.append(title.substr(start, pos - start));
    }
    return core::unicode_lower(kept);
}

std::expected<ImportResearchSourcesResult, std::string> import_research_sources(ImportResearchSourcesRequest request) {
    auto folder = resolve_research_project_folder(request.projectPath);
    if (!folder) return std::unexpected(folder.error());
    if (auto scope = validate_research_scope(request.scopeType, request.scopeId); !scope)
        return std::unexpected(scope.error());
    const fs::path source{std::string(trim(request.sourcePath))};
    std::error_code ec;
    if (source.empty() || !fs::is_regular_file(source, ec)) return std::unexpected("Import source file does not exist.");
    std::string text;
    if (auto read = core::read_file_bytes(source)) text = std::move(*read);
    else return std::unexpected("Could not read " + source.string() + ".");
    if (!core::is_valid_utf8(text)) return std::unexpected("The file is not valid UTF-8 text: " + source.string());

    std::string extension;
    const std::string name = source.filename().string();
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0)
        extension = core::ascii_lower(name.substr(dot + 1));
    std::vector<ImportedResearchSource> entries;
    std::vector<ResearchImportWarning> parse_warnings;
    std::string format;
    if (extension == "json") {
        auto parsed = parse_csl_json_sources(text);
        if (!parsed) return std::unexpected(parsed.error());
        entries = std::move(*parsed);
        format = "csl_json";
    } else if (extension == "bib") {
        entries = parse_bibtex_sources(text, &parse_warnings);
        format = "bibtex";
    } else if (extension == "ris") {
        entries = parse_ris_sources(text);
        format = "ris";
    } else {
        return std::unexpected("Research imports support .bib, .json CSL, and .ris files.");
    }

    auto db = open_research_database(*folder);
    if (!db) return std::unexpected(db.error());
    const std::string project_id = resolve_research_project_id(*folder);
    const std::string scope_type = normalize_research_scope_type(request.scopeType);
    const auto scope_id = resolve_research_scope_id(*folder, project_id, scope_type, request.scopeId);

    // One transaction: a failing entry leaves the store as it was, and no
    // item is left without its metadata. Checks still see earlier entries.
    notes::StoreTransaction transaction{db->get()};
    if (auto begun = transaction.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    auto checks = DuplicateChecks::prepare(db->get());
    if (!checks) return std::unexpected(checks.error());
    auto insert = prepare_statement(db->get(),
                                    "INSERT INTO research_items (id, project_id, scope_type, scope_id, title, kind, "
                                    "source_type, summary, body, tags_json, status, created_at, updated_at)"
                                    " VALUES (?1, ?2, ?3, ?4, ?5, 'source', ?6, ?7, ?8, '[]', 'active', ?9, ?9)");
    if (!insert) return std::unexpected(insert.error());

    ImportResearchSourcesResult result;
    result.warnings = std::move(parse_warnings);
    std::vector<std::string> new_ids;
    for (auto& entry : entries) {
        auto skip = checks->skipped(entry, format);
        if (!skip) return std::unexpected(skip.error());
        if (*skip) {
            std::string message = (*skip)->message;
            if (const auto& repeats = (*skip)->repeats) {
                if (const std::string key = own_citation_key(entry); !key.empty())
                    if (auto kept = checks->keep_key(key, repeats->item_id); !kept)
                        return std::unexpected(kept.error());
                auto added = checks->fill_in(entry, repeats->item_id);
                if (!added) return std::unexpected(added.error());
                if (!added->empty())
                    message += " Added its " + spoken_list(*added) + " to " + repeats->name + ".";
            }
            result.warnings.push_back({entry.citationKey, entry.title, std::move(message)});
            ++result.skipped;
            if (entry.citationKey && !entry.citationKey->empty()) {
                bool listed = false;
                for (const auto& k : result.duplicateCitationKeys) listed = listed || k == *entry.citationKey;
                if (!listed) result.duplicateCitationKeys.push_back(*entry.citationKey);
            }
            continue;
        }
        if (entry.citationKeyDerived && entry.citationKey) {
            auto key = checks->free_derived_key(*entry.citationKey);
            if (!key) return std::unexpected(key.error());
            entry.citationKey = std::move(*key);
        }
        const std::string id = core::new_uuid_v4();
        const std::string now = research_timestamp_now();
        std::string title;
        if (entry.title && !trim(*entry.title).empty()) title = *entry.title;
        else if (entry.citationKey) title = *entry.citationKey;
        else title = "Untitled source";
        sqlite3_stmt* s = insert->get();
        bind_text(s, 1, id);
        bind_text(s, 2, project_id);
        bind_text(s, 3, scope_type);
        bind_optional(s, 4, scope_id);
        bind_text(s, 5, title);
        bind_text(s, 6, entry.sourceType.value_or("other"));
        bind_optional(s, 7, entry.summary);
        bind_optional(s, 8, entry.body);
        bind_text(s, 9, now);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc != SQLITE_DONE) return std::unexpected(research_sqlite_error_text(db->get()));

        ResearchSourceMetadataInput metadata;
        metadata.citationKey = entry.citationKey;
        metadata.authors = entry.authors;
        metadata.editors = entry.editors;
        metadata.title = entry.title;
        metadata.containerTitle = entry.containerTitle;
        metadata.publisher = entry.publisher;
        metadata.issuedDate = entry.issuedDate;
        metadata.accessedDate = entry.accessedDate;
        metadata.url = entry.url;
        metadata.doi = entry.doi;
        metadata.isbn = entry.isbn;
        metadata.pageRange = entry.pageRange;
        metadata.volume = entry.volume;
        metadata.issue = entry.issue;
        metadata.sourceFormat = format;
        metadata.rawImportJson = entry.rawImportJson;
        if (auto written = upsert_research_source_metadata(db->get(), id, metadata); !written)
            return std::unexpected(written.error());
        checks->remember(entry, format, id, title);
        new_ids.push_back(id);
    }
    for (const auto& id : new_ids) {
        auto summary = load_research_item_summary(db->get(), id);
        if (!summary) return std::unexpected(summary.error());
        result.items.push_back(std::move(*summary));
    }
    if (auto committed = transaction.commit(); !committed) return std::unexpected(committed.error());
    result.imported = result.items.size();
    return result;
}

}  // namespace folionest::research
