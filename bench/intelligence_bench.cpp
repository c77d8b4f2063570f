/*
 * Times the gathering of manuscript evidence for the shared War and Peace book, and reports how
 * many units and bytes of context came out.
 */
#include <benchmark/benchmark.h>

#include "ai/intelligence/evidence.hpp"
#include "corpus_book.hpp"

using folionest::bench::war_and_peace_book;

// The evidence the writer sees before a discovery: the whole book is read.
static void BM_ManuscriptIntelligenceContextWarAndPeace(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    std::uint64_t units = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto result = folionest::ai::intelligence::get_manuscript_intelligence_context(book.root().string());
        if (!result) {
            state.SkipWithError(result.error().c_str());
            // Stops at the first failure, as there is no result to read the two figures from.
            break;
        }
        units = result->evidenceCount;
        bytes = result->context.size();
    }
    // Both figures come from the last iteration.
    state.counters["units"] = static_cast<double>(units);
    state.counters["contextBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ManuscriptIntelligenceContextWarAndPeace)->Unit(benchmark::kMillisecond);
