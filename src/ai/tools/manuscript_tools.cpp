/*
 * Answers the two manuscript tools by building JSON contexts (content, kind, path, ref, title,
 * word count) out of the book folder or out of text carried by the request. run_manuscript_tool
 * picks the tool by name. For get_manuscript_context, each reference goes through
 * build_manuscript_context, which settles on the current document, the selection, a file path or a
 * look-up by chapter number or title. For get_book, the units are gathered, put in book order,
 * titled, and narrowed by nearest_units to one run that fits the budget. A reference that can't be
 * read becomes an entry in missingRefs, so the other references are still answered.
 */
#include "ai/tools/manuscript_tools.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "ai/chat/character_context.hpp"
#include "ai/providers/cancel.hpp"
#include "ai/providers/request_rules.hpp"
#include "core/atomic_file.hpp"
#include "core/natural_order.hpp"
#include "core/text.hpp"
#include "core/word_count.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::ai::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPathLabel = "Manuscript path";

// Puts a comma before each group of three digits, working from the right so that the positions
// still to come don't shift: 1234567 becomes 1234,567 and then 1,234,567. Numbers of up to three
// digits come back unchanged.
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

bool turn_cancelled(const providers::GenerateAIResponseRequest& request) {
    return providers::client_operation_cancelled(request.clientOperationId);
}

// Treats absent, empty and blank text alike, so callers have one test for "nothing was sent".
std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view t = core::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// When the document yields no title, its file name supplies one.
std::string title_or_name(std::string_view path, std::string_view text) {
    std::string title = project::derive_document_title(path, text);
    return title.empty() ? project::title_from_name(path) : title;
}

// Step 9: the context of a document text T at path P.
Json context_from_text(std::string_view ref, std::string_view path, std::string_view text,
                       std::optional<std::string> title) {
    const project::FrontMatter parsed = project::parse_front_matter(text);
    const std::string kind = manuscript::manuscript_unit_kind(path, parsed.entries);
    // A title given by the caller wins over the one derived from the text. The choice has to be
    // made here, because the next step needs the final title to recognise the heading to remove.
    const std::string resolvedTitle = title ? std::move(*title) : title_or_name(path, text);
    // The title travels in its own field, so its heading is taken out of the content. The word
    // count below is made from this stripped text and so leaves the heading out.
    const std::string content = manuscript::strip_title_heading(parsed.body, resolvedTitle,
                                                                manuscript::structural_unit_level(kind), 0);
    Json context = Json::object();
    context["content"] = content;
    context["kind"] = kind;
    context["path"] = path;
    context["ref"] = ref;
    context["title"] = resolvedTitle;
    context["wordCount"] = static_cast<std::uint64_t>(core::count_markdown_words(content));
    return context;
}

// Step 8: a document read from the book folder by its path.
std::expected<Json, std::string> read_document(const fs::path& bookRoot, std::string_view ref,
                                               const std::string& path,
                                               std::optional<std::string> title = std::nullopt) {
    // The path is checked before it is joined to the book root, and the manuscript test runs on
    // the checked form with forward slashes. Keep this order, since the reference may come
    // straight from the model.
    auto checked = project::validate_relative_path(path, kPathLabel);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const std::string forward = project::forward_slashes(*checked);
    if (!project::is_manuscript_path(forward)) return std::unexpected("Not a manuscript path: " + path);
    const fs::path file = project::join_relative(bookRoot, forward);
    // A link out of the book (to a file, or through a linked folder) is never read for the model.
    if (auto inside = project::check_target_inside(bookRoot, file, kPathLabel); !inside)
        return std::unexpected(std::move(inside.error()));
    // A failed read is returned as a sentence that names the path; get_manuscript_context passes
    // it on under missingRefs.
    auto text = core::read_utf8_file(file);
    if (!text) return std::unexpected("Could not read manuscript context " + forward + ": " + text.error());
    return context_from_text(ref, forward, *text, std::move(title));
}

// Builds the same six fields as a document context, but path and title may be null here, which is
// why get_manuscript_context tests their type before using them. Without a title, the document's
// id stands in for it.
Json selection_context(const providers::GenerateAIResponseRequest& request, const std::string& selection) {
    Json context = Json::object();
    context["content"] = selection;
    context["kind"] = "selection";
    context["path"] = request.sourceDocumentId ? Json(*request.sourceDocumentId) : Json(nullptr);
    if (request.sourceDocumentTitle) context["title"] = *request.sourceDocumentTitle;
    else if (request.sourceDocumentId) context["title"] = *request.sourceDocumentId;
    else context["title"] = nullptr;
    context["ref"] = "selection";
    context["wordCount"] = static_cast<std::uint64_t>(core::count_words(selection));
    return context;
}

// "Chapter 3", "chapter 3", "3", "+3", "Chapter 03": the number.
std::optional<std::uint64_t> chapter_number(std::string_view reference) {
    // The prefix is matched in these two spellings, so "CHAPTER 3" gives no number and goes on to
    // the text search.
    std::string_view rest = reference;
    while (rest.starts_with("Chapter")) rest.remove_prefix(7);
    while (rest.starts_with("chapter")) rest.remove_prefix(7);
    rest = core::trim(rest);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    // The whole rest must be digits: "Chapter 3: Storm", "3b" and "-3" give no number and are then
    // looked up as titles or paths.
    if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // A number too large for 64 bits is reported by from_chars as an error and is treated as no
    // number, not as a wrapped value.
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return value;
}

// Step 6: the reference looked up among the manuscript documents.
std::expected<Json, std::string> look_up_document(const fs::path& bookRoot, std::string_view ref,
                                                  const std::string& normalized, BookDocuments* cache) {
    // Stands in for the cache when the caller passes none, so the code below has one way to go;
    // what it reads is then dropped on return.
    BookDocuments own;
    BookDocuments& documents = cache ? *cache : own;
    // The book is read once for all the references of one call.
    if (!documents) documents = chat::collect_ordered_manuscript_documents(bookRoot);
    // A failed read is kept in the cache as well, so each later reference of the call gets the
    // same error without another walk through the folder.
    if (!*documents) return std::unexpected((*documents).error());
    if (auto number = chapter_number(normalized)) {
        // Counting starts at one, so "0" is taken as chapter 1.
        const std::uint64_t wanted = std::max<std::uint64_t>(*number, 1);
        std::uint64_t seen = 0;
        for (const auto& document : **documents) {
            const project::FrontMatter parsed = project::parse_front_matter(document.markdown);
            // The number counts documents of kind "chapter" in book order and ignores any number
            // in the file name. With a prologue of another kind followed by two chapters, "2"
            // returns the third document.
            if (manuscript::manuscript_unit_kind(document.relativePath, parsed.entries) != "chapter") continue;
            if (++seen == wanted) return read_document(bookRoot, ref, document.relativePath, document.title);
        }
    }
    // Reached for titles and paths, and also for a number beyond the last chapter: in a book of
    // ten chapters, "12" can still match a path or title that contains 12. The first document in
    // book order to pass one of the tests below is returned.
    const std::string lower = core::ascii_lower(normalized);
    for (const auto& document : **documents) {
        if (core::equals_ascii_ci(document.relativePath, normalized) ||
            core::equals_ascii_ci(document.title, normalized) ||
            core::ascii_lower(document.relativePath).find(lower) != std::string::npos ||
            core::ascii_lower(document.title).find(lower) != std::string::npos)
            return read_document(bookRoot, ref, document.relativePath, document.title);
    }
    return std::unexpected("Manuscript context not found for ref: " + std::string(ref));
}

// Reads "refs" first and turns to "ref" when that gave nothing usable, then to "current", so the
// list has at least one element. For {"refs": [" 3 ", 7, ""]} the result is just "3". Duplicates
// stay, and each counts towards the limits of the call.
std::vector<std::string> references_of(const Json& arguments) {
    std::vector<std::string> references;
    if (arguments.is_object()) {
        if (auto refs = arguments.find("refs"); refs != arguments.end() && refs->is_array())
            for (const auto& element : *refs) {
                if (!element.is_string()) continue;
                const std::string_view t = core::trim(element.get_ref<const std::string&>());
                if (!t.empty()) references.emplace_back(t);
            }
        if (references.empty())
            if (auto ref = arguments.find("ref"); ref != arguments.end() && ref->is_string()) {
                const std::string_view t = core::trim(ref->get_ref<const std::string&>());
                if (!t.empty()) references.emplace_back(t);
            }
    }
    if (references.empty()) references.emplace_back("current");
    return references;
}

// One included unit of the book as get_book handles it, from reading the file to moving its parts
// into the reply.
struct BookUnit {
    std::string path;
    std::string title;
    std::string kind;
    // The body without its title heading; wordCount and the reading budget are both measured on
    // this text.
    std::string content;
    std::uint64_t wordCount = 0;
    std::int64_t sortOrder = std::numeric_limits<std::int64_t>::max();
    bool untitled = false;  // a chapter with no title of its own
};

// Nothing means that the file adds no text to the book, which is not an error. get_book keeps that
// empty answer in its list, because the file may still matter for the order.
std::optional<BookUnit> book_unit(const project::MarkdownFile& file) {
    const std::string& path = file.relative_path;
    if (!project::is_manuscript_path(path) || project::is_beat_sheet_path(path) ||
        project::is_chapter_notes_path(path) || path.ends_with("characters-compilation.md") ||
        path.ends_with("locations-compilation.md") || manuscript::is_non_unit_manuscript_file(path))
        return std::nullopt;
    const project::FrontMatter parsed = project::parse_front_matter(file.text);
    // A unit can be left out by its own front matter; it then counts neither as a unit nor in the
    // words.
    if (!manuscript::read_include_in_manuscript_flag(parsed.entries)) return std::nullopt;
    BookUnit unit;
    unit.kind = manuscript::manuscript_unit_kind(path, parsed.entries);
    if (!manuscript::is_manuscript_unit_kind(unit.kind)) return std::nullopt;
    unit.path = path;
    unit.title = title_or_name(path, file.text);
    // Trimmed first, so a blank title counts as none. The title set above may then come from the
    // file name, and get_book replaces it once the chapter's place is known.
    if (unit.kind == "chapter") unit.untitled = core::trim(manuscript::chapter_own_title(parsed.entries, parsed.body)).empty();
    if (auto order = project::manuscript_sort_order(path, parsed.entries)) unit.sortOrder = *order;
    // Uses the title derived from this file, so it must happen before get_book gives an untitled
    // chapter its numbered one.
    unit.content = manuscript::strip_title_heading(parsed.body, unit.title,
                                                   manuscript::structural_unit_level(unit.kind), 0);
    unit.wordCount = core::count_markdown_words(unit.content);
    return unit;
}

// Zero takes the plural too: "0 manuscript contexts".
std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// The units within the reading budget, whole, as one run [from, to): the
// current document and those nearest it (the earlier one first at equal
// distance), or from the start without one. The nearest goes even when it
// alone is larger (it is then cut at a sentence).
std::pair<std::size_t, std::size_t> nearest_units(const std::vector<BookUnit>& units,
                                                  const providers::GenerateAIResponseRequest* request) {
    if (units.empty()) return {0, 0};
    // Stays at the first unit when there is no request, no current document, or a current document
    // that is not among the included units.
    std::size_t anchor = 0;
    if (request && request->sourceDocumentId) {
        // Brought to forward slashes before the comparison below, which is exact and
        // case-sensitive.
        const std::string current = project::forward_slashes(core::trim(*request->sourceDocumentId));
        for (std::size_t i = 0; i < units.size(); ++i)
            if (units[i].path == current) anchor = i;
    }
    const auto size = [&](std::size_t i) { return core::utf8_length(units[i].content); };
    // The anchor is counted without a test against the budget. If it is larger by itself, both
    // sides fail their first test and the run is that one unit, which get_book then cuts.
    std::size_t used = size(anchor);
    std::size_t from = anchor, to = anchor + 1;
    bool earlierDone = false, laterDone = false;
    while (!earlierDone || !laterDone) {
        // Takes one step back and one step forward by turns, and closes a side for good at its
        // first unit that doesn't fit. Skipping over that unit to a smaller one would break the
        // single run that get_book's report of what was left out relies on.
        for (bool earlier : {true, false}) {
            bool& done = earlier ? earlierDone : laterDone;
            if (done) continue;
            if (earlier ? from == 0 : to == units.size()) {
                done = true;
                continue;
            }
            const std::size_t next = earlier ? from - 1 : to;
            // With five units of 150,000 characters and the third as anchor, the second brings the
            // total to 300,000 and the fourth would make it 450,000, so the later side closes. The
            // first fails in the next round, and the result is [1, 3).
            if (used + size(next) > kBookReadingBudgetChars) {
                done = true;
                continue;
            }
            used += size(next);
            if (earlier) from = next;
            else to = next + 1;
        }
    }
    return {from, to};
}

}  // namespace

std::expected<Json, std::string> build_manuscript_context(const fs::path& bookRoot,
                                                          const providers::GenerateAIResponseRequest& request,
                                                          std::string_view reference, BookDocuments* documents) {
    // The trimmed reference, quotes included, is what comes back in the "ref" field, so the caller
    // can match the answer to its question.
    const std::string ref(core::trim(reference));
    if (ref.size() == 7 && core::equals_ascii_ci(ref, "current")) {
        auto path = trimmed_text(request.sourceDocumentId);
        if (!path) return std::unexpected(std::string("No current manuscript document is active for this chat turn."));
        // Text sent with the request is used in place of the file on disk. If it is absent or
        // blank, the file at the path is read instead.
        if (auto text = trimmed_text(request.sourceDocumentText))
            return context_from_text(ref, *path, *text, trimmed_text(request.sourceDocumentTitle));
        return read_document(bookRoot, ref, *path);
    }
    if (ref.size() == 9 && core::equals_ascii_ci(ref, "selection")) {
        auto selection = trimmed_text(request.sourceSelectionText);
        if (!selection) return std::unexpected(std::string("No focused selection was captured for this chat turn."));
        return selection_context(request, *selection);
    }
    std::string_view unquoted = ref;
    while (unquoted.starts_with('"')) unquoted.remove_prefix(1);
    while (unquoted.ends_with('"')) unquoted.remove_suffix(1);
    // Backslashes become slashes, so a path typed in Windows style is recognised as a path by the
    // next test and can match a document's path in the look-up.
    const std::string normalized = project::forward_slashes(unquoted);
    // Anything that looks like a path is tried as a file first. A path that fails the check ends
    // here with its error, while a valid one with no file behind it goes on to the look-up, where
    // part of a path or a title with a slash can still match.
    if (normalized.ends_with(".md") || normalized.find('/') != std::string::npos) {
        auto checked = project::validate_relative_path(normalized, kPathLabel);
        if (!checked) return std::unexpected(std::move(checked.error()));
        const std::string forward = project::forward_slashes(*checked);
        std::error_code error;
        // The error_code form doesn't throw: a failed file query counts as "no such file" and
        // leads to the look-up.
        if (fs::is_regular_file(project::join_relative(bookRoot, forward), error))
            return read_document(bookRoot, ref, forward);
    }
    return look_up_document(bookRoot, ref, normalized, documents);
}

Json get_manuscript_context(const fs::path& bookRoot, const providers::GenerateAIResponseRequest& request,
                            const Json& arguments) {
    Json contexts = Json::array();
    Json missingRefs = Json::array();
    // Shared by the references of this call, so the book is collected at most once, and not at all
    // if no reference needs the look-up.
    BookDocuments documents;
    std::size_t left = kManuscriptReadingBudgetChars;
    std::size_t asked = 0;
    for (const std::string& reference : references_of(arguments)) {
        // Counts references asked for, including those that fail. From the thirteenth on, each is
        // listed as missing with the reason, so the model knows to ask again.
        if (++asked > kMaxReferencesPerCall) {
            missingRefs.push_back(Json{{"message", kTooManyReferences}, {"ref", reference}});
            continue;
        }
        if (left < kSmallestExcerptChars) {
            missingRefs.push_back(Json{{"message", kBudgetSpent}, {"ref", reference}});
            continue;
        }
        // Tested before each read. A cancelled turn returns what has been gathered so far, and the
        // references still waiting are not listed as missing.
        if (turn_cancelled(request)) break;
        auto context = build_manuscript_context(bookRoot, request, reference, &documents);
        if (!context) {
            missingRefs.push_back(Json{{"message", context.error()}, {"ref", reference}});
            continue;
        }
        // A reference into the context itself, so the cut below changes the text that is sent.
        std::string& content = (*context)["content"].get_ref<std::string&>();
        // After two texts of 150,000 characters, 100,000 are left, so a third of 130,000 is cut.
        // Its wordCount was made before the cut and still describes the whole text.
        if (core::utf8_length(content) > left) {
            content = chat::cut_at_sentence(content, left);
            (*context)["truncated"] = true;
            (*context)["note"] = "Cut at a sentence's end to stay within the " +
                                 grouped(kManuscriptReadingBudgetChars) +
                                 "-character reading budget of one call; ask for the rest in another call.";
        }
        // The size is unsigned, so min keeps the subtraction from wrapping round to a huge budget.
        left -= std::min(left, core::utf8_length(content));
        contexts.push_back(std::move(*context));
    }
    Json result = Json::object();
    // Points into contexts, so everything taken from it must be read before contexts is moved into
    // the result below. The first context gives the whole reply its name, title and path.
    const Json* first = contexts.empty() ? nullptr : &contexts.front();
    const bool titled = first && first->at("title").is_string();
    const bool pathed = first && first->at("path").is_string();
    result["name"] = titled ? first->at("title") : Json("Manuscript context");
    result["title"] = titled ? first->at("title") : Json(nullptr);
    result["path"] = pathed ? first->at("path") : Json(nullptr);
    std::string summary = "Returned " + std::to_string(contexts.size()) + " manuscript context" +
                          plural(contexts.size());
    if (!missingRefs.empty()) summary += "; " + std::to_string(missingRefs.size()) + " missing";
    summary += ".";
    result["summary"] = summary;
    result["entryType"] = "manuscript";
    // True when nothing at all was read; a partly answered call shows its gaps in missingRefs.
    result["missing"] = contexts.empty();
    result["contexts"] = std::move(contexts);
    result["missingRefs"] = std::move(missingRefs);
    return result;
}

ToolAnswer get_book(const fs::path& bookRoot, const providers::GenerateAIResponseRequest* request) {
    auto files = project::collect_markdown_files(bookRoot);
    if (!files) return std::unexpected(std::move(files.error()));
    // The book's one order; the acts that head the included units count
    // for it, though they are not part of the text.
    std::vector<manuscript::UnitPlace> places;
    // Runs in step with places: index i in both is the same file. An empty element is a unit that
    // has a place in the order but sends no text, so both lists must grow together.
    std::vector<std::optional<BookUnit>> read;
    for (const auto& file : *files) {
        const std::string& path = file.relative_path;
        if (!project::is_manuscript_path(path) || manuscript::is_non_unit_manuscript_file(path)) continue;
        const auto entries = project::front_matter_entries(file.text);
        if (!manuscript::is_manuscript_unit_kind(manuscript::manuscript_unit_kind(path, entries))) continue;
        places.push_back(manuscript::unit_place_of(path, entries));
        read.push_back(book_unit(file));
    }
    std::vector<BookUnit> units;
    // book_order returns indexes into places, which pick the matching elements of read.
    for (std::size_t i : manuscript::book_order(places))
        if (read[i]) units.push_back(std::move(*read[i]));
    std::uint64_t chapters = 0;
    std::uint64_t words = 0;
    // A chapter without a title of its own is named as the tree numbers it.
    for (auto& unit : units) {
        // Here a chapter without words takes no number. Three untitled chapters of 900, 0 and
        // 1,200 words are numbered 1, none and 2; chapters with a title of their own use up a
        // number as well.
        if (unit.kind == "chapter" && unit.wordCount > 0) ++chapters;
        if (unit.kind == "chapter" && unit.untitled)
            unit.title = manuscript::numbered_chapter_title(
                "", unit.wordCount > 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(chapters)) : std::nullopt);
    }
    // Counted afresh, because the reported total includes the chapters without words: 3 in the
    // example above, not 2.
    chapters = 0;
    for (const auto& unit : units) {
        if (unit.kind == "chapter") ++chapters;
        words += unit.wordCount;
    }
    const std::uint64_t count = units.size();
    // Must come before the loop below, which moves the contents out of the units that
    // nearest_units measures.
    const auto [from, to] = nearest_units(units, request);
    Json contexts = Json::array();
    for (std::size_t i = from; i < to; ++i) {
        BookUnit& unit = units[i];
        Json context = Json::object();
        context["content"] = std::move(unit.content);
        context["kind"] = std::move(unit.kind);
        context["path"] = std::move(unit.path);
        context["ref"] = "book";
        context["title"] = std::move(unit.title);
        context["wordCount"] = unit.wordCount;
        // Can be true just for a run of one unit, since neighbours are added while the total stays
        // within the budget.
        if (core::utf8_length(context["content"].get_ref<const std::string&>()) > kBookReadingBudgetChars) {
            context["content"] = chat::cut_at_sentence(context["content"].get_ref<const std::string&>(),
                                                       kBookReadingBudgetChars);
            context["truncated"] = true;
        }
        contexts.push_back(std::move(context));
    }
    Json result = Json::object();
    result["chapterCount"] = chapters;
    result["contexts"] = std::move(contexts);
    result["entryType"] = "manuscript";
    result["kind"] = "book";
    result["missing"] = false;
    result["name"] = "Book manuscript";
    // Stands when every unit was sent, which includes an empty book with its 0 units; a partial
    // reply replaces it below. The counts cover the whole book in both cases.
    result["summary"] = "Returned full book manuscript: " + std::to_string(count) + " included unit" + plural(count) +
                        ", " + std::to_string(chapters) + " chapter" + plural(chapters) + ", " +
                        std::to_string(words) + " words.";
    // An empty book gives 0 < 0 and skips this block, so the indexes from and to - 1 exist inside
    // it.
    if (const std::uint64_t returned = to - from; returned < count) {
        // What was left out, and how to read it.
        std::string summary = "Returned " + grouped(returned) + " of " + grouped(count) + " included units (\"" +
                              units[from].title + "\" to \"" + units[to - 1].title + "\"); the book has " +
                              grouped(chapters) + " chapter" + plural(chapters) + ", " + grouped(words) +
                              " words. Left out to stay within the " + grouped(kBookReadingBudgetChars) +
                              "-character reading budget:";
        // The run has no holes, so at most two stretches are left out. With 40 units and the run
        // [10, 25), they are the 10 units before it and the 15 after it. The "from" and "to" paths
        // are both part of the stretch.
        Json leftOut = Json::array();
        if (from > 0) {
            summary += " \"" + units[0].title + "\" to \"" + units[from - 1].title + "\" (" + grouped(from) + ")";
            leftOut.push_back(Json{{"from", units[0].path}, {"to", units[from - 1].path}, {"count", from}});
        }
        if (to < count) {
            summary += std::string(from > 0 ? " and" : "") + " \"" + units[to].title + "\" to \"" +
                       units[count - 1].title + "\" (" + grouped(count - to) + ")";
            leftOut.push_back(Json{{"from", units[to].path}, {"to", units[count - 1].path}, {"count", count - to}});
        }
        summary += ". Ask for a left-out chapter by its number or path with get_manuscript_context.";
        result["summary"] = std::move(summary);
        result["leftOut"] = std::move(leftOut);
        // Present in partial replies alone; unitCount below is the total of included units.
        result["returnedUnitCount"] = returned;
    }
    result["unitCount"] = count;
    result["wordCount"] = words;
    return result;
}

// An empty optional means "not mine" and lets another executor try, while an error inside it is a
// final refusal.
std::optional<ToolAnswer> run_manuscript_tool(const fs::path& bookRoot, const providers::GenerateAIResponseRequest& request,
                                              const AdvisorToolCall& call) {
    if (call.name == "get_manuscript_context")
        return get_manuscript_context(bookRoot, request, parse_tool_arguments(call.arguments));
    if (call.name == "get_book") return get_book(bookRoot, &request);
    // Must stay below the two name tests: placed above them, it would refuse the first-time reader
    // the manuscript tools as well.
    if (providers::resolve_persona_index(request) == providers::kFirstTimeReader)
        return std::unexpected("The First-Time Reader can only read manuscript text; " + call.name +
                               " is not available.");
    return std::nullopt;
}

}  // namespace folionest::ai::tools
