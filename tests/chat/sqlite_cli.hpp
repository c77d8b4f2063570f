#pragma once
// Reads and changes a test's SQLite file with the stock `sqlite3` program.
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace folionest::testing {

// Runs `sqlite3 -batch file sql` and answers its standard output ("|" between
// columns, one line a row); "ERROR" when the program fails.
inline std::string run_sqlite(const std::filesystem::path& file, const std::string& sql) {
    const ProgramRun run = run_program({"sqlite3", "-batch", "-bail", file.string(), sql}, {}, true);
    return run.ok() ? run.out : "ERROR";
}

}  // namespace folionest::testing
