/*
 * Times front matter parsing, word counting and Markdown file listing on the War and Peace book.
 * Each benchmark takes the book before its timed loop, so fetching it is not measured. The two
 * word counters read the same bodies and report the same byte total, which makes their rates
 * comparable. The last two split a listing: one walks the folder and sorts, the other sorts paths
 * already in memory.
 */
#include <benchmark/benchmark.h>

#include <algorithm>

#include "core/natural_order.hpp"
#include "core/word_count.hpp"
#include "corpus_book.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"

using folionest::bench::war_and_peace_book;
namespace core = folionest::core;
namespace project = folionest::project;

static void BM_ParseFrontMatter(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    for (auto _ : state) {
        for (const auto& c : book.chapters()) benchmark::DoNotOptimize(project::parse_front_matter(c.text));
    }
    // Bytes over all iterations, from which the library works out a rate; text_bytes() goes with
    // c.text here, as body_bytes() does with c.body below.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.text_bytes()));
    state.counters["files"] = static_cast<double>(book.chapters().size());
}
BENCHMARK(BM_ParseFrontMatter)->Unit(benchmark::kMillisecond);

static void BM_CountMarkdownWords(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    std::size_t words = 0;
    for (auto _ : state) {
        // Starts again on each pass, so the counter set after the loop is one pass's count and not
        // a sum over iterations.
        words = 0;
        for (const auto& c : book.chapters()) words += core::count_markdown_words(c.body);
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.body_bytes()));
    state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_CountMarkdownWords)->Unit(benchmark::kMillisecond);

static void BM_CountWordsPlain(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    for (auto _ : state) {
        std::size_t words = 0;
        for (const auto& c : book.chapters()) words += core::count_words(c.body);
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.body_bytes()));
}
BENCHMARK(BM_CountWordsPlain)->Unit(benchmark::kMillisecond);

static void BM_CollectMarkdownFilesNaturalOrder(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    std::size_t count = 0;
    for (auto _ : state) {
        auto files = project::collect_markdown_files(book.root());
        if (!files) {
            state.SkipWithError(files.error().c_str());
            return;
        }
        // Paths that compare equal keep the order the walk gave them.
        std::stable_sort(files->begin(), files->end(), [](const auto& a, const auto& b) {
            return core::natural_path_less(a.relative_path, b.relative_path);
        });
        count = files->size();
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = static_cast<double>(count);
}
BENCHMARK(BM_CollectMarkdownFilesNaturalOrder)->Unit(benchmark::kMillisecond);

static void BM_NaturalSortOnly(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    std::vector<std::string> paths;
    for (const auto& c : book.chapters()) paths.push_back(c.relative_path);
    for (auto _ : state) {
        // std::sort works in place, so without a fresh copy the passes after the first would sort
        // sorted input. The copying is part of the measured time.
        auto copy = paths;
        std::sort(copy.begin(), copy.end(), core::natural_path_less);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_NaturalSortOnly)->Unit(benchmark::kMicrosecond);
