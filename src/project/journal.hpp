#pragma once
// Work that changes several files of a book at once (a restore, a new reading
// order, a new book title) first writes what it means to do into
// `.folionest/journal/{name}.json` and removes the record when it is done. A
// run killed half way leaves the record, and the next opening of the book
// finishes the work from it (finish_interrupted_book_work).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace folionest::project {

inline constexpr std::string_view kJournalFolder = "journal";

// Written whole (the atomic writer); the caller holds the book's lock.
std::expected<void, std::string> write_book_journal(const std::filesystem::path& project, std::string_view name,
                                                    const Json& record);
// The record, or none. A record that does not read as a JSON object is
// removed: it can only be the work of another hand.
std::optional<Json> read_book_journal(const std::filesystem::path& project, std::string_view name);
void clear_book_journal(const std::filesystem::path& project, std::string_view name);
// Whether any record waits, looked up without taking the lock.
bool has_book_journals(const std::filesystem::path& project);

// Whether every path a record names (relative to the book) lies inside the
// book with its links followed, as the command that wrote it checked them.
bool journal_paths_inside(const std::filesystem::path& project, const std::vector<std::string>& paths);
// Moves a record that names a place outside the book, unplayed, into
// `.folionest/journal-set-aside/`, where the opening's report names it.
void set_aside_book_journal(const std::filesystem::path& project, std::string_view name);
// The records set aside, by their paths in the book.
std::vector<std::string> set_aside_book_journals(const std::filesystem::path& project);
// The sentence the opening's report gives for one of them.
std::string set_aside_journal_text(std::string_view path);

// Finishes what killed runs left half done in the book (a restore, a new
// reading order, a new book title), under the book's lock; a thread already
// inside such work (holding the lock) is never interrupted by it.
std::expected<void, std::string> finish_interrupted_book_work(const std::filesystem::path& project);

// What a snapshot, an export or an archive calls before it reads the book: the
// waiting work is finished first, so what it keeps is one version of the book,
// never a half-restored one. When the work cannot be finished the answer is a
// sentence saying that `undone` ("no snapshot was taken").
std::expected<void, std::string> finish_book_work_before_copy(const std::filesystem::path& project,
                                                              std::string_view undone);

}  // namespace folionest::project
