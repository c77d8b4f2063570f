/*
 * Turns raw model replies into cover data, for concepts and style defaults in two stages. The
 * parse step strips a code fence, reads the JSON through tables of Member entries and, if that
 * fails, retries on the outermost braces; it checks shape only. The finalize step then trims the
 * fields and decides whether enough content is left, so a reply that parsed can still be refused
 * there. The image prompt involves no JSON: its reply is cleaned as plain text and checked in one
 * pass.
 */
#include "covers/replies.hpp"

#include <functional>
#include <optional>

#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "project/titles.hpp"

namespace folionest::covers {

namespace {

namespace sj = core::strict_json;
using sj::Failure;
using sj::Node;
using Read = std::optional<Failure>;

constexpr std::string_view kFence = "```";

// One entry of a record's table: the JSON key and the reader that stores its value in a T. The
// position of an entry matters too, because read_record matches array items to entries by index.
template <class T>
struct Member {
    std::string_view key;
    std::function<Read(const Node&, T&)> read;
};

// A missing key leaves its field empty, but a key that is present must hold a string: null or a
// number fails the whole read.
Read read_text(const Node& n, std::string& out) {
    if (n.kind != Node::Kind::string) return sj::type_error(n, "a string");
    out = n.text;
    return std::nullopt;
}

template <class T>
Member<T> text_member(std::string_view key, std::string T::*field) {
    return {key, [field](const Node& n, T& r) { return read_text(n, r.*field); }};
}

// An object whose known keys may be missing (their fields stay empty), or an
// array of the fields in order, as long as there are not more of them.
template <class T>
Read read_record(const Node& n, std::string_view name, const std::vector<Member<T>>& members, T& out) {
    if (n.kind == Node::Kind::array) {
        // The item at index members.size() is the first surplus one, and this check guarantees it
        // exists. With three members and four items the error says "invalid length 4" and points
        // at index 3.
        if (n.items.size() > members.size())
            return Failure{"invalid length " + std::to_string(n.items.size()) + ", expected fewer elements in array",
                           n.items[members.size()].offset};
        for (std::size_t k = 0; k < n.items.size(); ++k)
            if (auto f = members[k].read(n.items[k], out)) return f;
        return std::nullopt;
    }
    if (n.kind != Node::Kind::object) return sj::type_error(n, "struct " + std::string(name));
    // One flag per table entry, so a known key given twice is an error instead of the last value
    // winning. Keys that match no entry are skipped without an error.
    std::vector<bool> seen(members.size(), false);
    for (const auto& [key, value] : n.members) {
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (key != members[k].key) continue;
            if (seen[k]) return Failure{"duplicate field `" + key + "`", value.offset};
            seen[k] = true;
            if (auto f = members[k].read(value, out)) return f;
            break;
        }
    }
    return std::nullopt;
}

const std::vector<Member<BookCoverConceptCandidate>>& candidate_members() {
    using T = BookCoverConceptCandidate;
    // This is also the field order for a candidate sent as an array, so inserting or moving an
    // entry changes which field each item fills.
    static const std::vector<Member<T>> members = {
        text_member<T>("id", &T::id),
        text_member<T>("title", &T::title),
        text_member<T>("visualPremise", &T::visualPremise),
        text_member<T>("tone", &T::tone),
        text_member<T>("palette", &T::palette),
        text_member<T>("keyImagery", &T::keyImagery),
        text_member<T>("spoilerRisk", &T::spoilerRisk),
        text_member<T>("frontPrompt", &T::frontPrompt),
        text_member<T>("backPrompt", &T::backPrompt),
        text_member<T>("spinePrompt", &T::spinePrompt),
    };
    return members;
}

Read read_candidates(const Node& n, std::vector<BookCoverConceptCandidate>& out) {
    if (n.kind != Node::Kind::array) return sj::type_error(n, "a sequence");
    out.clear();
    // One malformed candidate fails the whole list; read_text_as then returns the error and drops
    // what was collected so far.
    for (const Node& item : n.items) {
        BookCoverConceptCandidate c;
        if (auto f = read_record(item, "BookCoverConceptCandidate", candidate_members(), c)) return f;
        out.push_back(std::move(c));
    }
    return std::nullopt;
}

const std::vector<Member<BookCoverConceptsResponse>>& response_members() {
    using T = BookCoverConceptsResponse;
    static const std::vector<Member<T>> members = {
        text_member<T>("brief", &T::brief),
        text_member<T>("contextSummary", &T::contextSummary),
        {"concepts", [](const Node& n, T& r) { return read_candidates(n, r.concepts); }},
    };
    return members;
}

const std::vector<Member<BookCoverStyleDefaults>>& style_members() {
    using T = BookCoverStyleDefaults;
    static const std::vector<Member<T>> members = {
        text_member<T>("art_style", &T::art_style),
        text_member<T>("rendering_style", &T::rendering_style),
        text_member<T>("color_palette", &T::color_palette),
        text_member<T>("lighting_description", &T::lighting_description),
        text_member<T>("mood_description", &T::mood_description),
        text_member<T>("genre_visual_language", &T::genre_visual_language),
    };
    return members;
}

template <class T>
std::expected<T, std::string> read_text_as(std::string_view text, std::string_view name,
                                           const std::vector<Member<T>>& members) {
    auto root = sj::parse(text);
    if (!root) return std::unexpected(sj::located(text, root.error()));
    T out{};
    if (auto f = read_record(*root, name, members, out)) return std::unexpected(sj::located(text, *f));
    return out;
}

// The reply trimmed and one code fence around it removed: "```json" or "```"
// at the start and "```" at the end, which may not overlap.
std::string_view without_fence(std::string_view reply) {
    const std::string_view text = core::trim(reply);
    // The longer opener goes first because "```json" also starts with the plain fence; tried the
    // other way round, the word json would stay in front of the payload. Without a closing fence
    // neither branch returns and the text keeps its opener, which the brace search in
    // parse_model_json can still skip.
    for (std::string_view open : {std::string_view("```json"), kFence}) {
        if (!text.starts_with(open)) continue;
        const std::string_view rest = text.substr(open.size());
        if (rest.ends_with(kFence)) return core::trim(rest.substr(0, rest.size() - kFence.size()));
    }
    return text;
}

template <class T, class Reader>
std::expected<T, std::string> parse_model_json(std::string_view reply, Reader read, const std::string& unreadable) {
    const std::string_view candidate = without_fence(reply);
    // The whole text is tried first, since a record in array form would lose its outer brackets in
    // the slice below. The error of this try is dropped: for "Here it is: {...} Enjoy!" the slice
    // from the first '{' to the last '}' may still read. If the candidate is already just the
    // object, the slice equals it and the second read supplies the detailed error.
    if (auto whole = read(candidate)) return whole;
    const auto open = candidate.find('{');
    const auto close = candidate.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return std::unexpected(unreadable + ".");
    auto slice = read(candidate.substr(open, close - open + 1));
    if (!slice) return std::unexpected(unreadable + ": " + slice.error());
    return slice;
}

std::string trimmed(std::string_view text) { return std::string(core::trim(text)); }

}  // namespace

std::expected<BookCoverConceptsResponse, std::string> read_book_cover_concepts_response(std::string_view text) {
    return read_text_as(text, "BookCoverConceptsResponse", response_members());
}

std::expected<BookCoverStyleDefaults, std::string> read_book_cover_style_defaults(std::string_view text) {
    return read_text_as(text, "BookCoverStyleDefaults", style_members());
}

std::expected<BookCoverConceptsResponse, std::string> parse_book_cover_concepts(std::string_view reply) {
    return parse_model_json<BookCoverConceptsResponse>(reply, read_book_cover_concepts_response,
                                                       "The AI returned cover concepts in an unreadable format");
}

std::expected<BookCoverStyleDefaults, std::string> parse_book_cover_style_defaults(std::string_view reply) {
    return parse_model_json<BookCoverStyleDefaults>(reply, read_book_cover_style_defaults,
                                                    "The AI returned style defaults in an unreadable format");
}

std::expected<BookCoverConceptsResponse, std::string> finalize_book_cover_concepts(BookCoverConceptsResponse response) {
    BookCoverConceptsResponse out;
    out.brief = trimmed(response.brief);
    out.contextSummary = trimmed(response.contextSummary);
    std::size_t position = 0;
    for (const auto& item : response.concepts) {
        // The cap counts concepts kept, so untitled candidates do not take up a place.
        if (out.concepts.size() == kMaxCoverConcepts) break;
        // Counts untitled candidates as well: if the second has no title and the third gives an
        // empty slug, the third becomes "concept-3" although it is the second one kept.
        ++position;
        std::string title = trimmed(item.title);
        if (title.empty()) continue;
        const std::string id = trimmed(item.id);
        // The title stands in only for a blank id. An id that has text but slugifies to nothing
        // gets the numbered name instead.
        std::string slug = core::slugify(id.empty() ? title : id);
        if (slug.empty()) slug = "concept-" + std::to_string(position);
        BookCoverConceptCandidate c;
        c.id = std::move(slug);
        c.title = std::move(title);
        c.visualPremise = trimmed(item.visualPremise);
        c.tone = trimmed(item.tone);
        c.palette = trimmed(item.palette);
        c.keyImagery = trimmed(item.keyImagery);
        c.spoilerRisk = trimmed(item.spoilerRisk);
        c.frontPrompt = trimmed(item.frontPrompt);
        out.concepts.push_back(std::move(c));
    }
    if (out.concepts.empty()) return std::unexpected(std::string("The AI did not return any cover concepts."));
    // Unlike the concepts, the brief and the summary may be missing and get stock text. The
    // summary's number is that of the concepts kept, as in "Suggested 1 cover concept."
    if (out.brief.empty()) out.brief = "Cover concepts generated from the current book context.";
    if (out.contextSummary.empty()) {
        const std::size_t n = out.concepts.size();
        out.contextSummary = "Suggested " + std::to_string(n) + " cover concept" + (n == 1 ? "" : "s") + ".";
    }
    return out;
}

std::expected<BookCoverStyleDefaults, std::string> finalize_book_cover_style_defaults(BookCoverStyleDefaults d) {
    // Trims in place through pointers into the by-value parameter. This has to come before the
    // check below, so that a field of only whitespace counts as empty.
    for (std::string* value : {&d.art_style, &d.rendering_style, &d.color_palette, &d.lighting_description,
                               &d.mood_description, &d.genre_visual_language})
        *value = trimmed(*value);
    // genre_visual_language is left out on purpose of this list and may come back empty; one blank
    // field among these five refuses the whole reply.
    for (const std::string* required :
         {&d.art_style, &d.rendering_style, &d.color_palette, &d.lighting_description, &d.mood_description})
        if (required->empty())
            return std::unexpected(std::string("The AI did not return complete style and mood defaults."));
    return d;
}

std::expected<BookCoverImagePromptResponse, std::string> parse_book_cover_image_prompt(std::string_view reply) {
    std::string_view text = core::trim(reply);
    if (text.starts_with(kFence)) {
        text = core::trim(text.substr(kFence.size()));
        // Drops a language tag after the opening fence: "```text", a line break and "A misty
        // harbour" leave "A misty harbour". A first line with a space or punctuation fails the
        // letters test and is kept as content. With no line break there is nothing to tell a tag
        // from the description, so the text stays whole.
        if (const auto lf = text.find('\n'); lf != std::string_view::npos) {
            const std::string_view first = core::trim(text.substr(0, lf));
            bool letters = true;
            for (char c : first) letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
            if (letters) text = core::trim(text.substr(lf + 1));
        }
        if (text.ends_with(kFence)) text = core::trim(text.substr(0, text.size() - kFence.size()));
    }
    std::vector<std::string> lines;
    // Blank lines vanish and the others are joined by single spaces, so a description in several
    // paragraphs becomes one line.
    for (std::string_view line : core::split_lines(text))
        if (auto t = core::trim(line); !t.empty()) lines.emplace_back(t);
    const std::string joined = core::join(lines, " ");
    // A view into joined, which therefore has to outlive it until the result is copied out. Double
    // quotes are peeled before single ones, each end on its own, so a quote mark at just one end
    // goes too.
    std::string_view joined_view = joined;
    while (joined_view.starts_with('"')) joined_view.remove_prefix(1);
    while (joined_view.ends_with('"')) joined_view.remove_suffix(1);
    while (joined_view.starts_with('\'')) joined_view.remove_prefix(1);
    while (joined_view.ends_with('\'')) joined_view.remove_suffix(1);
    // Removing quotes can expose spaces that were inside them, and a reply of nothing but quotes
    // ends up empty here and is refused.
    joined_view = core::trim(joined_view);
    if (joined_view.empty()) return std::unexpected(std::string("The AI did not return a cover description."));
    return BookCoverImagePromptResponse{std::string(joined_view),
                                        "Drafted a front cover visual description from the current book context."};
}

}  // namespace folionest::covers
