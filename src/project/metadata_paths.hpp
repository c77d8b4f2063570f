#pragma once
// The files the app keeps of its own below a book's `.folionest` folder
// (stores, logs, journals, the lock, build folders) are reached only through
// these: no folder on the way and no file may be a link that leads out of
// the book, so nothing the app keeps is ever written into another place.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace folionest::project {

// The file `relative` ('/' between parts) below the book's metadata folder.
// The folders on the way are made when missing (the book folder never is);
// `.folionest`, each folder below it and the file itself may be links only to
// places inside the book, and each folder must be a folder. A refusal says
// which path leads out: metadata_link_out_text.
std::expected<std::filesystem::path, std::string> metadata_file_path(const std::filesystem::path& book,
                                                                     std::string_view relative);
// The same for a folder below the metadata folder (made when missing).
std::expected<std::filesystem::path, std::string> metadata_folder_path(const std::filesystem::path& book,
                                                                       std::string_view relative);
// A SQLite store below the metadata folder, checked with its companions
// (-wal, -shm, -journal) as metadata_file_path checks a file. For a store the
// app can build again (`rebuildable`), a link out standing at the store or a
// companion is removed (the link only, never what it names) so the store is
// made anew inside the book; any other store is refused.
std::expected<std::filesystem::path, std::string> metadata_store_path(const std::filesystem::path& book,
                                                                      std::string_view relative, bool rebuildable);
// Appends one line to a log below the metadata folder in one write, the file
// reached as metadata_file_path reaches it. Used by every log of the app.
std::expected<void, std::string> append_metadata_log_line(const std::filesystem::path& book,
                                                          std::string_view relative, std::string_view line);
// "Folionest keeps .folionest/{relative} inside the book, and it is a link to
// a place outside the book, so nothing was written there."
std::string metadata_link_out_text(std::string_view relative);
// Whether an error of the functions above is their refusal of a path (a link
// out, or something else standing where a folder belongs) rather than the
// file system's error.
bool is_metadata_refusal(std::string_view error);

}  // namespace folionest::project
