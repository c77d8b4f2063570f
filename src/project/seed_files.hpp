#pragma once
// The fixed files every new book and series starts with.
#include <string>
#include <vector>

namespace folionest::project {

struct SeedFile {
    std::string path;      // relative to the project folder, '/' separators
    std::string contents;  // the whole file
};

std::vector<SeedFile> style_codex_seed_files();
std::vector<SeedFile> story_order_seed_file();

}  // namespace folionest::project
