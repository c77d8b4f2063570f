/*
 * Times two steps of the book preview: writing the Typst source, once for the War and Peace book
 * and once for a generated book with many pictures, and checking a finished source for characters
 * that no font face draws. The coverage benchmark needs a source file, so it calls the preview
 * step once before its loop and reads the file that step wrote.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "corpus_book.hpp"
#include "images/picture.hpp"
#include "layout/font_coverage.hpp"
#include "layout/preview.hpp"
#include "layout/settings.hpp"

using folionest::bench::war_and_peace_book;
namespace layout = folionest::layout;

// Collecting the units, writing book.typ and saving the settings (no Typst run).
static void BM_CompileBookPreviewWarAndPeace(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    std::uint64_t units = 0;
    for (auto _ : state) {
        auto result = layout::compile_book_preview({book.root().string(), layout::default_book_layout_settings()});
        if (!result) state.SkipWithError(result.error().c_str());
        else units = result->manuscriptCount;
    }
    state.counters["units"] = static_cast<double>(units);
}
BENCHMARK(BM_CompileBookPreviewWarAndPeace)->Unit(benchmark::kMillisecond);

// The preview's check of the whole source against the installed faces'
// coverage, which runs after every Typst run.
static void BM_FaceCoverageWarAndPeace(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    // Only prepares the input; its time is not measured.
    auto result = layout::compile_book_preview({book.root().string(), layout::default_book_layout_settings()});
    if (!result) {
        state.SkipWithError(result.error().c_str());
        return;
    }
    std::ifstream in(result->typstPath, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t blank = 0;
    // Keeps only how many characters came back; the blank counter shows the count of the last
    // iteration.
    for (auto _ : state) blank = layout::characters_no_face_draws(source).size();
    state.counters["bytes"] = static_cast<double>(source.size());
    state.counters["blank"] = static_cast<double>(blank);
}
BENCHMARK(BM_FaceCoverageWarAndPeace)->Unit(benchmark::kMillisecond);

// A book of 365 chapters, each with one picture line, and 2,000 pictures
// under assets/images: the source is written with one walk of that folder.
static void BM_CompileBookPreviewWithPictures(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "folionest-layout-bench-pictures";
    // The folder name is fixed, so leftovers of an earlier run are cleared first.
    fs::remove_all(root);
    fs::create_directories(root / "manuscript");
    const auto write = [](const fs::path& file, const std::string& text) {
        // Creates the numbered picture folders as the files need them.
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    };
    write(root / "book.md", "---\ntitle: \"Pictures\"\n---\n");
    // One tiny picture is encoded once and its bytes are written to all 2000 files, as the files'
    // number and place matter here, not their content.
    const std::string png = *folionest::images::encode_png({1, 1, 3, std::string(3, '\x80')});
    // Spreads the pictures over 40 folders of 50 each: pic-45 goes to set-5.
    for (int i = 0; i < 2000; ++i)
        write(root / "assets/images" / ("set-" + std::to_string(i % 40)) / ("pic-" + std::to_string(i) + ".png"), png);
    // Chapter i links picture i * 5, so the links run from pic-5 to pic-1825 and each has its
    // file. A link gives only the file name, not its folder, so the picture has to be found by
    // name: pic-1825 lies in set-25.
    for (int i = 1; i <= 365; ++i)
        write(root / "manuscript" / ("chapter-" + std::to_string(i) + ".md"),
              "---\nunit_type: chapter\ntitle: \"C" + std::to_string(i) + "\"\norder: " + std::to_string(i) +
                  "\ninclude_in_manuscript: true\n---\n\nText.\n\n![[pic-" + std::to_string(i * 5) + ".png]]\n");
    for (auto _ : state) {
        auto result = layout::compile_book_preview({root.string(), layout::default_book_layout_settings()});
        if (!result) state.SkipWithError(result.error().c_str());
    }
    fs::remove_all(root);
}
BENCHMARK(BM_CompileBookPreviewWithPictures)->Unit(benchmark::kMillisecond);
