/*
 * Keeps a process-wide flag, off at start; being atomic, it may be read and set from several
 * threads.
 */
#include "core/application.hpp"

#include <atomic>

namespace folionest::core {

namespace {
std::atomic<bool> g_testBuild{false};
}

bool test_build_enabled() { return g_testBuild.load(); }
void enable_test_build() { g_testBuild.store(true); }
void set_test_build_enabled(bool enabled) { g_testBuild.store(enabled); }

}  // namespace folionest::core
