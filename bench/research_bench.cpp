/*
 * Times importing a generated BibTeX library of 2,000 articles into a research store, and querying
 * the store that results. Each BenchFolder serves as a project of its own; write_bibliography()
 * puts the export in it, and the import request names both. The import benchmark takes a new
 * folder per iteration, because an import changes the store, while the query benchmark imports
 * once and then repeats one request.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <random>
#include <string>

#include "research/import.hpp"
#include "research/items.hpp"

namespace {

namespace fs = std::filesystem;
namespace research = folionest::research;

// Owns its folder: created with the object, deleted with it. A copy would delete the same folder a
// second time, so the import benchmark keeps these behind unique_ptr, which lets its vector grow
// by moving pointers.
struct BenchFolder {
    fs::path path;
    BenchFolder() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("folionest-bench-research-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~BenchFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing filesystem_error out of the
        // destructor, which would end the program.
        fs::remove_all(path, ec);
    }
};

// A reference manager's export: 2,000 articles with authors, DOIs and abstracts.
fs::path write_bibliography(const fs::path& folder) {
    const fs::path file = folder / "library.bib";
    std::ofstream out(file, std::ios::binary);
    // The index makes keys, titles and DOIs distinct while years, journals and volumes repeat.
    // Entry 1999 gets year 1900 + 1999 % 120 = 1979, volume 19 and pages 1999--2008.
    for (int i = 0; i < 2000; ++i) {
        out << "@article{author" << i << "year" << (1900 + i % 120) << ",\n"
            << "  title = {{On} the Study of Subject Number " << i << ": A Survey},\n"
            << "  author = {Family" << i << ", Given and Other, Person and Third, Writer},\n"
            << "  journal = {Journal of Studies " << (i % 40) << "},\n"
            << "  year = {" << (1900 + i % 120) << "},\n"
            << "  volume = {" << (i % 90) << "}, number = {" << (i % 12) << "}, pages = {" << i << "--" << (i + 9)
            << "},\n"
            << "  doi = {10.1000/STUDY-" << i << "},\n"
            << "  abstract = {A long abstract about subject " << i
            << " that a reference manager exports with every entry, running to a few lines of text.}\n"
            << "}\n\n";
    }
    return file;
}

// Into a new store, then again into that store (every entry skipped).
void BM_ResearchImportBibtex2000(benchmark::State& state) {
    const bool again = state.range(0) == 1;
    std::vector<std::unique_ptr<BenchFolder>> books;  // removed after the timing
    for (auto _ : state) {
        // Writing the export and, for Arg 1, the first import stay outside the timing.
        state.PauseTiming();
        books.push_back(std::make_unique<BenchFolder>());
        const fs::path folder = books.back()->path;
        const fs::path file = write_bibliography(folder);
        const research::ImportResearchSourcesRequest request{folder.string(), file.string(), "global", {}};
        if (again) (void)research::import_research_sources(request);
        state.ResumeTiming();
        auto result = research::import_research_sources(request);
        if (!result || result->imported + result->skipped != 2000) state.SkipWithError("import failed");
    }
}
BENCHMARK(BM_ResearchImportBibtex2000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The desk's search over 2,000 sources: every title, abstract, name list,
// journal and year folded for the comparison. Arg 1: a query that matches none.
void BM_ResearchListQuery2000(benchmark::State& state) {
    BenchFolder book;
    const fs::path file = write_bibliography(book.path);
    if (!research::import_research_sources({book.path.string(), file.string(), "global", {}})) {
        state.SkipWithError("import failed");
        return;
    }
    research::ListResearchItemsRequest request;
    request.projectPath = book.path.string();
    // Entry 1999 alone has the author name Family1999, as the indexes end there; no written entry
    // contains the other query.
    request.query = state.range(0) == 1 ? "Türpe" : "family1999";
    request.limit = 500;
    for (auto _ : state) {
        auto listed = research::list_research_items(request);
        if (!listed) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ResearchListQuery2000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
