/*
 * Runs the benchmarks and turns their results into a pass or fail. It replaces the global new and
 * delete to count the heap bytes held and their peak, which benchmarks read through
 * reset_heap_peak and heap_peak_bytes. Goals are collected by add_goal during static
 * initialisation, before main; GoalReporter then keeps each benchmark's time and counters under
 * its name and arguments, and print_goals looks them up there once all runs are over. The exit
 * code is 1 when a goal was missed.
 */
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

#include "goals.hpp"
#include "heap_peak.hpp"

namespace {

// Constant initialisation sets these three before other static constructors run, so allocations
// made during start-up are counted too.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

void* counted(std::size_t size) {
    // malloc may return null for zero bytes, which operator new must not do, so at least one byte
    // is asked for.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    // fetch_add returns the total before the addition, so the block's size is added again to get
    // the total after it.
    const std::size_t now = held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t top = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads top, so the loop ends once this thread has stored its total or
    // another has stored a higher one. With now at 500 and top at 400, a thread that sets 600
    // meanwhile makes the exchange fail, top becomes 600 and nothing is written.
    while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    // The size must be read before the block is freed, and it is the same measure that counted
    // added, so the two cancel out.
    held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
// The sized forms ignore the size they are given, because the usable size was counted and can be
// larger than the requested one.
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace folionest::bench {

void reset_heap_peak() {
    // The base is set first and the peak starts equal to it. After that, allocations only raise
    // the peak, so the unsigned subtraction in heap_peak_bytes can't wrap. If 40 MB are held at
    // the reset, and the total climbs to 55 and falls to 42, the result is 15 MB.
    base = held.load();
    peak = base.load();
}

std::size_t heap_peak_bytes() { return peak.load() - base.load(); }

}  // namespace folionest::bench

namespace folionest::bench {

namespace {
std::vector<Goal>& goal_list() {
    // Built on first use, since add_goal is called from static initialisers in other source files,
    // whose order is not fixed.
    static std::vector<Goal> list;
    return list;
}
}  // namespace

int add_goal(Goal goal) {
    if (goal.args.empty()) goal.args = {1, 16};
    goal_list().push_back(std::move(goal));
    return static_cast<int>(goal_list().size());
}

const std::vector<Goal>& goals() { return goal_list(); }

}  // namespace folionest::bench

namespace {

// What one benchmark at one argument measured: its time, and its counters.
struct Measured {
    double ms = 0;
    std::map<std::string, double> counters;
};

// Keeps each run's time and counters so the goals can be printed at the end.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // A failed run leaves no entry, so its goal is printed as not run.
            if (run.error_occurred) continue;
            // By its function and arguments: repetitions add "/repeats:N" to its name.
            const std::string name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            // A repeated benchmark counts by its median, which comes after its repetitions.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Single runs count until a median has come in, each replacing the one before; other
            // aggregates, such as the mean, are passed over.
            if (!median && (run.run_type != Run::RT_Iteration || medians_.contains(name))) continue;
            if (median) medians_.insert(name);
            Measured& m = measured_[name];
            // The adjusted time is in the benchmark's own unit and is brought to milliseconds
            // here: 2500 microseconds become 2.5. The last case is nanoseconds.
            m.ms = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond   ? 1.0
                                                : run.time_unit == benchmark::kMicrosecond ? 1e-3
                                                : run.time_unit == benchmark::kSecond      ? 1e3
                                                                                           : 1e-6);
            // Clearing first keeps the counters and the time from the same run.
            m.counters.clear();
            for (const auto& [key, counter] : run.counters) m.counters[key] = counter.value;
        }
    }
    const Measured* find(const std::string& name) const {
        const auto it = measured_.find(name);
        return it == measured_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Measured> measured_;
    std::set<std::string> medians_;
};

// "16x" for a book's length in copies, "20000" (scenes, chapters) for a count.
std::string arg_text(std::int64_t arg) {
    return std::to_string(arg) + (arg <= 64 ? "x" : "");
}

// Prints every goal at each of its arguments; false when one was missed.
bool print_goals(const GoalReporter& reporter) {
    using folionest::bench::goals;
    if (goals().empty()) return true;
    std::printf("\nGoals (time against its anchor, in one run; a repeated pair by its medians)\n");
    bool all_held = true;
    for (const auto& goal : goals()) {
        for (const std::int64_t arg : goal.args) {
            // Must give the same key that ReportRuns stored, such as BM_Name/16.
            const std::string suffix = "/" + std::to_string(arg);
            const Measured* ours = reporter.find(goal.ours + suffix);
            const Measured* anchor = goal.anchor.empty() ? nullptr : reporter.find(goal.anchor + suffix);
            const std::string at = arg_text(arg);
            if (goal.anchor.empty()) {
                // Without a measurement this is an empty iterator, which the next test never
                // compares because it checks ours first.
                const auto value = ours ? ours->counters.find(goal.counter) : std::map<std::string, double>::const_iterator{};
                if (!ours || value == ours->counters.end()) {
                    std::printf("  %-62s %6s  not run\n", goal.what.c_str(), at.c_str());
                    continue;
                }
                // A limit of 0 is a real limit here; only the ratios below treat 0 as print only.
                const bool held = value->second <= goal.within;
                all_held = all_held && held;
                std::printf("  %-62s %6s  %s = %.2f  (goal at most %g) %s\n", goal.what.c_str(), at.c_str(),
                            goal.counter.c_str(), value->second, goal.within, held ? "held" : "MISSED");
                continue;
            }
            // Pairs that were filtered out don't count as missed. The test on the anchor's time
            // also prevents a division by zero.
            if (!ours || !anchor || anchor->ms <= 0) {
                std::printf("  %-62s %6s  not run\n", goal.what.c_str(), at.c_str());
                continue;
            }
            const double ratio = ours->ms / anchor->ms;
            if (goal.within <= 0) {
                std::printf("  %-62s %6s  %8.2f / %8.2f ms = %5.2fx\n", goal.what.c_str(), at.c_str(), ours->ms,
                            anchor->ms, ratio);
                continue;
            }
            // For example, 30 ms against an anchor of 20 ms is 1.5x, which misses a goal of 1.2x.
            const bool held = ratio <= goal.within;
            all_held = all_held && held;
            std::printf("  %-62s %6s  %8.2f / %8.2f ms = %5.2fx  (goal %gx) %s\n", goal.what.c_str(), at.c_str(),
                        ours->ms, anchor->ms, ratio, goal.within, held ? "held" : "MISSED");
        }
    }
    return all_held;
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions run interleaved with other benchmarks' unless told otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Looks for the flag with either value, so a choice made on the command line stands. This must
    // come before the null is added, as a string_view can't be made from null.
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
        }))
        args.insert(args.begin() + 1, interleave.data());
    args.push_back(nullptr);
    // The closing null is not counted: a program name and two arguments, with the flag and the
    // null added, make five entries and an argc of 4.
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    // Takes out the flags it knows, so whatever is left over is reported as unrecognised.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool held = print_goals(reporter);
    benchmark::Shutdown();
    return held ? 0 : 1;
}
