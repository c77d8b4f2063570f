#pragma once
// Helpers of the layout tests: a small book and a PATH that finds a chosen
// `typst` first.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "layout/typst_runner.hpp"
#include "support/run_program.hpp"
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

// Where ink is on a page (1-based) within a region, in points: a drop cap's
// letter is drawn, no text of its own. Read at 144 dpi in grey.
struct InkBox {
    double x0 = 1e9, y0 = 1e9, x1 = -1, y1 = -1;
    bool found() const { return x1 >= 0; }
};
inline InkBox ink_within(const std::string& pdf, int page, double x0, double y0, double x1, double y1) {
    const auto run = run_program({"pdftoppm", "-gray", "-r", "144", "-f", std::to_string(page), "-l",
                                  std::to_string(page), pdf}, {}, true);
    InkBox box;
    std::istringstream in(run.out);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    in.get();
    if (magic != "P5" || width <= 0 || height <= 0) return box;
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    for (int y = std::max(0, static_cast<int>(y0 * 2)); y < std::min(height, static_cast<int>(y1 * 2)); ++y)
        for (int x = std::max(0, static_cast<int>(x0 * 2)); x < std::min(width, static_cast<int>(x1 * 2)); ++x)
            if (static_cast<unsigned char>(run.out[start + static_cast<std::size_t>(y) * width + x]) < 128) {
                box.x0 = std::min(box.x0, x / 2.0);
                box.y0 = std::min(box.y0, y / 2.0);
                box.x1 = std::max(box.x1, (x + 1) / 2.0);
                box.y1 = std::max(box.y1, (y + 1) / 2.0);
            }
    return box;
}

// One printed word with its box in points, on a 1-based page.
struct PdfWord {
    int page;
    double x0, y0, x1, y1;
    std::string text;
};

// Every word with its box, from `pdftotext -bbox` (its text as poppler
// escapes it).
inline std::vector<PdfWord> pdf_words(const std::string& pdf) {
    const auto run = run_program({"pdftotext", "-bbox", pdf, "-"}, {}, true);
    std::vector<PdfWord> words;
    if (!run.ok()) return words;
    const std::regex word_re(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::istringstream in(run.out);
    std::smatch m;
    int page = 0;
    for (std::string row; std::getline(in, row);) {
        if (row.find("<page ") != std::string::npos) ++page;
        if (std::regex_search(row, m, word_re))
            words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5].str()});
    }
    return words;
}

}  // namespace folionest::testing
