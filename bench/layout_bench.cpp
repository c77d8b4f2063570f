#include <benchmark/benchmark.h>

#include "corpus_book.hpp"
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
