#pragma once
// The chapter numbers of the books this process works on, kept between
// commands while the kernel's file events say which manuscript files changed:
// a save or a read then costs its own chapter, not the whole book.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "manuscript/unit_files.hpp"

namespace folionest::manuscript {

// The 1-based number of the chapter at `relative` (none for a file that
// takes no number), from the kept facts where they can be trusted, else from
// the book's files and its index as a one-off reader would.
std::expected<std::optional<std::int64_t>, std::string> kept_chapter_number(const std::filesystem::path& project,
                                                                            std::string_view relative);

// The kept facts of a book's manuscript files, for one tree listing: only
// files whose whole facts (title, words) are known are found; what the
// listing reads itself it keeps for the next one.
class KeptUnitFacts {
public:
    virtual const UnitFacts* find(std::string_view relative) const = 0;
    virtual void keep(std::string_view relative, const UnitFacts& whole) = 0;
    // The manuscript files changed since the last call, or none when the
    // book was walked afresh since (anything may have changed): a listing
    // kept from then needs only these rows again.
    virtual std::optional<std::set<std::string>> take_listing_changes() = 0;

protected:
    ~KeptUnitFacts() = default;
};
// Runs `use` while no event can change the kept facts (nothing is kept when
// the book's disk raises no events: `find` then finds nothing).
void with_kept_unit_facts(const std::filesystem::path& project, const std::function<void(KeptUnitFacts&)>& use);

// The Markdown files anywhere in the book changed since the last call, as
// the kept book's events name them; none when no book is kept for it or it
// was walked afresh since (a listing then walks the folders itself).
std::optional<std::set<std::string>> take_markdown_changes(const std::filesystem::path& project);

// What the kept numbering has done since the process started, to count work.
struct KeptNumberingWork {
    std::size_t books_walked = 0;  // whole walks of a book's folders
    std::size_t files_read = 0;    // single files read again after an event
    std::size_t listed_reads = 0;  // files a tree listing had to read, not finding them kept
    std::size_t renumbered = 0;    // times the book's order was worked out
};
KeptNumberingWork kept_numbering_work();
// Drops every kept book, as a new process starts: the next command walks.
void forget_kept_books();

}  // namespace folionest::manuscript
