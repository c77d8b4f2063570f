#pragma once
// One writer at a time for a book across the programs of the app (the window,
// the development host, folionest-invoke): an advisory lock on a file in the
// book's `.folionest`, held from the look at what is on disk to the last write
// that depends on it. The kernel lets it go when its holder dies, so a killed
// program never leaves the book locked.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace folionest::project {

inline constexpr std::string_view kBookLockFile = "book.lock";
inline constexpr std::chrono::seconds kBookLockPatience{20};
inline constexpr std::string_view kBookBusy =
    "Another Folionest window is still changing this book, so nothing was changed. Try again in a moment.";

class BookLock {
public:
    // Waits up to `patience` while another program (or another thread) holds
    // the lock; a thread that holds it already takes it again. Where no lock
    // file can be made (a read-only folder) the lock holds nothing, and the
    // writes that follow fail on their own terms.
    static std::expected<BookLock, std::string> take(const std::filesystem::path& project,
                                                     std::chrono::milliseconds patience = kBookLockPatience);
    // Whether the calling thread holds the lock of `project`.
    static bool held_here(const std::filesystem::path& project);

    BookLock(BookLock&& other) noexcept;
    BookLock& operator=(BookLock&&) = delete;
    BookLock(const BookLock&) = delete;
    BookLock& operator=(const BookLock&) = delete;
    ~BookLock();

private:
    explicit BookLock(std::string key) : key_(std::move(key)) {}
    std::string key_;  // empty: holds nothing
};

}  // namespace folionest::project
