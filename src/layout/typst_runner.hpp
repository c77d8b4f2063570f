#pragma once
// Runs the Typst program on a source and words its failures.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace folionest::layout {

struct TypstRunOutput {
    std::int32_t exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

// `typst compile --root BOOK SOURCE PDF` in `working_folder`, found on PATH.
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
