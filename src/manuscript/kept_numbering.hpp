#pragma once
// The chapter numbers of the books this process works on, kept between
// commands while the kernel's file events say which manuscript files changed:
// a save or a read then costs its own chapter, not the whole book.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace folionest::manuscript {

// The 1-based number of the chapter at `relative` (none for a file that
// takes no number), from the kept facts where they can be trusted, else from
// the book's files and its index as a one-off reader would.
std::expected<std::optional<std::int64_t>, std::string> kept_chapter_number(const std::filesystem::path& project,
                                                                            std::string_view relative);

// What the kept numbering has done since the process started, to count work.
struct KeptNumberingWork {
    std::size_t books_walked = 0;  // whole walks of a book's folders
    std::size_t files_read = 0;    // single files read again after an event
    std::size_t renumbered = 0;    // times the book's order was worked out
};
KeptNumberingWork kept_numbering_work();

}  // namespace folionest::manuscript
