#pragma once
// Appending one record to a JSON-lines log of a project.
#include <expected>
#include <filesystem>
#include <string>

namespace folionest::providers {

// Creates the file's folder with its parents, then appends `line` (which ends
// in its line feed) with one write to a file opened for appending, so lines
// of concurrent writers never interleave. The error is the system's text.
std::expected<void, std::string> append_jsonl_line(const std::filesystem::path& file, const std::string& line);

}  // namespace folionest::providers
