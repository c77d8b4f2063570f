// The commands the page sends together, as it sends them, in one long-lived
// process: an autosave with the listings that follow it, and the open of a
// book whose index is current. War and Peace (1) and sixteen times it (16).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "corpus_book.hpp"
#include "health/index_store.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/kept_numbering.hpp"
#include "manuscript/tree.hpp"
#include "notes/annotations.hpp"

namespace {

namespace fs = std::filesystem;
using folionest::bench::CorpusBook;
namespace manuscript = folionest::manuscript;

// A book written an hour ago, opened once: its index built, its trees listed.
const CorpusBook& road_book(int copies) {
    static std::map<int, std::unique_ptr<CorpusBook>> books;
    auto& book = books[copies];
    if (!book) {
        book = std::make_unique<CorpusBook>("war-and-peace.md", copies);
        folionest::bench::write_corpus_manifest(book->root());
        const auto then = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& entry : fs::recursive_directory_iterator(book->root()))
            if (entry.is_regular_file()) fs::last_write_time(entry.path(), then);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)folionest::health::rebuild_project_index(book->root().string());
        (void)manuscript::list_tree_entries(book->root().string(), "Manuscript");
        (void)manuscript::list_tree_entries(book->root().string(), "Notes");
    }
    return *book;
}

// One autosave of chapter 100 and what the page sends after it: the
// Manuscript and Notes listings and the annotation badges.
void BM_RoadAutosave(benchmark::State& state) {
    const auto& book = road_book(static_cast<int>(state.range(0)));
    const std::string root = book.root().string();
    const auto& chapter = book.chapters()[99];
    int n = 0;
    using clock = std::chrono::steady_clock;
    double parts[4] = {};
    for (auto _ : state) {
        const auto t0 = clock::now();
        auto saved = manuscript::save_markdown_document(
            {root, chapter.relative_path, chapter.text + "\nA word " + std::to_string(++n) + ".\n"});
        if (!saved) state.SkipWithError(saved.error().c_str());
        const auto t1 = clock::now();
        auto rows = manuscript::list_tree_entries(root, "Manuscript");
        const auto t2 = clock::now();
        auto notes = manuscript::list_tree_entries(root, "Notes");
        const auto t3 = clock::now();
        auto badges = folionest::notes::list_prose_annotation_summaries({root});
        const auto t4 = clock::now();
        if (!rows || !notes || !badges) state.SkipWithError("a listing failed");
        benchmark::DoNotOptimize(rows);
        const std::chrono::duration<double, std::milli> d[4] = {t1 - t0, t2 - t1, t3 - t2, t4 - t3};
        for (int i = 0; i < 4; ++i) parts[i] += d[i].count();
    }
    // Each command's share, in ms a road.
    const double runs = static_cast<double>(state.iterations());
    state.counters["save_ms"] = parts[0] / runs;
    state.counters["manuscript_ms"] = parts[1] / runs;
    state.counters["notes_ms"] = parts[2] / runs;
    state.counters["badges_ms"] = parts[3] / runs;
}
BENCHMARK(BM_RoadAutosave)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// The inspection a book's open sends, on a book whose index is current.
void BM_RoadOpenUnchangedBook(benchmark::State& state) {
    const auto& book = road_book(static_cast<int>(state.range(0)));
    const std::string root = book.root().string();
    (void)folionest::health::inspect_project_index(root);
    for (auto _ : state) {
        auto report = folionest::health::inspect_project_index(root);
        if (!report) state.SkipWithError(report.error().c_str());
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_RoadOpenUnchangedBook)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// A book's first Manuscript listing in a process, as its open sends it: what
// stands between the click on the book and its tree (and its chapters).
void BM_RoadFirstManuscriptListing(benchmark::State& state) {
    const auto& book = road_book(static_cast<int>(state.range(0)));
    const std::string root = book.root().string();
    for (auto _ : state) {
        state.PauseTiming();
        manuscript::forget_kept_books();
        state.ResumeTiming();
        auto rows = manuscript::list_tree_entries(root, "Manuscript");
        if (!rows) state.SkipWithError(rows.error().c_str());
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_RoadFirstManuscriptListing)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
