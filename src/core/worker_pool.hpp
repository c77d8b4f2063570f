#pragma once
// The worker pool that asynchronous commands and long file work run on.
#include <functional>

namespace folionest::core {

// Spawns a task on the worker pool (created on first use; tasks cannot be cancelled).
void spawn_task(std::function<void()> task);

// Held by a pool task while it waits on something outside the process (a
// provider that may take minutes to answer): the pool gains a worker when
// every waiting task would otherwise hold one, so queued tasks still start.
// Off the pool it does nothing.
class BlockingWait {
public:
    BlockingWait();
    ~BlockingWait();
    BlockingWait(const BlockingWait&) = delete;
    BlockingWait& operator=(const BlockingWait&) = delete;

private:
    bool counted_ = false;
};

// Runs `work` on the pool for blocking file work and waits for it; the caller
// holds a BlockingWait meanwhile, so the worker pool keeps workers free. An
// exception escaping `work` is rethrown here.
void run_blocking(std::function<void()> work);

}  // namespace folionest::core
