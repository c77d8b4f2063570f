#include <benchmark/benchmark.h>

#include "corpus_book.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/units.hpp"

using folionest::bench::war_and_peace_book;
namespace manuscript = folionest::manuscript;

static void BM_ListTreeEntriesManuscript(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    const std::string root = book.root().string();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto listed = manuscript::list_tree_entries(root, "Manuscript");
        if (!listed) state.SkipWithError(listed.error().c_str());
        else rows = listed->size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListTreeEntriesManuscript)->Unit(benchmark::kMillisecond);

static void BM_ReadMarkdownDocumentChapter(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    const std::string root = book.root().string();
    const std::string& chapter = book.chapters()[180].relative_path;
    for (auto _ : state) {
        auto doc = manuscript::read_markdown_document(root, chapter);
        if (!doc) state.SkipWithError(doc.error().c_str());
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_ReadMarkdownDocumentChapter)->Unit(benchmark::kMillisecond);

static void BM_SaveMarkdownDocumentChapter(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    const auto& chapter = book.chapters()[181];
    const manuscript::SaveMarkdownDocumentRequest request{book.root().string(), chapter.relative_path, chapter.text};
    for (auto _ : state) {
        auto saved = manuscript::save_markdown_document(request);
        if (!saved) state.SkipWithError(saved.error().c_str());
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_SaveMarkdownDocumentChapter)->Unit(benchmark::kMillisecond);

static void BM_NormalizeManuscriptSequence(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    const manuscript::NormalizeManuscriptSequenceRequest request{book.root().string()};
    for (auto _ : state) {
        auto result = manuscript::normalize_manuscript_sequence(request);
        if (!result) state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_NormalizeManuscriptSequence)->Unit(benchmark::kMillisecond);
