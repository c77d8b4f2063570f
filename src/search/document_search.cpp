// The walk of a search: the included chapters read from disk on a few
// threads, each searched, and their hits shared out within the limit.
#include "search/document_search.hpp"
#include "search/reading.hpp"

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

namespace folionest::search {

namespace fs = std::filesystem;

namespace {

using namespace reading;

constexpr std::uint64_t kMaxResults = 100;

// What the path alone says: an included chapter can only sit in a manuscript,
// books or scenes folder, and never in a beat sheet, compilation or other
// non-unit file.
bool is_searchable_path(std::string_view path) {
    if (!project::is_manuscript_path(path) || project::is_beat_sheet_path(path)) return false;
    if (path.ends_with("characters-compilation.md") || path.ends_with("locations-compilation.md")) return false;
    return !manuscript::is_non_unit_manuscript_file(path);
}

bool is_searchable_unit(std::string_view path, const project::FrontMatterEntries& entries) {
    if (manuscript::manuscript_unit_kind(path, entries) != "chapter") return false;
    return manuscript::is_included_manuscript_unit(path, "chapter", entries);
}

// Reads a whole file into `bytes`, whose capacity carries over from file to
// file: no size asked for, nothing zeroed first. Only a read that brings
// nothing ends it: a network disk may bring less than asked before the end.
// Links are not followed, as in the project walk.
std::expected<void, std::string> read_file_into(const fs::path& path, std::string& bytes) {
    constexpr std::size_t kLeastRoom = 64 * 1024;
    auto opened = core::open_regular_file(path, false);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    int error = 0;
    bytes.clear();
    for (bool more = true; more;) {
        const std::size_t have = bytes.size();
        const std::size_t room = std::max(bytes.capacity() - have, kLeastRoom);
        bytes.resize_and_overwrite(have + room, [&](char* data, std::size_t) {
            const auto n = core::read_some_bytes(fd, data + have, room);
            if (!n) error = n.error();
            more = n && *n > 0;
            return have + (n ? *n : 0);
        });
    }
    ::close(fd);
    if (error != 0) return std::unexpected(core::io_error_text(std::error_code(error, std::system_category())));
    return {};
}

constexpr unsigned kReaders = 4;

// What every chapter of one search shares, and the search of one chapter.
struct ChapterSearch {
    const fs::path& root;
    const std::string& project_text;
    const std::vector<char32_t>& pattern;
    std::string_view lead;

    // The matches of the chapter at `path` in reading order, at most `limit`,
    // with the body they stand in (a view of `bytes`, the caller's buffer,
    // kept from chapter to chapter): none when it cannot be read or is no
    // longer an included chapter.
    struct Found {
        std::size_t count = 0;
        std::vector<Match> matches;  // kept only when asked for
        std::size_t body_start = 0;
        project::FrontMatterEntries entries;
    };
    Found matches(const std::string& path, std::size_t limit, std::string& bytes, ReferenceLabels& labels,
                  KeptRoles& kept, bool keep = true) const {
        Found found;
        if (auto read = read_file_into(project::join_relative(root, path), bytes); !read) return found;
        const bool ascii = is_ascii(bytes);
        // Invalid bytes never stop the search: they read as U+FFFD.
        if (!ascii && !core::is_valid_utf8(bytes)) bytes = core::utf8_lossy(bytes);
        found.body_start = project::front_matter_body_start(bytes);
        const std::string_view body = std::string_view(bytes).substr(found.body_start);
        {
            VisibleText text(body);
            References refs(body, labels);
            found.count = find_matches(text, refs, kept, body, pattern, lead, ascii, limit, keep ? &found.matches : nullptr);
        }
        if (found.count == 0 || !keep) return found;
        // The front matter is read only for a chapter with matches.
        found.entries = project::front_matter_entries(bytes);
        if (!is_searchable_unit(path, found.entries)) {  // changed since the walk
            found.matches.clear();
            found.count = 0;
        }
        return found;
    }

    // How many matches the chapter at `path` holds. Its facts said it is an
    // included chapter; a chapter listed is checked again when its hits are
    // taken.
    std::size_t count(const std::string& path, std::string& bytes) const {
        ReferenceLabels labels;
        KeptRoles kept;
        return matches(path, std::numeric_limits<std::size_t>::max(), bytes, labels, kept, false).count;
    }

    // The hits of the chapter `number` in reading order, at most `limit`.
    std::vector<DocumentSearchResult> chapter(const std::string& path, std::size_t number, std::size_t limit,
                                              std::string& bytes) const {
        std::vector<DocumentSearchResult> hits;
        ReferenceLabels labels;
        KeptRoles kept;
        const Found found = matches(path, limit, bytes, labels, kept);
        if (found.matches.empty()) return hits;
        const std::string_view body = std::string_view(bytes).substr(found.body_start);
        const std::string title = manuscript::numbered_chapter_title(
            manuscript::chapter_own_title(found.entries, body), static_cast<std::int64_t>(number));
        const std::uint64_t units = utf16_length(std::string_view(bytes).substr(0, found.body_start));
        VisibleText visible(body);
        References refs(body, labels);
        for (const Match& match : found.matches) {
            auto hit = build_hit(visible, refs, kept, body, match, units);
            hit.projectPath = project_text;
            hit.relativePath = path;
            hit.title = title;
            hits.push_back(std::move(hit));
        }
        return hits;
    }
};

// Runs `work(i, buffer)` for every i below `n` on a few threads, each with
// its own buffer; the first failure is thrown once all have stopped.
template <typename Work>
void share_among_readers(std::size_t n, std::string& own_buffer, Work work) {
    std::atomic<std::size_t> cursor{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto reader = [&](std::string& buffer) {
        try {
            while (!failed.load()) {
                const std::size_t i = cursor.fetch_add(1);
                if (i >= n) break;
                work(i, buffer);
            }
        } catch (...) {
            const std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
            failed.store(true);
        }
    };
    {
        const unsigned readers =
            static_cast<unsigned>(std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kReaders),
                                                        std::max<std::size_t>(n, 1)));
        std::vector<std::string> buffers(readers - 1);
        std::vector<std::jthread> others;
        for (auto& buffer : buffers) others.emplace_back(reader, std::ref(buffer));
        reader(own_buffer);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

bool is_searchable_document(const project::MarkdownFile& document) {
    return is_searchable_path(document.relative_path) &&
           is_searchable_unit(document.relative_path, project::parse_front_matter(document.text).entries);
}

std::expected<SearchProjectDocumentsResponse, std::string> search_project_documents(
    SearchProjectDocumentsRequest request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    SearchProjectDocumentsResponse response;
    const std::string_view query = core::trim(request.query);
    if (query.empty()) return response;
    const std::uint64_t limit = std::clamp<std::uint64_t>(request.limit.value_or(kMaxResults), 1, kMaxResults);
    // A run of white space in the query stands for any run in the text.
    std::vector<char32_t> pattern;
    for (std::size_t pos = 0; pos < query.size();) {
        const char32_t cp = fold(core::decode_utf8(query, pos));
        if (!core::is_white_space(cp)) pattern.push_back(cp);
        else if (pattern.back() != kSpaceRun) pattern.push_back(kSpaceRun);
    }
    const std::string lead = plain_lead(pattern);

    // The index's facts tell which files are chapters and where each reads
    // without opening them: the chapters are searched in reading order, and
    // only the hits answered are held.
    const fs::path& root = *resolved;
    // The kept facts are read while the folders are walked: neither waits
    // for the other. Only what the front matter tells is asked of them.
    std::optional<manuscript::UnitFactsReader> kept;
    std::exception_ptr opening_failed;
    std::expected<std::vector<project::StampedPath>, std::string> files;
    {
        const std::jthread opening([&] {
            try {
                kept.emplace(root, false);
            } catch (...) {
                opening_failed = std::current_exception();
            }
        });
        files = project::collect_markdown_stamps(root, is_searchable_path);
    }
    if (opening_failed) std::rethrow_exception(opening_failed);
    if (!files) return std::unexpected(files.error());
    manuscript::UnitFactsReader& facts = *kept;
    // Every chapter searched takes its number, as the tree and the header
    // give it: the acts' places count for that too.
    std::vector<manuscript::UnitPlace> places;
    for (const auto& file : *files) {
        const auto unit = facts.facts(file.relative_path, file.stamp, false);
        if (!manuscript::is_manuscript_unit_kind(unit.kind)) continue;
        // A chapter that cannot be read holds no hit anyone could open.
        const bool numbered =
            unit.readable && manuscript::is_numbered_chapter(file.relative_path, unit.kind, unit.included);
        places.push_back({file.relative_path, unit.order, numbered, true});
    }
    std::vector<std::string> reading;
    for (std::size_t i : manuscript::book_order(places))
        if (places[i].numbered) reading.push_back(places[i].path);

    const std::string project_text = core::path_text(*resolved);
    const ChapterSearch search{root, project_text, pattern, lead};
    // Every chapter is counted, so the answer can say what it leaves out;
    // then only the chapters it lists are read again for their hits.
    std::string bytes;  // its capacity carries over from chapter to chapter
    std::vector<std::size_t> counts(reading.size(), 0);
    share_among_readers(reading.size(), bytes,
                        [&](std::size_t i, std::string& buffer) { counts[i] = search.count(reading[i], buffer); });
    const std::vector<std::size_t> taken = hits_taken(counts, limit);
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (taken[i] > 0) listed.push_back(i);
        else if (counts[i] > 0) ++response.unlistedChapters;
        response.unlistedMatches += counts[i] - taken[i];
    }
    std::vector<std::vector<DocumentSearchResult>> found(listed.size());
    share_among_readers(listed.size(), bytes, [&](std::size_t k, std::string& buffer) {
        const std::size_t i = listed[k];
        found[k] = search.chapter(reading[i], i + 1, taken[i], buffer);
    });
    for (auto& hits : found)
        for (auto& hit : hits) response.results.push_back(std::move(hit));
    return response;
}

}  // namespace folionest::search