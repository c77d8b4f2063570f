/*
 * Times the listing of a library folder that holds 200 books, some of them inside series folders.
 * BenchLibrary creates the books through the project's own creation calls and deletes them when
 * the program ends; the benchmark only reads the folder and reports how many cards came back.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "project/book_creation.hpp"
#include "project/library.hpp"
#include "project/series.hpp"

namespace project = folionest::project;
namespace fs = std::filesystem;

namespace {

// A library of 200 real books (made by the creation command): 180 at the top,
// 20 in four series, every third one with a front cover picture.
struct BenchLibrary {
    fs::path root;
    BenchLibrary() {
        root = fs::temp_directory_path() / ("folionest-bench-library-" + std::to_string(std::random_device{}()));
        fs::create_directories(root);
        // The series come first, because the last 20 books are placed in their folders.
        for (int s = 0; s < 4; ++s) {
            project::CreateSeriesRequest series{"Series " + std::to_string(s), "fiction",
                                                (root / ("series-" + std::to_string(s))).string()};
            (void)project::create_series_project(series);
        }
        for (int i = 0; i < 200; ++i) {
            // Books 180 to 199 go round the four series, five to each: 180 lands in series-0, 181
            // in series-1.
            const fs::path folder = i < 180 ? root / ("book-" + std::to_string(i))
                                            : root / ("series-" + std::to_string(i % 4)) / "books" /
                                                  ("book-" + std::to_string(i));
            project::CreateBookRequest request;
            // 7919 and 200 share no factor, so each number from 0 to 199 comes up once, but out of
            // folder order: book 1 gets 119 and book 2 gets 38.
            request.title = "Book number " + std::to_string((i * 7919) % 200);
            request.bookType = "fiction";
            request.structure = "novel";
            request.projectPath = folder.string();
            (void)project::create_book_project(request);
            if (i % 3 == 0) {
                fs::create_directories(folder / "assets");
                // The file holds just three letters, not a real picture.
                std::ofstream(folder / "assets" / "cover.png") << "png";
                // Opened for appending, so what is already in book.md stays.
                std::ofstream(folder / "book.md", std::ios::app) << "\n#### Front Cover\n\n![[assets/cover.png]]\n";
            }
        }
    }
    ~BenchLibrary() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

}  // namespace

static void BM_ListLibraryProjects200Books(benchmark::State& state) {
    // The benchmark library may call this function several times to settle the number of
    // iterations; being static, the 200 books are built only once.
    static BenchLibrary library;
    std::size_t cards = 0;
    for (auto _ : state) {
        auto list = project::list_library_projects(library.root.string());
        if (!list) state.SkipWithError(list.error().c_str());
        cards = list ? list->size() : 0;
        benchmark::DoNotOptimize(list);
    }
    state.counters["cards"] = static_cast<double>(cards);
}
BENCHMARK(BM_ListLibraryProjects200Books)->Unit(benchmark::kMillisecond);
