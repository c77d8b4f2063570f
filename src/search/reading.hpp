#pragma once
// The search's own pieces, shared by its files: what a reader sees of a
// Markdown body, the matcher that runs over it, and the hits it gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <limits>
#include <map>
#include <set>
#include <optional>

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/html_tags.hpp"
#include "core/markdown.hpp"
#include "core/natural_order.hpp"
#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "search/document_search.hpp"

namespace folionest::search::reading {

namespace fs = std::filesystem;

constexpr std::size_t npos = std::string_view::npos;
using core::is_word_char;
constexpr std::size_t kLineReach = 4096;  // how far a line is looked at either side
constexpr char32_t kSpaceRun = 0x110000;  // a run of white space in the query

using ReferenceLabels = std::optional<std::set<std::string>>;

// One match: its bytes in the body and the UTF-16 units of the body before it.
struct Match {
    std::size_t start;
    std::size_t end;
    std::uint64_t units_before;
};

// What a byte of a Markdown line is to a reader.
enum class Role : std::uint8_t { text, marker, hidden };

class VisibleText;
class References;
struct KeptRoles;

// One rule for the query and the text: each character becomes the first
// character of its lower-case mapping, so every word finds itself.
char32_t fold(char32_t cp);

std::uint64_t utf16_units(char32_t cp);

std::uint64_t utf16_length(std::string_view text);

// A body is valid UTF-8 (invalid bytes were shown as U+FFFD on reading), so
// a character starts at every byte that is not a continuation byte.
std::size_t previous_start(std::string_view body, std::size_t pos);

char32_t char_at(std::string_view body, std::size_t pos);

char32_t char_before(std::string_view body, std::size_t pos);

std::uint64_t utf16_units_between(std::string_view body, std::size_t from, std::size_t to);

bool is_ascii_word(char c);

// The length of the emphasis or strike-through marker run at `pos`, or 0:
// "*", "**", "~~", and "_" runs that do not sit inside a word.
std::size_t marker_run(std::string_view body, std::size_t pos);

std::size_t line_start(std::string_view body, std::size_t pos);

std::size_t line_end(std::string_view body, std::size_t pos);

// The bracket that closes the one at `open`, on its line and before `to`, or npos.
std::size_t closing_bracket(std::string_view body, std::size_t open, char o, char c, std::size_t to);

// The "[" that the "]" at `close` closes, on its line, or npos.
std::size_t opening_bracket(std::string_view body, std::size_t close);

// Where the block markers of a line end ("> ", "- ", "1. ", "## "): from
// `i`, the line's first byte.
std::size_t block_content_start(std::string_view body, std::size_t i, std::size_t to);

// Where a "[label]: destination" line's label closes, when the line at `k`
// (past its block markers) is one, else npos.
std::size_t definition_label_end(std::string_view body, std::size_t k, std::size_t to);

// A label as references compare them: case folded, white space as one space.
std::string reference_label(std::string_view raw);

// Where the link whose text closes with the "]" at `close` ends: past its
// "(destination)", its "[label]", or the "]" of a defined shortcut
// reference. npos when the brackets make no link. `open` is the "[" when
// known, else npos.
std::size_t link_end(std::string_view body, std::size_t open, std::size_t close, std::size_t to, References& refs);

// The length of an autolink ("<https://example.org/a>", "<ann@example.org>")
// at the start of `text`, or 0.
std::size_t autolink_length(std::string_view text);

// The length of the markup at `pos` that a phrase passes over between two
// of its characters: emphasis, and a link's brackets and destination.
std::size_t markup_between(std::string_view body, std::size_t pos, References& refs);

// The roles of the bytes from..to (whole lines): block markers, emphasis,
// brackets, code ticks, an autolink's angle brackets and escapes are
// markers; link and picture destinations, reference definitions, HTML tags
// and comments are hidden. Anything else in angle brackets, and whatever a
// code span holds, is text.
std::vector<Role> markup_roles(std::string_view body, std::size_t from, std::size_t to, References& refs);

// Whether the byte at `pos` is in a destination, a definition or a tag.
bool is_hidden(std::string_view body, std::size_t pos, References& refs, KeptRoles& kept);

// The reader's text of body[from, to): markers and hidden parts dropped,
// entities read, white-space runs as one space. `marks` are byte positions
// of the body; they come back as byte offsets of the text.
std::string readable_text(VisibleText& text, References& refs, KeptRoles& kept, std::string_view body, std::size_t from,
                          std::size_t to, std::vector<std::size_t>& marks);

// Where a match of the pattern that begins at `pos` ends, or npos. A space
// run of the query takes any run of white space (line breaks too); emphasis
// markers and a link's syntax between the matched characters are passed
// over, so a phrase runs into and out of a link's text.
std::size_t match_at(VisibleText& text, References& refs, std::string_view body, std::size_t pos,
                     const std::vector<char32_t>& pattern);

// The longest leading run of the pattern's characters that are plain ASCII
// bytes (no space run, nothing special), folded: every match of the pattern
// begins with a match of it.
std::string plain_lead(const std::vector<char32_t>& pattern);

// The matches of the folded pattern in reading order, each starting after
// the one before ends, up to `limit`: kept in `out`, or only counted where
// it is null. A pattern that begins with a plain ASCII character is looked
// for with the first pass on the bytes; any other may be the fold of many
// characters, so every character is tried.
std::size_t find_matches(VisibleText& text, References& refs, KeptRoles& kept, std::string_view body,
                         const std::vector<char32_t>& pattern, std::string_view lead, bool body_ascii,
                         std::size_t limit, std::vector<Match>* out);

bool is_ascii(std::string_view text);

// The window of fifty whole words either side of the match, worked out on
// the body's bytes where it stands; the snippet is its text as a reader
// sees it.
DocumentSearchResult build_hit(VisibleText& text, References& refs, KeptRoles& kept, std::string_view body,
                               const Match& match, std::uint64_t units_before_body);

// How many hits each chapter gives the answer: the first match of every
// chapter in reading order, then the second of each, and so on until
// `limit`; so no chapter that holds a match is hidden behind another's.
std::vector<std::size_t> hits_taken(const std::vector<std::size_t>& counts, std::size_t limit);

// A character of the visible text: HTML entities read as the character
// they stand for (cmark's table), other bytes as themselves.
class VisibleText {
public:
    explicit VisibleText(std::string_view body) : body_(body) {}

    // The character at `pos` and where it ends.
    std::pair<char32_t, std::size_t> at(std::size_t pos) {
        if (body_[pos] == '&') {
            if (auto entity = entity_at(pos)) return *entity;
        }
        std::size_t next = pos;
        return {core::decode_utf8(body_, next), next};
    }

private:
    std::optional<std::pair<char32_t, std::size_t>> entity_at(std::size_t pos) {
        std::size_t end = pos + 1;
        if (end < body_.size() && body_[end] == '#') ++end;
        if (end < body_.size() && end == pos + 2 && (body_[end] == 'x' || body_[end] == 'X')) ++end;
        const std::size_t name = end;
        while (end < body_.size() && end - name < 32 && std::isalnum(static_cast<unsigned char>(body_[end]))) ++end;
        if (end == name || end >= body_.size() || body_[end] != ';') return std::nullopt;
        ++end;
        const std::string text(body_.substr(pos, end - pos));
        auto [it, fresh] = entities_.try_emplace(text);
        if (fresh) {
            std::string decoded;
            core::for_each_markdown_text(text, [&](core::MarkdownTextKind, std::string_view piece) { decoded += piece; });
            std::size_t k = 0;
            if (!decoded.empty() && decoded != text) {
                const char32_t cp = core::decode_utf8(decoded, k);
                if (k == decoded.size()) it->second = cp;  // one character, or it stays as written
            }
        }
        if (!it->second) return std::nullopt;
        return std::pair{*it->second, end};
    }

    std::string_view body_;
    std::map<std::string, std::optional<char32_t>> entities_;
};

// The link reference definitions of a body, read on the first question (and
// kept in `labels` for the next reader of the same body): a "[label]" alone
// is a link only where one defines it.
class References {
public:
    References(std::string_view body, ReferenceLabels& labels) : body_(body), labels_(labels) {}

    bool defines(std::string_view raw) {
        if (raw.starts_with('^')) return false;  // a footnote, not a link
        return holds(raw);
    }

    // Whether "[^label]" refers to a footnote the body defines.
    bool defines_footnote(std::string_view raw) { return raw.size() > 1 && raw.starts_with('^') && holds(raw); }

private:
    bool holds(std::string_view raw) {
        if (!labels_) {
            labels_.emplace();
            for (std::size_t at = 0; at < body_.size();) {
                std::size_t end = body_.find('\n', at);
                if (end == npos) end = body_.size();
                const std::size_t k = block_content_start(body_, at, end);
                if (const std::size_t close = definition_label_end(body_, k, end); close != npos)
                    labels_->insert(reference_label(body_.substr(k + 1, close - k - 1)));
                at = end + 1;
            }
        }
        return labels_->contains(reference_label(raw));
    }

    std::string_view body_;
    ReferenceLabels& labels_;
};

// The roles last worked out in one body, kept for the next question on
// the same lines: the hits of a common word crowd into a few paragraphs.
struct KeptRoles {
    std::size_t from = npos;
    std::size_t to = npos;
    std::vector<Role> roles;
    // The whole line last asked about, and whether it holds nothing that
    // can hide text (no "[", no "<"): most lines of prose.
    std::size_t line_from = npos;
    std::size_t line_to = npos;
    bool line_plain = false;

    const std::vector<Role>& of(std::string_view body, std::size_t lines_from, std::size_t lines_to, References& refs) {
        if (lines_from != from || lines_to != to) {
            roles = markup_roles(body, lines_from, lines_to, refs);
            from = lines_from;
            to = lines_to;
        }
        return roles;
    }
};

}  // namespace folionest::search::reading
