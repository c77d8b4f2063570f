#pragma once
// Runs the Typst program on a source and words its failures.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::layout {

struct TypstRunOutput {
    std::int32_t exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

// Where a Typst of the program's own is looked for, from the program's
// folder: beside it, where an installed copy keeps it (PREFIX/lib/folionest),
// and the checkout's tools/typst that `make deps` fills, for a program
// started from its build folder. None for an empty folder.
std::vector<std::filesystem::path> typst_program_candidates(const std::filesystem::path& folder);
// The first candidate that is a program, from the running program's folder
// or the one `set_typst_search_folder` chose.
std::optional<std::filesystem::path> find_typst_program();
// For tests: the folder the search starts from; an empty path searches PATH
// alone, none goes back to the running program's folder.
void set_typst_search_folder(std::optional<std::filesystem::path> folder);

// `typst compile --root BOOK SOURCE PDF` in `working_folder`: the program's
// own Typst when there is one, else the one on PATH.
// Both outputs are read while it runs (so a chatty run never stalls), its
// standard input is /dev/null. A run killed by a signal reports 128 + the
// signal number.
std::expected<TypstRunOutput, std::string> run_typst_compile(const std::filesystem::path& source,
                                                             const std::filesystem::path& pdf,
                                                             const std::filesystem::path& working_folder,
                                                             const std::filesystem::path& book_folder);

std::string typst_failure_message(const std::filesystem::path& source, const std::filesystem::path& pdf,
                                  std::int32_t exit_code, std::string_view standard_output,
                                  std::string_view standard_error);

}  // namespace folionest::layout
