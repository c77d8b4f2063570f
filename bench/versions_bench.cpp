#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "corpus_book.hpp"
#include "versions/snapshots.hpp"

extern char** environ;

namespace {

using folionest::bench::CorpusBook;
namespace versions = folionest::versions;

void append_line(const std::filesystem::path& file, std::int64_t n) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "\nRevision " << n << ".\n";
}

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A snapshot of the War and Peace book with one chapter changed, the whole
// command with its status answer.
void BM_BookSnapshotOneChapterChanged(benchmark::State& state) {
    CorpusBook book;
    const std::string root = book.root().string();
    if (!versions::enable_book_version_control({root})) state.SkipWithError("enable failed");
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        append_line(book.root() / "manuscript/chapter-200.md", ++n);
        state.ResumeTiming();
        auto done = versions::create_book_snapshot({root, "Chapter 200 revised"});
        if (!done) state.SkipWithError(done.error().c_str());
    }
    state.counters["files"] = static_cast<double>(book.chapters().size() + 1);
}
BENCHMARK(BM_BookSnapshotOneChapterChanged)->Unit(benchmark::kMillisecond);

// The same change through the stock git: `git add -A && git commit`.
void BM_GitAddCommitOneChapterChanged(benchmark::State& state) {
    CorpusBook book;
    const std::string root = book.root().string();
    const std::vector<std::string> git = {"git", "-C", root, "-c", "user.name=Bench", "-c",
                                          "user.email=bench@example.com"};
    auto with = [&](std::vector<std::string> tail) {
        auto args = git;
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    run({"git", "init", "-q", root});
    run(with({"add", "-A"}));
    run(with({"commit", "-q", "-m", "start"}));
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        append_line(book.root() / "manuscript/chapter-200.md", ++n);
        state.ResumeTiming();
        if (run(with({"add", "-A"})) != 0 || run(with({"commit", "-q", "-m", "Chapter 200 revised"})) != 0)
            state.SkipWithError("git failed");
    }
}
BENCHMARK(BM_GitAddCommitOneChapterChanged)->Unit(benchmark::kMillisecond);

}  // namespace
