#pragma once
// Reading bibliography files: BibTeX entries, RIS records and CSL-JSON items
// become source records for the import. The readers never fail.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "research/records.hpp"
#include "research/tex_text.hpp"

namespace folionest::research {

struct ImportedResearchSource {
    std::optional<std::string> citationKey;
    std::vector<std::string> authors;
    std::vector<std::string> editors;
    std::optional<std::string> title;
    std::optional<std::string> containerTitle;
    std::optional<std::string> publisher;
    std::optional<std::string> issuedDate;
    std::optional<std::string> accessedDate;
    std::optional<std::string> url;
    std::optional<std::string> doi;
    std::optional<std::string> isbn;
    std::optional<std::string> pageRange;
    std::optional<std::string> volume;
    std::optional<std::string> issue;
    std::optional<std::string> sourceType;
    std::optional<std::string> summary;
    std::optional<std::string> body;
    std::string rawImportJson = "{}";
    // The key was made from the title (the source had none of its own), so
    // another work may share it.
    bool citationKeyDerived = false;
};
using ParsedResearchSource = ImportedResearchSource;

using BibtexFieldTable = std::map<std::string, std::string>;
using RisTagTable = std::map<std::string, std::vector<std::string>>;

// The text without a UTF-8 byte-order mark at its start.
std::string_view without_byte_order_mark(std::string_view text);

// An entry whose braces never balance is ended where a line begins the next
// entry ("@type{"), with a warning naming it in `warnings` when given.
std::vector<ImportedResearchSource> parse_bibtex_sources(std::string_view text,
                                                         std::vector<ResearchImportWarning>* warnings = nullptr);
std::optional<ImportedResearchSource> map_bibtex_entry(std::string_view entry);
// With the abbreviations that @string entries before it defined.
std::optional<ImportedResearchSource> map_bibtex_entry(std::string_view entry, const BibtexMacros& macros);
void insert_bibtex_field(BibtexFieldTable& table, std::string_view name, std::string_view value);
// The cleaned value of one BibTeX field (outer commas, enclosing quotes and braces gone).
std::string clean_bibtex_value(std::string_view value);

std::vector<ImportedResearchSource> parse_ris_sources(std::string_view text);
std::optional<ImportedResearchSource> map_ris_record(const RisTagTable& table);
std::optional<std::string> first_ris_value(const RisTagTable& table, std::initializer_list<std::string_view> tags);

std::expected<std::vector<ImportedResearchSource>, std::string> parse_csl_json_sources(std::string_view text);
ImportedResearchSource map_csl_item(const Json& item);
std::optional<std::string> json_value_text(const Json& value);
std::optional<std::string> csl_name_to_string(const Json& name);
std::optional<std::string> csl_date_to_string(const Json* date);

// The first four words of a title, spelled in ASCII (other scripts and
// letters with marks transliterated), reduced to ASCII letters and digits
// and joined by "_"; "source_" and eight random hex digits when nothing is left.
std::string derive_citation_key(std::string_view title);
// Pages as the desk writes them whatever the file gave: a range with an
// en dash ("379-423" and "379 -- 423" are "379–423").
std::string research_page_range(std::string_view pages);
// A date in digits with two-digit months and days ("1948-7" is "1948-07");
// any other date as written.
std::string research_date_text(std::string_view date);

inline std::string generate_research_citation_key(std::string_view title) { return derive_citation_key(title); }

}  // namespace folionest::research
