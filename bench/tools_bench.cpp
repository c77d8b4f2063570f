/*
 * Times two AI tool functions, fetching the whole book and searching the codex, on one shared War
 * and Peace book. book_with_codex() builds that book on its first call and adds the codex entries,
 * so whichever benchmark runs first does the set-up before its timed loop begins. Each benchmark
 * then repeats one call and reports a figure from its last successful result.
 */
#include <benchmark/benchmark.h>

#include <fstream>

#include "ai/tools/codex_proposals.hpp"
#include "ai/tools/manuscript_tools.hpp"
#include "corpus_book.hpp"

namespace tools = folionest::ai::tools;

namespace {

// War and Peace with 200 codex entries of seven kinds beside it.
const folionest::bench::CorpusBook& book_with_codex() {
    static const folionest::bench::CorpusBook book("war-and-peace.md");
    // A static initialiser runs once, so later calls skip the seeding. It must come after book,
    // whose root the entries are written under.
    static const bool seeded = [] {
        const char* folders[] = {"characters", "locations", "organizations", "items", "concepts", "events", "style"};
        for (int i = 0; i < 200; ++i) {
            // The folders take turns: entry 8 goes to locations, and as 200 = 28 * 7 + 4, the
            // first four folders hold 29 entries and the other three 28.
            const std::string folder = folders[i % 7];
            const auto dir = book.root() / "codex" / folder;
            std::filesystem::create_directories(dir);
            std::ofstream out(dir / ("entry-" + std::to_string(i) + ".md"), std::ios::binary);
            // Each summary holds both words of the query in BM_ToolSearchCodex, Borodino and
            // winter.
            out << "---\nname: Entry " << i << "\nshort_description: A " << folder << " near Moscow, number " << i
                << "\naliases:\n  - E" << i << "\n---\n# Entry " << i << "\n\n## Summary\nThe entry tells of the war, "
                << "the winter and the road to Borodino.\n\n## Notes\nSee chapter " << i % 40 << ".\n";
        }
        return true;
    }();
    (void)seeded;
    return book;
}

}  // namespace

// The whole included manuscript, every unit read, stripped and counted.
static void BM_ToolGetBook(benchmark::State& state) {
    const auto& book = book_with_codex();
    std::size_t units = 0;
    for (auto _ : state) {
        auto result = tools::get_book(book.root());
        if (!result) state.SkipWithError(result.error().c_str());
        else units = (*result)["unitCount"].get<std::size_t>();
        benchmark::DoNotOptimize(result);
    }
    state.counters["units"] = static_cast<double>(units);
}
BENCHMARK(BM_ToolGetBook)->Unit(benchmark::kMillisecond);

// One search over every codex folder: the book walked, 200 entries scored.
static void BM_ToolSearchCodex(benchmark::State& state) {
    const auto& book = book_with_codex();
    std::size_t hits = 0;
    for (auto _ : state) {
        auto result = tools::list_sorted_codex_entries(book.root(), "Borodino winter", std::nullopt);
        if (!result) state.SkipWithError(result.error().c_str());
        else hits = result->results.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_ToolSearchCodex)->Unit(benchmark::kMillisecond);
