// The index rebuild, the health check and the document search on the War and
// Peace book with 200 codex entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <random>

#include "corpus_book.hpp"
#include "health/health_check.hpp"
#include "health/index_store.hpp"
#include "search/document_search.hpp"

namespace {

using folionest::bench::CorpusBook;

// The book plus one codex entry for each of the 200 most frequent
// capitalised words of the text, half of them with an alias.
const CorpusBook& book_with_codex() {
    // A book of its own, so the codex entries don't end up in the folder that war_and_peace_book
    // shares with other benchmarks. It must be declared before once, whose lambda reads its
    // chapters and writes into its folder.
    static const CorpusBook book("war-and-peace.md");
    static const bool once = [] {
        std::map<std::string, std::size_t> counts;
        for (const auto& chapter : book.chapters()) {
            const std::string& text = chapter.body;
            for (std::size_t i = 0; i < text.size();) {
                // A capital counts only at the start of a word, so one in the middle of a word is
                // stepped over. The casts are needed because these functions are undefined for
                // negative char values, which the bytes of non-ASCII text can be.
                if (!std::isupper(static_cast<unsigned char>(text[i])) ||
                    (i > 0 && std::isalpha(static_cast<unsigned char>(text[i - 1])))) {
                    ++i;
                    continue;
                }
                std::size_t j = i + 1;
                while (j < text.size() && std::islower(static_cast<unsigned char>(text[j]))) ++j;
                // Words under four letters are left out, which drops frequent sentence openers
                // such as The and But, while Then still counts.
                if (j - i >= 4) ++counts[text.substr(i, j - i)];
                // Continues after the word; the loop header has no step, so each path through the
                // body must move i.
                i = j;
            }
        }
        std::vector<std::pair<std::size_t, std::string>> ranked;
        // The count comes first in the pair, so that sorting goes by frequency.
        for (const auto& [word, n] : counts) ranked.emplace_back(n, word);
        // Sorting through reverse iterators puts the highest count first; equal counts fall in
        // reverse order of the word.
        std::sort(ranked.rbegin(), ranked.rend());
        // The min keeps resize from adding empty names when there are fewer than 200 words.
        ranked.resize(std::min<std::size_t>(ranked.size(), 200));
        // CorpusBook makes only the manuscript folder.
        std::filesystem::create_directories(book.root() / "codex/characters");
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            const std::string& name = ranked[i].second;
            std::ofstream out(book.root() / "codex/characters" / ("entry-" + std::to_string(i) + ".md"));
            // Entries with an odd index get two aliases: the word Moscow would give Prince Moscow
            // and Moscow's.
            out << "---\nname: " << name << "\n" << (i % 2 ? "aliases: [Prince " + name + ", " + name + "'s]\n" : "")
                << "---\n\n# " << name << "\n";
        }
        return true;
    }();
    (void)once;
    return book;
}

// The first call of book_with_codex builds the book and its entries before the loop, so that work
// is not timed. Each iteration rebuilds the index of the same unchanged manuscript.
void BM_RebuildProjectIndex(benchmark::State& state) {
    const auto& book = book_with_codex();
    for (auto _ : state) {
        auto report = folionest::health::rebuild_project_index(book.root().string());
        if (!report) state.SkipWithError(report.error().c_str());
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_RebuildProjectIndex)->Unit(benchmark::kMillisecond);

// One chapter whose front matter holds `keys` keys (a generated file, a
// pasted data dump), a few of them written twice and one a long list.
void BM_RebuildIndexManyFrontMatterKeys(benchmark::State& state) {
    const auto keys = state.range(0);
    std::random_device rd;
    const auto root = std::filesystem::temp_directory_path() / ("folionest-bench-keys-" + std::to_string(rd()));
    std::filesystem::create_directories(root / "manuscript");
    std::ofstream(root / "book.md") << "---\ntitle: Keys\n---\n";
    {
        // The inner scope closes the file, and so flushes it, before the first rebuild reads it.
        std::ofstream out(root / "manuscript/chapter-1.md");
        out << "---\nunit_type: chapter\ntags:\n";
        // The long list: half as many tags as keys, so 5000 for 10000 keys.
        for (long i = 0; i < keys / 2; ++i) out << "  - tag" << i << "\n";
        for (long i = 0; i < keys; ++i) out << "key" << i % (keys - keys / 10) << ": value " << i << "\n";
        out << "---\n\nText.\n";
    }
    for (auto _ : state) {
        auto report = folionest::health::rebuild_project_index(root.string());
        if (!report) state.SkipWithError(report.error().c_str());
        benchmark::DoNotOptimize(report);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_RebuildIndexManyFrontMatterKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);


void BM_CodexMentionsOnePass(benchmark::State& state) {
    const auto& book = book_with_codex();
    std::vector<folionest::health::CodexTermSource> sources;
    // Made-up terms, Name0 to Name199 without aliases, stand in for the codex entries; the book
    // supplies only its chapters.
    for (int i = 0; i < 200; ++i) sources.push_back({"codex/x" + std::to_string(i), "Name" + std::to_string(i), {}});
    // Built outside the loop, so the time covers the counting alone and not the preparation of the
    // terms.
    const folionest::health::CodexMentionCounter counter(sources);
    for (auto _ : state)
        for (const auto& chapter : book.chapters()) benchmark::DoNotOptimize(counter.count(chapter.text));
    // Matches the loop above, which passes the whole text of each chapter, front matter included.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.text_bytes()));
}
BENCHMARK(BM_CodexMentionsOnePass)->Unit(benchmark::kMillisecond);

// Runs on the same folder as the index rebuild, so the two times belong to the same chapters and
// codex entries.
void BM_ProjectHealthCheck(benchmark::State& state) {
    const auto& book = book_with_codex();
    for (auto _ : state) {
        auto report = folionest::health::run_project_health_check(book.root().string());
        if (!report) state.SkipWithError(report.error().c_str());
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_ProjectHealthCheck)->Unit(benchmark::kMillisecond);

void BM_SearchNoMatch(benchmark::State& state) {
    const auto& book = book_with_codex();
    for (auto _ : state) {
        // The query is a run of letters that is no word, so the time is that of a search without
        // hits.
        auto found = folionest::search::search_project_documents({book.root().string(), "zqxjwv", std::nullopt});
        if (!found) state.SkipWithError(found.error().c_str());
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace
