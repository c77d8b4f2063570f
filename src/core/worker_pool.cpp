#include "core/worker_pool.hpp"

#include <algorithm>
#include <cstddef>
#include <future>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace folionest::core {

namespace {

thread_local bool t_on_pool = false;

asio::thread_pool& worker_pool() {
    // Never destroyed: a task still running when the process ends is dropped with it.
    static asio::thread_pool* pool =
        new asio::thread_pool(std::max<std::size_t>(4, std::thread::hardware_concurrency()));
    return *pool;
}

}  // namespace

void spawn_task(std::function<void()> task) {
    asio::post(worker_pool(), [task = std::move(task)]() {
        t_on_pool = true;
        task();
    });
}

namespace {
std::mutex g_growth_mutex;
std::size_t g_waiting = 0;
std::size_t g_extra_workers = 0;
}  // namespace

BlockingWait::BlockingWait() {
    if (!t_on_pool) return;
    counted_ = true;
    std::lock_guard lock(g_growth_mutex);
    ++g_waiting;
    // The pool keeps its base size free for other work: one extra worker per
    // task that waits at the same time (extra workers stay for later waits).
    while (g_extra_workers < g_waiting) {
        std::thread([] { worker_pool().attach(); }).detach();
        ++g_extra_workers;
    }
}

BlockingWait::~BlockingWait() {
    if (!counted_) return;
    std::lock_guard lock(g_growth_mutex);
    --g_waiting;
}

namespace {
asio::thread_pool& blocking_pool() {
    // Never destroyed, like the worker pool.
    static asio::thread_pool* pool = new asio::thread_pool(4);
    return *pool;
}
}  // namespace

void run_blocking(std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    BlockingWait waiting;
    asio::post(blocking_pool(), std::move(task));
    done.get();
}

}  // namespace folionest::core
