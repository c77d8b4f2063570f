#pragma once
// A speed goal stands beside the benchmarks it holds against each other:
// its pair is named by the benchmark functions themselves, so a renamed one
// no longer compiles instead of leaving its goal unchecked.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace folionest::bench {

using BenchmarkFunction = void (*)(benchmark::State&);

struct Goal {
    std::string what;
    std::string ours;    // the benchmark's name (its function's)
    std::string anchor;  // the benchmark held against, or empty for a counter's limit
    std::string counter;  // the counter a limit reads, e.g. "peak_MB"
    double within = 0;   // the largest ratio (or counter value) that holds; 0 prints the figure only
    std::vector<std::int64_t> args;  // the arguments both run with; none given: 1 and 16, the book's lengths
};

// Adds a goal to those main prints after the run; returns a value to keep.
int add_goal(Goal goal);
const std::vector<Goal>& goals();

}  // namespace folionest::bench

#define FOLIONEST_GOAL_CAT2(a, b) a##b
#define FOLIONEST_GOAL_CAT(a, b) FOLIONEST_GOAL_CAT2(a, b)

// Time of `ours` against time of `anchor`, at each argument, within `within`x.
#define FOLIONEST_GOAL(what, ours, anchor, within, ...)                                                         \
    [[maybe_unused]] static const int FOLIONEST_GOAL_CAT(folionest_goal_, __COUNTER__) =                          \
        ((void)static_cast<::folionest::bench::BenchmarkFunction>(&ours),                                      \
         (void)static_cast<::folionest::bench::BenchmarkFunction>(&anchor),                                    \
         ::folionest::bench::add_goal({what, #ours, #anchor, "", within, {__VA_ARGS__}}))

// A counter of `ours` (a peak of memory, a count of files) at most `limit`.
#define FOLIONEST_LIMIT(what, ours, counter, limit, ...)                                                        \
    [[maybe_unused]] static const int FOLIONEST_GOAL_CAT(folionest_goal_, __COUNTER__) =                          \
        ((void)static_cast<::folionest::bench::BenchmarkFunction>(&ours),                                      \
         ::folionest::bench::add_goal({what, #ours, "", counter, limit, {__VA_ARGS__}}))
