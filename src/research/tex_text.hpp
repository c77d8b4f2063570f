#pragma once
// Reading the TeX that BibTeX values are written in: the text a writer sees
// and searches, name lists, biblatex dates and @string abbreviations.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::research {

// Abbreviations defined by @string entries, keyed by lower-cased name.
using BibtexMacros = std::map<std::string, std::string>;

// Readable Unicode text of a TeX value: accent commands (braced or not) and
// the common letter and symbol commands become their characters, "~" a
// no-break space, "--"/"---" dashes, \mkbibquote/\enquote quoted text,
// protective braces go and white-space runs become one space. Math and
// unknown commands stay as written, but for the math Google Scholar puts
// around braces that protect capitals ("$\{$USENIX$\}$" is USENIX).
std::string decode_tex_text(std::string_view text);

// The names of an author or editor list, split at the word "and" between
// white space (line breaks too) outside braces; each name decoded.
std::vector<std::string> split_bibtex_names(std::string_view text);

// The value as BibTeX reads it: pieces joined by "#", each a braced or
// quoted text, a number or an abbreviation. A value that does not read so
// gives none (the caller keeps it as written).
std::optional<std::string> expand_bibtex_value(std::string_view raw, const BibtexMacros& macros);

// The start of a biblatex date ("1998-04/2000-05" gives "1998-04"), without
// EDTF's uncertainty marks; a date not in ISO form is kept as written.
std::optional<std::string> biblatex_date_start(std::string_view date);

}  // namespace folionest::research
