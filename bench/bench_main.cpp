#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "heap_peak.hpp"

namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const std::size_t now = held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t top = peak.load(std::memory_order_relaxed);
    while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace folionest::bench {

void reset_heap_peak() {
    base = held.load();
    peak = base.load();
}

std::size_t heap_peak_bytes() { return peak.load() - base.load(); }

}  // namespace folionest::bench

namespace {

// Keeps each run's time so the goals can be printed as ratios at the end.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // By its function and arguments: repetitions add "/repeats:N" to its name.
            const std::string name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            // A repeated benchmark counts by its median, which comes after its repetitions.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && (run.run_type != Run::RT_Iteration || medians_.contains(name))) continue;
            if (median) medians_.insert(name);
            ms_[name] = run.GetAdjustedRealTime() *
                                      (run.time_unit == benchmark::kMillisecond ? 1.0
                                       : run.time_unit == benchmark::kMicrosecond ? 1e-3
                                       : run.time_unit == benchmark::kSecond ? 1e3 : 1e-6);
        }
    }
    const std::map<std::string, double>& times() const { return ms_; }

private:
    std::map<std::string, double> ms_;
    std::set<std::string> medians_;
};

// Each goal of a long book: its benchmark, its anchor, and the ratio it must hold.
struct Goal {
    const char* what;
    const char* ours;
    const char* anchor;
    double within;
};

constexpr Goal kGoals[] = {
    {"save one chapter / the write it performs (atomic replace)", "BM_LongBookSaveChapter", "BM_LongBookReplaceChapter", 1.5},
    {"  the same / write in place and sync", "BM_LongBookSaveChapter", "BM_LongBookWriteChapterAndSync", 0},
    {"  the first after the app starts, without its index", "BM_LongBookSaveChapterNoIndex", "BM_LongBookWriteChapterAndSync", 0},
    {"read one chapter / cat it", "BM_LongBookReadChapter", "BM_LongBookCatChapter", 0},
    {"  the first after the app starts, without its index", "BM_LongBookReadChapterNoIndex", "BM_LongBookCatChapter", 0},
    {"snapshot, one chapter changed / git add -A && git commit", "BM_LongBookSnapshot", "BM_LongBookGitCommit", 1.0},
    {"search a rare phrase / grep -ci", "BM_LongBookSearchRare", "BM_LongBookGrepRare", 1.0},
    {"search a common word / grep -ci", "BM_LongBookSearchCommon", "BM_LongBookGrepCommon", 1.0},
    {"tree listing / cat | wc -w", "BM_LongBookTreeListing", "BM_LongBookCatWordCount", 1.0},
    {"  the first after the app starts, without its index", "BM_LongBookTreeListingNoIndex", "BM_LongBookCatWordCount", 0},
    {"archive import / tar xzf", "BM_LongBookImportArchive", "BM_LongBookTarExtract", 1.0},
    // Both deflate with the same zlib at level 6, which is nearly all of either's
    // time: keeping pace is equal within the noise, not under it.
    {"archive export / tar czf", "BM_LongBookExportArchive", "BM_LongBookTarCreate", 1.05},
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions run interleaved with other benchmarks' unless told otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
        }))
        args.insert(args.begin() + 1, interleave.data());
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool printed = false;
    for (const Goal& goal : kGoals) {
        for (const char* scale : {"1", "16"}) {
            const auto ours = reporter.times().find(std::string(goal.ours) + "/" + scale);
            const auto anchor = reporter.times().find(std::string(goal.anchor) + "/" + scale);
            if (ours == reporter.times().end() || anchor == reporter.times().end() || anchor->second <= 0) continue;
            if (!printed)
                std::printf("\nLong book goals (time against its anchor, in one run; a repeated pair by its medians)\n");
            printed = true;
            const double ratio = ours->second / anchor->second;
            if (goal.within <= 0)
                std::printf("  %-58s %3sx  %8.2f / %8.2f ms = %5.2fx\n", goal.what, scale, ours->second,
                            anchor->second, ratio);
            else
                std::printf("  %-58s %3sx  %8.2f / %8.2f ms = %5.2fx  (goal %gx) %s\n", goal.what, scale,
                            ours->second, anchor->second, ratio, goal.within, ratio <= goal.within ? "held" : "MISSED");
        }
    }
    benchmark::Shutdown();
    return 0;
}
