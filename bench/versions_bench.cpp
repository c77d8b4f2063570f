/*
 * Times taking and restoring snapshots of the War and Peace book, with the git command line beside
 * them. The snapshot and git benchmarks make the same change, one line appended to one chapter, so
 * their times can be compared. The restore benchmark first takes two differing snapshots and then
 * switches between them. Edits and resets inside the loops run while the timer is paused, and git
 * is started as a child process through run().
 */
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "corpus_book.hpp"
#include "versions/snapshots.hpp"

// Handed to posix_spawnp so that git runs with this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

using folionest::bench::CorpusBook;
namespace versions = folionest::versions;

void append_line(const std::filesystem::path& file, std::int64_t n) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "\nRevision " << n << ".\n";
}

// Runs a program found through PATH, waits for it and returns its exit code, or -1 if it could not
// be started or was ended by a signal. args must start with the program's name.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // argv borrows the strings of args, which outlive the spawn, and must end in a null pointer.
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
    auto with = [&](std::vector<std::string> tail) { return folionest::bench::git_in(root, std::move(tail)); };
    run({"git", "init", "-q", root});
    run(with({"add", "-A"}));
    run(with({"commit", "-q", "-m", "start"}));
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // git commit exits non-zero when nothing has changed, so each iteration needs an edit of
        // its own to pass the check below.
        append_line(book.root() / "manuscript/chapter-200.md", ++n);
        state.ResumeTiming();
        if (run(with({"add", "-A"})) != 0 || run(with({"commit", "-q", "-m", "Chapter 200 revised"})) != 0)
            state.SkipWithError("git failed");
    }
}
BENCHMARK(BM_GitAddCommitOneChapterChanged)->Unit(benchmark::kMillisecond);

// Restoring one of two snapshots of War and Peace that differ in 182 of its
// 365 chapters, the whole command with its status answer; between two runs
// the restored snapshot becomes HEAD again, so each starts from a clean book.
void BM_RestoreSnapshotOfHalfTheChapters(benchmark::State& state) {
    CorpusBook book;
    const std::string root = book.root().string();
    std::string ids[2];
    for (int v = 0; v < 2; ++v) {
        if (v == 1)
            for (std::size_t i = 1; i < book.chapters().size(); i += 2)
                append_line(book.root() / book.chapters()[i].relative_path, 1);
        auto snapshot = versions::create_book_snapshot({root, v == 0 ? "A" : "B"});
        if (!snapshot || !snapshot->currentSnapshotId) {
            state.SkipWithError("snapshot failed");
            return;
        }
        ids[v] = *snapshot->currentSnapshotId;
    }
    // The book holds B after the loop above, so the first restore goes to A and has files to
    // change.
    int target = 0;
    for (auto _ : state) {
        auto restored = versions::restore_book_snapshot({root, ids[target]});
        if (!restored) state.SkipWithError(restored.error().c_str());
        state.PauseTiming();
        run({"git", "-C", root, "update-ref", "HEAD", ids[target]});
        // Flips between 0 and 1; restoring the same snapshot twice running would leave no chapters
        // to change.
        target = 1 - target;
        state.ResumeTiming();
    }
    // Equals the number of odd indexes edited above: 365 / 2 = 182 in whole numbers.
    state.counters["changed"] = static_cast<double>(book.chapters().size() / 2);
}
BENCHMARK(BM_RestoreSnapshotOfHalfTheChapters)->Unit(benchmark::kMillisecond);

}  // namespace
