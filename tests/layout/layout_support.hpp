#pragma once
// Helpers of the layout tests: a small book and a PATH that finds a chosen
// `typst` first.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "layout/typst_runner.hpp"
#include "support/temp_dir.hpp"

namespace folionest::testing {

inline std::string layout_unit(const std::string& type, const std::string& title, int order, const std::string& body) {
    std::string text = "---\nunit_type: " + type + "\n";
    if (!title.empty()) text += "title: \"" + title + "\"\n";
    text += "order: " + std::to_string(order) + "\ninclude_in_manuscript: true\n---\n\n" + body;
    return text;
}

// Puts `folder` first on PATH for one test, and keeps the runner from
// taking the Typst it finds beside the test program instead.
class ScopedPathFirst {
public:
    explicit ScopedPathFirst(const std::filesystem::path& folder) {
        const char* old = std::getenv("PATH");
        old_ = old ? old : "";
        ::setenv("PATH", (folder.string() + ":" + old_).c_str(), 1);
        layout::set_typst_search_folder(std::filesystem::path());
    }
    ~ScopedPathFirst() {
        ::setenv("PATH", old_.c_str(), 1);
        layout::set_typst_search_folder(std::nullopt);
    }

private:
    std::string old_;
};

inline std::filesystem::path real_typst_folder() {
    return std::filesystem::path(FOLIONEST_SOURCE_DIR) / "tools" / "typst";
}

// An executable `typst` script in `folder`.
inline void write_stand_in_typst(const std::filesystem::path& folder, const std::string& script) {
    write_file(folder / "typst", "#!/bin/sh\n" + script);
    std::filesystem::permissions(folder / "typst", std::filesystem::perms::owner_all);
}

}  // namespace folionest::testing
