/*
 * Times the export of the War and Peace book to one archive file, the import of that archive as a
 * new book, and the system's tar on the same folder. All three share one book folder, which gets
 * its manifest on first use, while each writes to a temporary folder of its own and removes it at
 * the end.
 */
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/application.hpp"
#include "corpus_book.hpp"
#include "project/manifest.hpp"
#include "versions/archive_export.hpp"
#include "versions/archive_import.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using folionest::bench::war_and_peace_book;
namespace versions = folionest::versions;

const fs::path& corpus_with_manifest() {
    // The lambda runs on the first call only, so the manifest is written once, before a timed loop
    // starts.
    static const fs::path root = [] {
        const fs::path book = war_and_peace_book().root();
        folionest::bench::write_corpus_manifest(book);
        return book;
    }();
    return root;
}

fs::path bench_folder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("folionest-archive-bench-" + name);
    // The folder name is the same in each run, so what a stopped run left behind is deleted first.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The plain export of the War and Peace book, streamed to disk.
void BM_ExportBookArchivePlain(benchmark::State& state) {
    const fs::path book = corpus_with_manifest();
    const fs::path out = bench_folder("export");
    folionest::core::ApplicationHandle app;
    for (auto _ : state) {
        auto done = versions::export_book_archive_blocking(app, {book.string(), (out / "war").string(), {}, {}});
        if (!done) state.SkipWithError(done.error().c_str());
    }
    // The export was given a path ending in war; the archive is read back under that name with
    // .folionest-book added.
    state.counters["bytes"] = static_cast<double>(fs::file_size(out / "war.folionest-book"));
    fs::remove_all(out);
}
BENCHMARK(BM_ExportBookArchivePlain)->Unit(benchmark::kMillisecond);

// The stock `tar czf` of the same folder, for comparison.
void BM_TarCzfBook(benchmark::State& state) {
    const fs::path book = corpus_with_manifest();
    const fs::path out = bench_folder("tar");
    const std::vector<std::string> args = {"tar", "czf", (out / "war.tar.gz").string(), "-C",
                                           book.parent_path().string(), book.filename().string()};
    // These pointers reach into the strings of args, so args must stay unchanged until the last
    // spawn. The closing null ends the list for posix_spawnp.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ) != 0) state.SkipWithError("no tar");
        int status = 0;
        // Waiting keeps the child's whole run inside the timed iteration.
        waitpid(pid, &status, 0);
    }
    fs::remove_all(out);
}
BENCHMARK(BM_TarCzfBook)->Unit(benchmark::kMillisecond);

// The import of that archive as a copy, then the copy removed again.
void BM_ImportBookArchive(benchmark::State& state) {
    const fs::path book = corpus_with_manifest();
    const fs::path out = bench_folder("import");
    folionest::core::ApplicationHandle app;
    // Exported once before the loop, so that only the import is timed.
    auto exported = versions::export_book_archive_blocking(app, {book.string(), (out / "war").string(), {}, {}});
    if (!exported) {
        state.SkipWithError(exported.error().c_str());
        return;
    }
    const fs::path shelf = out / "shelf";
    for (auto _ : state) {
        auto done = versions::import_book_archive_blocking(
            app, {exported->archivePath, shelf.string(), std::nullopt, std::nullopt, std::nullopt});
        if (!done) state.SkipWithError(done.error().c_str());
        // Removing the copy is kept out of the time, and the next import finds the shelf without
        // it.
        state.PauseTiming();
        if (done) fs::remove_all(done->projectPath);
        state.ResumeTiming();
    }
    fs::remove_all(out);
}
BENCHMARK(BM_ImportBookArchive)->Unit(benchmark::kMillisecond);

}  // namespace
