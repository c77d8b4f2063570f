// The document search on a book of one very large chapter: War and Peace as a
// single file (3.2 MB), and forty copies of it in one file (130 MB). Run the
// huge one alone (--benchmark_filter=Huge) for a peak memory figure of its own.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <random>

#include "corpus_book.hpp"
#include "search/document_search.hpp"

namespace {

class OneChapterBook {
public:
    explicit OneChapterBook(int copies) {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("folionest-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(root_ / "manuscript");
        const std::string novel = folionest::bench::read_corpus("war-and-peace.md");
        std::ofstream out(root_ / "manuscript/chapter-1.md", std::ios::binary);
        out << "---\nid: manuscript.chapter-1\ntype: manuscript\nunit_type: chapter\ntitle: \"The Whole Book\"\n"
               "order: 1000\ninclude_in_manuscript: true\n---\n\n";
        for (int i = 0; i < copies; ++i) out << novel;
        bytes_ = static_cast<std::int64_t>(novel.size()) * copies;
    }
    ~OneChapterBook() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    OneChapterBook(const OneChapterBook&) = delete;
    OneChapterBook& operator=(const OneChapterBook&) = delete;
    std::string root() const { return root_.string(); }
    std::int64_t bytes() const { return bytes_; }

private:
    std::filesystem::path root_;
    std::int64_t bytes_ = 0;
};

void search(benchmark::State& state, const OneChapterBook& book, const char* query) {
    std::size_t hits = 0;
    for (auto _ : state) {
        auto found = folionest::search::search_project_documents({book.root(), query, std::nullopt});
        if (!found) state.SkipWithError(found.error().c_str());
        else hits = found->results.size();
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * book.bytes());
    state.counters["hits"] = static_cast<double>(hits);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const OneChapterBook& large_chapter() {
    static const OneChapterBook book(1);
    return book;
}

// A word that occurs once in the novel.
void BM_SearchLargeChapterOneHit(benchmark::State& state) { search(state, large_chapter(), "chimerical"); }
BENCHMARK(BM_SearchLargeChapterOneHit)->Unit(benchmark::kMillisecond);

// A name on nearly every page: the search stops at its hundred results.
void BM_SearchLargeChapterManyHits(benchmark::State& state) { search(state, large_chapter(), "Natasha"); }
BENCHMARK(BM_SearchLargeChapterManyHits)->Unit(benchmark::kMillisecond);

void BM_SearchHugeChapter(benchmark::State& state) {
    static const OneChapterBook book(40);
    search(state, book, "chimerical");
}
BENCHMARK(BM_SearchHugeChapter)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
